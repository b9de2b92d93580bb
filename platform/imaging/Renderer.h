#pragma once
// Draws picture recipes with GLSL 1.20 programs in the current (compatibility-profile)
// context. Runs of per-pixel steps become one pass; a blur, an unsharp mask or edges first
// render their input into an intermediate target taken from a pool kept between draws.
// Programs are compiled once per recipe shape. Every GL name belongs to the context current
// at the draw; release() must run there. The destructor makes no GL call.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gl/Framebuffer.h"
#include "platform/imaging/Image.h"

namespace mirelo::imaging {

struct ImageNode;

class Renderer {
  public:
    enum class Output { Straight, Premultiplied };

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws the part `fromRect` of the picture (picture pixels) over `inRect` of the target
    // (target pixels, texel row 0 = picture row 0), scaled to fit. The rest of the target is
    // left as it is. GL state, the framebuffer binding and the program are restored.
    // False (logged) when a program does not build or a target cannot be made.
    bool draw(const Image& image, const gl::Framebuffer& target, Rect inRect, Rect fromRect,
              Output output = Output::Straight);
    // Passes the last draw ran (intermediate ones included).
    int lastPassCount() const { return mPasses; }
    // Programs built so far (a blur's radius, like every other value, builds none).
    size_t programCount() const { return mPrograms.size(); }
    // Frees programs and intermediate targets.
    void release();

    // Whether OpenGL runs the filter programs (GLSL 1.20 on rectangle textures), asked of the
    // current context or, when none is current, of a context of the probe's own (GUI thread
    // only; nullopt elsewhere). Installed as the system's probe.
    static void installAvailabilityProbe();
    // Installs the probe and decides the answer now; the launch calls it before any window
    // asks, so the first answer is the machine's and not the lack of a context.
    static bool decideAvailability();

  private:
    struct Pass;
    struct Pooled;
    std::string functionFor(const std::shared_ptr<const ImageNode>& node, Pass& pass);
    const gl::Framebuffer* materialize(const std::shared_ptr<const ImageNode>& node);
    const gl::Framebuffer* acquire(int width, int height);
    bool blurPass(const gl::Framebuffer& from, const gl::Framebuffer& to, float dx, float dy,
                  float sigma);
    const gl::Framebuffer* halved(const gl::Framebuffer& from, int margin);
    bool run(Pass& pass, const std::string& root, const gl::Framebuffer& target, Rect inRect,
             Rect fromRect, Output output);
    GLuint program(const std::string& fragment);

    std::map<std::string, GLuint> mPrograms;
    std::vector<std::unique_ptr<Pooled>> mPool;
    void countUses(const std::shared_ptr<const ImageNode>& node);

    std::map<const ImageNode*, const gl::Framebuffer*> mMaterialized;  // during one draw
    std::map<const ImageNode*, int> mUses;  // how many steps read each step, during one draw
    // Passes whose blurs' other way (full size or shrunk) has been prepared, by program text;
    // while preparing, the blurs taken the other way, and passes draw one pixel.
    std::set<std::string> mPrepared;
    std::set<const ImageNode*> mOtherScale;
    bool mPreparing = false;
    GLuint mVertexShader = 0;
    int mPasses = 0;
    bool mFailureLogged = false;
};

}  // namespace mirelo::imaging
