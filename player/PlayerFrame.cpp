/*
 * Keeps the picture of one slot in a 16-bit frame buffer and remembers which parts of it were
 * touched. reset() gives the buffer its size and must come first, since show() does nothing on an
 * empty one. After that show() draws the slots needed, takeChanges() hands out the touched areas,
 * and screenPixels() turns an area into 32-bit pixels. mShownSlot ties the calls together: it
 * tells show() whether it may build on what the buffer holds.
 */
#include "player/PlayerFrame.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kap = mirelo::kap;

void PlayerFrame::reset(std::uint32_t width, std::uint32_t height) {
    mBuffer = kap::KapFrameBuffer(width, height);
    mShownSlot = -1;
    mMetUnreadable = false;
    // Rectangles noted earlier belong to the old size; the flag set below makes the next account
    // the whole new frame.
    mChanges.clear();
    mAllChanged = true;
}

namespace {
// Beyond this many separate rectangles the account keeps their bounding box.
constexpr std::size_t kMaxChangedAreas = 16;
}  // namespace

void PlayerFrame::noteChanged(const kap::KapRect& rect) {
    if (mAllChanged) return;
    const double W = mBuffer.width(), H = mBuffer.height();
    // A value that is not finite could pass through the clamping as NaN, and turning that into an
    // int is undefined. The whole frame is the answer that cannot miss a pixel.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height)) {
        mAllChanged = true;
        return;
    }
    // An image lands on whole units of two pixels from ceil(x / 2) and on rows from int(y):
    // a pixel of margin each way covers where any rectangle's pixels go.
    const double left = std::clamp(std::floor(double(rect.x)) - 1, 0.0, W);
    const double top = std::clamp(std::floor(double(rect.y)) - 1, 0.0, H);
    // Two pixels here, as rounding up to a unit can move an image right by one: x = 11 starts at
    // unit 6, which is pixel 12. With a width of 4 the area runs from 10 up to, not including, 17.
    const double right = std::clamp(std::ceil(double(rect.x) + rect.width) + 2, 0.0, W);
    const double bottom = std::clamp(std::ceil(double(rect.y) + rect.height) + 1, 0.0, H);
    // A rectangle wholly outside the frame has both edges clamped to the same side and leaves
    // nothing to note.
    if (right <= left || bottom <= top) return;
    Area area{int(left), int(top), int(right - left), int(bottom - top)};
    // The seventeenth rectangle is merged with the sixteen before it, and the list starts again
    // from that single box.
    if (mChanges.size() >= kMaxChangedAreas) {
        for (const Area& a : mChanges) {
            // The far edges are taken before x and y move, because width and height are then
            // measured from the new corner.
            const int r = std::max(area.x + area.width, a.x + a.width);
            const int b = std::max(area.y + area.height, a.y + a.height);
            area.x = std::min(area.x, a.x);
            area.y = std::min(area.y, a.y);
            area.width = r - area.x;
            area.height = b - area.y;
        }
        mChanges.clear();
    }
    mChanges.push_back(area);
}

std::vector<PlayerFrame::Area> PlayerFrame::takeChanges() {
    std::vector<Area> changes;
    if (mAllChanged) {
        if (mBuffer.width() > 0 && mBuffer.height() > 0)
            changes.push_back({0, 0, int(mBuffer.width()), int(mBuffer.height())});
    } else {
        changes.swap(mChanges);
    }
    // Rectangles noted before the whole frame was marked may still be in the list; left there,
    // they would turn up in the next account.
    mChanges.clear();
    mAllChanged = false;
    return changes;
}

