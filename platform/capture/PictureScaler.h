#pragma once
// Turns 32-bit screen pixels (x, R, G, B from the high byte down) into the stream's 16-bit
// 1-5-5-5 pixels at the output size. Each output pixel is the average of the screen pixels
// its area covers (a box filter, so text stays readable at a reduced scale); at the screen's
// own size it is a plain conversion. Channels are rounded to 5 bits as a graphics card would.

#include "platform/capture/ScreenStream.h"

#include <cstdint>
#include <vector>

namespace mirelo::capture {

class PictureScaler {
  public:
    PictureScaler(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

    int sourceWidth() const { return mSourceWidth; }
    int sourceHeight() const { return mSourceHeight; }
    int outputWidth() const { return mOutputWidth; }
    int outputHeight() const { return mOutputHeight; }

    // The output pixels whose area meets a rectangle of the screen (clipped to the picture).
    ScreenRect outputRectOf(const ScreenRect& sourceRect) const;
    // The screen pixels the output pixels of `outputRect` are made from.
    ScreenRect sourceRectOf(const ScreenRect& outputRect) const;

    // Writes the output pixels of `outputRect` into `frame` (top-down rows of `frameStride`
    // bytes) from `source`, the screen pixels of sourceRectOf(outputRect), its first pixel at
    // that rectangle's top-left corner.
    void convert(const std::uint32_t* source, std::ptrdiff_t sourceStrideBytes,
                 const ScreenRect& outputRect, std::uint8_t* frame,
                 std::ptrdiff_t frameStride) const;

    // One screen pixel as a 16-bit pixel.
    static std::uint16_t pixel16(std::uint32_t xrgb);

  private:
    int mSourceWidth;
    int mSourceHeight;
    int mOutputWidth;
    int mOutputHeight;
    bool mIdentity;
    // Screen columns [mColStart[i], mColEnd[i]) make output column i; rows likewise.
    std::vector<int> mColStart, mColEnd, mRowStart, mRowEnd;
};

}  // namespace mirelo::capture
