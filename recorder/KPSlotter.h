#pragma once
// Turns the screen stream's updates into the numbered images and time slots of a recording.
//
// Changed-area mode: the first update gives image 0, the whole frame, in slot 1. Every later
// update lands in the slot of its time (slot k + 1 for k = round(t * fps)), or in the slot
// after the previous update's when it would land in the same one or an earlier one, so each
// slot holds at most one update and the slot count follows the clock. Slots passed over get
// key 0. Each changed rectangle becomes one image, its edges moved outward to even pixels;
// whole frames replace the rectangles once every four seconds' worth of slots (from slot 21
// on), so a reader never has far to go back for a whole picture.
//
// Fixed-rate mode: one whole frame per slot, slot j holding image j - 1, as long as the grabs
// keep up with the clock; a slot whose moment passed while a grab ran brings nothing new (key
// 0), so every slot stays at its time.
//
// The index records for each image the rectangle the grab actually wrote. One thread at a
// time works on a slotter.

#include "platform/capture/ScreenStream.h"
#include "recorder/KPClock.h"
#include "recorder/KPGrabView.h"
#include "recorder/bundle/KapIndex.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mirelo::recorder {

// Writes `rect` of `frame` as image n (KPGrabView::grabSurface, or a test's own).
using KPGrabFunction = std::function<KPGrabResult(const capture::ScreenFrame& frame,
                                                  const kap::KapRect& rect, std::uint32_t n)>;

class KPSlotter {
  public:
    explicit KPSlotter(KPGrabFunction grab);

    // Starts a recording of width x height pictures at `fps` (at least 1) slots a second.
    void begin(float fps, std::uint32_t width, std::uint32_t height);

    // Changed-area mode: the update taken `seconds` after the stream started. False, with a
    // message for the user, when an image could not be written; the tables then still
    // describe every image written before.
    bool handleUpdate(const capture::ScreenUpdate& update, double seconds,
                      std::string* error = nullptr);

    // Fixed-rate mode: the whole picture as the next slot's image.
    bool grabFixedRateFrame(const capture::ScreenFrame& frame, std::string* error = nullptr);
    // Fixed-rate mode: a slot whose moment passed without a picture; it brings nothing new.
    void skipFixedRateFrame();

    // The slots between 20 and the 4-second period that force a whole frame.
    std::uint32_t wholeFramePeriod() const { return mPeriod; }
    // Number of the next image, also the count of images so far.
    std::uint32_t q() const { return mQ; }
    const kap::KapIndex& index() const { return mIndex; }
    // Hands the tables over, with the recording's length; the slotter is empty afterwards.
    // In changed-area mode the slots run on to the end of the recording (key 0 after the last
    // change), so readers, who take N / E as the frame rate, play every change at its time.
    kap::KapIndex takeIndex(double elapsedSeconds);

  private:
    // Grabs `rect` as image q; records it and, when `keySlot`, opens the slot with it.
    // `wrote` tells whether an image was made (a rectangle without area makes none).
    bool grabImage(const capture::ScreenFrame& frame, const kap::KapRect& rect, bool keySlot,
                   bool& wrote, std::string* error);
    kap::KapRect wholeView() const { return {0, 0, float(mWidth), float(mHeight)}; }

    KPGrabFunction mGrab;
    kap::KapIndex mIndex;
    float mFps = 1;
    std::uint32_t mPeriod = 4;
    std::uint32_t mWidth = 0;
    std::uint32_t mHeight = 0;
    std::uint32_t mQ = 0;
    std::uint64_t mLastSlot = 0;
    bool mWholeFramePending = false;
    bool mFixedRate = false;
};

// The fixed-rate loop: a whole frame every 1/fps seconds on `clock` from `start` (slot k at
// start + (k - 1) / fps) while keepRunning() says so, sleeping until the next slot's moment.
// When a grab ran past the moments of later slots, they are passed over with `skipFrame`
// ("grab thread: frame dropped" is logged), so the slots keep the clock's time. `grabFrame`
// takes the next frame; false (with its message in `error`) ends the loop with false.
bool runFixedRate(KPClock& clock, float fps, double start, const std::function<bool()>& keepRunning,
                  const std::function<bool(std::string*)>& grabFrame,
                  const std::function<void()>& skipFrame, std::string* error);

}  // namespace mirelo::recorder
