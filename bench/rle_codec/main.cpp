// Prints frames per second and compressed sizes of 1920 x 1080 16-bit frames (two pixels a
// unit, 960 x 1080 units) through our encoder and decoder and through FFmpeg's qtrle encoder
// and decoder on the same units. Live capture needs our encoder well above the recording rate.
#include "platform/codec/RleCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace mirelo::codec;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPixelsWide = 1920;
constexpr int kHigh = 1080;
// A unit is 4 bytes, so a row takes 4 * 960 = 3840 bytes, the same as 1920 pixels of 2 bytes.
constexpr int kUnits = kPixelsWide / 2;

// Each part must be 0 to 31: nothing is masked, so a larger value would spill into its neighbour.
// The top bit is set in every colour, so rgb555(31, 31, 31) is 0xffff.
std::uint16_t rgb555(int r, int g, int b) {
    return std::uint16_t(0x8000 | (r << 10) | (g << 5) | b);
}

// A desktop: a flat background, windows with title bars and borders, lines of "text" (short
// dark strokes of varying widths on white), a toolbar gradient and a photo-like noisy patch.
std::vector<std::uint16_t> desktopFrame() {
    std::vector<std::uint16_t> px(kPixelsWide * kHigh, rgb555(6, 10, 18));
    // The fixed seed draws the same picture in every run, which keeps sizes and rates comparable.
    std::mt19937 rng(4);
    // Clips at the right and bottom edges only, so x0 and y0 must not be negative.
    auto fill = [&](int x0, int y0, int w, int h, std::uint16_t c) {
        for (int y = y0; y < y0 + h && y < kHigh; ++y)
            for (int x = x0; x < x0 + w && x < kPixelsWide; ++x) px[y * kPixelsWide + x] = c;
    };
    fill(0, 0, kPixelsWide, 24, rgb555(28, 28, 28));  // menu bar
    for (int x = 0; x < kPixelsWide; ++x)
        for (int y = 1050; y < kHigh; ++y)
            px[y * kPixelsWide + x] = rgb555(x * 31 / kPixelsWide, 8, 12);
    const int windows[][4] = {{80, 60, 1100, 760}, {700, 300, 1000, 700}, {1300, 80, 560, 420}};
    for (const auto& w : windows) {
        fill(w[0] - 1, w[1] - 1, w[2] + 2, w[3] + 2, rgb555(10, 10, 10));
        fill(w[0], w[1], w[2], 28, rgb555(24, 24, 25));
        fill(w[0], w[1] + 28, w[2], w[3] - 28, rgb555(31, 31, 31));
        // Glyphs are 12 rows high, so stopping 14 rows above the window's bottom keeps them inside
        // it.
        for (int line = w[1] + 40; line + 14 < w[1] + w[3]; line += 18) {
            int x = w[0] + 12;
            // Lines get ragged ends, at most w[0] + w[2] - 21: for the first window 120 to 1159. A
            // glyph started just before that still ends inside the window.
            const int end = w[0] + 40 + static_cast<int>(rng() % (w[2] - 60));
            while (x < end) {
                const int word = 3 + static_cast<int>(rng() % 8);
                for (int c = 0; c < word && x < end; ++c, x += 7)
                    for (int gy = 0; gy < 12; ++gy)
                        for (int gx = 0; gx < 6; ++gx)
                            if ((rng() & 3) == 0)
                                px[(line + gy) * kPixelsWide + x + gx] = rgb555(2, 2, 3);
                x += 7;
            }
        }
    }
    // Green is drawn anew for each pixel (10 to 17), which breaks up the runs that the slow red
    // and blue steps would give.
    for (int y = 600; y < 900; ++y)  // a photo in a window
        for (int x = 1350; x < 1750; ++x)
            px[y * kPixelsWide + x] = rgb555((x + y) / 40 % 32, (rng() & 7) + 10, (y / 20) % 32);
    return px;
}

// Random pixels hold hardly any repeats, the opposite extreme to the desktop for a run-length
// coder.
std::vector<std::uint16_t> noiseFrame() {
    std::vector<std::uint16_t> px(kPixelsWide * kHigh);
    std::mt19937 rng(9);
    for (auto& p : px) p = static_cast<std::uint16_t>(rng());
    return px;
}

// Runs `work` for about a second and returns calls per second.
double rate(const std::function<void()>& work) {
    // One call outside the timing, so first-use costs such as growing the output buffer don't
    // count.
    work();
    int n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // Whole calls only, and at least one: 50 calls ending at 1.02 s give 49.0 a second.
    do {
        work();
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 1.0);
    return n / elapsed;
}

