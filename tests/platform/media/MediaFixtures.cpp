/*
 * Makes the small movies, sound files and pictures that media tests open, and reads colours back
 * out of decoded frames. The movie, sound and still makers fill a buffer in memory, hand it to a
 * MovieFileWriter and report success only once its finish() has succeeded too; the packed RGB
 * picture goes straight to libavcodec instead. One fixed colour table links the two halves: a
 * movie frame is painted from its index, and a decoded colour is turned back into an index within
 * a tolerance.
 */
#include "MediaFixtures.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mirelo::testing {

// No two entries lie within 20 of each other in all three channels, so a colour can be within
// paletteIndexOf's tolerance of 10 of one entry at most. Keep that distance when changing the
// table.
Rgb paletteColor(int index) {
    static const Rgb colors[] = {
        {220, 20, 20},   {20, 200, 20},   {20, 20, 220}, {230, 230, 20},
        {20, 220, 220},  {220, 20, 220},  {120, 60, 0},  {0, 90, 120},
        {250, 140, 0},   {120, 120, 120}, {60, 0, 120},  {0, 120, 60},
        {250, 180, 200}, {160, 250, 160}, {40, 40, 40},  {180, 180, 250},
    };
    // The second remainder folds negative indexes into the table: 17 gives entry 1, and -1 gives
    // (-1 + 16) % 16 = 15.
    return colors[((index % 16) + 16) % 16];
}

bool writeColorMovie(const std::string& path, const ColorMovieOptions& o) {
    media::VideoSettings video;
    video.width = o.width;
    video.height = o.height;
    video.codec = o.codec;
    video.frameRateNum = o.fps;
    video.sampleAspectNum = o.sampleAspectNum;
    video.sampleAspectDen = o.sampleAspectDen;
    video.rotationDegrees = o.rotationDegrees;
    video.keyFrameInterval = o.keyFrameInterval;
    video.bt709 = o.bt709;
    media::AudioSettings audio;
    auto writer = media::MovieFileWriter::create(path, &video, o.withSound ? &audio : nullptr,
                                                 nullptr, o.movieTimeScale);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(o.width) * o.height * 4);
    // The frame only points at the pixels, so repainting the vector in place is enough for the
    // next writeFrame; resizing it would leave the pointer dangling.
    media::FrameBuffer frame{pixels.data(), o.width, o.height, o.width * 4,
                             media::PixelFormat::ARGB};
    // This runs without sound too, so fps must never be zero. The quotient is cut to whole
    // samples: 48000 / 10 gives 4800, but 44100 / 24 gives 1837.
    const int samplesPerFrame = audio.sampleRate / o.fps;
    std::vector<float> sound(size_t(samplesPerFrame) * 2);
    for (int i = 0; i < o.frames; ++i) {
        Rgb c = paletteColor((o.oneColour ? 0 : i) + o.paletteOffset);
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) {
                bool mark = o.markTopLeft && x < o.width / 2 && y < o.height / 2;
                uint8_t* p = &pixels[(size_t(y) * o.width + x) * 4];
                p[0] = 255;
                p[1] = mark ? 255 : c.r;
                p[2] = mark ? 255 : c.g;
                p[3] = mark ? 255 : c.b;
            }
        if (writer->writeFrame(frame) != media::MediaError::None) return false;
        if (o.withSound) {
            for (int s = 0; s < samplesPerFrame; ++s) {
                // Time counts from the start of the movie, not of the frame, so the level steps
                // carry on across frame boundaries.
                double t = double(i * samplesPerFrame + s) / audio.sampleRate;
                // At 0.25 s this is 0.05 * (2 + 1) = 0.15. The level reaches 1.0 at 1.9 s and
                // passes it from 2 s on.
                float level = 0.05f * float(int(t * 10) + 1);
                sound[size_t(s) * 2] = level;
                // Opposite signs tell the channels apart: swapping them flips the sign, and mixing
                // them equally gives silence.
                sound[size_t(s) * 2 + 1] = -level;
            }
            if (writer->writeAudio(sound.data(), samplesPerFrame) != media::MediaError::None)
                return false;
        }
    }
    return writer->finish() == media::MediaError::None;
}

