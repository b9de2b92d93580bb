/*
 * Sums weighted pictures in a 32-bit float texture by drawing them as full-viewport quads, with
 * blending doing the addition. A pass calls ensure(), then load() or clear() to set the starting
 * value, then accumulate() for further pictures, and returnTo() to draw the result. Loading and
 * accumulating share one drawing path that differs in the blend state.
 */
#include "platform/gl/Accumulation.h"

namespace mirelo::gl {

bool AccumulationBuffer::ensure(int width, int height) {
    if (mTarget.isValid() && mTarget.width() == width && mTarget.height() == height) return true;
    // A rebuilt texture has undefined contents, so load() or clear() has to come before the first
    // accumulate().
    return mTarget.create("accumulation buffer", width, height, Framebuffer::Color::RGBA32F);
}

void AccumulationBuffer::setClearValue(float r, float g, float b, float a) {
    mClear[0] = r;
    mClear[1] = g;
    mClear[2] = b;
    mClear[3] = a;
}

void AccumulationBuffer::clear() {
    if (!mTarget.isValid()) return;
    FramebufferBindingGuard guard;
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT);
    mTarget.bind();
    glClearColor(mClear[0], mClear[1], mClear[2], mClear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
}

void AccumulationBuffer::load(const Framebuffer& source, float weight) {
    drawSource(source.textureTarget(), source.texture(), source.width(), source.height(), weight,
               false);
}

void AccumulationBuffer::accumulate(const Framebuffer& source, float weight) {
    drawSource(source.textureTarget(), source.texture(), source.width(), source.height(), weight,
               true);
}

void AccumulationBuffer::drawSource(GLenum target, GLuint texture, int width, int height,
                                    float weight, bool add) {
    if (!mTarget.isValid() || !texture) return;
    FramebufferBindingGuard guard;
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_ENABLE_BIT);
    mTarget.bind();
    // One-to-one blending adds the weighted source to what is stored: 0.8 at weight 0.25 adds 0.2.
    // With blending off, the same draw replaces the stored value.
    if (add) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
    } else {
        glDisable(GL_BLEND);
    }
    drawTextureOverViewport(target, texture, width, height, weight);
    glPopAttrib();
}

// Binds no framebuffer and sets no viewport: the caller's current ones receive the picture.
void AccumulationBuffer::returnTo(float value) {
    if (!mTarget.isValid()) return;
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    glDisable(GL_BLEND);
    drawTextureOverViewport(mTarget.textureTarget(), mTarget.texture(), mTarget.width(),
                            mTarget.height(), value);
    glPopAttrib();
}

}  // namespace mirelo::gl
