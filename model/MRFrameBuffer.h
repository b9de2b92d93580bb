#pragma once
// An owning picture buffer in the layouts the renderer uploads: 32-bit pixels with the bytes
// A, R, G, B in memory order, or 16-bit 1-5-5-5 pixels (blue in bits 0-4, green 5-9, red
// 10-14, bit 15 alpha) in the processor's byte order. Rows run from the top of the picture
// down, `rowBytes()` apart. Tracks, big-still clips and screen movies share buffers through
// std::shared_ptr; a worker that writes one while the main thread reads it takes `mutex()`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/PlanarPicture.h"

class QImage;
namespace mirelo::media {
class PictureWork;
}

class MRFrameBuffer {
  public:
    enum class Format { ARGB32, RGB555 };

    // Largest side accepted; keeps width * height * 4 far from overflowing.
    static constexpr int kMaxSide = 16384;

    // A zeroed buffer; empty when a side is not within 1 .. kMaxSide or `rowBytes` (0: the
    // minimum, width * bytes per pixel) is smaller than a row.
    static std::shared_ptr<MRFrameBuffer> create(Format format, int width, int height,
                                                 int rowBytes = 0);

    Format format() const { return mFormat; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int rowBytes() const { return mRowBytes; }
    int bytesPerPixel() const { return mFormat == Format::ARGB32 ? 4 : 2; }
    size_t byteCount() const { return size_t(mRowBytes) * size_t(mHeight); }

    // The pixels. Their address holds only while mutex() is held: a decoder drawing into the
    // buffer may hand it a picture in other memory (storageForWriting()).
    uint8_t* data() { return mData.data(); }
    const uint8_t* data() const { return mData.data(); }
    uint8_t* row(int y) { return mData.data() + size_t(mRowBytes) * size_t(y); }
    const uint8_t* row(int y) const { return mData.data() + size_t(mRowBytes) * size_t(y); }
    // The vector holding the pixels, for a decoder to exchange for one holding its picture
    // (mirelo::media::FrameBuffer::storage). Under mutex().
    std::vector<uint8_t>& storageForWriting() { return mData; }

    void clear();  // every byte to 0

    // Whether the last picture written into the buffer's top-left part left every pixel of it
    // opaque (a movie frame without alpha). Drawing can skip blending such a picture; anything
    // else (stills, cleared or unknown contents) reads false.
    bool opaque() const { return mOpaque.load(std::memory_order_relaxed); }
    void setOpaque(bool opaque) { mOpaque.store(opaque, std::memory_order_relaxed); }

    // A movie frame may be held as its Y, Cb, Cr planes instead of pixels, when the one who
    // shows the buffer can convert them itself (acceptsPlanes(), set by that consumer;
    // decoders write planes only then). While holdsPlanes(), the bytes of data() are not the
    // picture: every reader of the pixels calls resolvePlanes() first, under mutex(), which
    // converts the planes into the 32-bit pixels exactly as the decoder would have.
    bool acceptsPlanes() const { return mAcceptsPlanes.load(std::memory_order_relaxed); }
    void setAcceptsPlanes(bool accepts) {
        mAcceptsPlanes.store(accepts, std::memory_order_relaxed);
    }
    bool holdsPlanes() const { return mHoldsPlanes; }
    void setHoldsPlanes(bool holds) { mHoldsPlanes = holds; }
    const mirelo::media::PlanarPicture& planes() const { return mPlanes; }
    mirelo::media::PlanarPicture& planesForWriting() { return mPlanes; }
    void resolvePlanes();

    // Which picture the buffer's top-left part holds, so a draw can tell whether the picture
    // of the clip it shows is in: the decoder that wrote it (null for a picture copied in), the
    // movie time it decoded (or the copied picture's cache key) and the box it filled. Unknown
    // (held false) for a new or cleared buffer and after a failed write. Under mutex().
    struct Content {
        bool held = false;
        uint64_t decoder = 0;  // the serial of the decoder that drew it; 0 for a picture copied in
        int64_t picture = 0;
        mirelo::media::Box box;
        bool operator==(const Content&) const = default;
    };
    const Content& content() const { return mContent; }
    // Lets go of the work done on the picture before, as well (see pictureWork()).
    void setContent(const Content& content) {
        mContent = content;
        mPictureWork.reset();
    }

    // Work done on the picture held before it reached the buffer, off the thread that shows
    // it (a read-ahead's: FrameDecoder::readAhead), for the one who shows it to take. Set
    // after the content it was done for; null once the content changes. Under mutex().
    const std::shared_ptr<mirelo::media::PictureWork>& pictureWork() const { return mPictureWork; }
    void setPictureWork(std::shared_ptr<mirelo::media::PictureWork> work) {
        mPictureWork = std::move(work);
    }

    std::mutex& mutex() const { return mMutex; }

    MRFrameBuffer(const MRFrameBuffer&) = delete;
    MRFrameBuffer& operator=(const MRFrameBuffer&) = delete;

  private:
    MRFrameBuffer(Format format, int width, int height, int rowBytes);

    Format mFormat;
    int mWidth, mHeight, mRowBytes;
    std::vector<uint8_t> mData;  // byteCount() bytes at least (see storageForWriting())
    mutable std::mutex mMutex;
    std::atomic<bool> mOpaque{false};
    std::atomic<bool> mAcceptsPlanes{false};
    bool mHoldsPlanes = false;  // under mMutex
    Content mContent;           // under mMutex
    // Under mMutex.
    std::shared_ptr<mirelo::media::PictureWork> mPictureWork;
    mirelo::media::PlanarPicture mPlanes;
};

// Copies a picture into a 32-bit frame buffer as A, R, G, B bytes. Only the overlap of the two
// sizes is written, each side read and written with its own row length, so neither buffer is
// ever overrun whatever the sizes. The picture is taken as 8-bit straight RGBA first. Returns
// false (and writes nothing) for a null picture or a 16-bit buffer.
bool copyBitmapToGWorld(const QImage& bitmap, MRFrameBuffer& gworld);
