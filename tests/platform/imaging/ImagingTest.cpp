// The named filters on Mesa: each GLSL program against its C++ reference on small pictures,
// the invariants a user relies on, the fusion of per-pixel steps, and the filters by name.

#include <gtest/gtest.h>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/foundation/System.h"
#include "platform/gl/Framebuffer.h"
#include "platform/gl/TextureUpload.h"
#include "platform/imaging/CpuBlur.h"
#include "platform/imaging/CpuColour.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Reference.h"
#include "platform/imaging/Renderer.h"

using namespace mirelo;
using namespace mirelo::imaging;
using reference::Picture;
using reference::Rgba;

namespace {

class ImagingTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ctx = new QOpenGLContext;
        ctx->setFormat(gl::compatibilityFormat());
        ASSERT_TRUE(ctx->create());
        surface = new QOffscreenSurface;
        surface->setFormat(ctx->format());
        surface->create();
    }
    static void TearDownTestSuite() {
        ctx->doneCurrent();
        delete surface;
        delete ctx;
    }
    void SetUp() override {
        ASSERT_TRUE(ctx->makeCurrent(surface));
        live = gl::liveObjects();
    }
    void TearDown() override {
        renderer.release();
        for (auto& t : textures) t->destroy();
        textures.clear();
        target.destroy();
        EXPECT_FALSE(gl::logErrors("test"));
        EXPECT_EQ(gl::liveObjects(), live) << "a GL object was not deleted";
    }

    // A texture of the picture (premultiplied floats) as straight A, R, G, B bytes; the
    // reference gets back exactly what the bytes hold.
    Image upload(Picture& picture) {
        std::vector<uint8_t> bytes;
        for (Rgba& c : picture.pixels) {
            const Rgba s = reference::straight(c);
            uint8_t q[4];
            for (int k = 0; k < 4; ++k)
                q[k] = uint8_t(std::lround(std::clamp(s[k], 0.f, 1.f) * 255));
            bytes.insert(bytes.end(), {q[3], q[0], q[1], q[2]});
            c = reference::premultiply({q[0] / 255.f, q[1] / 255.f, q[2] / 255.f, q[3] / 255.f});
        }
        textures.push_back(std::make_unique<gl::Texture>());
        EXPECT_TRUE(textures.back()->upload(gl::PixelLayout::ARGB32, bytes.data(), picture.width,
                                            picture.height, picture.width * 4));
        return Image::fromTexture(textures.back()->name(), float(picture.width),
                                  float(picture.height));
    }

    // The picture drawn 1:1 into a target of w x h, premultiplied, texel row 0 first.
    Picture render(const Image& image, int w, int h) {
        EXPECT_TRUE(target.create("test target", w, h));
        EXPECT_TRUE(renderer.draw(image, target, {0, 0, float(w), float(h)},
                                  {0, 0, float(w), float(h)}, Renderer::Output::Premultiplied));
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
        gl::FramebufferBindingGuard guard;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        Picture out(w, h);
        for (size_t i = 0; i < out.pixels.size(); ++i)
            for (int k = 0; k < 4; ++k) out.pixels[i][k] = px[i * 4 + size_t(k)] / 255.f;
        return out;
    }

    static Picture randomPicture(int w, int h, unsigned seed, bool opaque = false) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(0, 1);
        Picture p(w, h);
        for (Rgba& c : p.pixels)
            c = reference::premultiply({u(rng), u(rng), u(rng), opaque ? 1.f : u(rng)});
        return p;
    }

    static inline QOpenGLContext* ctx = nullptr;
    static inline QOffscreenSurface* surface = nullptr;
    int64_t live = 0;
    Renderer renderer;
    gl::Framebuffer target;
    std::vector<std::unique_ptr<gl::Texture>> textures;
};

// The largest channel difference, in 1/255, and how many pixels differ by more than `tol`.
struct Difference {
    float worst = 0;
    int over = 0;
};
Difference compare(const Picture& got, const Picture& want, float tol) {
    Difference d;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        float m = 0;
        for (int k = 0; k < 4; ++k) m = std::max(m, std::abs(got.pixels[i][k] - want.pixels[i][k]));
        d.worst = std::max(d.worst, m * 255);
        if (m * 255 > tol) ++d.over;
    }
    return d;
}

Picture perPixel(const Picture& in, const std::function<Rgba(Rgba, int, int)>& f) {
    Picture out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) out.at(x, y) = f(in.at(x, y), x, y);
    return out;
}

Image filtered(const char* name, const Image& input,
               std::vector<std::pair<const char*, std::array<float, 4>>> values = {},
               const Image& background = Image()) {
    auto f = Filter::withName(name);
    EXPECT_TRUE(f) << name;
    if (!input.isNull()) {
        EXPECT_TRUE(f->setImage("inputImage", input));
    }
    if (!background.isNull()) {
        EXPECT_TRUE(f->setImage("inputBackgroundImage", background));
    }
    for (const auto& [k, v] : values) EXPECT_TRUE(f->setValue(k, v)) << k;
    return f->outputImage();
}

