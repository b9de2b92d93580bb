#include "recorder/KPSlotter.h"

#include "platform/foundation/Log.h"

#include <cmath>
#include <utility>

namespace mirelo::recorder {

namespace {
// Slots before this one never force a whole frame: the first picture is one already.
constexpr std::uint64_t kFirstForcedSlot = 21;
}  // namespace

KPSlotter::KPSlotter(KPGrabFunction grab) : mGrab(std::move(grab)) {}

void KPSlotter::begin(float fps, std::uint32_t width, std::uint32_t height) {
    mFps = fps >= 1 ? fps : 1;
    mPeriod = 4 * std::uint32_t(std::floor(mFps));
    mWidth = width;
    mHeight = height;
    mIndex = kap::KapIndex();
    mQ = 0;
    mLastSlot = 0;
    mWholeFramePending = false;
    mFixedRate = false;
}

kap::KapIndex KPSlotter::takeIndex(double elapsedSeconds) {
    mIndex.setElapsedSeconds(elapsedSeconds);
    if (!mFixedRate && mLastSlot > 0) {
        const double lastSlot = std::round(elapsedSeconds * double(mFps));
        while (mIndex.slotCount() < lastSlot) mIndex.appendSlot(0);
    }
    kap::KapIndex out = std::move(mIndex);
    mIndex = kap::KapIndex();
    mQ = 0;
    mLastSlot = 0;
    return out;
}

bool KPSlotter::grabImage(const capture::ScreenFrame& frame, const kap::KapRect& rect, bool keySlot,
                          bool& wrote, std::string* error) {
    wrote = false;
    const KPGrabResult r = mGrab(frame, rect, mQ);
    if (r.status == KPGrabStatus::EmptyRect) return true;
    if (r.status == KPGrabStatus::Failed) {
        if (error) *error = r.error;
        return false;
    }
    mIndex.appendImage(r.rect);
    if (keySlot) mIndex.appendSlot(mQ);
    ++mQ;
    wrote = true;
    return true;
}

bool KPSlotter::handleUpdate(const capture::ScreenUpdate& update, double seconds,
                             std::string* error) {
    bool wrote = false;
    if (mLastSlot == 0) {
        // The first picture is image 0, the whole frame, in slot 1; it covers whatever the
        // update names as changed.
        if (!grabImage(update.frame, wholeView(), true, wrote, error)) return false;
        if (!wrote) {
            if (error) *error = "The screen's first picture could not be recorded.";
            return false;
        }
        mLastSlot = 1;
        mWholeFramePending = false;
        return true;
    }
    if (update.dirtyRects.empty()) return true;

    const double k = std::round(seconds * double(mFps));
    std::uint64_t end = k > 0 ? std::uint64_t(k) + 1 : 1;
    if (end <= mLastSlot) {
        // Two updates in one slot (or a clock step back): the later one takes the next slot,
        // so slots stay in time order and their count follows the clock.
        logLine("••• k2 == _lastk");
        end = mLastSlot + 1;
    }
    for (std::uint64_t i = mLastSlot + 1; i < end; ++i) {
        mIndex.appendSlot(0);
        if (mPeriod && i >= kFirstForcedSlot && i % mPeriod == 0) mWholeFramePending = true;
    }
    if (mPeriod && end >= kFirstForcedSlot && end % mPeriod == 0) mWholeFramePending = true;
    mLastSlot = end;

    bool keyed = false;
    if (mWholeFramePending) {
        if (!grabImage(update.frame, wholeView(), true, keyed, error)) return false;
        mWholeFramePending = !keyed;
    } else {
        for (const capture::ScreenRect& u : update.dirtyRects) {
            const kap::KapRect rect = KPGrabView::snappedRect(u, mWidth, mHeight);
            if (!grabImage(update.frame, rect, !keyed, wrote, error)) {
                if (!keyed) mIndex.appendSlot(0);
                return false;
            }
            keyed = keyed || wrote;
        }
    }
    // A slot whose rectangles made no image still exists, bringing nothing.
    if (!keyed) mIndex.appendSlot(0);
    return true;
}

bool KPSlotter::grabFixedRateFrame(const capture::ScreenFrame& frame, std::string* error) {
    mFixedRate = true;
    bool wrote = false;
    if (!grabImage(frame, wholeView(), true, wrote, error)) return false;
    if (!wrote) {
        if (error) *error = "The screen's picture could not be recorded.";
        return false;
    }
    return true;
}

void KPSlotter::skipFixedRateFrame() {
    mFixedRate = true;
    mIndex.appendSlot(0);
}

bool runFixedRate(KPClock& clock, float fps, double start, const std::function<bool()>& keepRunning,
                  const std::function<bool(std::string*)>& grabFrame,
                  const std::function<void()>& skipFrame, std::string* error) {
    const double period = 1.0 / double(fps >= 1 ? fps : 1);
    std::uint64_t slots = 0;
    while (keepRunning()) {
        // The slot of this moment (a hair of rounding allowed at its start); the ones whose
        // moment passed while the last grab ran bring nothing.
        const auto due =
            std::uint64_t(std::max(0.0, std::floor((clock.now() - start) / period + 1e-6))) + 1;
        if (due > slots + 1) logLine("grab thread: frame dropped");
        for (; slots + 1 < due; ++slots) skipFrame();
        if (!grabFrame(error)) return false;
        ++slots;
        const double left = start + double(slots) * period - clock.now();
        if (left > 0) clock.sleepFor(left);
    }
    return true;
}

}  // namespace mirelo::recorder
