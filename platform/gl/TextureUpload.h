#pragma once
// Textures filled from our frame buffers: 32-bit pixels with the bytes A, R, G, B in memory
// order, 16-bit 1-5-5-5 pixels (alpha in bit 15, then red, green, blue) and 16-bit 5-6-5
// pixels (red in the top bits, no alpha; older screen movies) in the processor's byte order, and
// 8-bit single samples (one plane of a Y, Cb, Cr picture, read back as red). Rows
// run top down, `rowBytes` apart; row 0 becomes texture row 0.

#include <cstdint>

#include "platform/gl/GL.h"

namespace mirelo::gl {

// BGRA32: 32-bit pixels with the bytes B, G, R, A in memory order, copied unconverted into a
// texture kept in that order (the one a software rasteriser samples fastest).
enum class PixelLayout { ARGB32, ARGB1555, RGB565, Gray8, BGRA32 };

int bytesPerPixel(PixelLayout layout);

// What the alpha of the pixels means: kept as it is, or ignored (the picture is opaque, as a
// screen image whose top bit carries nothing).
enum class Alpha { Keep, Opaque };

// One texture name with the size it was last filled at. Like Framebuffer, destroy() runs in
// the context that created it and the destructor makes no GL call.
class Texture {
  public:
    Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Creates the name on first use (linear filters, clamped edges) and binds it to `target`.
    void bind(GLenum target = GL_TEXTURE_RECTANGLE);
    void destroy();

    // Fills the texture from pixels; storage is reallocated only when the size or layout
    // changes. False (and the texture untouched) for a size or row length that cannot hold
    // the pixels.
    bool upload(PixelLayout layout, const void* pixels, int width, int height, int rowBytes,
                Alpha alpha = Alpha::Keep, GLenum target = GL_TEXTURE_RECTANGLE);

    GLuint name() const { return mName; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }

  private:
    GLuint mName = 0;
    GLenum mTarget = GL_TEXTURE_RECTANGLE;
    int mWidth = 0, mHeight = 0;
};

// Fills the texture bound to `target` from pixels: its storage is re-specified (internal format
// from the layout and alpha) only when the texture has another size or format, then the
// pixels go in with a sub-image upload (row by row when the row length is not a whole number
// of pixels). The one upload of our pictures into textures. False, and nothing changed, for a
// size or row length that cannot hold the pixels.
bool uploadToBoundTexture(GLenum target, PixelLayout layout, const void* pixels, int width,
                          int height, int rowBytes, Alpha alpha = Alpha::Keep);

// The format/type pair that reads each layout from memory on this processor.
GLenum uploadFormat(PixelLayout layout);
GLenum uploadType(PixelLayout layout);

}  // namespace mirelo::gl
