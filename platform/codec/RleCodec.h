#pragma once
// The Animation ('rle ') codec at depth 32: key images out, key or delta images in.
//
// The codec sees only 4-byte units and copies their bytes unchanged, in stream order. Screen
// pictures of 16-bit pixels travel two pixels to a unit (their four bytes as they lie in
// memory); a row of an odd number of pixels ends with a half-filled unit.
//
// Rows are coded in the order the view gives them. Our bundles store the bottom row first; a
// caller holding a top-down picture passes a view that starts at its last row with a negative
// stride.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirelo::codec {

// Units a row of `pixels` 16-bit pixels takes.
constexpr int unitsFor16BitPixels(int pixels) {
    return (pixels + 1) / 2;
}

// A writable picture of `width` x `height` 4-byte units. Row r starts at data + r * strideBytes.
struct RleImage {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t strideBytes = 0;

    std::uint8_t* row(int r) const { return data + static_cast<std::ptrdiff_t>(r) * strideBytes; }
};

// The same, read only.
struct RleConstImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t strideBytes = 0;

    RleConstImage() = default;
    RleConstImage(const std::uint8_t* d, int w, int h, std::ptrdiff_t stride)
        : data(d), width(w), height(h), strideBytes(stride) {}
    RleConstImage(const RleImage& i)  // NOLINT: a writable picture can always be read
        : data(i.data), width(i.width), height(i.height), strideBytes(i.strideBytes) {}

    const std::uint8_t* row(int r) const {
        return data + static_cast<std::ptrdiff_t>(r) * strideBytes;
    }
};

// Largest chunk the encoder can produce for a picture of this size (0 when it is not encodable).
std::size_t rleMaxEncodedSize(int width, int height);

// Encodes the whole picture as one key chunk (every line, no skips) and replaces the contents
// of `out` with it; `out` keeps its capacity, so a caller encoding frame after frame reuses one
// buffer. Returns false, with `out` empty, for an empty picture, a stride shorter than a row,
// or a picture too large for the chunk's 30-bit size field.
bool rleEncode(const RleConstImage& image, std::vector<std::uint8_t>& out);

enum class RleStatus {
    Ok,
    BadPicture,          // the destination is empty or its stride shorter than a row
    Truncated,           // the data ends inside a header, a line or a pixel
    BandOutsidePicture,  // the announced lines do not lie inside the picture
    FrameEndsEarly,      // a line starts with the end-of-frame byte before all lines were read
    RunPastRowEnd,       // a literal or repeat run would cross the end of its row
    SkipPastRowEnd,      // a skip would move past the end of its row
    NotWholePicture,     // a key image leaves pixels untouched (lines missing, skips, short lines)
};

// Whether the chunk must paint every pixel (a stored image) or may leave pixels as they were
// (a delta frame over a previous picture).
enum class RleCoverage { WholePicture, Delta };

// Decodes one chunk into `image`, whose size is the size the chunk was encoded for. The whole
// chunk is checked before any pixel is written, so on any status but Ok the picture is unchanged.
RleStatus rleDecode(const std::uint8_t* data, std::size_t size, const RleImage& image,
                    RleCoverage coverage);

// A short English text for the log.
const char* rleStatusText(RleStatus status);

}  // namespace mirelo::codec
