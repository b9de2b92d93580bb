/*
 * Owns off-screen render targets and moves pictures out of them, either into a QImage or as a quad
 * over the current viewport. A target is a colour texture with a framebuffer, and one with depth
 * gets a second framebuffer that shows the same texture without the depth attachment. The calls
 * need a current GL context. Creation, reading and drawing put back the bindings they disturb,
 * while bind() and bindColourOnly() leave the target bound and set the viewport to its size.
 */
#include "platform/gl/Framebuffer.h"

#include <utility>

#include "platform/foundation/Log.h"

namespace mirelo::gl {

Framebuffer::Framebuffer(Framebuffer&& other) noexcept {
    *this = std::move(other);
}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
    if (this != &other) {
        mWidth = std::exchange(other.mWidth, 0);
        mHeight = std::exchange(other.mHeight, 0);
        mFramebuffer = std::exchange(other.mFramebuffer, 0);
        mTexture = std::exchange(other.mTexture, 0);
        mDepth = std::exchange(other.mDepth, 0);
        mColourOnly = std::exchange(other.mColourOnly, 0);
        mTarget = other.mTarget;
    }
    return *this;
}

bool Framebuffer::create(const std::string& label, int width, int height, Color color, Depth depth,
                         GLenum textureTarget) {
    // The old target goes first, so a failed call leaves an empty object rather than the previous
    // picture.
    destroy();
    if (width <= 0 || height <= 0) {
        logf("%s: no target for size %d x %d", label.c_str(), width, height);
        return false;
    }
    // Taken after destroy(): deleting a bound framebuffer turns its binding to 0, so the guard
    // does not save a name that was just deleted.
    FramebufferBindingGuard guard;
    mTarget = textureTarget;
    mWidth = width;
    mHeight = height;

    GLint oldTexture = 0;
    glGetIntegerv(
        mTarget == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D,
        &oldTexture);
    glGenTextures(1, &mTexture);
    detail::countCreated(1);
    glBindTexture(mTarget, mTexture);
    // There is one level and no mipmaps; the default minifying filter expects mipmaps and would
    // leave a 2D texture incomplete.
    glTexParameteri(mTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(mTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(mTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(mTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null data pointer reserves storage without filling it: the pixels are undefined until
    // something is cleared or drawn.
    if (color == Color::RGBA32F)
        glTexImage2D(mTarget, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else if (color == Color::BGRA8)
        // The unsized format takes the order of the pixels it is given; a sized one does not.
        glTexImage2D(mTarget, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage2D(mTarget, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(mTarget, GLuint(oldTexture));

    glGenFramebuffers(1, &mFramebuffer);
    detail::countCreated(1);
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, mTarget, mTexture, 0);
    if (depth == Depth::Depth24) {
        glGenRenderbuffers(1, &mDepth);
        detail::countCreated(1);
        glBindRenderbuffer(GL_RENDERBUFFER, mDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, mDepth);
    }
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Draw and read buffers are state of each framebuffer object, so the first one is set up
    // before the second is bound. Both share mTexture, so what is drawn through one shows in the
    // other.
    if (status == GL_FRAMEBUFFER_COMPLETE && mDepth) {
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glGenFramebuffers(1, &mColourOnly);
        detail::countCreated(1);
        glBindFramebuffer(GL_FRAMEBUFFER, mColourOnly);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, mTarget, mTexture, 0);
        // Reusing status sends a failure of either framebuffer through the same cleanup below.
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        logf("%s: incomplete target %d x %d (status 0x%x)", label.c_str(), width, height,
             unsigned(status));
        destroy();
        return false;
    }
    // Applies to the framebuffer bound last: mColourOnly when there is depth, else mFramebuffer.
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return true;
}

// Each name is counted as deleted just as it was counted when made: four for a target with depth,
// two without. Zeroing the names afterwards makes a second call harmless.
void Framebuffer::destroy() {
    if (mFramebuffer) {
        glDeleteFramebuffers(1, &mFramebuffer);
        detail::countDeleted(1);
    }
    if (mColourOnly) {
        glDeleteFramebuffers(1, &mColourOnly);
        detail::countDeleted(1);
    }
    if (mDepth) {
        glDeleteRenderbuffers(1, &mDepth);
        detail::countDeleted(1);
    }
    if (mTexture) {
        glDeleteTextures(1, &mTexture);
        detail::countDeleted(1);
    }
    mFramebuffer = mDepth = mTexture = mColourOnly = 0;
    mWidth = mHeight = 0;
}

void Framebuffer::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glViewport(0, 0, mWidth, mHeight);
}

// A target without depth has no second framebuffer; its main one already holds colour alone.
void Framebuffer::bindColourOnly() const {
    glBindFramebuffer(GL_FRAMEBUFFER, mColourOnly ? mColourOnly : mFramebuffer);
    glViewport(0, 0, mWidth, mHeight);
}

// The result is a null image when the target is invalid or memory runs out.
QImage readPixels(const Framebuffer& framebuffer) {
    QImage image;
    readPixelsInto(framebuffer, image);
    return image;
}

// Passing the same image again reuses its memory as long as the size fits. On failure the caller's
// image is left as it was.
bool readPixelsInto(const Framebuffer& framebuffer, QImage& image) {
    if (!framebuffer.isValid()) return false;
    const QSize size(framebuffer.width(), framebuffer.height());
    // A shared image is replaced too, because bits() would first copy pixels that are about to be
    // overwritten.
    if (image.size() != size || image.format() != QImage::Format_RGBA8888 || !image.isDetached()) {
        QImage fresh(size, QImage::Format_RGBA8888);
        if (fresh.isNull()) return false;
        image = std::move(fresh);
    }
    FramebufferBindingGuard guard;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.framebuffer());
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Four bytes a pixel make every row a multiple of 4, which matches QImage's row layout: 3
    // pixels take 12 bytes with no padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glPopClientAttrib();
    // GL rows run bottom up.
    image.mirror(false, true);
    return true;
}

// Blending is left to the caller, which decides whether the quad replaces or adds to what is
// there.
void drawTextureOverViewport(GLenum target, GLuint texture, int texWidth, int texHeight,
                             float scale) {
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT |
                 GL_CURRENT_BIT);
    // glPushAttrib() does not save matrices, so each stack is pushed by itself. With both at
    // identity, -1 to 1 spans the whole viewport whatever its size.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    // An enabled rectangle target takes precedence over a 2D one, so both go off before the wanted
    // one goes on.
    glDisable(GL_TEXTURE_RECTANGLE);
    glEnable(target);
    glBindTexture(target, texture);
    // Texel for pixel, the nearest texel is the one linear filtering would give, at about half
    // the cost on a software rasteriser.
    GLint viewport[4] = {}, minFilter = GL_LINEAR, magFilter = GL_LINEAR;
    glGetIntegerv(GL_VIEWPORT, viewport);
    const bool oneToOne = viewport[2] == texWidth && viewport[3] == texHeight;
    if (oneToOne) {
        // Filters belong to the texture object, which its other users share, so the old values are
        // kept for putting back.
        glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(target, GL_TEXTURE_MAG_FILTER, &magFilter);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Vertex colours are not clamped for a float target, so the weight may be any value.
    glClampColor(GL_CLAMP_VERTEX_COLOR, GL_FALSE);
    // Modulation multiplies alpha as well as colour: a scale of 0.5 turns (1, 0.5, 0, 1) into
    // (0.5, 0.25, 0, 0.5).
    glColor4f(scale, scale, scale, scale);
    // Rectangle textures are addressed in texels and 2D ones from 0 to 1: a 640 x 480 picture ends
    // at (640, 480) or at (1, 1).
    float s = target == GL_TEXTURE_RECTANGLE ? float(texWidth) : 1.0f;
    float t = target == GL_TEXTURE_RECTANGLE ? float(texHeight) : 1.0f;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(s, 0);
    glVertex2f(1, -1);
    glTexCoord2f(s, t);
    glVertex2f(1, 1);
    glTexCoord2f(0, t);
    glVertex2f(-1, 1);
    glEnd();
    glClampColor(GL_CLAMP_VERTEX_COLOR, GL_TRUE);
    // Has to happen before the texture is unbound, since glTexParameteri() acts on the bound one.
    if (oneToOne) {
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
    }
    glBindTexture(target, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// The two bindings are saved apart because they can differ: readPixelsInto() changes just the one
// for reading.
FramebufferBindingGuard::FramebufferBindingGuard() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &mDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &mRead);
}

FramebufferBindingGuard::~FramebufferBindingGuard() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(mDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(mRead));
}

}  // namespace mirelo::gl