// Owns its contexts, frames and packet, so a copy would free them twice. encode() sends what
// load() last put in the frame, and pkt serves both directions, so each call leaves it empty.
struct Ffmpeg {
    AVCodecContext* enc = nullptr;
    AVCodecContext* dec = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* out = nullptr;
    AVPacket* pkt = nullptr;

    Ffmpeg() {
        const AVCodec* e = avcodec_find_encoder(AV_CODEC_ID_QTRLE);
        enc = avcodec_alloc_context3(e);
        enc->width = kUnits;
        enc->height = kHigh;
        // ARGB has 4 bytes a pixel, so one unit passes as one pixel.
        enc->pix_fmt = AV_PIX_FMT_ARGB;
        enc->time_base = {1, 25};
        enc->gop_size = 1;  // every frame whole, as our stored images are
        avcodec_open2(enc, e, nullptr);
        const AVCodec* d = avcodec_find_decoder(AV_CODEC_ID_QTRLE);
        dec = avcodec_alloc_context3(d);
        dec->width = kUnits;
        dec->height = kHigh;
        // The qtrle decoder picks its pixel layout from this depth, so it must be set before
        // opening.
        dec->bits_per_coded_sample = 32;
        avcodec_open2(dec, d, nullptr);
        frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_ARGB;
        frame->width = kUnits;
        frame->height = kHigh;
        // Needs the format and size set above. Rows may be padded, which is why load() copies row
        // by row by linesize.
        av_frame_get_buffer(frame, 0);
        out = av_frame_alloc();
        pkt = av_packet_alloc();
    }
    ~Ffmpeg() {
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
        av_frame_free(&frame);
        av_frame_free(&out);
        av_packet_free(&pkt);
    }
    void load(const std::uint8_t* units) {
        // The encoder may still hold a reference to the frame's buffer.
        av_frame_make_writable(frame);
        for (int y = 0; y < kHigh; ++y)
            std::memcpy(frame->data[0] + y * frame->linesize[0], units + 4 * kUnits * y,
                        4 * kUnits);
    }
    std::size_t encode() {
        frame->pts++;
        avcodec_send_frame(enc, frame);
        avcodec_receive_packet(enc, pkt);
        // Read before the unref, which resets the size to 0.
        const std::size_t n = static_cast<std::size_t>(pkt->size);
        av_packet_unref(pkt);
        return n;
    }
    void decode(const std::vector<std::uint8_t>& chunk) {
        // Allocates the padding past the data that FFmpeg's decoders require and a plain vector
        // lacks. This copy is part of the measured decode time.
        av_new_packet(pkt, static_cast<int>(chunk.size()));
        std::memcpy(pkt->data, chunk.data(), chunk.size());
        avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        avcodec_receive_frame(dec, out);
        av_frame_unref(out);
    }
};

void run(const char* name, const std::vector<std::uint16_t>& px) {
    const auto* units = reinterpret_cast<const std::uint8_t*>(px.data());
    // Bottom row first, as the bundles store it.
    const RleConstImage image(units + 4 * kUnits * (kHigh - 1), kUnits, kHigh, -4 * kUnits);
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> target(4 * kUnits * kHigh);
    const RleImage dst{target.data(), kUnits, kHigh, 4 * kUnits};

    // Must run before both decode measurements: chunk keeps the last encoded frame, which they
    // read.
    const double encFps = rate([&] { rleEncode(image, chunk); });
    const double decFps =
        rate([&] { rleDecode(chunk.data(), chunk.size(), dst, RleCoverage::WholePicture); });
    Ffmpeg ff;
    ff.load(units);
    std::size_t ffSize = 0;
    const double ffEncFps = rate([&] { ffSize = ff.encode(); });
    // FFmpeg decodes our encoder's chunk, not its own output, so both decoders work on the same
    // bytes.
    const double ffDecFps = rate([&] { ff.decode(chunk); });

    const double raw = 2.0 * kPixelsWide * kHigh;
    std::printf("%-8s  ours: encode %7.1f fps, decode %7.1f fps, %9zu bytes (%5.1f%% of raw)\n",
                name, encFps, decFps, chunk.size(), 100.0 * chunk.size() / raw);
    std::printf(
        "%-8s  FFmpeg qtrle: encode %7.1f fps, decode %7.1f fps, %9zu bytes (%5.1f%% of raw)\n", "",
        ffEncFps, ffDecFps, ffSize, 100.0 * ffSize / raw);
}

}  // namespace

int main() {
    std::printf("1920 x 1080 16-bit frames as 960 x 1080 'rle ' units, one thread\n");
    run("desktop", desktopFrame());
    run("noise", noiseFrame());
    return 0;
}
