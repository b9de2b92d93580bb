#include "render/MRExportImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/gl/Framebuffer.h"
#include "platform/gl/GL.h"
#include "platform/gl/TextureUpload.h"
#include "platform/media/SlicePool.h"

namespace {
constexpr int kMaxSide = 16384;
constexpr size_t kPageBytes = 4096;

// Runs rows(first, end) over bands of the frame's rows on the shared pool's threads: the
// byte swap of a full-HD frame took about 5 ms on one thread, while the export's next frame
// waited for it.
void inBands(int height, const std::function<void(int, int)>& rows) {
    constexpr int kBandRows = 64;
    mirelo::media::SlicePool& pool = mirelo::media::SlicePool::shared();
    const int bands = std::clamp(height / kBandRows, 1, pool.width());
    if (bands == 1) return rows(0, height);
    pool.run(bands, [&](int b) {
        rows(int(int64_t(height) * b / bands), int(int64_t(height) * (b + 1) / bands));
    });
}
// Whether glReadPixels can hand rows over top row first (GL_MESA_pack_invert), asked of the
// driver once: the process has one.
bool canPackInverted() {
    static const bool can = [] {
        // A compatibility context lists its extensions in one string, separated by spaces.
        const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        constexpr std::string_view kName = "GL_MESA_pack_invert";
        for (std::string_view rest = list ? list : ""; !rest.empty();) {
            const size_t end = std::min(rest.find(' '), rest.size());
            if (rest.substr(0, end) == kName) return true;
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return false;
    }();
    return can;
}
}  // namespace

bool MRExportImage::resize(int width, int height) {
    if (mBuffer && width == mWidth && height == mHeight) return true;
    mBuffer.reset();
    mWidth = mHeight = 0;
    mBufferBytes = 0;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    const size_t rowBytes = (size_t(width) * 4 + 63) / 64 * 64;
    const size_t bytes = rowBytes * size_t(height);
    void* p = nullptr;
    if (posix_memalign(&p, kPageBytes, bytes) != 0) return false;
    mBuffer.reset(static_cast<uint8_t*>(p));
    mWidth = width;
    mHeight = height;
    mBufferBytes = bytes;
    return true;
}

bool MRExportImage::readFrom(const mirelo::gl::Framebuffer& framebuffer) {
    if (!mBuffer || !framebuffer.isValid() || framebuffer.width() != mWidth ||
        framebuffer.height() != mHeight)
        return false;
    mirelo::gl::FramebufferBindingGuard guard;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.framebuffer());
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Rows of exactly 4 x width bytes, one after the other.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glFinish();
    if constexpr (std::endian::native == std::endian::little) {
        // Mesa's rasteriser hands rows of its B, G, R, A pixels over as they lie, but packs
        // words of another type one pixel at a time, taking twice as long for a full-HD
        // frame. So the bytes are read as they lie, and each pixel's four turned round here.
        glReadPixels(0, 0, mWidth, mHeight, GL_BGRA, GL_UNSIGNED_BYTE, mBuffer.get());
        glFinish();
        inBands(mHeight, [this](int first, int end) {
            uint8_t* p = mBuffer.get() + size_t(first) * size_t(bytesPerRow());
            for (size_t i = 0, n = size_t(mWidth) * size_t(end - first); i < n; ++i, p += 4) {
                uint32_t word;
                std::memcpy(&word, p, 4);
                word = __builtin_bswap32(word);
                std::memcpy(p, &word, 4);
            }
        });
    } else {
        // The same format and packed type the frame buffers are uploaded with, which puts
        // the bytes A, R, G, B in memory on every processor.
        using mirelo::gl::PixelLayout;
        glReadPixels(0, 0, mWidth, mHeight, mirelo::gl::uploadFormat(PixelLayout::ARGB32),
                     mirelo::gl::uploadType(PixelLayout::ARGB32), mBuffer.get());
        glFinish();
    }
    glPopClientAttrib();
    return !mirelo::gl::logErrors("export read-back");
}

bool MRExportImage::readInto(const mirelo::gl::Framebuffer& framebuffer,
                             const mirelo::media::FrameBuffer& destination) {
    if (!framebuffer.isValid() || !destination.isValid() ||
        destination.format != mirelo::media::PixelFormat::RGBA ||
        destination.width != framebuffer.width() || destination.height != framebuffer.height() ||
        destination.bytesPerRow % 4 != 0)
        return false;
    const int width = destination.width, height = destination.height;
    const size_t rowBytes = size_t(destination.bytesPerRow);
    mirelo::gl::FramebufferBindingGuard guard;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.framebuffer());
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, destination.bytesPerRow / 4);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    const bool inverted = canPackInverted();
    if (inverted) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glFinish();
    // Bytes, not packed words: Mesa's rasteriser hands a full-HD frame over in about 1.8 ms
    // so (2.2 ms as B, G, R, A; 3 ms as words), rows top first at no cost.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, destination.pixels);
    glFinish();
    glPopClientAttrib();
    if (mirelo::gl::logErrors("export read-back")) return false;
    if (!inverted) {
        // Without the driver's help the rows are put the right way up here.
        inBands(height / 2, [&](int first, int end) {
            std::vector<uint8_t> spare(size_t(width) * 4);
            for (int y = first; y < end; ++y) {
                uint8_t* top = destination.pixels + rowBytes * size_t(y);
                uint8_t* bottom = destination.pixels + rowBytes * size_t(height - 1 - y);
                std::memcpy(spare.data(), top, spare.size());
                std::memcpy(top, bottom, spare.size());
                std::memcpy(bottom, spare.data(), spare.size());
            }
        });
    }
    return true;
}

bool MRExportImage::copyTopDown(const mirelo::media::FrameBuffer& destination) const {
    if (!mBuffer || !destination.isValid() || destination.width != mWidth ||
        destination.height != mHeight || destination.format != mirelo::media::PixelFormat::ARGB)
        return false;
    for (int y = 0; y < mHeight; ++y)
        std::memcpy(destination.pixels + size_t(destination.bytesPerRow) * size_t(y),
                    row(mHeight - 1 - y), size_t(bytesPerRow()));
    return true;
}
