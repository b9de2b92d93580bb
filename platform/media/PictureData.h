#pragma once
// Decodes a TIFF picture held in memory (a thumbnail stored inside an archive), and turns a
// picture file of another kind into a TIFF file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace mirelo::media {

struct DecodedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * 4 bytes a row, straight alpha
};

// False for bytes that are not a TIFF picture FFmpeg decodes, or whose sides are not within
// 1 .. maxSide (checked before the pixels are converted).
bool decodeTiffData(std::span<const uint8_t> bytes, int maxSide, DecodedPicture& out);

// Writes the picture of the file at picturePath (any still FFmpeg reads: PNG, JPEG, GIF, BMP,
// WebP...; the first frame of an animated one) as a TIFF file at tiffPath, at its display size
// with its alpha, atomically. Unreadable when the file holds no picture.
MediaError writePictureAsTiff(const std::string& picturePath, const std::string& tiffPath);

}  // namespace mirelo::media
