#pragma once
// An offscreen drawing target in the current context: a framebuffer object with one colour
// texture and, when asked, a depth buffer (and then a second framebuffer object on the same
// colour alone, for draws that need no depth). It stands in for the pixel buffers and auxiliary
// colour buffers Mesa does not offer. Its GL names belong to the context that was current at
// create(); destroy() must run with that context current. The destructor makes no GL call.

#include <string>

#include <QImage>

#include "platform/gl/GL.h"

namespace mirelo::gl {

class Framebuffer {
  public:
    // BGRA8: 8 bits a channel like RGBA8, kept in the driver's own B, G, R, A order, the one a
    // software rasteriser composes textured rectangles fastest into (Mesa's llvmpipe draws
    // only such a target, without depth, on its scanline path).
    enum class Color { RGBA8, RGBA32F, BGRA8 };
    enum class Depth { None, Depth24 };

    Framebuffer() = default;
    ~Framebuffer() = default;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    Framebuffer(Framebuffer&& other) noexcept;
    Framebuffer& operator=(Framebuffer&& other) noexcept;

    // Builds the target (freeing an older one first). Answers false, logs "<label>: ..." and
    // keeps nothing when a side is not positive or the framebuffer is not complete. The
    // previous framebuffer binding is restored.
    bool create(const std::string& label, int width, int height, Color color = Color::RGBA8,
                Depth depth = Depth::None, GLenum textureTarget = GL_TEXTURE_RECTANGLE);
    void destroy();

    bool isValid() const { return mFramebuffer != 0; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    GLuint framebuffer() const { return mFramebuffer; }
    GLuint texture() const { return mTexture; }
    GLenum textureTarget() const { return mTarget; }

    // Binds it for drawing and reading and sets the viewport to its whole size.
    void bind() const;
    // The same without the depth buffer: the colour is the same texture, depth tests pass.
    void bindColourOnly() const;

  private:
    int mWidth = 0, mHeight = 0;
    GLuint mFramebuffer = 0, mTexture = 0, mDepth = 0;
    GLuint mColourOnly = 0;  // with a depth buffer: the colour attached alone
    GLenum mTarget = GL_TEXTURE_RECTANGLE;
};

// Reads the whole colour of a framebuffer, top row first, as 8-bit RGBA (null when invalid).
QImage readPixels(const Framebuffer& framebuffer);
// The same into `image`, whose memory is reused when it has the size and format and is not
// shared; false (image untouched) when the framebuffer is invalid or no image can be made.
bool readPixelsInto(const Framebuffer& framebuffer, QImage& image);

// Draws a colour texture (rectangle or 2D, texWidth x texHeight texels) over the whole viewport
// with every matrix at identity and no depth test, modulated by `scale` (unclamped, so a float
// target may take any weight); the fixed-function state is left as it was found. Blending is
// the caller's.
void drawTextureOverViewport(GLenum target, GLuint texture, int texWidth, int texHeight,
                             float scale = 1.0f);

// Restores the framebuffer binding that was current when it was made.
class FramebufferBindingGuard {
  public:
    FramebufferBindingGuard();
    ~FramebufferBindingGuard();
    FramebufferBindingGuard(const FramebufferBindingGuard&) = delete;
    FramebufferBindingGuard& operator=(const FramebufferBindingGuard&) = delete;

  private:
    GLint mDraw = 0, mRead = 0;
};

}  // namespace mirelo::gl