std::array<float, 4> n(float v) {
    return {v, 0, 0, 0};
}

TEST_F(ImagingTest, EachOperationMatchesItsReference) {
    constexpr int W = 23, H = 17;
    Picture a = randomPicture(W, H, 1), b = randomPicture(W, H, 2);
    Picture opaque = randomPicture(W, H, 3, true);
    const Image A = upload(a), B = upload(b), O = upload(opaque);
    using R = std::function<Rgba(Rgba, int, int)>;
    struct Case {
        const char* name;
        Image image;
        Picture want;
        float tol;
        int allowedOver;  // pixels on a hard edge of the rule may round the other way
    };
    const float deg = 0.01745329252f;
    const Rgba key{0.2f, 0.8f, 0.3f, 1};
    Picture keyPlane =
        perPixel(a, R([&](Rgba, int, int) { return reference::constantColor(key); }));
    std::vector<Case> cases = {
        {"hue adjust", filtered("CIHueAdjust", A, {{"inputAngle", n(0.7f)}}),
         perPixel(a, R([](Rgba c, int, int) { return reference::hueAdjust(c, 0.7f); })), 2, 0},
        {"colour controls",
         filtered("CIColorControls", A,
                  {{"inputSaturation", n(0.3f)},
                   {"inputBrightness", n(0.1f)},
                   {"inputContrast", n(1.4f)}}),
         perPixel(
             a, R([](Rgba c, int, int) { return reference::colorControls(c, 0.3f, 0.1f, 1.4f); })),
         2, 0},
        {"gaussian blur", filtered("CIGaussianBlur", A, {{"inputRadius", n(2)}}),
         reference::gaussianBlur(a, 2), 2, 0},
        {"unsharp mask", filtered("CIUnsharpMask", A), reference::unsharpMask(a, 2.5f, 0.5f), 3, 0},
        {"constant colour",
         filtered("CIConstantColorGenerator", Image(), {{"inputColor", key}}).cropped({0, 0, W, H}),
         keyPlane, 1, 0},
        {"difference blend", filtered("CIDifferenceBlendMode", A, {}, B),
         perPixel(
             a, R([&](Rgba c, int x, int y) { return reference::differenceBlend(c, b.at(x, y)); })),
         2, 0},
        {"threshold", filtered("ThresholdFilter", O, {{"inputThreshold", n(0.6f)}}),
         perPixel(opaque, R([](Rgba c, int, int) { return reference::threshold(c, 0.6f); })), 1, 0},
        {"mask to alpha", filtered("CIMaskToAlpha", A),
         perPixel(a, R([](Rgba c, int, int) { return reference::maskToAlpha(c); })), 2, 0},
        {"source atop", filtered("CISourceAtopCompositing", A, {}, B),
         perPixel(a, R([&](Rgba c, int x, int y) { return reference::sourceAtop(c, b.at(x, y)); })),
         2, 0},
        {"source in", filtered("CISourceInCompositing", A, {}, B),
         perPixel(a, R([&](Rgba c, int x, int y) { return reference::sourceIn(c, b.at(x, y)); })),
         2, 0},
        {"source out", filtered("CISourceOutCompositing", A, {}, B),
         perPixel(a, R([&](Rgba c, int x, int y) { return reference::sourceOut(c, b.at(x, y)); })),
         2, 0},
        {"halftone", filtered("CICMYKHalftone", O), perPixel(opaque, R([](Rgba c, int x, int y) {
                                                                 return reference::cmykHalftone(
                                                                     c, x + 0.5f, y + 0.5f, 150,
                                                                     150, 6, 0, 0.7f, 1, 0.5f);
                                                             })),
         3, W * H / 50},
        {"halftone turned",
         filtered(
             "CICMYKHalftone", O,
             {{"inputCenter", {3, 4, 0, 0}}, {"inputWidth", n(4)}, {"inputAngle", n(30 * deg)}}),
         perPixel(opaque, R([&](Rgba c, int x, int y) {
                      return reference::cmykHalftone(c, x + 0.5f, y + 0.5f, 3, 4, 4, 30 * deg, 0.7f,
                                                     1, 0.5f);
                  })),
         3, W * H / 50},
        {"posterize", filtered("CIColorPosterize", A),
         perPixel(a, R([](Rgba c, int, int) { return reference::posterize(c, 6); })), 2,
         W * H / 50},
        {"edges", filtered("CIEdges", A, {{"inputIntensity", n(3)}}), reference::edges(a, 3), 3, 0},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.image.isNull()) << c.name;
        const Difference d = compare(render(c.image, W, H), c.want, c.tol);
        EXPECT_LE(d.over, c.allowedOver) << c.name << ": worst " << d.worst << "/255";
    }
}

