#pragma once
// Movies and pictures for the clip tests, made with our media layer: every frame of a movie
// has its own colour (more frames than the media tests' palette), a picture a gradient.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/MovieFileWriter.h"

namespace fixtures {

// The colour of frame `index` of a colour-coded movie: red counts the frames.
inline uint8_t frameRed(int index) {
    return uint8_t(index * 2);
}
inline uint8_t frameGreen(int index) {
    return uint8_t(255 - index * 2);
}
constexpr uint8_t kFrameBlue = 60;

// A lossless movie of `frames` uniform frames at `fps`, each coloured by its index.
inline bool writeColourMovie(const std::string& path, int frames, int fps = 10, int width = 64,
                             int height = 48) {
    using namespace mirelo::media;
    VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = VideoCodec::Animation;
    video.frameRateNum = fps;
    video.frameRateDen = 1;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int i = 0; i < frames; ++i) {
        for (size_t p = 0; p < pixels.size(); p += 4) {
            pixels[p] = 255;
            pixels[p + 1] = frameRed(i);
            pixels[p + 2] = frameGreen(i);
            pixels[p + 3] = kFrameBlue;
        }
        FrameBuffer frame{pixels.data(), width, height, width * 4, PixelFormat::ARGB};
        if (writer->writeFrame(frame) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

// A TIFF picture whose pixel (x, y) is (x * 8, y * 8, 100) and opaque.
inline bool writeTiff(const std::string& path, int width, int height) {
    using namespace mirelo::media;
    VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = VideoCodec::TIFF;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = 255;
            p[1] = uint8_t(x * 8);
            p[2] = uint8_t(y * 8);
            p[3] = 100;
        }
    FrameBuffer frame{pixels.data(), width, height, width * 4, PixelFormat::ARGB};
    if (writer->writeFrame(frame) != MediaError::None) return false;
    return writer->finish() == MediaError::None;
}

// One second of quiet stereo sound, no picture.
inline bool writeSoundFile(const std::string& path) {
    using namespace mirelo::media;
    AudioSettings audio;
    auto writer = MovieFileWriter::create(path, nullptr, &audio);
    if (!writer) return false;
    std::vector<float> samples(size_t(audio.sampleRate) * size_t(audio.channels), 0.05f);
    if (writer->writeAudio(samples.data(), audio.sampleRate) != MediaError::None) return false;
    return writer->finish() == MediaError::None;
}

}  // namespace fixtures

namespace fixtures {

// `seconds` of a stereo sweep at `amplitude` whose pitch tells its time: startHz + hzPerSecond x
// the seconds from its start. No picture.
inline bool writeSweepFile(const std::string& path, double startHz, double hzPerSecond,
                           float amplitude, double seconds) {
    using namespace mirelo::media;
    AudioSettings audio;
    auto writer = MovieFileWriter::create(path, nullptr, &audio);
    if (!writer) return false;
    const int frames = int(seconds * audio.sampleRate);
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / audio.sampleRate;
        const float v =
            amplitude *
            float(std::sin(2 * 3.14159265358979 * (startHz * t + hzPerSecond / 2 * t * t)));
        samples[size_t(i) * 2] = v;
        samples[size_t(i) * 2 + 1] = v;
    }
    if (writer->writeAudio(samples.data(), frames) != MediaError::None) return false;
    return writer->finish() == MediaError::None;
}

// `seconds` of a stereo sine tone of `hz` at `amplitude`, no picture.
inline bool writeToneFile(const std::string& path, double hz, float amplitude, double seconds) {
    return writeSweepFile(path, hz, 0.0, amplitude, seconds);
}

}  // namespace fixtures
