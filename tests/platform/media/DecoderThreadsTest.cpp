// The codec threads of video decoders come from one budget the process shares: however many
// decoders are open, the threads they start stay within it, and go when the decoders go.
#include <gtest/gtest.h>
#include <sched.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/DecoderThreads.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "tests/support/ProcessThreads.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

using mirelo::test::processThreads;

class DecoderThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath("colors.mp4").toStdString();
        ColorMovieOptions options;
        options.codec = VideoCodec::H264;
        ASSERT_TRUE(writeColorMovie(path, options));  // 10 frames at 10 fps
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        DecoderThreads::setCapacityForTesting(kCapacity);
        // Whatever the media layer starts once for good is started before counting.
        std::unique_ptr<FrameDecoder> warm = open(FrameDecoder::Threads::Shared);
        ASSERT_TRUE(warm);
        warm.reset();
        baseThreads = processThreads();
        baseOpen = DecoderThreads::openDecoders();
        ASSERT_EQ(DecoderThreads::threadsLent(), 0);
    }
    void TearDown() override { DecoderThreads::setCapacityForTesting(0); }

    // A decoder that has drawn frame 3 (and shows it right), or null.
    std::unique_ptr<FrameDecoder> open(FrameDecoder::Threads threads) {
        auto decoder = std::make_unique<FrameDecoder>(movie, threads);
        std::vector<uint8_t> bytes(64 * 48 * 4, 0);
        FrameBuffer buffer{bytes.data(), 64, 48, 64 * 4, PixelFormat::ARGB};
        if (decoder->drawFrame(3 * 60, buffer, {0, 0, 64, 48}) != MediaError::None) return nullptr;
        if (paletteIndexOf(pixelAt(buffer, 32, 24)) != 3) return nullptr;
        return decoder;
    }

    static constexpr int kCapacity = 6;
    QTemporaryDir dir;
    std::string path;
    Movie movie;
    int baseThreads = 0;
    int baseOpen = 0;
};

}  // namespace

TEST_F(DecoderThreadsTest, ManyDecodersStayWithinTheBudgetAndGiveItBack) {
    struct Case {
        const char* name;
        FrameDecoder::Threads threads;
        int decoders;
        int mostThreads;  // codec threads the process may gain
    };
    const Case cases[] = {
        {"playing", FrameDecoder::Threads::Shared, 12, kCapacity},
        {"single", FrameDecoder::Threads::Single, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<FrameDecoder>> decoders;
        for (int i = 0; i < c.decoders; ++i) {
            decoders.push_back(open(c.threads));
            ASSERT_TRUE(decoders.back()) << "decoder " << i;
        }
        EXPECT_EQ(DecoderThreads::openDecoders() - baseOpen, c.decoders);
        EXPECT_LE(DecoderThreads::threadsLent(), c.mostThreads);
        EXPECT_LE(processThreads() - baseThreads, c.mostThreads);
        // Every one of them goes on decoding the right frames.
        for (auto& decoder : decoders) {
            std::vector<uint8_t> bytes(64 * 48 * 4, 0);
            FrameBuffer buffer{bytes.data(), 64, 48, 64 * 4, PixelFormat::ARGB};
            ASSERT_EQ(decoder->drawFrame(7 * 60, buffer, {0, 0, 64, 48}), MediaError::None);
            EXPECT_EQ(paletteIndexOf(pixelAt(buffer, 32, 24)), 7);
        }
        decoders.clear();
        EXPECT_EQ(DecoderThreads::openDecoders(), baseOpen);
        EXPECT_EQ(DecoderThreads::threadsLent(), 0);
        EXPECT_LE(processThreads(), baseThreads);
    }
}

TEST_F(DecoderThreadsTest, ThreadsGivenBackGoToTheNextDecoder) {
    const int per = DecoderThreads::perDecoder();
    if (per < 2) GTEST_SKIP() << "one core: decoders run on their callers' threads";
    // The budget spent: later decoders run on their caller's thread.
    std::vector<std::unique_ptr<FrameDecoder>> first;
    for (int i = 0; i < kCapacity / per + 2; ++i)
        first.push_back(open(FrameDecoder::Threads::Shared));
    EXPECT_EQ(DecoderThreads::threadsLent(), kCapacity / per * per);
    // Those holding threads close: a decoder opened now is threaded again.
    first.erase(first.begin(), first.begin() + kCapacity / per);
    EXPECT_EQ(DecoderThreads::threadsLent(), 0);
    auto next = open(FrameDecoder::Threads::Shared);
    ASSERT_TRUE(next);
    EXPECT_EQ(DecoderThreads::threadsLent(), per);
    EXPECT_LE(processThreads() - baseThreads, per);
}

// The layers of a playing tick each decode on threads: four full-frame layers, or two layers
// and each one's next clip opened ahead of its cut. A decoder left on its caller's thread holds
// the whole tick up for a picture decoded on one core.
TEST_F(DecoderThreadsTest, TheDecodersOfFourLayersEachGetThreads) {
    DecoderThreads::setCapacityForTesting(0);  // the budget as the programs have it
    const int per = DecoderThreads::perDecoder();
    if (per < 2) GTEST_SKIP() << "one core: decoders run on their callers' threads";
    const int base = processThreads();
    std::vector<std::unique_ptr<FrameDecoder>> layers;
    for (int i = 0; i < 4; ++i) {
        layers.push_back(open(FrameDecoder::Threads::Shared));
        ASSERT_TRUE(layers.back()) << "layer " << i;
        EXPECT_EQ(DecoderThreads::threadsLent(), (i + 1) * per) << "layer " << i;
    }
    // The codecs run those threads.
    EXPECT_GE(processThreads() - base, 4 * (per - 1));
    // Beyond them the budget stays bounded.
    std::vector<std::unique_ptr<FrameDecoder>> more;
    for (int i = 0; i < 8; ++i) more.push_back(open(FrameDecoder::Threads::Shared));
    EXPECT_LE(DecoderThreads::threadsLent(), DecoderThreads::capacity());
    more.clear();
    layers.clear();
    EXPECT_EQ(DecoderThreads::threadsLent(), 0);
}

// On a single core a codec's threads would only take turns on it: a decoder opened there runs
// on its caller's thread, holds none of the budget and shows the same frames.
TEST_F(DecoderThreadsTest, OnOneCoreADecoderRunsOnItsCallersThread) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // this thread only
    EXPECT_EQ(DecoderThreads::perDecoder(), 1);
    std::unique_ptr<FrameDecoder> decoder = open(FrameDecoder::Threads::Shared);
    EXPECT_TRUE(decoder);  // frame 3, shown right
    EXPECT_EQ(DecoderThreads::threadsLent(), 0);
    EXPECT_EQ(processThreads(), baseThreads);
    EXPECT_EQ(DecoderThreads::openDecoders() - baseOpen, 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    // Back on every core, the next decoder is threaded again.
    if (DecoderThreads::perDecoder() < 2) return;
    std::unique_ptr<FrameDecoder> threaded = open(FrameDecoder::Threads::Shared);
    ASSERT_TRUE(threaded);
    EXPECT_EQ(DecoderThreads::threadsLent(), DecoderThreads::perDecoder());
}