TEST_F(ImagingTest, EveryBlurRadiusRunsTheSameProgramsAndMatchesItsReference) {
    // Keyframed sharpness asks for a new radius every frame: none may build a program, and
    // each still blurs as the tap-by-tap rule does, the widest the chain allows included.
    constexpr int W = 40, H = 31;
    Picture a = randomPicture(W, H, 11);
    const Image A = upload(a);
    // A narrow blur and a wide one (which runs on the picture shrunk by 2) build the programs.
    for (float radius : {0.5f, 5.0f}) {
        render(filtered("CIGaussianBlur", A, {{"inputRadius", n(radius)}}), W, H);
        render(filtered("CIUnsharpMask", A, {{"inputRadius", n(radius)}}), W, H);
    }
    const size_t programs = renderer.programCount();
    for (float radius : {0.05f, 0.3f, 1.0f, 1.7f, 2.5f, 3.25f, 4.1f, 5.0f, 5.3f}) {
        const Difference d =
            compare(render(filtered("CIGaussianBlur", A, {{"inputRadius", n(radius)}}), W, H),
                    reference::gaussianBlur(a, radius), 2);
        EXPECT_EQ(d.over, 0) << "radius " << radius << ": worst " << d.worst << "/255";
        const Difference u =
            compare(render(filtered("CIUnsharpMask", A,
                                    {{"inputRadius", n(radius)}, {"inputIntensity", n(0.7f)}}),
                           W, H),
                    reference::unsharpMask(a, radius, 0.7f), 3);
        EXPECT_EQ(u.over, 0) << "unsharp radius " << radius << ": worst " << u.worst << "/255";
    }
    // A radius past what the inspector offers (a foreign value) costs the same reads, close
    // to the rule: a smooth picture stays smooth.
    render(filtered("CIGaussianBlur", A, {{"inputRadius", n(100)}}), W, H);
    render(filtered("CIGaussianBlur", A, {{"inputRadius", n(1e9f)}}), W, H);
    EXPECT_EQ(renderer.programCount(), programs);
}

// A picture's pixels as straight A, R, G, B bytes (those the texture of upload() holds).
std::vector<uint8_t> straightBytes(const Picture& picture) {
    std::vector<uint8_t> bytes;
    for (const Rgba& c : picture.pixels) {
        const Rgba st = reference::straight(c);
        bytes.insert(bytes.end(),
                     {uint8_t(std::lround(st[3] * 255)), uint8_t(std::lround(st[0] * 255)),
                      uint8_t(std::lround(st[1] * 255)), uint8_t(std::lround(st[2] * 255))});
    }
    return bytes;
}

// The premultiplied picture of straight A,R,G,B bytes.
Picture fromStraightBytes(const std::vector<uint8_t>& bytes, int w, int h) {
    Picture p(w, h);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        const uint8_t* b = bytes.data() + i * 4;
        p.pixels[i] =
            reference::premultiply({b[1] / 255.f, b[2] / 255.f, b[3] / 255.f, b[0] / 255.f});
    }
    return p;
}

// A movie picture blurred in memory before its upload shows what the blur program draws: the
// tap-by-tap rule within the program's own tolerance, at full size and shrunk by 2, on pictures
// with alpha and of odd sizes.
TEST_F(ImagingTest, ABlurInMemoryDrawsWhatTheBlurProgramDraws) {
    struct Shape {
        int w, h;
        unsigned seed;
        bool opaque;
    };
    // Radii: the smallest the inspector gives, narrow reads, the widest at full size and the
    // first shrunk, and the widest the inspector gives.
    const float radii[] = {0.05f, 0.7f, 1.33f, 2.0f, 2.6f, 2.61f, 3.25f, 4.1f, 5.0f};
    for (const Shape& s : {Shape{40, 31, 11, false}, Shape{23, 17, 5, false}, Shape{37, 3, 8, true},
                           Shape{1, 9, 4, false}, Shape{69, 48, 2, false}}) {
        Picture a = randomPicture(s.w, s.h, s.seed, s.opaque);
        const Image A = upload(a);  // `a` now holds exactly what the bytes hold
        const std::vector<uint8_t> bytes = straightBytes(a);
        for (float radius : radii) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " radius " << radius);
            CpuBlur blur;
            std::vector<uint8_t> out(bytes.size() + 8, 0xA5);  // room past the picture, kept
            ASSERT_TRUE(blur.blur(bytes.data(), size_t(s.w) * 4, out.data(), size_t(s.w) * 4, s.w,
                                  s.h, radius));
            for (size_t i = bytes.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
            out.resize(bytes.size());
            const Picture got = fromStraightBytes(out, s.w, s.h);
            const Difference rule = compare(got, reference::gaussianBlur(a, radius), 2);
            EXPECT_EQ(rule.over, 0) << "against the rule: worst " << rule.worst << "/255";
            const Picture program =
                render(filtered("CIGaussianBlur", A, {{"inputRadius", n(radius)}}), s.w, s.h);
            // Each is within 2 of the rule; where the program shrinks the picture (past 2.6),
            // its steps in 8-bit targets and this one's in floats may land a level further
            // apart.
            const Difference pass = compare(got, program, radius <= 2.6f ? 2 : 3);
            EXPECT_EQ(pass.over, 0) << "against the program: worst " << pass.worst << "/255";
            target.destroy();
        }
    }
}

