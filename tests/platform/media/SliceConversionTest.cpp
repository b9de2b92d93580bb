// A big picture is converted in bands of rows side by side on the threads the process shares:
// the bands make the bytes one conversion of the whole makes, and decoders on many threads at
// once hand their bands to the same threads without mixing them up.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/FfmpegSupport.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/SlicePool.h"
#include "platform/media/YuvSupport.h"
#include "tests/support/RunProgram.h"

using namespace mirelo::media;

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 6;

// The first picture of the file converted by one scaler, as the decoder sets its scalers up.
std::vector<uint8_t> wholeConversion(const std::string& path, int w, int h, PixelFormat format) {
    std::vector<uint8_t> out;
    ffmpeg::InputPtr input = ffmpeg::openInput(path);
    if (!input) return out;
    const int index = ffmpeg::pictureStreamIndex(input.get());
    ffmpeg::CodecPtr codec = ffmpeg::openDecoder(input->streams[index], false);
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    bool got = false;
    while (!got && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        got = avcodec_receive_frame(codec.get(), frame.get()) == 0;
    }
    if (!got) {
        avcodec_send_packet(codec.get(), nullptr);
        if (avcodec_receive_frame(codec.get(), frame.get()) != 0) return out;
    }
    SwsContext* sws =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                       format == PixelFormat::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ARGB,
                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    yuv::setConversion(sws, yuv::matrixOf(frame.get()), yuv::fullRangeOf(frame.get()));
    out.resize(size_t(w) * h * 4);
    uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    return out;
}

class SliceConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A picture with detail everywhere, so a band written at the wrong rows shows.
        path = dir.filePath("detail.mp4").toStdString();
        const auto made = mirelo::test::runProgram(
            "ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       QString("testsrc2=s=%1x%2:r=24:d=%3").arg(kW).arg(kH).arg(kFrames / 24.0),
                       "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "3", "-bf", "2",
                       QString::fromStdString(path)});
        if (!made.started) GTEST_SKIP() << "the ffmpeg tool is missing";
        ASSERT_TRUE(made.succeeded()) << made.err.toStdString();
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    }
    QTemporaryDir dir;
    std::string path;
    Movie movie;
};

TEST_F(SliceConversionTest, BandsMakeTheBytesOfOneConversion) {
    const bool sliced = SlicePool::shared().width() > 1;
    struct Case {
        const char* name;
        int w, h;
        PixelFormat format;
        bool cut;  // big enough (in rows read or written) and of whole pixel blocks
    } cases[] = {
        {"1:1 ARGB", kW, kH, PixelFormat::ARGB, true},
        {"1:1 RGBA", kW, kH, PixelFormat::RGBA, true},
        {"scaled down", 960, 544, PixelFormat::ARGB, true},
        {"scaled up, odd height", 1920, 1081, PixelFormat::RGBA, true},
        {"a width of no whole blocks", 1000, 560, PixelFormat::ARGB, false},
        // Few rows written, but many read: cut by the rows read.
        {"shrunk to a third", 432, 240, PixelFormat::ARGB, true},
        {"shrunk to 100 rows", kW, 100, PixelFormat::RGBA, true},
        {"one block of rows", kW, 16, PixelFormat::ARGB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> want = wholeConversion(path, c.w, c.h, c.format);
        ASSERT_FALSE(want.empty());
        std::vector<uint8_t> got(want.size(), 0x5a);
        FrameBuffer buffer{got.data(), c.w, c.h, c.w * 4, c.format};
        FrameDecoder decoder(movie);
        ASSERT_EQ(decoder.drawFrame(0, buffer, {0, 0, c.w, c.h}), MediaError::None);
        EXPECT_EQ(decoder.stats().framesSliced, c.cut && sliced ? 1 : 0);
        size_t firstDiff = 0;
        while (firstDiff < got.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, got.size()) << "first difference in row " << firstDiff / (c.w * 4);
    }
}

// Decoders on several threads step through the movie at once, all cutting their pictures into
// bands on the same shared threads: each gets exactly the frames one decoder alone draws.
TEST_F(SliceConversionTest, DecodersOnManyThreadsShareTheBandThreads) {
    const auto timeOf = [&](int i) { return int64_t(i) * movie.timeScale() / 24; };
    std::vector<std::vector<uint8_t>> want(kFrames);
    {
        FrameDecoder decoder(movie);
        for (int i = 0; i < kFrames; ++i) {
            want[i].assign(size_t(kW) * kH * 4, 0);
            FrameBuffer buffer{want[i].data(), kW, kH, kW * 4, PixelFormat::ARGB};
            ASSERT_EQ(decoder.drawFrame(timeOf(i), buffer, {0, 0, kW, kH}), MediaError::None);
        }
    }
    constexpr int kThreads = 6, kRounds = 3;
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
            FrameBuffer buffer{pixels.data(), kW, kH, kW * 4, PixelFormat::ARGB};
            for (int round = 0; round < kRounds; ++round) {
                FrameDecoder decoder(movie);  // made and dropped while the others convert
                for (int k = 0; k < kFrames; ++k) {
                    const int i = (k + t) % kFrames;  // some step on, some seek
                    if (decoder.drawFrame(timeOf(i), buffer, {0, 0, kW, kH}) != MediaError::None)
                        ++failed;
                    else if (pixels != want[i])
                        ++wrong;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
}

// The pool itself: many callers at once, parts of every size; each part runs exactly once and
// its caller sees what it wrote.
TEST(SlicePool, EveryPartOfEveryCallerRunsOnceBeforeTheCallReturns) {
    SlicePool pool(3);
    constexpr int kCallers = 8, kCalls = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int call = 0; call < kCalls; ++call) {
                const int parts = 1 + (call * 7 + c) % 13;
                std::vector<int> runs(size_t(parts), 0);  // plain ints: the pool orders them
                pool.run(parts, [&](int i) { ++runs[size_t(i)]; });
                for (int r : runs)
                    if (r != 1) ++wrong;
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