// Nothing is clipped: the area must lie inside the frame, and outRowPixels must be at least its
// width or rows would overwrite each other. The first row written is the area's bottom one.
void PlayerFrame::screenPixels(const kap::KapFrameBuffer& buffer, bool currentFormat,
                               const Area& area, std::uint32_t* out, std::size_t outRowPixels) {
    // c * 255 / 31 (or 63), rounded: what a texture of the 16-bit pixels gives on screen.
    static const auto five = [] {
        std::array<std::uint32_t, 32> t{};
        // Adding half the divisor rounds to the nearest value: 16 gives 4095 / 31 = 132, and 31
        // gives 255.
        for (std::uint32_t c = 0; c < 32; ++c) t[c] = (c * 255 + 15) / 31;
        return t;
    }();
    static const auto six = [] {
        std::array<std::uint32_t, 64> t{};
        for (std::uint32_t c = 0; c < 64; ++c) t[c] = (c * 255 + 31) / 63;
        return t;
    }();
    const int H = int(buffer.height());
    // In a frame of 100 rows, an area at y = 10 and 20 high reads buffer rows 70 to 89.
    for (int row = 0; row < area.height; ++row) {
        // Buffer rows run bottom-up: the area's bottom row comes first.
        const int bufferRow = H - (area.y + area.height) + row;
        // Stored little-endian, whatever the processor.
        const std::uint8_t* in =
            buffer.data() + std::size_t(bufferRow) * buffer.strideBytes() + 2 * std::size_t(area.x);
        std::uint32_t* o = out + std::size_t(row) * outRowPixels;
        if (currentFormat) {
            for (int x = 0; x < area.width; ++x) {
                const std::uint32_t v = in[2 * x] | std::uint32_t(in[2 * x + 1]) << 8;
                o[x] = 0xff000000u | five[(v >> 10) & 31] << 16 | five[(v >> 5) & 31] << 8 |
                       five[v & 31];
            }
        } else {
            for (int x = 0; x < area.width; ++x) {
                const std::uint32_t v = in[2 * x] | std::uint32_t(in[2 * x + 1]) << 8;
                // The value has 16 bits, so the top five need no mask; 0xF800 becomes 0xffff0000.
                o[x] = 0xff000000u | five[v >> 11] << 16 | six[(v >> 5) & 63] << 8 | five[v & 31];
            }
        }
    }
}

PlayerFrame::Outcome PlayerFrame::show(const kap::KapBundle& bundle, const kap::KapIndex& index,
                                       std::int64_t k, bool redraw) {
    const std::int64_t slots = index.slotCount();
    if (slots == 0 || mBuffer.sizeBytes() == 0) return Outcome::Unchanged;
    const std::int64_t target = std::clamp<std::int64_t>(k, 1, slots);
    if (target == mShownSlot && !redraw) return Outcome::Unchanged;

    // Going on from the shown picture is exact when the slots in between are drawn too; a
    // whole frame on the way, or a move backward, starts afresh from the last whole frame.
    const bool forward = mShownSlot >= 1 && target > mShownSlot && !redraw;
    std::int64_t from = forward ? mShownSlot + 1 : 1;
    if (const auto whole = bundle.wholeFrameSlot(index, target, from)) {
        from = *whole;
    } else if (!forward) {
        mirelo::logf("kap: no whole frame before slot %lld; drawing from slot 1",
                     static_cast<long long>(target));
    }
    // With slot 10 shown and 14 wanted, slots 11 to 14 go over the picture that is there. If a
    // whole frame is found at 13, the buffer is cleared and only 13 and 14 are drawn. The second
    // test catches a redraw that happens to begin at the next slot.
    if (from != mShownSlot + 1 || !forward) {
        mBuffer.clear();
        mAllChanged = true;
    }

    // No slot counts as shown while drawing. If an image file is missing and the loop ends early,
    // the next call cannot build on the half-made picture and starts afresh.
    mShownSlot = -1;
    const kap::KapRect whole{0, 0, float(mBuffer.width()), float(mBuffer.height())};
    for (std::int64_t s = from; s <= target; ++s) {
        const kap::KapSlotContent content = bundle.slotContent(index, s);
        // Changes are noted before drawing, so a draw that fails partway is still accounted for.
        if (content.keyImage) noteChanged(whole);
        for (std::uint32_t n = content.images.first; n < content.images.end; ++n)
            noteChanged(index.rects()[n]);
        const kap::KapDrawResult drawn = bundle.drawSlot(index, s, mBuffer);
        // A damaged image is only recorded and drawing goes on; a missing file ends it.
        if (drawn == kap::KapDrawResult::Damaged) mMetUnreadable = true;
        if (drawn == kap::KapDrawResult::MissingFile) {
            mMetUnreadable = true;
            return Outcome::Failed;
        }
    }
    mShownSlot = target;
    return Outcome::Updated;
}
