/*
 * Gathers the groundwork that OpenGL drawing needs before and around the draws: the context
 * format, shader programs, a viewing matrix, error logging, an object count and a hold on the
 * driver's modules. Program building runs compile, link, then release of the shaders, and a failed
 * step logs and yields 0, which is passed up to the caller. The shader, error and matrix code acts
 * on whichever context is current; the object count is the only state kept here.
 */
#include "platform/gl/GL.h"

#include <QSurfaceFormat>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"

namespace mirelo::gl {

namespace {
// Atomic, so contexts current on different threads can count at once. Shaders and programs made
// here are not included.
std::atomic<int64_t> gLive{0};
}

QSurfaceFormat compatibilityFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // 2.1 is the version that brings GLSL 1.20, which the plain texture program below declares.
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setAlphaBufferSize(8);
    return format;
}

GLuint compileShader(GLenum type, const char* source, const char* what) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[2048] = {};
    // The length passed counts the terminating zero, so a longer log is cut at 2046 characters.
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    logf("%s does not compile: %s", what, log);
    glDeleteShader(shader);
    return 0;
}

GLuint linkProgram(std::initializer_list<GLuint> shaders, const char* what) {
    const GLuint program = glCreateProgram();
    for (GLuint shader : shaders) glAttachShader(program, shader);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
    logf("%s does not link: %s", what, log);
    glDeleteProgram(program);
    return 0;
}

GLuint makeProgram(const char* vertexSource, const char* fragmentSource, const char* what) {
    const GLuint vertex = vertexSource ? compileShader(GL_VERTEX_SHADER, vertexSource, what) : 0;
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, what);
    GLuint program = 0;
    // A zero vertex name is accepted only when no vertex source was given; with a source it means
    // the compile failed, and nothing is linked.
    if (fragment && (vertex || !vertexSource))
        program = vertex ? linkProgram({vertex, fragment}, what) : linkProgram({fragment}, what);
    // Marked for deletion: freed with the program.
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    return program;
}

// Takes the position from the current fixed-function matrices, but ignores the texture matrix and
// the current colour.
GLuint makePlainTextureProgram(const char* what) {
    // The sampler's unit is 0 as linked.
    return makeProgram(
        "#version 120\n"
        "varying vec2 place;\n"
        "void main() {\n"
        "    gl_Position = ftransform();\n"
        "    place = gl_MultiTexCoord0.xy;\n"
        "}\n",
        "#version 120\n"
        "uniform sampler2D picture;\n"
        "varying vec2 place;\n"
        "void main() {\n"
        "    gl_FragColor = texture2D(picture, place);\n"
        "}\n",
        what);
}

bool logErrors(const char* where) {
    bool any = false;
    // A lost context can report errors forever; a bounded loop keeps us out of that.
    for (int i = 0; i < 16; ++i) {
        // Each call returns and clears one recorded error, hence the loop.
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        logf("gl error 0x%x (%s)", unsigned(e), where);
        any = true;
    }
    return any;
}

void lookAt(double ex, double ey, double ez, double cx, double cy, double cz, double ux, double uy,
            double uz) {
    double f[3] = {cx - ex, cy - ey, cz - ez};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    // With the eye on the centre there is no direction to normalise, so the current matrix stays
    // as it was.
    if (fl == 0) return;
    for (double& v : f) v /= fl;
    // s = f x up, u = s x f
    double s[3] = {f[1] * uz - f[2] * uy, f[2] * ux - f[0] * uz, f[0] * uy - f[1] * ux};
    double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Zero when up is null or parallel to the view direction; again the matrix is left alone.
    if (sl == 0) return;
    for (double& v : s) v /= sl;
    // Already of unit length, since s and f are perpendicular unit vectors.
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    // Column-major, as GL takes it.
    const double m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0,
                          s[2], u[2], -f[2], 0, 0,    0,    0,     1};
    glMultMatrixd(m);
    // Multiplied in last, so it applies to vertices first. Eye (0,0,5) looking at the origin with
    // up (0,1,0) gives an identity rotation, and the origin lands at z = -5.
    glTranslated(-ex, -ey, -ez);
}

int64_t liveObjects() {
    return gLive.load();
}

int keepDriverLoaded() {
    std::vector<std::string> drivers;
    // The walk only copies paths; opening waits until it is over, so the loader's list isn't
    // touched meanwhile.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            // Without a slash, rfind gives npos, and adding 1 wraps to 0: the whole path is the
            // file name.
            const std::string_view file = path.substr(path.rfind('/') + 1);
            const bool driver = (file.size() > 7 && file.substr(file.size() - 7) == "_dri.so") ||
                                file.substr(0, 10) == "libgallium";
            if (driver) static_cast<std::vector<std::string>*>(found)->emplace_back(path);
            // A nonzero value would end the walk at this module.
            return 0;
        },
        &drivers);
    int kept = 0;
    // Opened again only to mark it never to be unloaded: the handle is never closed.
    for (const std::string& path : drivers)
        if (dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) ++kept;
    return kept;
}

namespace detail {
void countCreated(int n) {
    gLive += n;
}
void countDeleted(int n) {
    gLive -= n;
}
}  // namespace detail

}  // namespace mirelo::gl
