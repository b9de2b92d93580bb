// Whatever the order of the calls (stepping, repeating, jumping, changing box or format), every
// buffer holds the very bytes a fresh decoder writes for that frame.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

constexpr int kFrames = 12;  // at 24 fps on a 600 time scale: frame i over [25i, 25i + 25)
constexpr int kFrameUnits = 25;

struct Canvas {
    std::vector<uint8_t> bytes;
    FrameBuffer buffer;
    Canvas(int w, int h, PixelFormat format)
        : bytes(size_t(w * 4 + 12) * h, 0x5a), buffer{nullptr, w, h, w * 4 + 12, format} {
        buffer.pixels = bytes.data();
    }
};

// One call into the decoder: a frame drawn into box of a fresh w x h buffer, or (neighbours)
// the frames around time asked for.
struct Step {
    int64_t time = 0;
    Box box{0, 0, 64, 48};
    PixelFormat format = PixelFormat::ARGB;
    bool neighbours = false;
};

constexpr Box kScaled{3, 1, 50, 37};  // odd place and size: scaled, unaligned rows
constexpr Box kWhole{0, 0, 64, 48};   // 1:1
constexpr Box kOutside{-5, 3, 64, 48};

std::vector<Step> draws(std::vector<int64_t> times, Box box = kScaled) {
    std::vector<Step> steps;
    for (int64_t t : times) steps.push_back({t, box});
    return steps;
}

std::vector<int64_t> everyFrame(int stride, int first = 0, int last = kFrames - 1) {
    std::vector<int64_t> times;
    for (int i = first; i <= last; i += stride) times.push_back(int64_t(i) * kFrameUnits);
    return times;
}

std::vector<Step> concat(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Pattern {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Pattern> patterns() {
    std::vector<int64_t> at25fps;  // a 25 fps timeline shows frame 0 twice, then one a tick
    for (int k = 0; k <= kFrames; ++k) at25fps.push_back(int64_t(k) * 24);
    std::vector<int64_t> pastTheEnd = everyFrame(1, 8);
    for (int64_t t : {300, 320, 400, 1000}) pastTheEnd.push_back(t);
    std::vector<Step> formats = draws(everyFrame(1, 0, 5));
    for (int i = 6; i < kFrames; ++i)
        formats.push_back({int64_t(i) * kFrameUnits, kScaled, PixelFormat::RGBA});
    std::vector<Step> withNeighbours = draws(everyFrame(1, 0, 4));
    withNeighbours.push_back({100, kScaled, PixelFormat::ARGB, true});
    withNeighbours = concat(withNeighbours, draws(everyFrame(1, 5, 9)));
    return {
        {"forward one frame at a time", draws(everyFrame(1))},
        {"forward, box the whole buffer", draws(everyFrame(1), kWhole)},
        {"a 25 fps timeline repeats a frame", draws(at25fps)},
        {"every frame drawn twice", draws({0, 0, 25, 25, 50, 50, 75, 75, 100, 100})},
        {"stride 2", draws(everyFrame(2))},
        {"stride 3", draws(everyFrame(3))},
        {"stride 7", draws(everyFrame(7))},
        {"a jump back", draws({0, 25, 50, 75, 100, 25, 50, 75, 100})},
        {"the box's size changes",
         concat(draws(everyFrame(1, 0, 5), kWhole), draws(everyFrame(1, 6)))},
        {"the output format changes", formats},
        {"a box reaching out of the buffer",
         concat(draws(everyFrame(1, 0, 5), kOutside), draws(everyFrame(1, 6)))},
        {"into and out of the buffer again",
         concat(draws(everyFrame(1, 0, 5)), draws(everyFrame(1, 6), kOutside))},
        // The last frame serves every call past the end.
        {"the end of the movie", draws(pastTheEnd)},
        {"neighbours asked for in between", withNeighbours},
    };
}

class ConversionTest : public ::testing::TestWithParam<VideoCodec> {
  protected:
    void SetUp() override {
        ColorMovieOptions options;
        options.codec = GetParam();
        options.frames = kFrames;
        options.fps = 24;
        options.markTopLeft = true;  // an edge for the scaler to blend
        path =
            dir.filePath(GetParam() == VideoCodec::H264 ? "ahead.mp4" : "ahead.mov").toStdString();
        ASSERT_TRUE(writeColorMovie(path, options));
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    }
    // What a decoder with no past draws for a step.
    struct Drawn {
        std::vector<uint8_t> bytes;
        bool opaque = false;
        std::optional<int64_t> end;
    };
    const Drawn& reference(const Step& step) {
        const auto key = std::make_tuple(step.time, step.box.x, step.box.y, step.box.width,
                                         step.box.height, step.format);
        auto it = references.find(key);
        if (it != references.end()) return it->second;
        FrameDecoder fresh(movie);
        Canvas canvas(64, 48, step.format);
        EXPECT_EQ(fresh.drawFrame(step.time, canvas.buffer, step.box), MediaError::None);
        return references[key] = {canvas.bytes, fresh.lastFrameOpaque(), fresh.lastFrameEnd()};
    }
    QTemporaryDir dir;
    std::string path;
    Movie movie;
    std::map<std::tuple<int64_t, int, int, int, int, PixelFormat>, Drawn> references;
};

TEST_P(ConversionTest, SameBytesAsDrawingEachFrameAfresh) {
    for (const Pattern& pattern : patterns()) {
        SCOPED_TRACE(pattern.name);
        FrameDecoder decoder(movie);
        for (size_t i = 0; i < pattern.steps.size(); ++i) {
            const Step& step = pattern.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + " t=" + std::to_string(step.time));
            if (step.neighbours) {
                FrameDecoder::FrameNeighbours n;
                ASSERT_EQ(decoder.frameNeighbours(step.time, n), MediaError::None);
                EXPECT_EQ(n.current, step.time);
                continue;
            }
            Canvas got(64, 48, step.format);
            ASSERT_EQ(decoder.drawFrame(step.time, got.buffer, step.box), MediaError::None);
            const Drawn& want = reference(step);
            ASSERT_TRUE(got.bytes == want.bytes);
            EXPECT_EQ(decoder.lastFrameOpaque(), want.opaque);
            EXPECT_EQ(decoder.lastFrameEnd(), want.end);
        }
        EXPECT_EQ(decoder.stats().framesDrawn,
                  int64_t(std::count_if(pattern.steps.begin(), pattern.steps.end(),
                                        [](const Step& s) { return !s.neighbours; })));
    }
}

// The decoder goes right after a big picture was converted in bands: nothing of the
// conversion outlives the call (the sanitizers see to the frames and pixels it used).
TEST_P(ConversionTest, DestroyedRightAfterABigPicture) {
    for (int run = 0; run < 4; ++run) {
        FrameDecoder decoder(movie);
        Canvas canvas(1280, 720, PixelFormat::ARGB);
        const Box box{0, 0, 1280, 720};
        ASSERT_EQ(decoder.drawFrame(0, canvas.buffer, box), MediaError::None);
        if (run % 2) {
            ASSERT_EQ(decoder.drawFrame(kFrameUnits, canvas.buffer, box), MediaError::None);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ConversionTest,
                         ::testing::Values(VideoCodec::H264, VideoCodec::Animation),
                         [](const auto& info) {
                             return std::string(info.param == VideoCodec::H264 ? "H264"
                                                                               : "Animation");
                         });

}  // namespace
