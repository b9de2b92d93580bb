/*
 * Checks that mergeRects shortens a list of changed rectangles in place without losing any changed
 * area. One test compares exact results for small lists, the other only the limit and the
 * coverage, so it leaves open which rectangles get joined.
 */
#include "platform/capture/RectMerge.h"

#include <gtest/gtest.h>

using namespace mirelo::capture;

TEST(RectMerge, JoinsBandsOverlapsAndNearNeighboursButKeepsDistantChangesApart) {
    struct Case {
        const char* name;
        std::vector<ScreenRect> in;
        std::vector<ScreenRect> out;
    };
    const Case cases[] = {
        {"bands of one glyph row",
         {{10, 10, 8, 2}, {10, 12, 9, 3}, {11, 15, 7, 2}},
         {{10, 10, 9, 7}}},
        {"overlapping", {{0, 0, 200, 200}, {100, 100, 200, 200}}, {{0, 0, 300, 300}}},
        {"far apart", {{0, 0, 10, 10}, {1000, 800, 10, 10}}, {{0, 0, 10, 10}, {1000, 800, 10, 10}}},
        {"empty ones dropped", {{5, 5, 0, 10}, {7, 7, 10, 0}, {1, 2, 3, 4}}, {{1, 2, 3, 4}}},
    };
    for (const Case& c : cases) {
        std::vector<ScreenRect> rects = c.in;
        mergeRects(rects);
        EXPECT_EQ(rects, c.out) << c.name;
    }
}

TEST(RectMerge, KeepsAtMostTheAskedNumberCoveringEveryChange) {
    std::vector<ScreenRect> rects;
    // The wrapping steps scatter 40 separate small squares, more than the 16 allowed, so some
    // distant ones have to be joined.
    for (int i = 0; i < 40; ++i) rects.push_back({i * 300 % 1900, i * 97 % 1000, 8, 8});
    const std::vector<ScreenRect> before = rects;
    mergeRects(rects, 16);
    EXPECT_LE(rects.size(), 16u);
    for (const ScreenRect& r : before) {
        bool covered = false;
        // One merged rectangle must hold the whole change; parts spread over several do not count.
        for (const ScreenRect& m : rects)
            covered |= m.x <= r.x && m.y <= r.y && m.x + m.width >= r.x + r.width &&
                       m.y + m.height >= r.y + r.height;
        EXPECT_TRUE(covered) << r.x << "," << r.y;
    }
}
