#pragma once
// A movie frame kept as its Y, Cb and Cr planes (8 bits a sample), the way the decoder gives
// it, for a renderer that converts to RGB itself. Chroma planes are subsampled by
// 2^chromaShiftX across and 2^chromaShiftY down (4:2:0 is 1, 1). Rows are packed: a plane's
// row is its width long.

#include <cstdint>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace mirelo::media {

// Which RGB primaries the Y, Cb, Cr values were made from.
enum class YuvMatrix { BT601, BT709 };

struct PlanarPicture {
    int x = 0, y = 0;           // where the picture lies in the buffer it stands for
    int width = 0, height = 0;  // luma size
    int chromaShiftX = 1, chromaShiftY = 1;
    YuvMatrix matrix = YuvMatrix::BT601;
    bool fullRange = false;  // 0-255, else 16-235 luma and 16-240 chroma
    std::vector<uint8_t> planes[3];

    int chromaWidth() const { return -((-width) >> chromaShiftX); }
    int chromaHeight() const { return -((-height) >> chromaShiftY); }
    int planeWidth(int i) const { return i == 0 ? width : chromaWidth(); }
    int planeHeight(int i) const { return i == 0 ? height : chromaHeight(); }
    // Sizes the planes for the picture's dimensions (storage is kept between frames).
    void allocate();
    bool isValid() const;
};

// Writes the picture as A, R, G, B pixels (alpha 255) into its box of buffer, exactly as the
// decoder writes a frame of these colours when asked for 32-bit pixels. The box is clipped
// to the buffer.
MediaError convertPlanarPicture(const PlanarPicture& picture, const FrameBuffer& buffer);

// The conversion as an affine map on samples scaled to 0..1: rgb = matrix * (y, cb, cr) +
// offset; matrix is row-major.
void planarToRgb(YuvMatrix matrix, bool fullRange, float m[9], float offset[3]);

}  // namespace mirelo::media
