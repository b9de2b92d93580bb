#include "platform/gl/RectangleTexture.h"

#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"

namespace mirelo::gl {

uint32_t createRectangleTexture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        logLine("gl: no texture name");
        return 0;
    }
    detail::countCreated(1);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    // Mesa has no client storage or storage hint: the canvas keeps the texture's own storage
    // and refreshes it with glTexSubImage2D, which costs one copy per frame and nothing more.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    logErrors("createRectangleTexture");
    return name;
}

void bindRectangleTexture(uint32_t name) {
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
}

void deleteTexture(uint32_t name) {
    const GLuint n = name;
    glDeleteTextures(1, &n);
    detail::countDeleted(1);
}

}  // namespace mirelo::gl
