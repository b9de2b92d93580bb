#pragma once
// The grab view: turns a rectangle of the screen stream's picture into one image of a
// screen-movie recording, compressed with the Animation codec into "C_%06d" of the cache
// folder. The stream's picture already holds the recording's 16-bit pixels at its scale, so a
// grab reads the rectangle in place, bottom row first, and writes it at once.
//
// All grabs of a recording run on one thread (the stream's); grabBegin and grabEnd run on the
// thread that starts and ends the recording while the stream is stopped.

#include "platform/capture/ScreenStream.h"
#include "recorder/bundle/KapIndex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirelo::recorder {

enum class KPGrabStatus {
    Written,    // the image file is complete
    EmptyRect,  // the rectangle has no area: nothing written, nothing to record
    Failed,     // nothing usable written (the file is removed); `error` is for the user
};

struct KPGrabResult {
    KPGrabStatus status = KPGrabStatus::Failed;
    // The rectangle read and written, the one the index must record for the image.
    kap::KapRect rect;
    std::string error;
};

class KPGrabView {
  public:
    explicit KPGrabView(std::string cacheFolder);

    // Sizes the view for the recording's picture; pictures handed to grabs must have it.
    void reinit(std::uint32_t width, std::uint32_t height);
    std::uint32_t pixelsWide() const { return mWidth; }
    std::uint32_t pixelsHigh() const { return mHeight; }
    const std::string& cacheFolder() const { return mFolder; }
    std::string imagePath(std::uint32_t n) const;

    // Starts a recording: the cache folder exists and is private afterwards. False, with a
    // message for the user, when it cannot be.
    bool grabBegin(std::string* error = nullptr);

    // Writes `rect` (view pixels, top-left origin) of `frame` as image n. A rectangle that
    // reaches beyond the view (or holds a negative or unusable number) is read as the whole
    // view. An existing file of that number is replaced.
    KPGrabResult grabSurface(const capture::ScreenFrame& frame, const kap::KapRect& rect,
                             std::uint32_t n);

    // Ends the recording and frees the buffers of the grabs.
    void grabEnd();

    // The rectangle a changed area of the picture is recorded as: its edges moved outward to
    // even pixels, so two pixels fill each unit of the image and the image lands on whole
    // units of the reader's frame; the whole view when that reaches beyond the view.
    static kap::KapRect snappedRect(const capture::ScreenRect& changed, std::uint32_t width,
                                    std::uint32_t height);

  private:
    std::string mFolder;
    std::uint32_t mWidth = 0;
    std::uint32_t mHeight = 0;
    bool mGrabbing = false;
    std::vector<std::uint8_t> mCompressed;  // the codec's output, reused grab after grab
    std::vector<std::uint8_t> mShifted;     // rows of a rectangle at an odd x, realigned
};

}  // namespace mirelo::recorder
