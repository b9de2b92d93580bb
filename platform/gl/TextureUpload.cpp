#include "platform/gl/TextureUpload.h"

#include <QOpenGLContext>

#include <bit>
#include <cstddef>

namespace mirelo::gl {

namespace {

bool hasTextureSwizzle() {
    // Asked of the current context each time: the answer is the same for every context
    // of one driver, but a cached answer could outlive the context it came from.
    const QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return false;
    const QSurfaceFormat format = context->format();
    return format.version() >= qMakePair(3, 3) || context->hasExtension("GL_ARB_texture_swizzle") ||
           context->hasExtension("GL_EXT_texture_swizzle");
}

}  // namespace

int bytesPerPixel(PixelLayout layout) {
    if (layout == PixelLayout::ARGB32 || layout == PixelLayout::BGRA32) return 4;
    return layout == PixelLayout::Gray8 ? 1 : 2;
}

GLenum uploadFormat(PixelLayout layout) {
    if (layout == PixelLayout::Gray8) return GL_RED;
    return layout == PixelLayout::RGB565 ? GL_RGB : GL_BGRA;
}

GLenum uploadType(PixelLayout layout) {
    if (layout == PixelLayout::Gray8 || layout == PixelLayout::BGRA32) return GL_UNSIGNED_BYTE;
    if (layout == PixelLayout::ARGB1555) return GL_UNSIGNED_SHORT_1_5_5_5_REV;
    if (layout == PixelLayout::RGB565) return GL_UNSIGNED_SHORT_5_6_5;
    // The bytes A, R, G, B read as one 32-bit word: on a little-endian processor blue is in
    // the high byte, which is what the packed 8_8_8_8 type with BGRA expects.
    return std::endian::native == std::endian::little ? GL_UNSIGNED_INT_8_8_8_8
                                                      : GL_UNSIGNED_INT_8_8_8_8_REV;
}

void Texture::bind(GLenum target) {
    if (!mName) {
        glGenTextures(1, &mName);
        detail::countCreated(1);
        mTarget = target;
        glBindTexture(target, mName);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return;
    }
    glBindTexture(target, mName);
}

void Texture::destroy() {
    if (mName) {
        glDeleteTextures(1, &mName);
        detail::countDeleted(1);
    }
    mName = 0;
    mWidth = mHeight = 0;
}

bool uploadToBoundTexture(GLenum target, PixelLayout layout, const void* pixels, int width,
                          int height, int rowBytes, Alpha alpha) {
    const int bpp = bytesPerPixel(layout);
    if (!pixels || width <= 0 || height <= 0 || rowBytes < width * bpp) return false;
    GLint internal;
    // 32-bit pixels go in as the unsized RGBA the driver may store exactly as A,R,G,B, so the
    // upload is a copy rather than a per-pixel conversion (several times faster on software
    // rasterisers). Opaque ones then read their alpha as one, when the driver can swizzle.
    const bool swizzle = layout == PixelLayout::ARGB32 && hasTextureSwizzle();
    if (layout == PixelLayout::Gray8)
        internal = GL_R8;
    else if (layout == PixelLayout::ARGB32)
        internal = alpha == Alpha::Opaque && !swizzle ? GL_RGB8 : GL_RGBA;
    else if (layout == PixelLayout::BGRA32)
        internal = GL_RGBA;  // unsized: kept in the order given
    else if (layout == PixelLayout::RGB565)
        internal = GL_RGB8;  // GL_RGB5 may keep only 5 bits of green
    else
        internal = alpha == Alpha::Opaque ? GL_RGB5 : GL_RGB5_A1;
    const GLenum format = uploadFormat(layout), type = uploadType(layout);

    GLint w = 0, h = 0, current = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &current);
    // Exactly the picture's size, so its edges clamp to the picture.
    if (w != width || h != height || current != internal)
        glTexImage2D(target, 0, internal, width, height, 0, format, type, nullptr);
    if (swizzle)
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, alpha == Alpha::Opaque ? GL_ONE : GL_ALPHA);

    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (rowBytes % bpp == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / bpp);
        glTexSubImage2D(target, 0, 0, 0, width, height, format, type, pixels);
    } else {
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        for (int y = 0; y < height; ++y)
            glTexSubImage2D(target, 0, 0, y, width, 1, format, type,
                            bytes + std::size_t(y) * std::size_t(rowBytes));
    }
    glPopClientAttrib();
    return true;
}

bool Texture::upload(PixelLayout layout, const void* pixels, int width, int height, int rowBytes,
                     Alpha alpha, GLenum target) {
    const int bpp = bytesPerPixel(layout);
    if (!pixels || width <= 0 || height <= 0 || rowBytes < width * bpp) return false;
    if (mName && target != mTarget) destroy();
    bind(target);
    if (!uploadToBoundTexture(target, layout, pixels, width, height, rowBytes, alpha)) return false;
    mWidth = width;
    mHeight = height;
    return true;
}

}  // namespace mirelo::gl
