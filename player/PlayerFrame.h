#pragma once
// The picture the player shows: the frame buffer of the open recording and the slot it holds.
//
// A slot's images only make its picture when they are laid over the picture of the slot
// before it. Moving one slot on (playing) therefore draws just the new slot; any other move
// (the first draw, a jump back or far ahead) rebuilds from the nearest earlier slot that starts
// with a whole frame, so a jump never shows a picture stitched onto the wrong past.

#include "recorder/bundle/KapBundle.h"
#include "recorder/bundle/KapFrameBuffer.h"
#include "recorder/bundle/KapIndex.h"

#include <cstdint>
#include <vector>

class PlayerFrame {
  public:
    // A rectangle of the frame in whole pixels, origin at the top left, y growing downward.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Area&) const = default;
    };

    enum class Outcome {
        Unchanged,  // the buffer already held the slot's picture
        Updated,    // the buffer now holds it
        Failed,     // an image was missing; the buffer is not a picture to show (logged)
    };

    // A black frame of the recording's size, showing no slot yet.
    void reset(std::uint32_t width, std::uint32_t height);

    // Brings the buffer to the picture of slot k. Slots before the first show slot 1, slots
    // beyond the recording its last slot: they bring no images of their own. `redraw` rebuilds
    // even when the slot seems shown already.
    Outcome show(const mirelo::kap::KapBundle& bundle, const mirelo::kap::KapIndex& index,
                 std::int64_t k, bool redraw = false);

    const mirelo::kap::KapFrameBuffer& buffer() const { return mBuffer; }
    // The parts of the buffer that may have changed since the last takeChanges(): a few
    // rectangles covering every image drawn since, or the whole frame after a rebuild. Taking
    // them starts the next account afresh.
    std::vector<Area> takeChanges();
    // Counts the whole frame as changed (the one who shows it lost its copy).
    void markAllChanged() { mAllChanged = true; }

    // 32-bit pixels of an area of a frame, as a screen shows them: words 0xFFRRGGBB (the
    // bytes B, G, R, 255 on a little-endian processor), each channel scaled from its 5 (or
    // 6) bits to 8 with rounding. Rows go bottom-up as in the buffer, `outRowPixels` apart.
    // `currentFormat` picks 1-5-5-5 pixels, else 5-6-5.
    static void screenPixels(const mirelo::kap::KapFrameBuffer& buffer, bool currentFormat,
                             const Area& area, std::uint32_t* out, std::size_t outRowPixels);
    // The slot whose whole picture the buffer holds; -1 when it holds none.
    std::int64_t shownSlot() const { return mShownSlot; }
    // Whether an image met since the last reset was missing or could not be decoded.
    bool metUnreadableImage() const { return mMetUnreadable; }

  private:
    void noteChanged(const mirelo::kap::KapRect& rect);

    mirelo::kap::KapFrameBuffer mBuffer{0, 0};
    std::int64_t mShownSlot = -1;
    bool mMetUnreadable = false;
    std::vector<Area> mChanges;
    bool mAllChanged = true;
};
