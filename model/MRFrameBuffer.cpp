/*
 * Allocates picture buffers, turns held planes into pixels and copies still images in. Creation
 * checks sizes before anything is allocated. Whoever reads or partly overwrites the pixels
 * resolves planes first, under the buffer's mutex, because until then the bytes are not the
 * picture.
 */
#include "model/MRFrameBuffer.h"

#include <algorithm>
#include <cstring>

#include <QImage>

std::shared_ptr<MRFrameBuffer> MRFrameBuffer::create(Format format, int width, int height,
                                                     int rowBytes) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return {};
    const int minRow = width * (format == Format::ARGB32 ? 4 : 2);
    if (rowBytes == 0) rowBytes = minRow;
    // A 100-pixel RGB555 row needs at least 200 bytes; longer rows are accepted as padding up to
    // the cap.
    if (rowBytes < minRow || rowBytes > kMaxSide * 8) return {};
    return std::shared_ptr<MRFrameBuffer>(new MRFrameBuffer(format, width, height, rowBytes));
}

MRFrameBuffer::MRFrameBuffer(Format format, int width, int height, int rowBytes)
    : mFormat(format), mWidth(width), mHeight(height), mRowBytes(rowBytes) {
    // Reserving first keeps the slack as capacity past the end; the resize then zeroes the pixels
    // without reallocating.
    mData.reserve(byteCount() + mirelo::media::kStorageSlackBytes);
    mData.resize(byteCount());
}

void MRFrameBuffer::clear() {
    std::memset(mData.data(), 0, byteCount());
    setOpaque(false);
    mHoldsPlanes = false;
    mContent = {};
}

void MRFrameBuffer::resolvePlanes() {
    if (!mHoldsPlanes) return;
    // Dropped before the format check, so a 16-bit buffer discards its planes unconverted.
    mHoldsPlanes = false;
    if (mFormat != Format::ARGB32) return;
    const mirelo::media::FrameBuffer fb{data(), mWidth, mHeight, mRowBytes,
                                        mirelo::media::PixelFormat::ARGB};
    mirelo::media::convertPlanarPicture(mPlanes, fb);
}

bool copyBitmapToGWorld(const QImage& bitmap, MRFrameBuffer& gworld) {
    if (bitmap.isNull() || gworld.format() != MRFrameBuffer::Format::ARGB32) return false;
    const QImage rgba = bitmap.format() == QImage::Format_RGBA8888
                            ? bitmap
                            : bitmap.convertToFormat(QImage::Format_RGBA8888);
    const int w = std::min(rgba.width(), gworld.width());
    const int h = std::min(rgba.height(), gworld.height());
    std::lock_guard lock(gworld.mutex());
    gworld.resolvePlanes();  // the picture's parts outside the copy stay as they were
    gworld.setOpaque(false);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = rgba.constScanLine(y);
        uint8_t* dst = gworld.row(y);
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            // R, G, B, A bytes 10, 20, 30, 255 become 255, 10, 20, 30.
            dst[0] = src[3];
            dst[1] = src[0];
            dst[2] = src[1];
            dst[3] = src[2];
        }
    }
    // Keyed by the caller's bitmap, since a converted copy has a different cache key.
    gworld.setContent({true, 0, bitmap.cacheKey(), {0, 0, w, h}});
    return true;
}
