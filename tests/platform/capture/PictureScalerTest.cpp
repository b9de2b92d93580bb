/*
 * Checks how PictureScaler turns 32-bit screen pixels into 16-bit ones at another size. The two
 * rectangle mappings, outputRectOf from screen to output and sourceRectOf back, are held against
 * each other, because a changed screen area must redraw each output pixel that reads from it. The
 * averaging in convert is checked on a 4 x 2 picture small enough to work out by hand.
 */
#include "platform/capture/PictureScaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace mirelo::capture;

namespace {

// Rounds in floating point to the nearest of 32 levels: 128 * 31 / 255 is 15.56, so 16, and (128,
// 0, 128) gives 0xC010.
std::uint16_t expected16(int r, int g, int b) {
    auto five = [](int c) { return int(std::lround(c * 31 / 255.0)); };
    return std::uint16_t(0x8000 | five(r) << 10 | five(g) << 5 | five(b));
}

std::vector<std::uint8_t> frameFor(const PictureScaler& s) {
    return std::vector<std::uint8_t>(std::size_t(4 * ((s.outputWidth() + 1) / 2)) *
                                     s.outputHeight());
}

std::uint16_t at(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
    // Rows are padded to whole 4-byte units, so a width of 3 takes 8 bytes, not 6. It must agree
    // with frameFor.
    const std::size_t stride = 4 * std::size_t((width + 1) / 2);
    const std::uint8_t* p = frame.data() + y * stride + 2 * x;
    return std::uint16_t(p[0] | p[1] << 8);
}

}  // namespace

TEST(PictureScaler, EveryChannelValueRoundsToFiveBitsWithTheAlphaBitSet) {
    for (int c = 0; c < 256; ++c) {
        const std::uint32_t xrgb =
            std::uint32_t(c) << 16 | std::uint32_t(255 - c) << 8 | std::uint32_t(c / 2);
        EXPECT_EQ(PictureScaler::pixel16(xrgb), expected16(c, 255 - c, c / 2)) << c;
    }
    EXPECT_EQ(PictureScaler::pixel16(0xff000000u), 0x8000);  // the unused byte is ignored
}

TEST(PictureScaler, AtTheScreensSizeRectanglesMapOntoThemselves) {
    const PictureScaler s(100, 80, 100, 80);
    const ScreenRect r{10, 20, 30, 40};
    EXPECT_EQ(s.outputRectOf(r), r);
    EXPECT_EQ(s.sourceRectOf(r), r);
    // 90 + 30 passes the width of 100 and 70 + 30 the height of 80, which leaves 10 each way.
    EXPECT_EQ(s.outputRectOf({90, 70, 30, 30}), (ScreenRect{90, 70, 10, 10}));  // clipped
    EXPECT_TRUE(s.outputRectOf({120, 0, 5, 5}).empty());
}

TEST(PictureScaler, HalfSizeAveragesEachTwoByTwoBlock) {
    const PictureScaler s(4, 2, 2, 1);
    // Left block: two reds and two blues; right block: white and black twice.
    const std::vector<std::uint32_t> src{0xff0000, 0x0000ff, 0xffffff, 0x000000,
                                         0x0000ff, 0xff0000, 0x000000, 0xffffff};
    auto frame = frameFor(s);
    const ScreenRect out{0, 0, 2, 1};
    ASSERT_EQ(s.sourceRectOf(out), (ScreenRect{0, 0, 4, 2}));
    s.convert(src.data(), 16, out, frame.data(), 4);
    // Two of four pixels at 255 average 127.5, which must round up: 128 gives level 16, while 127
    // would give 15.
    EXPECT_EQ(at(frame, 2, 0, 0), expected16(128, 0, 128));
    EXPECT_EQ(at(frame, 2, 1, 0), expected16(128, 128, 128));
}

TEST(PictureScaler, AChangedScreenRectangleMapsToEveryOutputPixelItTouches) {
    struct Case {
        int sw, ow;
        ScreenRect changed;
    };
    const Case cases[] = {{1920, 1440, {3, 5, 10, 10}},
                          {1366, 455, {0, 600, 100, 75}},
                          {1000, 333, {999, 0, 1, 1}},
                          {800, 1600, {7, 7, 3, 3}}};
    for (const Case& c : cases) {
        const PictureScaler s(c.sw, c.sw, c.ow, c.ow);
        const ScreenRect o = s.outputRectOf(c.changed);
        ASSERT_FALSE(o.empty());
        const ScreenRect back = s.sourceRectOf(o);
        // The output pixels read all of the change, and no output pixel outside them does.
        EXPECT_LE(back.x, c.changed.x);
        EXPECT_LE(back.y, c.changed.y);
        EXPECT_GE(back.x + back.width, c.changed.x + c.changed.width);
        EXPECT_GE(back.y + back.height, c.changed.y + c.changed.height);
        if (o.x > 0) {
            // If this neighbour read any changed column, outputRectOf would have left a stale
            // pixel beside its rectangle.
            const ScreenRect left = s.sourceRectOf({o.x - 1, o.y, 1, 1});
            EXPECT_LE(left.x + left.width, c.changed.x) << c.sw << " -> " << c.ow;
        }
        if (o.x + o.width < c.ow) {
            const ScreenRect right = s.sourceRectOf({o.x + o.width, o.y, 1, 1});
            EXPECT_GE(right.x, c.changed.x + c.changed.width) << c.sw << " -> " << c.ow;
        }
    }
}
