// Input: one byte of width and one of height (in units), then a chunk. The chunk is decoded
// into a picture of exactly that size, both as a stored image and as a delta frame; a chunk
// accepted as a whole picture must survive our own encoder and decoder unchanged.
#include "platform/codec/RleCodec.h"

#include <cstdlib>
#include <vector>

using namespace mirelo::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = 1 + data[0] % 64;
    const int height = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    std::vector<std::uint8_t> picture(4 * width * height, 0x5A);
    const RleImage image{picture.data(), width, height, 4 * width};
    const std::vector<std::uint8_t> before = picture;
    const RleStatus delta = rleDecode(data, size, image, RleCoverage::Delta);
    if (delta != RleStatus::Ok && picture != before) std::abort();  // refused but written

    std::vector<std::uint8_t> whole(4 * width * height, 0xA5);
    const RleImage wholeImage{whole.data(), width, height, 4 * width};
    if (rleDecode(data, size, wholeImage, RleCoverage::WholePicture) == RleStatus::Ok) {
        if (delta != RleStatus::Ok || whole != picture)
            std::abort();  // a whole picture is a delta too
        std::vector<std::uint8_t> chunk;
        if (!rleEncode(wholeImage, chunk)) std::abort();
        std::vector<std::uint8_t> again(whole.size(), 0);
        const RleImage againImage{again.data(), width, height, 4 * width};
        if (rleDecode(chunk.data(), chunk.size(), againImage, RleCoverage::WholePicture) !=
                RleStatus::Ok ||
            again != whole)
            std::abort();
    }
    return 0;
}
