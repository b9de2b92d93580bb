#pragma once
// Gathers the changed rectangles of one update into a few: X reports a change as many thin
// bands, and every rectangle costs the reader a request and the recorder an image.

#include "platform/capture/ScreenStream.h"

#include <vector>

namespace mirelo::capture {

// Rectangles that overlap, or whose joint bounding box wastes little area, become that box;
// then the cheapest joins are made until at most `maxCount` remain. Empty rectangles go.
void mergeRects(std::vector<ScreenRect>& rects, std::size_t maxCount = 16);

}  // namespace mirelo::capture
