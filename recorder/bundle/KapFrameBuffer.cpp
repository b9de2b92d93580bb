/*
 * Holds one picture as two-byte pixels in bottom-up rows and lets run-length coded images be drawn
 * into, or taken from, a rectangle of it. Callers count rows from the top; unitsOfRect checks a
 * rectangle and turns it into a view straight into the pixel store, which drawImage decodes into
 * and encodeImage reads from. That view is a bare pointer with a stride, so it is good only while
 * the store keeps its place in memory.
 */
#include "recorder/bundle/KapFrameBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mirelo::kap {

KapFrameBuffer::KapFrameBuffer(std::uint32_t width, std::uint32_t height) {
    // A refused size leaves the pixel store empty, and unitsOfRect then turns down every
    // rectangle.
    if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide) return;
    mWidth = width;
    mHeight = height;
    mPixels.assign(strideBytes() * height, 0);
}

std::uint16_t KapFrameBuffer::pixel(std::uint32_t x, std::uint32_t yFromTop) const {
    if (x >= mWidth || yFromTop >= mHeight) return 0;
    // The top row is the last one stored: in a frame 100 high it starts 99 strides in.
    const std::uint8_t* p = mPixels.data() + (mHeight - 1 - yFromTop) * strideBytes() + 2 * x;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));  // little-endian on disk and in memory
}

void KapFrameBuffer::setPixel(std::uint32_t x, std::uint32_t yFromTop, std::uint16_t value) {
    if (x >= mWidth || yFromTop >= mHeight) return;
    std::uint8_t* p = mPixels.data() + (mHeight - 1 - yFromTop) * strideBytes() + 2 * x;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

bool KapFrameBuffer::unitsOfRect(const KapRect& rect, codec::RleImage& units, std::string* why) {
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    units = {};
    if (mPixels.empty()) return fail("the frame is empty");
    // Comes before the range tests because NaN makes each of those comparisons false and would
    // pass them all.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height))
        return fail("the rectangle holds a number out of range");
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0)
        return fail("the rectangle holds a negative number");
    if (double(rect.x) + rect.width > mWidth || double(rect.y) + rect.height > mHeight)
        return fail("the rectangle reaches outside the frame");
    // The stored image is half as wide as its rectangle: each unit carries two pixels. Its
    // place in the unit grid is ceil(x / 2), as the images have always been placed.
    const auto col = static_cast<std::int64_t>(std::ceil(rect.x / 2.0));
    const auto cols = static_cast<std::int64_t>(std::ceil(rect.width / 2.0));
    const auto top = static_cast<std::int64_t>(rect.y);
    const auto rows = static_cast<std::int64_t>(rect.height);
    // Rounding up both place and width can go one unit past a rectangle that fits in pixels: x 3
    // and width 5 end at pixel 8, yet give units 2 to 4, one too many for a row of 4.
    if (col + cols > unitsPerRow()) return fail("the rectangle reaches outside the frame");
    // An empty rectangle is valid but leaves `units.data` null; drawImage takes that as done,
    // encodeImage as a failure.
    if (cols == 0 || rows == 0) return true;
    // With height 100, top 10 and 20 rows, the rectangle's lowest row is stored row 70.
    const std::int64_t firstRow = static_cast<std::int64_t>(mHeight) - top - rows;  // bottom-up
    units.data = mPixels.data() + static_cast<std::size_t>(firstRow) * strideBytes() +
                 4 * static_cast<std::size_t>(col);
    units.width = static_cast<int>(cols);
    units.height = static_cast<int>(rows);
    units.strideBytes = static_cast<std::ptrdiff_t>(strideBytes());
    return true;
}

bool KapFrameBuffer::drawImage(const std::uint8_t* data, std::size_t size, const KapRect& rect,
                               std::string* why) {
    codec::RleImage units;
    if (!unitsOfRect(rect, units, why)) return false;
    if (!units.data) return true;  // nothing to draw
    const codec::RleStatus status =
        codec::rleDecode(data, size, units, codec::RleCoverage::WholePicture);
    if (status != codec::RleStatus::Ok) {
        if (why) *why = codec::rleStatusText(status);
        return false;
    }
    return true;
}

bool KapFrameBuffer::encodeImage(const KapRect& rect, std::vector<std::uint8_t>& out,
                                 std::string* why) {
    codec::RleImage units;
    out.clear();
    if (!unitsOfRect(rect, units, why)) return false;
    if (!units.data) {
        if (why) *why = "the rectangle is empty";
        return false;
    }
    return codec::rleEncode(units, out);
}

bool KapFrameBuffer::encodeWholeFrame(std::vector<std::uint8_t>& out) {
    return encodeImage({0, 0, float(mWidth), float(mHeight)}, out);
}

void KapFrameBuffer::clear() {
    std::fill(mPixels.begin(), mPixels.end(), 0);
}

}  // namespace mirelo::kap
