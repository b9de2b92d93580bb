#include "platform/imaging/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>

#include "platform/foundation/Log.h"
#include "platform/foundation/System.h"
#include "platform/imaging/ImageNode.h"

namespace mirelo::imaging {

namespace {

const char* const kPrelude =
#include "platform/imaging/FilterShaders.inc"
    ;

const char* const kVertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";

// Pools keep at most this many idle targets between draws.
constexpr size_t kIdleTargets = 8;

// Samples a blur pass reads on each side of a pixel: pairs of taps up to a radius of 8 pixels,
// a standard deviation of 2.67 (5.33 on a picture shrunk by 2).
constexpr int kMaxBlurSamples = 4;
// A narrow blur (a standard deviation up to 1.33: 4 taps on either side) reads 2 samples on
// either side, 5 reads in all. Its pass is the wide one's program with fewer reads; the
// renderer builds both the first time either runs, so a changing radius builds none.
constexpr int kNarrowBlurSamples = 2;

// One direction of a Gaussian of standard deviation sigma over 3 sigma each side: the weight of
// the centre tap, then for each sample on either side its weight and its distance. Two
// neighbouring taps are read as one linear-filtered sample between them (half the reads of the
// tap-by-tap rule in Reference.cpp, the same result). A blur wider than kMaxBlurSamples such
// pairs reads each run of taps as one sample at its weighted centre instead. The weights go to
// the program as values, so every radius runs the same program.
struct BlurWeights {
    float centre = 1;
    int count = 0;
    std::vector<float> samples = std::vector<float>(size_t(kMaxBlurSamples) * 2, 0.0f);
};

BlurWeights blurWeights(float sigma) {
    BlurWeights b;
    if (!(sigma > 0)) return b;
    const int n = int(std::min(std::ceil(3.0 * double(sigma)), 1e6));
    const int group = std::max(2, (n + kMaxBlurSamples - 1) / kMaxBlurSamples);
    std::vector<double> w(size_t(n) + size_t(group) + 1, 0.0);
    double total = 0;
    for (int i = 0; i <= n; ++i) {
        w[size_t(i)] = std::exp(-double(i) * double(i) / (2.0 * double(sigma) * double(sigma)));
        total += i == 0 ? w[0] : 2 * w[size_t(i)];
    }
    b.centre = float(w[0] / total);
    for (int i = 1; i <= n && b.count < kMaxBlurSamples; i += group) {
        double weight = 0, moment = 0;
        for (int k = i; k < i + group; ++k) {
            weight += w[size_t(k)];
            moment += double(k) * w[size_t(k)];
        }
        if (!(weight > 0)) break;
        b.samples[size_t(b.count) * 2] = float(weight / total);
        b.samples[size_t(b.count) * 2 + 1] = float(moment / weight);
        ++b.count;
    }
    return b;
}

// A blur wider than this standard deviation runs on the picture shrunk by 2 (a quarter of the
// pixels, half the samples): within 2/255 of the tap-by-tap rule even on noise. Narrower blurs
// follow the rule at full size.
constexpr float kFullSizeSigma = 2.6f;
// An unsharp mask takes a fraction of its blur's difference from the picture (at most 1 in
// the chain), so its blur may shrink from a narrower sigma: the mask's default radius, 2.5,
// runs shrunk.
constexpr float kFullSizeUnsharpSigma = 2.0f;
constexpr int kMaxBlurScale = 2;
// The variance the shrinking and the enlarging add, in squared pixels of the shrunk picture
// (measured against the rule), and the least blur left to the passes there.
constexpr float kScaleBlur = 0.3f;
constexpr float kScaleBlurFloor = 0.01f;

int blurScale(float sigma, float fullSize) {
    int scale = 1;
    while (scale < kMaxBlurScale && sigma > fullSize * float(scale)) scale *= 2;
    return scale;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

// The text and the values of one pass's program.
struct Renderer::Pass {
    const ImageNode* root = nullptr;  // the picture the pass draws
    std::shared_ptr<const ImageNode> rootNode;
    // Its blurs that run at full size or shrunk by their radius.
    std::vector<const ImageNode*> scaledBlurs;
    std::string decls, funcs;
    std::map<const ImageNode*, std::string> names;
    std::vector<std::pair<std::string, std::array<float, 4>>> values;
    std::vector<std::pair<std::string, std::vector<float>>> arrays;  // of vec2
    std::vector<std::pair<std::string, GLuint>> samplers;
    int next = 0;
    // The blur functions, written into `funcs` where their marks stand.
    struct Blur {
        std::string name, sampler, weights, dir, samples;
    };
    static constexpr char kBlurMark = '\x01';
    std::vector<Blur> blurs;
    int blurSamples = 0;  // samples on either side the pass's blurs read

    std::string uniform(std::array<float, 4> v) {
        std::string name = "u";
        name += std::to_string(values.size());
        decls += "uniform vec4 " + name + ";\n";
        values.emplace_back(name, v);
        return name;
    }
    // A function of this pass reading `sampler` blurred along `dir` at a position. Its text
    // is written when the pass runs, with as many samples as the pass's blurs need.
    std::string blur(const std::string& sampler, float dx, float dy, float sigma) {
        BlurWeights b = blurWeights(sigma);
        const std::string u = uniform({b.centre, float(b.count), 0, 0});
        // The direction is a value too, so the pass across and the pass down of a shrunk
        // picture run one program.
        const std::string dir = uniform({dx, dy, 0, 0}) + ".xy";
        std::string a = "a";
        a += std::to_string(arrays.size());
        decls += "uniform vec2 " + a + "[" + std::to_string(kMaxBlurSamples) + "];\n";
        arrays.emplace_back(a, std::move(b.samples));
        std::string g = "g";
        g += std::to_string(next++);
        blurSamples = std::max(
            blurSamples, b.count <= kNarrowBlurSamples ? kNarrowBlurSamples : kMaxBlurSamples);
        funcs += kBlurMark + std::to_string(blurs.size()) + kBlurMark;
        blurs.push_back({g, sampler, u, dir, a});
        return g;
    }
    // The functions with each blur reading `samples` samples on either side. Every sample is
    // read, unused ones with weight 0: a loop bounded by a value would take the rasteriser's
    // slow path for reads inside it.
    std::string functions(int samples) const {
        std::string out;
        size_t at = 0;
        for (size_t mark = funcs.find(kBlurMark); mark != std::string::npos;
             mark = funcs.find(kBlurMark, at)) {
            out.append(funcs, at, mark - at);
            const size_t end = funcs.find(kBlurMark, mark + 1);
            const Blur& b = blurs[std::stoul(funcs.substr(mark + 1, end - mark - 1))];
            at = end + 1;
            out += "vec4 " + b.name + "(vec2 at) {\n    vec4 c = " + b.weights +
                   ".x * texture2DRect(" + b.sampler + ", at);\n    vec2 d;\n";
            for (int i = 0; i < samples; ++i) {
                const std::string t = b.samples + "[" + std::to_string(i) + "]";
                out += "    d = " + b.dir + " * " + t + ".y;\n    c += " + t +
                       ".x * (texture2DRect(" + b.sampler + ", at + d) + texture2DRect(" +
                       b.sampler + ", at - d));\n";
            }
            out += "    return c;\n}\n";
        }
        out.append(funcs, at, std::string::npos);
        return out;
    }
    std::string sampler(GLuint texture) {
        std::string name = "s";
        name += std::to_string(samplers.size());
        decls += "uniform sampler2DRect " + name + ";\n";
        samplers.emplace_back(name, texture);
        return name;
    }
};

struct Renderer::Pooled {
    gl::Framebuffer target;
    bool inUse = false;
};

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

namespace {

std::optional<bool> filterProgramsRunOnCurrentContext() {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    if (!version) return std::nullopt;
    int major = 0, minor = 0;
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 1 || (major == 1 && minor >= 20);
}

}  // namespace

void Renderer::installAvailabilityProbe() {
    setFilterLayerProbe([]() -> std::optional<bool> {
        if (QOpenGLContext::currentContext()) return filterProgramsRunOnCurrentContext();
        // No context is current (the canvas has not drawn yet): ask one of our own. Surfaces
        // are made on the GUI thread only; elsewhere the question waits for another call.
        auto* app = QCoreApplication::instance();
        if (!qobject_cast<QGuiApplication*>(app) || QThread::currentThread() != app->thread())
            return std::nullopt;
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        // A machine without OpenGL has no filter layer: that is an answer, not a failure.
        if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return false;
        const std::optional<bool> answer = filterProgramsRunOnCurrentContext();
        context.doneCurrent();
        return answer.value_or(false);
    });
}

bool Renderer::decideAvailability() {
    installAvailabilityProbe();
    return isSystem104OrLater();
}

GLuint Renderer::program(const std::string& fragment) {
    auto it = mPrograms.find(fragment);
    if (it != mPrograms.end()) return it->second;
    if (!mVertexShader)
        mVertexShader = gl::compileShader(GL_VERTEX_SHADER, kVertex, "imaging: filter program");
    const GLuint fs = mVertexShader ? gl::compileShader(GL_FRAGMENT_SHADER, fragment.c_str(),
                                                        "imaging: filter program")
                                    : 0;
    GLuint prog = 0;
    if (fs) {
        prog = gl::linkProgram({mVertexShader, fs}, "imaging: filter program");
        glDeleteShader(fs);
    }
    // A failure is kept too, so a broken program is reported once.
    mPrograms.emplace(fragment, prog);
    return prog;
}

const gl::Framebuffer* Renderer::acquire(int width, int height) {
    for (auto& p : mPool)
        if (!p->inUse && p->target.width() == width && p->target.height() == height) {
            p->inUse = true;
            return &p->target;
        }
    auto p = std::make_unique<Pooled>();
    if (!p->target.create("filter intermediate", width, height)) return nullptr;
    p->inUse = true;
    mPool.push_back(std::move(p));
    return &mPool.back()->target;
}

// One direction of a blur of `from` (premultiplied) into `to`, of the same size.
bool Renderer::blurPass(const gl::Framebuffer& from, const gl::Framebuffer& to, float dx, float dy,
                        float sigma) {
    Pass pass;
    const std::string s = pass.sampler(from.texture());
    const Rect whole{0, 0, float(from.width()), float(from.height())};
    return run(pass, pass.blur(s, dx, dy, sigma) + "(p)", to, whole, whole, Output::Premultiplied);
}

// `from` with `margin` pixels of its edges repeated around it, at half that size (rounded up):
// each pixel from the 4 x 4 around it, weighted 1, 3, 3, 1 (in eighths) across and down, by four
// linear-filtered reads 0.75 texel off its centre (past the edge, the edge pixel is read).
const gl::Framebuffer* Renderer::halved(const gl::Framebuffer& from, int margin) {
    const gl::Framebuffer* to =
        acquire((from.width() + 2 * margin + 1) / 2, (from.height() + 2 * margin + 1) / 2);
    if (!to) return nullptr;
    Pass pass;
    const std::string s = pass.sampler(from.texture());
    const std::string m = pass.uniform({float(margin), 0, 0, 0});
    const Rect whole{0, 0, float(to->width()), float(to->height())};
    const std::string at = "(p * 2.0 - " + m + ".x)";
    std::string mean = "0.25 * (";
    for (const char* d :
         {"vec2(-0.75, -0.75)", "vec2(0.75, -0.75)", "vec2(-0.75, 0.75)", "vec2(0.75, 0.75)"})
        mean += std::string(mean.size() > 8 ? " + " : "") + "texture2DRect(" + s + ", " + at +
                " + " + d + ")";
    mean += ")";
    if (!run(pass, mean, *to, whole, whole, Output::Premultiplied)) return nullptr;
    return to;
}

// The picture of `node` over its extent in an intermediate target of its own, premultiplied.
const gl::Framebuffer* Renderer::materialize(const std::shared_ptr<const ImageNode>& node) {
    auto it = mMaterialized.find(node.get());
    if (it != mMaterialized.end()) return it->second;
    const Rect e = node->extent;
    if (e.isInfinite() || !(e.width > 0) || !(e.height > 0)) return nullptr;
    const int w = int(std::ceil(e.width)), h = int(std::ceil(e.height));
    const gl::Framebuffer* target = acquire(w, h);
    if (!target) return nullptr;
    // While programs are only prepared, the target's picture is not needed.
    if (mPreparing) return target;
    Pass pass;
    pass.root = node.get();
    pass.rootNode = node;
    const std::string root = functionFor(node, pass);
    if (root.empty() || !run(pass, root + "(p)", *target, {0, 0, float(w), float(h)},
                             {e.x, e.y, float(w), float(h)}, Output::Premultiplied))
        return nullptr;
    mMaterialized[node.get()] = target;
    return target;
}

// Writes the GLSL function that gives the picture of `node` at a position; its name, or ""
// when a step could not be prepared.
std::string Renderer::functionFor(const std::shared_ptr<const ImageNode>& node, Pass& pass) {
    auto known = pass.names.find(node.get());
    if (known != pass.names.end()) return known->second;
    std::string fn = "f";
    fn += std::to_string(pass.next++);
    std::string body;
    const bool filtersAPicture =
        node->kind == ImageNode::Kind::Filter &&
        std::any_of(node->images.begin(), node->images.end(), [](const auto& i) { return !!i; });
    if (node.get() != pass.root && filtersAPicture && mUses[node.get()] > 1) {
        // A step read by several later ones (the picture before keying) is drawn once.
        const gl::Framebuffer* shared = materialize(node);
        if (!shared) return "";
        const std::string s = pass.sampler(shared->texture());
        const Rect e = node->extent;
        const std::string u = pass.uniform({e.x, e.y, e.x + e.width, e.y + e.height});
        body = "return (p.x >= " + u + ".x && p.y >= " + u + ".y && p.x <= " + u +
               ".z && p.y <= " + u + ".w) ? texture2DRect(" + s + ", p - " + u +
               ".xy) : vec4(0.0);";
        pass.funcs += "vec4 " + fn + "(vec2 p) {\n    " + body + "\n}\n";
        pass.names[node.get()] = fn;
        return fn;
    }
    switch (node->kind) {
        case ImageNode::Kind::Texture: {
            const std::string s = pass.sampler(node->texture);
            const std::string z = pass.uniform({node->extent.width, node->extent.height, 0, 0});
            body = "if (p.x < 0.0 || p.y < 0.0 || p.x > " + z + ".x || p.y > " + z +
                   ".y) return vec4(0.0);\n    vec4 c = texture2DRect(" + s + ", p);\n    return " +
                   (node->alpha == SourceAlpha::Straight ? "premultiply(c)" : "c") + ";";
            break;
        }
        case ImageNode::Kind::Crop: {
            const std::string in = functionFor(node->input, pass);
            if (in.empty()) return "";
            const Rect r = node->extent;
            const std::string u = pass.uniform({r.x, r.y, r.x + r.width, r.y + r.height});
            body = "return (p.x >= " + u + ".x && p.y >= " + u + ".y && p.x <= " + u +
                   ".z && p.y <= " + u + ".w) ? " + in + "(p) : vec4(0.0);";
            break;
        }
        case ImageNode::Kind::Transform: {
            const std::string in = functionFor(node->input, pass);
            if (in.empty()) return "";
            const auto& m = node->inverse;
            const std::string a = pass.uniform({m[0], m[1], m[2], m[3]});
            const std::string t = pass.uniform({m[4], m[5], 0, 0});
            body = "return " + in + "(vec2(" + a + ".x * p.x + " + a + ".z * p.y + " + t + ".x, " +
                   a + ".y * p.x + " + a + ".w * p.y + " + t + ".y));";
            break;
        }
        case ImageNode::Kind::Filter: {
            const FilterDef& def = *node->def;
            auto valueOf = [&](const char* key) {
                for (size_t i = 0; i < def.inputs.size(); ++i)
                    if (def.inputs[i].key == key) return node->values[i];
                return std::array<float, 4>{};
            };
            if (def.kind == FilterKind::PerPixel) {
                std::string expr = def.expression;
                // Longer keys first, so no key is taken for the start of another.
                std::vector<size_t> order(def.inputs.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    return def.inputs[a].key.size() > def.inputs[b].key.size();
                });
                for (size_t i : order) {
                    const InputInfo& in = def.inputs[i];
                    std::string text;
                    if (in.kind == InputKind::Image) {
                        const std::string f = functionFor(node->images[i], pass);
                        if (f.empty()) return "";
                        text = f + "(p)";
                    } else {
                        const std::string u = pass.uniform(node->values[i]);
                        text = in.kind == InputKind::Number   ? u + ".x"
                               : in.kind == InputKind::Vector ? u + ".xy"
                                                              : u;
                    }
                    replaceAll(expr, "$" + in.key, text);
                }
                replaceAll(expr, "$p", "p");
                body = "return " + expr + ";";
                break;
            }
            // Neighbourhood filters read their input from a target of its own.
            const auto& input = node->images[0];
            const gl::Framebuffer* source = materialize(input);
            if (!source) return "";
            const std::string s = pass.sampler(source->texture());
            const std::string origin = pass.uniform({input->extent.x, input->extent.y, 0, 0});
            const std::string q = "(p - " + origin + ".xy)";
            if (def.kind == FilterKind::Edges) {
                const std::string k = pass.uniform(valueOf("inputIntensity"));
                body = "return edges(" + s + ", " + q + ", " + k + ".x);";
                break;
            }
            const float sigma = std::max(0.0f, valueOf("inputRadius")[0]);
            int scale = blurScale(
                sigma, def.kind == FilterKind::Unsharp ? kFullSizeUnsharpSigma : kFullSizeSigma);
            pass.scaledBlurs.push_back(node.get());
            // The other way of this blur, while its programs are prepared.
            if (mOtherScale.count(node.get())) scale = scale == 1 ? kMaxBlurScale : 1;
            std::string down;  // the blurred picture at q
            if (scale == 1) {
                // Blur across into a second target; the pass down runs in this function.
                const gl::Framebuffer* across = acquire(source->width(), source->height());
                if (!across || !blurPass(*source, *across, 1, 0, sigma)) return "";
                const std::string b = pass.sampler(across->texture());
                down = pass.blur(b, 0, 1, sigma) + "(" + q + ")";
            } else {
                // A wide blur runs on the picture shrunk by `scale` (each halving averages
                // 2 x 2 pixels), across and down there, and is read back enlarged with linear
                // filtering. The shrinking and the enlarging blur too: the passes there blur
                // by the part of sigma they leave. The picture is shrunk with a margin of its
                // edge pixels repeated, as wide as the blur reaches, so its edges blur as the
                // full-size rule clamps them.
                const float k = float(scale);
                const float reach =
                    std::min(3 * sigma, float(std::max(source->width(), source->height())));
                const int margin = scale * int(std::ceil(reach / k));
                const gl::Framebuffer* small = halved(*source, margin);
                for (int shrunk = 2; small && shrunk < scale; shrunk *= 2)
                    small = halved(*small, 0);
                if (!small) return "";
                const float rest =
                    std::sqrt(std::max(sigma * sigma / (k * k) - kScaleBlur, kScaleBlurFloor));
                const gl::Framebuffer* across = acquire(small->width(), small->height());
                const gl::Framebuffer* both = acquire(small->width(), small->height());
                if (!across || !both || !blurPass(*small, *across, 1, 0, rest) ||
                    !blurPass(*across, *both, 0, 1, rest))
                    return "";
                const std::string b = pass.sampler(both->texture());
                const std::string f = pass.uniform({1 / k, float(margin), 0, 0});
                down = "texture2DRect(" + b + ", (" + q + " + " + f + ".y) * " + f + ".x)";
            }
            if (def.kind == FilterKind::Gaussian) {
                body = "return " + down + ";";
            } else {
                const std::string k = pass.uniform(valueOf("inputIntensity"));
                body = "return unsharpMask(texture2DRect(" + s + ", " + q + "), " + down + ", " +
                       k + ".x);";
            }
            break;
        }
    }
    pass.funcs += "vec4 " + fn + "(vec2 p) {\n    " + body + "\n}\n";
    pass.names[node.get()] = fn;
    return fn;
}

bool Renderer::run(Pass& pass, const std::string& root, const gl::Framebuffer& target, Rect inRect,
                   Rect fromRect, Output output) {
    const auto source = [&](int blurSamples) {
        return std::string("#version 120\n#extension GL_ARB_texture_rectangle : enable\n") +
               kPrelude + "\n" + pass.decls + pass.functions(blurSamples) +
               "uniform vec4 uMap;\nvoid main() {\n" +
               "    vec2 p = gl_FragCoord.xy * uMap.xy + uMap.zw;\n    vec4 c = " + root + ";\n" +
               (output == Output::Straight ? "    gl_FragColor = straight(c);\n"
                                           : "    gl_FragColor = c;\n") +
               "}\n";
    };
    const auto use = [&](GLuint prog) {
        glUseProgram(prog);
        for (const auto& [name, v] : pass.values)
            glUniform4f(glGetUniformLocation(prog, name.c_str()), v[0], v[1], v[2], v[3]);
        for (const auto& [name, v] : pass.arrays)
            glUniform2fv(glGetUniformLocation(prog, name.c_str()), GLsizei(v.size() / 2), v.data());
        for (size_t i = 0; i < pass.samplers.size(); ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_RECTANGLE, pass.samplers[i].second);
            glUniform1i(glGetUniformLocation(prog, pass.samplers[i].first.c_str()), GLint(i));
        }
        glActiveTexture(GL_TEXTURE0);
        // From target pixels to picture pixels.
        const float sx = fromRect.width / inRect.width, sy = fromRect.height / inRect.height;
        glUniform4f(glGetUniformLocation(prog, "uMap"), sx, sy, fromRect.x - inRect.x * sx,
                    fromRect.y - inRect.y * sy);
    };
    const float W = float(target.width()), H = float(target.height());
    const auto quad = [&](Rect r) {
        const float x0 = r.x / W * 2 - 1, x1 = (r.x + r.width) / W * 2 - 1;
        const float y0 = r.y / H * 2 - 1, y1 = (r.y + r.height) / H * 2 - 1;
        glBegin(GL_QUADS);
        glVertex2f(x0, y0);
        glVertex2f(x1, y0);
        glVertex2f(x1, y1);
        glVertex2f(x0, y1);
        glEnd();
    };
    const std::string ownSource = source(pass.blurSamples);
    if (!mPreparing && !pass.scaledBlurs.empty() && pass.rootNode &&
        mPrepared.insert(ownSource).second) {
        // A blur runs at full size up to one radius and shrunk past it, in other programs.
        // Those of the other way are prepared now, drawn over a pixel of their targets (this
        // pass covers its own pixel), so a radius animated across the limit builds none.
        mPreparing = true;
        mOtherScale.insert(pass.scaledBlurs.begin(), pass.scaledBlurs.end());
        Pass other;
        other.root = pass.root;
        other.rootNode = pass.rootNode;
        const std::string otherRoot = functionFor(pass.rootNode, other);
        if (!otherRoot.empty()) run(other, otherRoot + "(p)", target, inRect, fromRect, output);
        mOtherScale.clear();
        mPreparing = false;
    }
    const GLuint prog = program(ownSource);
    if (!prog) return false;
    target.bind();
    if (!pass.blurs.empty()) {
        // The same pass with the other number of blur samples is built now and drawn once
        // over a pixel the pass then covers: the rasteriser prepares a program at its first
        // draw, and a blur whose radius changes (keyframes) must not wait for it.
        const int other =
            pass.blurSamples == kMaxBlurSamples ? kNarrowBlurSamples : kMaxBlurSamples;
        const std::string otherSource = source(other);
        if (!mPrograms.count(otherSource)) {
            if (const GLuint warm = program(otherSource)) {
                use(warm);
                quad({inRect.x, inRect.y, std::min(inRect.width, 1.0f),
                      std::min(inRect.height, 1.0f)});
            }
        }
    }
    use(prog);
    if (mPreparing) {
        quad({inRect.x, inRect.y, std::min(inRect.width, 1.0f), std::min(inRect.height, 1.0f)});
        return true;
    }
    quad(inRect);
    ++mPasses;
    return true;
}

void Renderer::countUses(const std::shared_ptr<const ImageNode>& node) {
    if (!node || mUses[node.get()]++ > 0) return;
    countUses(node->input);
    for (const auto& image : node->images) countUses(image);
}

bool Renderer::draw(const Image& image, const gl::Framebuffer& target, Rect inRect, Rect fromRect,
                    Output output) {
    mPasses = 0;
    if (image.isNull() || !target.isValid() || !(inRect.width > 0) || !(inRect.height > 0) ||
        !(fromRect.width > 0) || !(fromRect.height > 0))
        return false;
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_TEXTURE_BIT |
                 GL_SCISSOR_BIT | GL_DEPTH_BUFFER_BIT);
    bool ok = false;
    {
        // The binding comes back before the draw buffer does, which names a buffer of it.
        gl::FramebufferBindingGuard binding;
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_ALPHA_TEST);
        mUses.clear();
        countUses(image.node());
        Pass pass;
        pass.root = image.node().get();
        pass.rootNode = image.node();
        const std::string root = functionFor(image.node(), pass);
        ok = !root.empty() && run(pass, root + "(p)", target, inRect, fromRect, output);
    }
    glUseProgram(GLuint(previousProgram));
    glPopAttrib();
    mMaterialized.clear();
    mUses.clear();
    size_t idle = 0;
    for (auto it = mPool.begin(); it != mPool.end();) {
        (*it)->inUse = false;
        if (++idle > kIdleTargets) {
            (*it)->target.destroy();
            it = mPool.erase(it);
        } else {
            ++it;
        }
    }
    if (!ok && !mFailureLogged) logLine("imaging: a picture could not be drawn");
    mFailureLogged = mFailureLogged || !ok;
    return ok;
}

void Renderer::release() {
    for (auto& [source, prog] : mPrograms)
        if (prog) glDeleteProgram(prog);
    mPrograms.clear();
    mPrepared.clear();
    if (mVertexShader) glDeleteShader(mVertexShader);
    mVertexShader = 0;
    for (auto& p : mPool) p->target.destroy();
    mPool.clear();
    mMaterialized.clear();
}

}  // namespace mirelo::imaging