TEST_F(ImagingTest, ABlurInMemoryOnRowsWithPaddingAndTheCasesItLeaves) {
    // Rows longer than the picture: only the picture is read and written.
    constexpr int W = 19, H = 34, from = W * 4 + 12, to = W * 4 + 20;
    Picture a = randomPicture(W, H, 3);
    std::vector<uint8_t> tight, padded(size_t(from) * H, 0x11);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgba st = reference::straight(a.at(x, y));
            const uint8_t px[4] = {
                uint8_t(std::lround(st[3] * 255)), uint8_t(std::lround(st[0] * 255)),
                uint8_t(std::lround(st[1] * 255)), uint8_t(std::lround(st[2] * 255))};
            tight.insert(tight.end(), px, px + 4);
            std::copy(px, px + 4, padded.begin() + y * from + x * 4);
        }
    CpuBlur blur;
    for (float radius : {1.5f, 4.0f}) {
        std::vector<uint8_t> want(tight.size()), got(size_t(to) * H, 0x22);
        ASSERT_TRUE(blur.blur(tight.data(), W * 4, want.data(), W * 4, W, H, radius));
        ASSERT_TRUE(blur.blur(padded.data(), from, got.data(), to, W, H, radius));
        for (int y = 0; y < H; ++y) {
            EXPECT_TRUE(std::equal(want.begin() + y * W * 4, want.begin() + (y + 1) * W * 4,
                                   got.begin() + y * to))
                << "row " << y;
            for (int i = W * 4; i < to; ++i) ASSERT_EQ(got[size_t(y * to + i)], 0x22);
        }
    }
    // A picture big enough to be cut into bands: the bands worked on at once, in any order,
    // give the same bytes as one after the other.
    constexpr int BW = 601, BH = 333;
    std::vector<uint8_t> big(size_t(BW) * BH * 4);
    std::mt19937 rng(9);
    for (uint8_t& b : big) b = uint8_t(rng());
    std::atomic<int> parts{0};
    const auto threads = [&](int count, const std::function<void(int)>& part) {
        parts = count;
        std::vector<std::thread> running;
        for (int i = count - 1; i >= 0; --i) running.emplace_back(part, i);
        for (auto& t : running) t.join();
    };
    for (float radius : {1.5f, 4.0f}) {
        std::vector<uint8_t> one(big.size()), banded(big.size());
        ASSERT_TRUE(blur.blur(big.data(), BW * 4, one.data(), BW * 4, BW, BH, radius));
        ASSERT_TRUE(blur.blur(big.data(), BW * 4, banded.data(), BW * 4, BW, BH, radius, threads));
        EXPECT_GT(parts, 1) << radius;
        EXPECT_TRUE(banded == one) << radius;
    }
    // What it does not take, it leaves untouched: no picture, no blur, a blur wider than its
    // limit (the renderer's passes take those), a value that is not a number.
    std::vector<uint8_t> out(tight.size(), 0x33);
    for (float radius : {0.0f, -1.0f, CpuBlur::kMaxSigma * 1.01f, 1e9f, std::nanf("")})
        EXPECT_FALSE(blur.blur(tight.data(), W * 4, out.data(), W * 4, W, H, radius)) << radius;
    EXPECT_FALSE(blur.blur(tight.data(), W * 4, out.data(), W * 4, 0, H, 1));
    EXPECT_FALSE(blur.blur(tight.data(), W * 4, out.data(), W * 4, W, 0, 1));
    EXPECT_FALSE(blur.blur(nullptr, W * 4, out.data(), W * 4, W, H, 1));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x33; }));
}

