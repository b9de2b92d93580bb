#pragma once
// The one way our code reaches OpenGL: the compatibility-profile entry points (fixed-function
// drawing and the framebuffer objects of GL 3.0 / ARB_framebuffer_object), resolved by the
// system's libGL. Only platform/gl and render include this.

// GL_GLEXT_PROTOTYPES is defined for every user by the mirelo_gl target.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <initializer_list>

class QSurfaceFormat;

namespace mirelo::gl {

// The format every context of the suite asks for: a compatibility profile (fixed-function
// pipeline), depth 24. Mesa only hands out a compatibility context for a version below 3.0.
QSurfaceFormat compatibilityFormat();

// Logs the pending GL errors as "gl error 0x%x (where)"; answers whether there were any.
bool logErrors(const char* where);

// Compiles one shader of a program; 0, with the compiler's log under `what`
// ("<what> does not compile: ..."), when it does not compile.
GLuint compileShader(GLenum type, const char* source, const char* what);
// Links the shaders into a program (they stay the caller's); 0, with the linker's log under
// `what`, when they do not link.
GLuint linkProgram(std::initializer_list<GLuint> shaders, const char* what);
// Compiles the sources (no vertex source: the fixed-function vertex stage) and links them into a
// program, the shaders freed with it; 0, the logs under `what`, when either step fails.
GLuint makeProgram(const char* vertexSource, const char* fragmentSource, const char* what);

// A program that shows texture unit 0's 2D texture ("picture") at the quad's first texture
// coordinates and does nothing else; 0 when it cannot be made. A program this plain, drawn
// unblended over a 2D B, G, R, A texture into a target without depth, takes a software
// rasteriser's span fast path, which the fixed-function equivalent never does.
GLuint makePlainTextureProgram(const char* what);

// Multiplies the current matrix by a viewing transform, as the classic utility library does.
void lookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY, double centerZ,
            double upX, double upY, double upZ);

// Number of GL objects our helpers created and have not yet deleted (textures, framebuffers,
// renderbuffers), for every context. Teardown is complete when it returns to its old value.
int64_t liveObjects();

// Keeps the GL drivers loaded now (Mesa's "*_dri.so" and "libgallium*" modules) in the process
// until it ends. Mesa unloads its driver when the last display connection closes, which a Qt
// program does on its way out; the driver's process-wide state then stays allocated with no
// module left to hold it, and the leak checker reports it. Loads nothing new; answers how many
// modules it kept.
int keepDriverLoaded();

// Whether a name is still a live object of the current context (teardown checks).
inline bool isTextureName(GLuint name) {
    return glIsTexture(name) == GL_TRUE;
}
inline bool isFramebufferName(GLuint name) {
    return glIsFramebuffer(name) == GL_TRUE;
}

namespace detail {
void countCreated(int n);
void countDeleted(int n);
}  // namespace detail

}  // namespace mirelo::gl
