// Any bytes as a QuickTime or MP4 file: the movie-header reader walks the boxes within the
// bytes it was given, and a header it finds stays found when another box follows.
#include <cstdlib>
#include <vector>

#include "platform/media/MediaProbe.h"

using namespace mirelo::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const auto header = parseQuickTimeHeader(bytes.data(), bytes.size());
    if (!header) return 0;
    // Boxes end where their size says, and one of size 0 runs to the end of the file: a box
    // appended after the last byte cannot change a header already found.
    std::vector<uint8_t> longer = bytes;
    const uint8_t freeBox[] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    longer.insert(longer.end(), freeBox, freeBox + sizeof freeBox);
    const auto again = parseQuickTimeHeader(longer.data(), longer.size());
    if (!again || again->timeScale != header->timeScale || again->duration != header->duration)
        std::abort();
    return 0;
}