// Hue, colour controls and posterize worked out in memory give each pixel what the rules give
// it, in whole levels, and what the renderer's programs draw: on pictures with alpha, with values
// that push channels past black and white, with hue alone, controls alone and both, and with a
// posterize alone or after them.
TEST_F(ImagingTest, ColourInMemoryDrawsWhatTheColourProgramsDraw) {
    struct Case {
        const char* name;
        ColourSteps steps;
    };
    const auto steps = [](bool hue, float angle, bool controls, float s, float b, float c,
                          float levels = 0) {
        ColourSteps st;
        st.hue = hue;
        st.hueAngle = angle;
        st.controls = controls;
        st.saturation = s;
        st.brightness = b;
        st.contrast = c;
        st.posterize = levels > 0;
        if (st.posterize) st.levels = levels;
        return st;
    };
    const Case cases[] = {
        {"hue 1.5", steps(true, 1.5f, false, 1, 0, 1)},
        {"hue -3.14", steps(true, -3.14f, false, 1, 0, 1)},
        {"saturation 1.5, brighter, contrast 1.3", steps(false, 0, true, 1.5f, 0.1f, 1.3f)},
        {"past white", steps(false, 0, true, 1, 0.5f, 2)},
        {"past black", steps(false, 0, true, 1, -1, 1.5f)},
        {"grey, little contrast", steps(false, 0, true, 0, 0, 0.4f)},
        {"hue and controls", steps(true, 0.6f, true, 1.4f, -0.1f, 1.2f)},
        {"posterize 6", steps(false, 0, false, 1, 0, 1, 6)},
        {"posterize 2", steps(false, 0, false, 1, 0, 1, 2)},
        {"posterize 4.7 (4)", steps(false, 0, false, 1, 0, 1, 4.7f)},
        {"hue then posterize", steps(true, 2.1f, false, 1, 0, 1, 6)},
        {"controls past white then posterize", steps(false, 0, true, 1.3f, 0.2f, 1.6f, 6)},
        {"hue and controls then posterize", steps(true, -0.9f, true, 0.7f, -0.05f, 1.1f, 6)},
    };
    constexpr int W = 37, H = 23;
    for (const bool opaque : {true, false}) {
        Picture a = randomPicture(W, H, opaque ? 21 : 22, opaque);
        const Image A = upload(a);  // `a` now holds exactly what the bytes hold
        const std::vector<uint8_t> bytes = straightBytes(a);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (opaque ? ", opaque" : ", with alpha"));
            std::vector<uint8_t> out(bytes.size() + 8, 0xA5);  // room past the picture, kept
            ASSERT_TRUE(CpuColour::apply(bytes.data(), W * 4, out.data(), W * 4, W, H, c.steps));
            for (size_t i = bytes.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
            out.resize(bytes.size());
            // The rules, in floats, to straight levels: the nearest level.
            float worst = 0;
            for (size_t i = 0; i < a.pixels.size(); ++i) {
                Rgba want = a.pixels[i];
                if (c.steps.hue) want = reference::hueAdjust(want, c.steps.hueAngle);
                if (c.steps.controls)
                    want = reference::colorControls(want, c.steps.saturation, c.steps.brightness,
                                                    c.steps.contrast);
                if (c.steps.posterize) want = reference::posterize(want, c.steps.levels);
                want = reference::straight(want);
                const uint8_t* got = &out[i * 4];
                ASSERT_EQ(got[0], bytes[i * 4]) << "alpha of pixel " << i;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(float(got[k + 1]) - want[size_t(k)] * 255));
            }
            EXPECT_LE(worst, 0.501f);
            // The programs draw the same picture.
            Image image = A;
            if (c.steps.hue)
                image = filtered("CIHueAdjust", image, {{"inputAngle", n(c.steps.hueAngle)}});
            if (c.steps.controls)
                image = filtered("CIColorControls", image,
                                 {{"inputSaturation", n(c.steps.saturation)},
                                  {"inputBrightness", n(c.steps.brightness)},
                                  {"inputContrast", n(c.steps.contrast)}});
            if (c.steps.posterize)
                image = filtered("CIColorPosterize", image, {{"inputLevels", n(c.steps.levels)}});
            const Difference pass = compare(fromStraightBytes(out, W, H), render(image, W, H), 1);
            EXPECT_EQ(pass.over, 0) << "against the programs: worst " << pass.worst << "/255";
            target.destroy();
        }
    }
}

// A posterize worked out in memory cuts every level where the program cuts it (a level on
// either side of a step's edge lands on another step, many levels away): each of the 256 levels
// in each channel, opaque and at several alphas, for several numbers of levels.
TEST_F(ImagingTest, PosterizeInMemoryCutsEveryLevelWhereTheProgramCutsIt) {
    constexpr int W = 256;
    const int alphas[] = {255, 254, 200, 128, 77, 3, 1, 0};
    constexpr int H = int(std::size(alphas));
    Picture every(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            every.at(x, y) = reference::premultiply(
                {x / 255.f, (255 - x) / 255.f, ((x * 7 + y) % 256) / 255.f, alphas[y] / 255.f});
    const Image picture = upload(every);
    const std::vector<uint8_t> bytes = straightBytes(every);
    for (const float levels : {6.f, 2.f, 3.f, 4.f, 5.f, 7.f, 8.f, 17.f}) {
        SCOPED_TRACE(levels);
        ColourSteps steps;
        steps.posterize = true;
        steps.levels = levels;
        std::vector<uint8_t> out(bytes.size());
        ASSERT_TRUE(CpuColour::apply(bytes.data(), W * 4, out.data(), W * 4, W, H, steps));
        const Picture program =
            render(filtered("CIColorPosterize", picture, {{"inputLevels", n(levels)}}), W, H);
        const Picture got = fromStraightBytes(out, W, H);
        int shown = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Rgba g = got.at(x, y), w = program.at(x, y);
                float d = 0;
                for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(g[size_t(k)] - w[size_t(k)]));
                if (d * 255 > 1 && shown++ < 5)
                    ADD_FAILURE() << "level " << x << " at alpha " << alphas[y] << ": " << d * 255
                                  << " levels off";
            }
        EXPECT_EQ(shown, 0);
        target.destroy();
    }
}

