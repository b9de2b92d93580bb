#pragma once
// Still pictures: a TIFF held in memory (a thumbnail stored inside an archive), picture files
// (TIFF masks and stills, PNG, JPEG, ...) read by FFmpeg, so no reader depends on the image
// plugins Qt happens to have, and a picture file of another kind turned into a TIFF file.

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

// The picture of a file FFmpeg reads as a still, its bytes in `order` (`rgba` then holds
// A,R,G,B bytes for PixelFormat::ARGB), straight alpha. False for a file that cannot be read
// or whose sides are not within 1 .. maxSide.
bool readPictureFile(const std::string& path, PixelFormat order, int maxSide, DecodedPicture& out);

}  // namespace mirelo::media
