/*
 * Reduces a list of rectangles in place, trading some unchanged area for fewer entries. Cheap
 * joins are repeated until none is left, then the least wasteful ones are forced until the limit
 * is met. A join takes the bounding box, so everything covered before stays covered.
 */
#include "platform/capture/RectMerge.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace mirelo::capture {

namespace {

// Joining is free up to this many pixels of unchanged area: a few rows of a text line.
constexpr std::int64_t kFreeArea = 4096;
// Past this many bands the change is taken as its bounding box at once.
constexpr std::size_t kMaxBands = 256;

std::int64_t area(const ScreenRect& r) {
    return std::int64_t(r.width) * r.height;
}

ScreenRect unite(const ScreenRect& a, const ScreenRect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width);
    const int y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Area a join adds beyond the two rectangles.
std::int64_t waste(const ScreenRect& a, const ScreenRect& b) {
    // Two 100 x 10 bands with a gap of 10 rows cost 3000 - 2000 = 1000 pixels. Overlapping
    // rectangles can give a negative result, as their shared area is subtracted twice.
    return area(unite(a, b)) - area(a) - area(b);
}

}  // namespace

void mergeRects(std::vector<ScreenRect>& rects, std::size_t maxCount) {
    std::erase_if(rects, [](const ScreenRect& r) { return r.empty(); });
    // The pair searches below start over after each join, which grows costly on long lists.
    if (rects.size() > kMaxBands) {
        ScreenRect box = rects.front();
        for (const ScreenRect& r : rects) box = unite(box, r);
        rects.assign(1, box);
        return;
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < rects.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                if (overlap(rects[i], rects[j]) || waste(rects[i], rects[j]) <= kFreeArea) {
                    rects[i] = unite(rects[i], rects[j]);
                    rects.erase(rects.begin() + std::ptrdiff_t(j));
                    // The grown box may now reach rectangles already compared, so the search
                    // restarts from the first pair.
                    joined = true;
                    break;
                }
    }
    // The floor of 1 makes a maxCount of 0 act as 1 and guarantees a pair to join.
    while (rects.size() > std::max<std::size_t>(maxCount, 1)) {
        std::size_t bestI = 0, bestJ = 1;
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                if (const std::int64_t w = waste(rects[i], rects[j]); w < best) {
                    best = w;
                    bestI = i;
                    bestJ = j;
                }
        rects[bestI] = unite(rects[bestI], rects[bestJ]);
        // bestJ is always above bestI, so erasing it leaves the joined box in place.
        rects.erase(rects.begin() + std::ptrdiff_t(bestJ));
    }
}

}  // namespace mirelo::capture
