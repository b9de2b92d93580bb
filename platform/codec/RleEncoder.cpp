#include "platform/codec/RleCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mirelo::codec {

namespace {

constexpr std::size_t kMaxChunkSize = 0x3FFFFFFF;  // the size field keeps its top two bits
constexpr int kMaxLiteral = 127;
constexpr int kMaxRepeat = 128;

inline std::uint32_t unitAt(const std::uint8_t* row, int i) {
    std::uint32_t v;
    std::memcpy(&v, row + 4 * static_cast<std::size_t>(i), 4);
    return v;
}

inline void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Length of the run of units equal to unit `i`, starting at `i`. Compares two units at a time
// where it can, since long flat stretches are the common case of screen pictures.
inline int runLength(const std::uint8_t* row, int i, int width) {
    const std::uint32_t v = unitAt(row, i);
    const std::uint64_t pair = (static_cast<std::uint64_t>(v) << 32) | v;
    int j = i + 1;
    while (j + 2 <= width) {
        std::uint64_t w;
        std::memcpy(&w, row + 4 * static_cast<std::size_t>(j), 8);
        if (w != pair) break;
        j += 2;
    }
    while (j < width && unitAt(row, j) == v) ++j;
    return j - i;
}

// One line: skip byte 1, greedy runs, end of line. At depth 32 a repeat of two units (5 bytes)
// is always cheaper than carrying them in a literal (8 bytes), so every run of two or more
// becomes a repeat and literals only hold units that differ from both neighbours.
std::uint8_t* encodeLine(const std::uint8_t* row, int width, std::uint8_t* p) {
    *p++ = 1;
    int i = 0;
    while (i < width) {
        int run = runLength(row, i, width);
        if (run >= 2) {
            const std::uint32_t v = unitAt(row, i);
            while (run >= 2) {
                const int n = std::min(run, kMaxRepeat);
                *p++ = static_cast<std::uint8_t>(-n);
                std::memcpy(p, &v, 4);
                p += 4;
                run -= n;
                i += n;
            }
            continue;  // a single leftover unit opens the next literal
        }
        const int start = i;
        int k = i + 1;
        std::uint32_t cur = k < width ? unitAt(row, k) : 0;
        while (k < width && k - start < kMaxLiteral) {
            const std::uint32_t next = k + 1 < width ? unitAt(row, k + 1) : ~cur;
            if (next == cur) break;  // a run starts at k
            cur = next;
            ++k;
        }
        const int n = k - start;
        *p++ = static_cast<std::uint8_t>(n);
        std::memcpy(p, row + 4 * static_cast<std::size_t>(start), 4 * static_cast<std::size_t>(n));
        p += 4 * static_cast<std::size_t>(n);
        i = k;
    }
    *p++ = 0xFF;
    return p;
}

}  // namespace

std::size_t rleMaxEncodedSize(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Worst case per unit is 5 bytes (a literal of one between two repeats); per line the skip
    // byte and the end-of-line byte; per chunk the size, the header and the end-of-frame byte.
    const std::size_t perLine = 2 + 5 * static_cast<std::size_t>(width);
    const std::size_t total = 4 + 2 + perLine * static_cast<std::size_t>(height) + 1;
    return total;
}

bool rleEncode(const RleConstImage& image, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!image.data || image.width <= 0 || image.height <= 0) return false;
    const std::ptrdiff_t rowBytes = 4 * static_cast<std::ptrdiff_t>(image.width);
    if (image.height > 1 && std::abs(image.strideBytes) < rowBytes) return false;
    const std::size_t bound = rleMaxEncodedSize(image.width, image.height);
    out.resize(bound);
    std::uint8_t* const begin = out.data();
    std::uint8_t* p = begin + 6;
    begin[4] = 0;  // header 0: every line follows
    begin[5] = 0;
    for (int r = 0; r < image.height; ++r) p = encodeLine(image.row(r), image.width, p);
    *p++ = 0;  // end of frame
    const std::size_t size = static_cast<std::size_t>(p - begin);
    if (size > kMaxChunkSize) {
        out.clear();
        return false;
    }
    putBE32(begin, static_cast<std::uint32_t>(size));
    out.resize(size);
    return true;
}

}  // namespace mirelo::codec
