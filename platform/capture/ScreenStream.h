#pragma once
// A stream of the screen's picture: after a first whole picture, one update per change with the
// rectangles that changed, no more often than a minimum frame time. The stream keeps the whole
// current picture as 16-bit pixels (1-5-5-5, alpha bit set) at the size asked for, so a client
// can read any part of it, not only the changed rectangles.
//
// Updates arrive on the stream's own thread; the client does its work there (reading and
// writing images) and hands anything for the user to its main thread itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirelo::capture {

// Pixels of the output picture, origin at the top left, y growing downward.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const ScreenRect&) const = default;
};

// The current picture: `height` rows from the top, each `strideBytes` long (a multiple of 4,
// so two pixels fill each 32-bit unit and an odd width ends in a half-filled unit). A pixel is
// a little-endian 16-bit value: bit 15 alpha, red bits 10-14, green 5-9, blue 0-4.
struct ScreenFrame {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t strideBytes = 0;

    std::uint16_t pixel(int x, int y) const {
        const std::uint8_t* p = data + y * strideBytes + 2 * x;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
};

struct ScreenUpdate {
    // Valid only during the call that delivers the update.
    ScreenFrame frame;
    // What changed since the previous update; the first update of a stream names the whole
    // picture. Never empty rectangles, never outside the picture.
    std::vector<ScreenRect> dirtyRects;
    // Steady-clock time of the grab, in nanoseconds.
    std::int64_t timeNs = 0;
    // Whether this is the first update of the stream.
    bool first = false;
};

struct ScreenStreamOptions {
    // Size of the delivered picture; 0 takes the screen's own size. Another size scales the
    // screen's picture to it.
    int outputWidth = 0;
    int outputHeight = 0;
    // Changes that come quicker than this are gathered into one update.
    double minimumFrameSeconds = 1.0 / 25;
    // The pointer is drawn into the picture, and its moves count as changes.
    bool showPointer = true;
};

class ScreenStream {
  public:
    using UpdateHandler = std::function<void(const ScreenUpdate&)>;
    // The stream ended on its own (the screen became unreadable); a message for the user.
    using FailureHandler = std::function<void(const std::string&)>;

    virtual ~ScreenStream() = default;

    virtual int outputWidth() const = 0;
    virtual int outputHeight() const = 0;

    // Starts the stream's thread; the first update follows at once. False, with a message for
    // the user, when it cannot start (or runs already).
    virtual bool start(UpdateHandler onUpdate, FailureHandler onFailure,
                       std::string* error = nullptr) = 0;
    // Ends the stream and waits until the handler call in progress has returned. Called from a
    // handler it only asks the thread to end; the destructor waits then.
    virtual void stop() = 0;
};

}  // namespace mirelo::capture