// Rows with padding, the picture worked in place and in bands on threads of their own, and
// what it does not take.
TEST_F(ImagingTest, ColourInMemoryOnRowsWithPaddingInPlaceInBandsAndTheCasesItLeaves) {
    ColourSteps steps;
    steps.hue = true;
    steps.hueAngle = 2;
    steps.controls = true;
    steps.saturation = 1.7f;
    steps.brightness = 0.2f;
    steps.contrast = 0.8f;
    constexpr int W = 19, H = 34, from = W * 4 + 12, to = W * 4 + 20;
    std::mt19937 rng(5);
    std::vector<uint8_t> tight(size_t(W) * H * 4), padded(size_t(from) * H, 0x11);
    for (uint8_t& b : tight) b = uint8_t(rng());
    for (int y = 0; y < H; ++y)
        std::copy(tight.begin() + y * W * 4, tight.begin() + (y + 1) * W * 4,
                  padded.begin() + y * from);
    std::vector<uint8_t> want(tight.size()), got(size_t(to) * H, 0x22);
    ASSERT_TRUE(CpuColour::apply(tight.data(), W * 4, want.data(), W * 4, W, H, steps));
    ASSERT_TRUE(CpuColour::apply(padded.data(), from, got.data(), to, W, H, steps));
    for (int y = 0; y < H; ++y) {
        EXPECT_TRUE(std::equal(want.begin() + y * W * 4, want.begin() + (y + 1) * W * 4,
                               got.begin() + y * to))
            << "row " << y;
        for (int i = W * 4; i < to; ++i) ASSERT_EQ(got[size_t(y * to + i)], 0x22);
    }
    EXPECT_NE(want, tight);
    // In place: the same bytes.
    std::vector<uint8_t> inPlace = tight;
    ASSERT_TRUE(CpuColour::apply(inPlace.data(), W * 4, inPlace.data(), W * 4, W, H, steps));
    EXPECT_EQ(inPlace, want);
    // A picture big enough to be cut into bands: the bands worked on at once, in any order,
    // give the same bytes as one after the other.
    constexpr int BW = 1001, BH = 533;
    std::vector<uint8_t> big(size_t(BW) * BH * 4);
    for (uint8_t& b : big) b = uint8_t(rng());
    std::atomic<int> parts{0};
    const auto threads = [&](int count, const std::function<void(int)>& part) {
        parts = count;
        std::vector<std::thread> running;
        for (int i = count - 1; i >= 0; --i) running.emplace_back(part, i);
        for (auto& t : running) t.join();
    };
    std::vector<uint8_t> one(big.size()), banded(big.size());
    ASSERT_TRUE(CpuColour::apply(big.data(), BW * 4, one.data(), BW * 4, BW, BH, steps));
    ASSERT_TRUE(
        CpuColour::apply(big.data(), BW * 4, banded.data(), BW * 4, BW, BH, steps, threads));
    EXPECT_GT(parts, 1);
    EXPECT_TRUE(banded == one);
    // What it does not take, it leaves untouched: no picture, no step, rows shorter than the
    // picture, values that are not numbers.
    std::vector<uint8_t> out(tight.size(), 0x33);
    EXPECT_FALSE(CpuColour::apply(tight.data(), W * 4, out.data(), W * 4, 0, H, steps));
    EXPECT_FALSE(CpuColour::apply(tight.data(), W * 4, out.data(), W * 4, W, 0, steps));
    EXPECT_FALSE(CpuColour::apply(nullptr, W * 4, out.data(), W * 4, W, H, steps));
    EXPECT_FALSE(CpuColour::apply(tight.data(), W * 4, out.data(), W * 4 - 1, W, H, steps));
    EXPECT_FALSE(CpuColour::apply(tight.data(), W * 4, out.data(), W * 4, W, H, ColourSteps{}));
    for (float bad : {std::nanf(""), INFINITY}) {
        ColourSteps s = steps;
        s.contrast = bad;
        EXPECT_FALSE(CpuColour::apply(tight.data(), W * 4, out.data(), W * 4, W, H, s)) << bad;
        s = steps;
        s.hueAngle = bad;
        EXPECT_FALSE(CpuColour::apply(tight.data(), W * 4, out.data(), W * 4, W, H, s)) << bad;
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x33; }));
}

