#pragma once
// Plain types at the boundary of the media layer. Nothing of FFmpeg leaks past it.
//
// Time units used throughout the layer:
//  - timeValue: an integer count of a movie's own time units (see Movie::timeScale()),
//  - timeScale: time units per second of a movie (never 0),
//  - timeSeconds: seconds as a double,
//  - ptsUs: microseconds.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirelo::media {

// Byte order of one 32-bit pixel in memory (the same on every processor).
enum class PixelFormat {
    ARGB,  // A, R, G, B: the editor's frame buffers
    RGBA,  // R, G, B, A: bitmaps of still pictures
};

// The largest picture the layer opens or decodes: at most kMaxPictureSide a side and
// kMaxPicturePixels in all (512 MB as 32-bit pixels). A file declaring more is refused before
// any of its pixels are decoded.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t(16384) * 8192;

// The longest movie, and the furthest into a source a movie may reach, in seconds (over three
// years). Times within it stay far inside 64 bits in any time scale up to 2^31 per second.
inline constexpr double kMaxMovieSeconds = 1e8;

// A caller's pixel memory, not owned. Rows run top down, bytesPerRow apart
// (any value >= 4 * width: rows may be padded).
struct FrameBuffer {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    PixelFormat format = PixelFormat::ARGB;
    // The vector whose data() is `pixels`, when the caller lets a decoder exchange it for one
    // of its own that holds the picture drawn (FrameDecoder::drawFrame): a full-HD frame is then
    // handed over instead of copied. Null: the pixels are only written. A storage offered so
    // keeps room for kStorageSlackBytes more than its rows, as the decoder's own do.
    std::vector<uint8_t>* storage = nullptr;

    bool isValid() const { return pixels && width > 0 && height > 0 && bytesPerRow >= 4 * width; }
};

// What a pixel storage offered for exchange keeps beyond its rows (see FrameBuffer::storage).
inline constexpr size_t kStorageSlackBytes = 4096;

// A rectangle in pixels, origin at the top left.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const Box&) const = default;
};

enum class MediaError {
    None,
    NotFound,         // no file at the path
    Unreadable,       // the file exists but is no movie, picture or sound we can read
    Unresolvable,     // a reference movie whose source cannot be found or read
    NoPicture,        // the movie has nothing to draw
    NoSound,          // the movie has nothing to play
    InvalidArgument,  // a bad buffer, box, rate, format...
    Decode,           // the media is damaged where it was read
    Write,            // a file could not be written
};

// A short English text for the log.
const char* describe(MediaError error);

}  // namespace mirelo::media
