#include "player/PlayerFrame.h"

#include "platform/foundation/Log.h"

#include <algorithm>

namespace kap = mirelo::kap;

void PlayerFrame::reset(std::uint32_t width, std::uint32_t height) {
    mBuffer = kap::KapFrameBuffer(width, height);
    mShownSlot = -1;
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
    if (from != mShownSlot + 1 || !forward) mBuffer.clear();

    mShownSlot = -1;
    for (std::int64_t s = from; s <= target; ++s) {
        if (bundle.drawSlot(index, s, mBuffer) == kap::KapDrawResult::MissingFile)
            return Outcome::Failed;
    }
    mShownSlot = target;
    return Outcome::Updated;
}
