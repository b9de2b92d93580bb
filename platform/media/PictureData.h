#pragma once
// Decodes a TIFF picture held in memory (a thumbnail stored inside an archive).

#include <cstdint>
#include <span>
#include <vector>

namespace mirelo::media {

struct DecodedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * 4 bytes a row, straight alpha
};

// False for bytes that are not a TIFF picture FFmpeg decodes, or whose sides are not within
// 1 .. maxSide (checked before the pixels are converted).
bool decodeTiffData(std::span<const uint8_t> bytes, int maxSide, DecodedPicture& out);

}  // namespace mirelo::media