TEST_F(ImagingTest, ABlursFirstDrawPreparesEveryRadiusAndShowsOnlyItsOwn) {
    // The first blur of a renderer also builds, and draws once over a pixel, the programs of
    // the other number of samples and of the other size (full or shrunk by 2); the picture
    // shown is the radius's own, every pixel of it. After it, no radius builds a program.
    constexpr int W = 40, H = 31;
    Picture a = randomPicture(W, H, 11);
    const Image A = upload(a);
    struct Case {
        const char* filter;
        float radius;  // narrow (5 reads), wider (9 reads), shrunk by 2
    };
    for (const Case& c :
         {Case{"CIGaussianBlur", 1.0f}, Case{"CIGaussianBlur", 2.2f}, Case{"CIGaussianBlur", 4.0f},
          Case{"CIUnsharpMask", 0.9f}, Case{"CIUnsharpMask", 1.8f}, Case{"CIUnsharpMask", 3.0f}}) {
        renderer.release();
        target.destroy();
        const bool blur = std::string(c.filter) == "CIGaussianBlur";
        const auto check = [&](float radius) {
            std::vector<std::pair<const char*, std::array<float, 4>>> values{
                {"inputRadius", n(radius)}};
            if (!blur) values.push_back({"inputIntensity", n(0.7f)});
            const Picture got = render(filtered(c.filter, A, values), W, H);
            const Picture want =
                blur ? reference::gaussianBlur(a, radius) : reference::unsharpMask(a, radius, 0.7f);
            const Difference d = compare(got, want, blur ? 2 : 3);
            EXPECT_EQ(d.over, 0) << c.filter << " " << c.radius << " then " << radius << ": worst "
                                 << d.worst << "/255";
        };
        check(c.radius);
        const size_t built = renderer.programCount();
        for (float radius : {0.5f, 1.2f, 2.2f, 3.25f, 4.0f, 5.0f}) check(radius);
        EXPECT_EQ(renderer.programCount(), built) << c.filter << " " << c.radius;
    }
}

TEST_F(ImagingTest, Invariants) {
    constexpr int W = 32, H = 21;
    Picture a = randomPicture(W, H, 7, true);
    const Image A = upload(a);

    // Saturation 0 is grey.
    for (const Rgba& c :
         render(filtered("CIColorControls", A, {{"inputSaturation", n(0)}}), W, H).pixels) {
        EXPECT_NEAR(c[0], c[1], 1.5f / 255);
        EXPECT_NEAR(c[1], c[2], 1.5f / 255);
    }
    // A full turn of hue is the identity.
    const Difference turn =
        compare(render(filtered("CIHueAdjust", A, {{"inputAngle", n(6.2831853f)}}), W, H), a, 1.5f);
    EXPECT_EQ(turn.over, 0) << turn.worst;
    // Posterize gives at most 6 values per channel.
    std::set<int> values[3];
    for (const Rgba& c : render(filtered("CIColorPosterize", A), W, H).pixels)
        for (int k = 0; k < 3; ++k) values[k].insert(int(std::lround(c[k] * 255)));
    for (auto& v : values) EXPECT_LE(v.size(), 6u);
    EXPECT_GE(values[0].size(), 4u);  // and does not flatten the picture

    // Edges of a flat picture are black.
    Picture flat(W, H);
    for (Rgba& c : flat.pixels) c = {0.4f, 0.7f, 0.2f, 1};
    for (const Rgba& c :
         render(filtered("CIEdges", upload(flat), {{"inputIntensity", n(10)}}), W, H).pixels)
        EXPECT_EQ(std::lround(c[0] * 255) + std::lround(c[1] * 255) + std::lround(c[2] * 255), 0);

    // A blur keeps a one-pixel line on its row: brightest there, evenly spread either side.
    Picture line(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) line.at(x, y) = y == 10 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
    const Picture blurred =
        render(filtered("CIGaussianBlur", upload(line), {{"inputRadius", n(2.5f)}}), W, H);
    for (int x = 0; x < W; ++x) {
        EXPECT_GT(blurred.at(x, 10)[0], blurred.at(x, 9)[0]) << x;
        EXPECT_NEAR(blurred.at(x, 9)[0], blurred.at(x, 11)[0], 1.5f / 255) << x;
        EXPECT_NEAR(blurred.at(x, 7)[0], blurred.at(x, 13)[0], 1.5f / 255) << x;
    }
}

