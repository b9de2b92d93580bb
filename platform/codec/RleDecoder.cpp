/*
 * Checks and then paints one run-length coded chunk. rleDecode settles the picture, the chunk's
 * length and the band of lines, then sends the same bytes through walkLines twice: the first pass
 * returns any error, the second repeats the same steps and writes. The walk carries just a read
 * position and a column, both tested against their limits before a unit is copied.
 */
#include "platform/codec/RleCodec.h"

#include <cstdlib>
#include <cstring>

namespace mirelo::codec {

namespace {

inline std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before its shift: 0x80 or more moved up 24 places would not fit an int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

inline int be16(const std::uint8_t* p) {
    return (p[0] << 8) | p[1];
}

// Walks the lines of a chunk. With Write false it only checks them, so that a chunk is known to
// be sound before the picture is touched; with Write true it paints (and trusts the checks).
template <bool Write>
RleStatus walkLines(const std::uint8_t* data, std::size_t end, std::size_t pos, int firstLine,
                    int lineCount, const RleImage& image, bool whole) {
    const int width = image.width;
    // Throughout the walk pos <= end and 0 <= x <= width hold, so end - pos cannot wrap round as
    // an unsigned value and width - x is not negative. The caller has to pass a pos that is not
    // past end.
    for (int line = firstLine; line < firstLine + lineCount; ++line) {
        std::uint8_t* const row = Write ? image.row(line) : nullptr;
        if (pos >= end) return RleStatus::Truncated;
        const int skip = data[pos++];
        if (skip == 0) return RleStatus::FrameEndsEarly;
        if (whole && skip != 1) return RleStatus::NotWholePicture;
        // The skip byte is stored one too high, which leaves 0 free for the end of the frame: 1
        // starts at column 0, 5 at column 4.
        int x = skip - 1;
        if (x > width) return RleStatus::SkipPastRowEnd;
        for (;;) {
            if (pos >= end) return RleStatus::Truncated;
            // Read as signed, the byte picks the case: 0xFF is -1 and ends the line, 0 is a
            // further skip, 0x03 copies 3 units, 0xFE is -2 and repeats one unit twice.
            const int code = static_cast<std::int8_t>(data[pos++]);
            if (code == -1) break;
            if (code == 0) {
                if (pos >= end) return RleStatus::Truncated;
                const int more = data[pos++];
                // 0 would step backwards; 1 skips nothing and is harmless
                if (more == 0) return RleStatus::SkipPastRowEnd;
                if (whole && more != 1) return RleStatus::NotWholePicture;
                x += more - 1;
                if (x > width) return RleStatus::SkipPastRowEnd;
            } else if (code > 0) {
                if (code > width - x) return RleStatus::RunPastRowEnd;
                const std::size_t bytes = 4 * static_cast<std::size_t>(code);
                if (end - pos < bytes) return RleStatus::Truncated;
                if constexpr (Write)
                    std::memcpy(row + 4 * static_cast<std::size_t>(x), data + pos, bytes);
                pos += bytes;
                x += code;
            } else {
                // -1 already ends the line, so n lies between 2 and 128.
                const int n = -code;
                if (n > width - x) return RleStatus::RunPastRowEnd;
                if (end - pos < 4) return RleStatus::Truncated;
                if constexpr (Write) {
                    std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                    for (int i = 0; i < n; ++i, p += 4) std::memcpy(p, data + pos, 4);
                }
                pos += 4;
                x += n;
            }
        }
        // Real skips were refused above, so x counts the units painted and a smaller value means a
        // gap at the row's end.
        if (whole && x != width) return RleStatus::NotWholePicture;
    }
    return RleStatus::Ok;
}

}  // namespace

RleStatus rleDecode(const std::uint8_t* data, std::size_t size, const RleImage& image,
                    RleCoverage coverage) {
    // A negative stride is allowed, hence the absolute value. A single row lies at offset 0, so
    // its stride does not matter.
    if (!image.data || image.width <= 0 || image.height <= 0 ||
        (image.height > 1 &&
         std::abs(image.strideBytes) < 4 * static_cast<std::ptrdiff_t>(image.width)))
        return RleStatus::BadPicture;
    // Null data counts as an empty chunk: no change for a delta, an error for a whole picture.
    if (!data) size = 0;
    const bool whole = coverage == RleCoverage::WholePicture;

    // Fewer than 8 bytes, or a size field below 8, is the "no change" chunk.
    const std::size_t declared = size >= 4 ? (be32(data) & 0x3FFFFFFF) : 0;
    if (size < 8 || declared < 8) return whole ? RleStatus::NotWholePicture : RleStatus::Ok;
    if (declared > size) return RleStatus::Truncated;
    const std::size_t end = declared;  // bytes past the chunk are not ours

    std::size_t pos = 4;
    const int header = be16(data + pos);
    pos += 2;
    int firstLine = 0;
    int lineCount = image.height;
    if (header & 0x0008) {
        if (end < 14) return RleStatus::Truncated;
        firstLine = be16(data + 6);
        lineCount = be16(data + 10);
        pos = 14;
        if (firstLine + lineCount > image.height) return RleStatus::BandOutsidePicture;
        if (whole && (firstLine != 0 || lineCount != image.height))
            return RleStatus::NotWholePicture;
    }

    const RleStatus checked = walkLines<false>(data, end, pos, firstLine, lineCount, image, whole);
    if (checked != RleStatus::Ok) return checked;
    walkLines<true>(data, end, pos, firstLine, lineCount, image, whole);
    return RleStatus::Ok;
}

const char* rleStatusText(RleStatus status) {
    switch (status) {
        case RleStatus::Ok:
            return "ok";
        case RleStatus::BadPicture:
            return "the picture to decode into is empty or malformed";
        case RleStatus::Truncated:
            return "the data ends early";
        case RleStatus::BandOutsidePicture:
            return "the announced lines lie outside the picture";
        case RleStatus::FrameEndsEarly:
            return "the frame ends before its last line";
        case RleStatus::RunPastRowEnd:
            return "a run crosses the end of its row";
        case RleStatus::SkipPastRowEnd:
            return "a skip moves past the end of its row";
        case RleStatus::NotWholePicture:
            return "the data does not cover the whole picture";
    }
    return "unknown";
}

}  // namespace mirelo::codec