bool writeSoundFile(const std::string& path, double seconds, int sampleRate) {
    media::AudioSettings audio;
    audio.sampleRate = sampleRate;
    auto writer = media::MovieFileWriter::create(path, nullptr, &audio);
    if (!writer) return false;
    // Rounding keeps a product that lands just under a whole number from losing a sample pair; 1.5
    // s at 48000 Hz gives 72000.
    int total = int(std::lround(seconds * sampleRate));
    std::vector<float> sound(size_t(total) * 2);
    for (int s = 0; s < total; ++s) {
        float level = 0.05f * float(int(double(s) / sampleRate * 10) + 1);
        sound[size_t(s) * 2] = level;
        sound[size_t(s) * 2 + 1] = -level;
    }
    if (writer->writeAudio(sound.data(), total) != media::MediaError::None) return false;
    return writer->finish() == media::MediaError::None;
}

bool writeStill(const std::string& path, int width, int height, Rgb c) {
    media::VideoSettings video;
    video.width = width;
    video.height = height;
    // The length test keeps size() - 4 from wrapping around on short paths. The match is
    // case-sensitive, and every other ending gives TIFF.
    video.codec = path.size() > 4 && path.substr(path.size() - 4) == ".png"
                      ? media::VideoCodec::PNG
                      : media::VideoCodec::TIFF;
    auto writer = media::MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 1] = c.r;
        pixels[i + 2] = c.g;
        pixels[i + 3] = c.b;
    }
    media::FrameBuffer frame{pixels.data(), width, height, width * 4, media::PixelFormat::ARGB};
    return writer->writeFrame(frame) == media::MediaError::None &&
           writer->finish() == media::MediaError::None;
}

bool writeRgb24Png(const std::string& path, int width, int height, Rgb c) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = png ? avcodec_alloc_context3(png) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    if (context && frame && packet) {
        context->width = frame->width = width;
        context->height = frame->height = height;
        // Size and pixel format must be set before the calls below: the encoder checks them on
        // opening, and av_frame_get_buffer derives the plane's size from them.
        context->pix_fmt = AV_PIX_FMT_RGB24;
        frame->format = AV_PIX_FMT_RGB24;
        context->time_base = {1, 25};
        if (avcodec_open2(context, png, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Rows are stepped by linesize, which may exceed width * 3 because libavcodec
                    // pads rows for alignment.
                    uint8_t* p = frame->data[0] + size_t(y) * frame->linesize[0] + x * 3;
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            // The encoder writes a whole file per picture.
            if (avcodec_send_frame(context, frame) >= 0 &&
                avcodec_receive_packet(context, packet) >= 0) {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(packet->data), packet->size);
                ok = bool(out);
            }
        }
    }
    // Every path ends here, failures included; the free functions accept pointers that are still
    // null.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return ok;
}

Rgb pixelAt(const media::FrameBuffer& b, int x, int y) {
    const uint8_t* p = b.pixels + size_t(y) * b.bytesPerRow + size_t(x) * 4;
    // Alpha is skipped in both layouts: it is the last byte in RGBA and the first in ARGB.
    // Coordinates are not checked, so they must lie inside the buffer.
    if (b.format == media::PixelFormat::RGBA) return {p[0], p[1], p[2]};
    return {p[1], p[2], p[3]};
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

int paletteIndexOf(Rgb c, int count) {
    // The lowest matching index wins, so a count above 16 adds nothing: entry 16 is entry 0 again.
    for (int i = 0; i < count; ++i)
        if (near(c, paletteColor(i), 10)) return i;
    return -1;
}

}  // namespace mirelo::testing
