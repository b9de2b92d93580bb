#pragma once
// The accumulation buffer on a float target, for contexts that have none (Mesa gives no
// accumulation bits to an FBO): clear, load or accumulate a colour texture with a weight, and
// return the sum scaled into the target being drawn. The operations mirror glAccum's.

#include "platform/gl/Framebuffer.h"

namespace mirelo::gl {

class AccumulationBuffer {
  public:
    // Makes sure the float target has this size (rebuilt only when it changes). False when it
    // could not be built; the operations then do nothing.
    bool ensure(int width, int height);
    void destroy() { mTarget.destroy(); }
    bool isValid() const { return mTarget.isValid(); }
    int width() const { return mTarget.width(); }
    int height() const { return mTarget.height(); }

    // The clear value of glClearAccum.
    void setClearValue(float r, float g, float b, float a);
    void clear();

    // GL_LOAD: accum = weight * source; GL_ACCUM: accum += weight * source. The source is a
    // whole colour texture of the same size (rectangle or 2D).
    void load(const Framebuffer& source, float weight);
    void accumulate(const Framebuffer& source, float weight);

    // GL_RETURN: draws value * accum into the currently bound draw framebuffer, over its
    // whole viewport, replacing what is there.
    void returnTo(float value);

    const Framebuffer& target() const { return mTarget; }

  private:
    void drawSource(GLenum target, GLuint texture, int width, int height, float weight, bool add);

    Framebuffer mTarget;
    float mClear[4] = {0, 0, 0, 0};
};

}  // namespace mirelo::gl
