// Writes "transparent60x45.tiff", the picture a new container clip carries: 60 by 45 pixels,
// wholly transparent.
#include <cstdio>
#include <vector>

#include "platform/media/tools/WriteTiff.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    constexpr int kWidth = 60, kHeight = 45;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0);  // A, R, G, B all 0
    return writeArgbTiff(argv[1], pixels.data(), kWidth, kHeight);
}