TEST_F(ImagingTest, PerPixelRunsAreOnePass) {
    Picture a = randomPicture(16, 16, 9);
    const Image A = upload(a);
    const Image pointwise =
        filtered("CIColorPosterize",
                 filtered("CIColorControls", filtered("CIHueAdjust", A, {{"inputAngle", n(1)}}),
                          {{"inputContrast", n(1.2f)}}));
    render(pointwise, 16, 16);
    EXPECT_EQ(renderer.lastPassCount(), 1);
    target.destroy();
    // A blur renders its input, blurs across, and blurs down in the final pass with the rest.
    render(filtered("CIHueAdjust", filtered("CIGaussianBlur", pointwise, {{"inputRadius", n(1)}}),
                    {{"inputAngle", n(1)}}),
           16, 16);
    EXPECT_EQ(renderer.lastPassCount(), 3);
    target.destroy();

    // A step read by two later ones is drawn once, and the result is the same.
    const Image blurred = filtered("CIGaussianBlur", A, {{"inputRadius", n(1.5f)}});
    const Image both =
        filtered("CIDifferenceBlendMode", filtered("CIHueAdjust", blurred, {{"inputAngle", n(2)}}),
                 {}, blurred);
    const Picture got = render(both, 16, 16);
    EXPECT_EQ(renderer.lastPassCount(), 4);
    const Picture b = reference::gaussianBlur(a, 1.5f);
    Picture want(16, 16);
    for (size_t i = 0; i < want.pixels.size(); ++i)
        want.pixels[i] =
            reference::differenceBlend(reference::hueAdjust(b.pixels[i], 2), b.pixels[i]);
    const Difference d = compare(got, want, 3);
    EXPECT_EQ(d.over, 0) << d.worst;
}

TEST_F(ImagingTest, DrawnScaledIntoPartOfTheTargetAndStraightOut) {
    // A half-transparent red picture drawn at half size into the top-left of a larger target.
    Picture red(8, 6);
    for (Rgba& c : red.pixels) c = reference::premultiply({1, 0, 0, 0.5f});
    const Image R = upload(red);
    ASSERT_TRUE(target.create("scaled", 10, 10));
    ASSERT_TRUE(renderer.draw(R, target, {0, 0, 4, 3}, {0, 0, 8, 6}));
    std::vector<uint8_t> px(10 * 10 * 4);
    gl::FramebufferBindingGuard guard;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
    glReadPixels(0, 0, 10, 10, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    auto at = [&](int x, int y) { return &px[size_t(y * 10 + x) * 4]; };
    EXPECT_NEAR(at(1, 1)[0], 255, 2);  // straight colour out
    EXPECT_NEAR(at(1, 1)[3], 128, 2);
    EXPECT_EQ(at(5, 1)[3], 0);  // untouched beyond the rectangle
    EXPECT_EQ(at(1, 4)[3], 0);
}

TEST_F(ImagingTest, FiltersByNameWithTheirInputsAndDefaults) {
    EXPECT_EQ(Filter::withName("NoSuchFilter"), nullptr);
    auto threshold = Filter::withName("ThresholdFilter");
    ASSERT_TRUE(threshold);
    ASSERT_EQ(threshold->inputs().size(), 2u);
    EXPECT_EQ(threshold->inputs()[0].key, "inputImage");
    EXPECT_EQ(threshold->inputs()[1].key, "inputThreshold");
    EXPECT_TRUE(threshold->outputImage().isNull());  // no picture yet
    EXPECT_FALSE(threshold->setValue("inputRadius", 1.0f));
    EXPECT_FALSE(threshold->setValue("inputImage", 1.0f));
    EXPECT_TRUE(threshold->setValue("inputThreshold", 0.05f));
    EXPECT_FLOAT_EQ(threshold->value("inputThreshold")[0], 0.05f);
    threshold->setDefaults();
    EXPECT_FLOAT_EQ(threshold->value("inputThreshold")[0], 0.5f);

    auto halftone = Filter::withName("CICMYKHalftone");
    ASSERT_TRUE(halftone);
    EXPECT_EQ(halftone->value("inputCenter"), (std::array<float, 4>{150, 150, 0, 0}));
    EXPECT_FLOAT_EQ(halftone->value("inputWidth")[0], 6);
    EXPECT_FLOAT_EQ(halftone->value("inputAngle")[0], 0);
    EXPECT_FLOAT_EQ(halftone->value("inputSharpness")[0], 0.7f);
    EXPECT_FLOAT_EQ(Filter::withName("CIColorPosterize")->value("inputLevels")[0], 6);
    for (const std::string& name : Filter::names()) EXPECT_TRUE(Filter::withName(name)) << name;

    Renderer::installAvailabilityProbe();
    resetSystemQueriesForTesting();
    EXPECT_TRUE(isSystem104OrLater());  // GLSL 1.20 in this context
}

}  // namespace
