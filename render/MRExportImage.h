#pragma once
// One frame read back from the canvas: width x height pixels, every pixel the bytes A, R, G,
// B in memory order, rows from the bottom of the frame upward, exactly 4 x width bytes apart.
// The canvas keeps one image and refills it for every frame read (MRCanvas::p_currentImage, a
// window that cannot share the canvas's context); its buffer follows the size, so a size
// change never writes past it. The movie export reads its frames straight into the encoder's
// buffers instead (readInto).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/media/MediaTypes.h"

namespace mirelo::gl {
class Framebuffer;
}

class MRExportImage {
  public:
    MRExportImage() = default;
    MRExportImage(const MRExportImage&) = delete;
    MRExportImage& operator=(const MRExportImage&) = delete;

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int bytesPerRow() const { return mWidth * 4; }
    // The bytes the buffer holds: height rows of 4 x width rounded up to a multiple of 64.
    size_t bufferBytes() const { return mBufferBytes; }

    // The pixels, the bottom row first.
    const uint8_t* bytes() const { return mBuffer.get(); }
    // Row y counted from the bottom of the frame.
    const uint8_t* row(int y) const { return mBuffer.get() + size_t(y) * size_t(bytesPerRow()); }

    // Copies the frame the right way up into a caller's buffer of the same size (an
    // encoder's frame); false, and nothing copied, for another size or an invalid buffer.
    bool copyTopDown(const mirelo::media::FrameBuffer& destination) const;

    // Reads the colour of a framebuffer of this image's size into it, with the framebuffer's
    // context current; waits for the drawing to finish first. False for another size.
    bool readFrom(const mirelo::gl::Framebuffer& framebuffer);

    // Reads the colour of a framebuffer of the destination's size straight into the
    // destination, with the framebuffer's context current, waiting for the drawing to finish:
    // R, G, B, A bytes, the top row first, as the rasteriser lays its pixels out, so the
    // encoder of an export converts them with no copy and no turning round in between. False
    // for another size, a destination that is not RGBA, or a failed read.
    static bool readInto(const mirelo::gl::Framebuffer& framebuffer,
                         const mirelo::media::FrameBuffer& destination);

    // Makes the buffer fit width x height (kept when the size is unchanged). False, and the
    // image left empty, for a side outside 1 .. 16384 or memory that cannot be had.
    bool resize(int width, int height);

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    int mWidth = 0, mHeight = 0;
    size_t mBufferBytes = 0;
    std::unique_ptr<uint8_t, Free> mBuffer;  // on a page boundary
};
