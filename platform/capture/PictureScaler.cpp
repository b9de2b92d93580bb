/*
 * Maps between screen and output pixels through column and row spans worked out once, in the
 * constructor. The two rectangle mappings and the averaging read the same spans, so the area named
 * for reading is exactly the area that gets averaged. A changed rectangle goes through
 * outputRectOf, the result through sourceRectOf to learn what to read, and both the pixels and the
 * output rectangle then go to convert. With equal sizes the spans are bypassed.
 */
#include "platform/capture/PictureScaler.h"

#include <algorithm>
#include <array>

namespace mirelo::capture {

namespace {

// 8-bit channel to 5 bits, rounded as a normalised colour is converted.
const std::array<std::uint8_t, 256>& fiveBitTable() {
    // Built on the first call and shared afterwards. Adding 127 before the division rounds to the
    // nearest step: 4 gives 251 / 255 = 0, while 5 gives 282 / 255 = 1.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>((c * 31 + 127) / 255);
        return t;
    }();
    return table;
}

// Each channel indexes the 256-entry table unchecked, so it must be within 0 to 255.
std::uint16_t pack(unsigned r, unsigned g, unsigned b) {
    const auto& five = fiveBitTable();
    return static_cast<std::uint16_t>(0x8000 | (five[r] << 10) | (five[g] << 5) | five[b]);
}

// When shrinking, one span ends where the next begins, so no source pixel is skipped or counted
// twice: 10 pixels onto 4 give [0,2), [2,5), [5,7) and [7,10). The products are 64-bit so that
// large sizes do not overflow before the division.
void spans(int source, int output, std::vector<int>& start, std::vector<int>& end) {
    start.resize(output);
    end.resize(output);
    for (int i = 0; i < output; ++i) {
        const int s = static_cast<int>(std::int64_t(i) * source / output);
        const int e = static_cast<int>(std::int64_t(i + 1) * source / output);
        start[i] = std::min(s, source - 1);
        end[i] = std::max(e, start[i] + 1);  // enlarging: each output pixel takes one pixel
    }
}

// Bytes are written singly, low one first, so the stored order does not depend on the machine's
// own.
void store(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

PictureScaler::PictureScaler(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight)
    : mSourceWidth(sourceWidth),
      mSourceHeight(sourceHeight),
      mOutputWidth(outputWidth),
      mOutputHeight(outputHeight),
      mIdentity(sourceWidth == outputWidth && sourceHeight == outputHeight) {
    spans(sourceWidth, outputWidth, mColStart, mColEnd);
    spans(sourceHeight, outputHeight, mRowStart, mRowEnd);
}

std::uint16_t PictureScaler::pixel16(std::uint32_t xrgb) {
    return pack((xrgb >> 16) & 0xff, (xrgb >> 8) & 0xff, xrgb & 0xff);
}

ScreenRect PictureScaler::outputRectOf(const ScreenRect& s) const {
    const int x0 = std::max(s.x, 0), y0 = std::max(s.y, 0);
    const int x1 = std::min(s.x + s.width, mSourceWidth);
    const int y1 = std::min(s.y + s.height, mSourceHeight);
    if (x0 >= x1 || y0 >= y1) return {};
    if (mIdentity) return {x0, y0, x1 - x0, y1 - y0};
    // First output pixel whose span ends after the rectangle's start, first one that starts
    // at or after its end: the spans only grow, so both are binary searches.
    const int ox0 = int(std::upper_bound(mColEnd.begin(), mColEnd.end(), x0) - mColEnd.begin());
    // With 10 columns onto 4, a change in columns 2 to 4 (x0 = 2, x1 = 5) finds ox0 = 1 and ox1 =
    // 2, so output column 1 alone is redone.
    const int ox1 =
        int(std::lower_bound(mColStart.begin(), mColStart.end(), x1) - mColStart.begin());
    const int oy0 = int(std::upper_bound(mRowEnd.begin(), mRowEnd.end(), y0) - mRowEnd.begin());
    const int oy1 =
        int(std::lower_bound(mRowStart.begin(), mRowStart.end(), y1) - mRowStart.begin());
    if (ox0 >= ox1 || oy0 >= oy1) return {};
    return {ox0, oy0, ox1 - ox0, oy1 - oy0};
}

// A rectangle that is not empty must lie inside the output picture, because its edges index the
// spans directly.
ScreenRect PictureScaler::sourceRectOf(const ScreenRect& o) const {
    if (o.empty()) return {};
    if (mIdentity) return o;
    const int x0 = mColStart[o.x], x1 = mColEnd[o.x + o.width - 1];
    const int y0 = mRowStart[o.y], y1 = mRowEnd[o.y + o.height - 1];
    return {x0, y0, x1 - x0, y1 - y0};
}

void PictureScaler::convert(const std::uint32_t* source, std::ptrdiff_t sourceStrideBytes,
                            const ScreenRect& o, std::uint8_t* frame,
                            std::ptrdiff_t frameStride) const {
    const auto* base = reinterpret_cast<const std::uint8_t*>(source);
    if (mIdentity) {
        for (int y = 0; y < o.height; ++y) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(base + y * sourceStrideBytes);
            std::uint8_t* out = frame + (o.y + y) * frameStride + 2 * o.x;
            for (int x = 0; x < o.width; ++x) store(out + 2 * x, pixel16(in[x]));
        }
        return;
    }
    // Span indices count from the screen's corner but the source buffer starts at this
    // rectangle's, hence the subtraction of s.x and s.y below.
    const ScreenRect s = sourceRectOf(o);
    for (int oy = o.y; oy < o.y + o.height; ++oy) {
        std::uint8_t* out = frame + oy * frameStride;
        for (int ox = o.x; ox < o.x + o.width; ++ox) {
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int sy = mRowStart[oy]; sy < mRowEnd[oy]; ++sy) {
                const auto* in =
                    reinterpret_cast<const std::uint32_t*>(base + (sy - s.y) * sourceStrideBytes);
                for (int sx = mColStart[ox]; sx < mColEnd[ox]; ++sx) {
                    const std::uint32_t p = in[sx - s.x];
                    r += (p >> 16) & 0xff;
                    g += (p >> 8) & 0xff;
                    b += p & 0xff;
                    ++n;
                }
            }
            // No span is empty, so n is at least 1. Adding n / 2 rounds the mean: 10 and 13 give
            // (23 + 1) / 2 = 12.
            store(out + 2 * ox, pack((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n));
        }
    }
}

}  // namespace mirelo::capture
