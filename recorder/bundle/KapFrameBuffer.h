#pragma once
// The picture of a screen movie as every reader and writer holds it: w x h 16-bit pixels, rows
// bottom-up (the first row is the bottom row of the frame), each row padded to whole 32-bit
// units, so the buffer is also a grid of ceil(w / 2) units a row that the codec reads and
// writes directly.

#include "platform/codec/RleCodec.h"
#include "recorder/bundle/KapIndex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirelo::kap {

class KapFrameBuffer {
  public:
    // A black frame; an empty one for a zero or too large size.
    KapFrameBuffer(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return mWidth; }
    std::uint32_t height() const { return mHeight; }
    int unitsPerRow() const { return codec::unitsFor16BitPixels(static_cast<int>(mWidth)); }
    std::size_t strideBytes() const { return 4 * static_cast<std::size_t>(unitsPerRow()); }
    std::uint8_t* data() { return mPixels.data(); }
    const std::uint8_t* data() const { return mPixels.data(); }
    std::size_t sizeBytes() const { return mPixels.size(); }

    // The pixel at (x, y), y counted from the top of the frame; 0 outside.
    std::uint16_t pixel(std::uint32_t x, std::uint32_t yFromTop) const;
    void setPixel(std::uint32_t x, std::uint32_t yFromTop, std::uint16_t value);

    // The units of a rectangle of the frame (top-left origin) as the codec sees them, its
    // bottom row first. Fails, with `why`, for a rectangle that is not finite, negative or
    // not inside the frame; a rectangle of zero area gives an empty picture.
    bool unitsOfRect(const KapRect& rect, codec::RleImage& units, std::string* why = nullptr);

    // Decodes one stored image (the bare codec data of the image of `rect`) into its place.
    // A refused image leaves the buffer unchanged; `why` says why.
    bool drawImage(const std::uint8_t* data, std::size_t size, const KapRect& rect,
                   std::string* why = nullptr);

    // Encodes a rectangle of the frame (the whole frame for a key image) as a stored image.
    bool encodeImage(const KapRect& rect, std::vector<std::uint8_t>& out,
                     std::string* why = nullptr);
    bool encodeWholeFrame(std::vector<std::uint8_t>& out);

    void clear();

  private:
    std::uint32_t mWidth = 0;
    std::uint32_t mHeight = 0;
    std::vector<std::uint8_t> mPixels;
};

}  // namespace mirelo::kap
