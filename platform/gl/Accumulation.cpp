#include "platform/gl/Accumulation.h"

namespace mirelo::gl {

namespace {

// Draws a texture over the whole viewport with every matrix at identity, leaving the
// fixed-function state as it found it.
void drawFullQuad(GLenum target, GLuint texture, int texWidth, int texHeight, float scale) {
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT |
                 GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_RECTANGLE);
    glEnable(target);
    glBindTexture(target, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Vertex colours are not clamped for a float target, so the weight may be any value.
    glClampColor(GL_CLAMP_VERTEX_COLOR, GL_FALSE);
    glColor4f(scale, scale, scale, scale);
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
    glBindTexture(target, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

}  // namespace

bool AccumulationBuffer::ensure(int width, int height) {
    if (mTarget.isValid() && mTarget.width() == width && mTarget.height() == height) return true;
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
    if (add) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
    } else {
        glDisable(GL_BLEND);
    }
    drawFullQuad(target, texture, width, height, weight);
    glPopAttrib();
}

void AccumulationBuffer::returnTo(float value) {
    if (!mTarget.isValid()) return;
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    glDisable(GL_BLEND);
    drawFullQuad(mTarget.textureTarget(), mTarget.texture(), mTarget.width(), mTarget.height(),
                 value);
    glPopAttrib();
}

}  // namespace mirelo::gl
