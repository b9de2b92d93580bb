#include "render/MRTitleEffects.h"

#include <algorithm>
#include <cmath>

#include "model/MRClip.h"
#include "platform/gl/GL.h"
#include "render/MRClipGeometry.h"
#include "render/MRSubdividedMesh.h"

namespace MRTitleEffects {

namespace {

constexpr float kPi = 3.141592654f;
constexpr float kTwoPi = 6.283185308f;
// The depth a flying letter starts from: the camera's distance from the frame plane.
constexpr float kFlyDepth = 500.0f;

// A small generator of our own (splitmix64): fixed arithmetic, so the shuffled letter orders
// are the same everywhere, and its numbers reach every remainder.
class ShuffleRandom {
  public:
    explicit ShuffleRandom(uint64_t seed) : mState(seed) {}
    uint64_t next() {
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

  private:
    uint64_t mState;
};

MRTitleQuad fromClipQuad(const MRQuad& q) {
    MRTitleQuad out;
    for (size_t k = 0; k < 4; ++k) out[k] = {q[k].s, q[k].t, q[k].x, q[k].y, 0.0f};
    return out;
}

// Where one letter's corners go: its left and right edges across, its top and bottom edges
// down, and each corner's depth.
struct LetterPlace {
    float left, right, top, bottom;
    float zTopLeft = 0, zBottomLeft = 0, zBottomRight = 0, zTopRight = 0;
};

// The letter's quad: texture coordinates from its box whatever the effect does to the place.
MRTitleQuad letterQuad(const LetterBox& b, float kx, float ky, const LetterPlace& p) {
    const float sl = float(b.left) * kx, sr = float(b.right) * kx;
    const float st = float(b.top) * ky, sb = float(b.bottom) * ky;
    return {{{sl, st, p.left, p.top, p.zTopLeft},
             {sl, sb, p.left, p.bottom, p.zBottomLeft},
             {sr, sb, p.right, p.bottom, p.zBottomRight},
             {sr, st, p.right, p.top, p.zTopRight}}};
}

// The letter at rest, moved down by dy picture pixels and to depth z.
LetterPlace restingPlace(const LetterBox& b, float sx, float sy, float dy = 0, float z = 0) {
    return {float(b.left) * sx,
            float(b.right) * sx,
            (float(b.top) + dy) * sy,
            (float(b.bottom) + dy) * sy,
            z,
            z,
            z,
            z};
}

// Letter i of n flying from depth 500 (rise from depth: -500) to the plane, one after another.
float flyDepth(int32_t i, int32_t n, float s) {
    const float start = 90.0f * float(i) / float(n);
    const float span = 150.0f / float(n);
    if (s <= start) return kFlyDepth;
    if (s <= start + span) return kFlyDepth - (kFlyDepth / span) * (s - start);
    return 0.0f;
}

// The swing's and the roll's angle of letter i: one full turn from s = 50(i + 1)/n on.
float turnAngle(int32_t i, int32_t n, float s) {
    const float a = 4.0f * kPi * (s / 100.0f) - kTwoPi * (float(i + 1) / float(n));
    return std::clamp(a, 0.0f, kTwoPi);
}

// The letter turned by a about its horizontal centre line, top edge toward the viewer first.
LetterPlace rolledPlace(const LetterBox& b, const _MRRect& r, float sx, float sy, float a) {
    const float yc = r.y + r.height / 2.0f, q = r.height / 2.0f;
    const float c = std::cos(a), sn = std::sin(a);
    const float z1 = q * sn * sy, z2 = -q * sn * sy;
    return {float(b.left) * sx,
            float(b.right) * sx,
            (yc - q * c) * sy,
            (yc + q * c) * sy,
            z1,
            z2,
            z2,
            z1};
}

// The clip's size at t over its title size: letter rectangles into the clip's frame. False
// without a title size, where the letters have no place in the clip.
bool letterScale(const MRClip& clip, double t, float& sx, float& sy) {
    const _MRSize size = clip.size(t);
    const _MRFloatSize title = clip.titleSize();
    sx = float(size.width) / title.width;
    sy = float(size.height) / title.height;
    return std::isfinite(sx) && std::isfinite(sy);
}

}  // namespace

int16_t truncToInt16(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0f) return INT16_MAX;
    if (v <= -32768.0f) return INT16_MIN;
    return int16_t(v);
}

LetterBox letterBox(const _MRRect& r) {
    return {truncToInt16(r.x), truncToInt16(r.y), truncToInt16(r.x + r.width),
            truncToInt16(r.y + r.height)};
}

int32_t shownLetters(int32_t n, uint32_t state) {
    if (n <= 0) return 0;
    const float m = std::round(float(n) * float(state) / 100.0f);
    return m < float(n) ? int32_t(m) : n;
}

std::vector<int32_t> shuffledOrder(int32_t n, uint64_t seed) {
    std::vector<int32_t> order;
    if (n <= 0) return order;
    order.reserve(size_t(n));
    std::vector<bool> taken(size_t(n), false);
    ShuffleRandom random(seed);
    // Drawn again until a free index comes up; the bound only makes the end certain; the
    // generator never comes near it for up to 199 letters.
    const uint64_t maxTries = 64 * uint64_t(n);
    for (int32_t k = 0; k < n; ++k) {
        auto r = size_t(random.next() % uint64_t(n));
        for (uint64_t tries = 1; taken[r] && tries < maxTries; ++tries)
            r = size_t(random.next() % uint64_t(n));
        while (taken[r]) r = (r + 1) % size_t(n);
        taken[r] = true;
        order.push_back(int32_t(r));
    }
    return order;
}

bool drawnByLetters(const MRClip& clip) {
    return clip.type() == MRClipTypeBigStill && !clip.subdivide().enabled &&
           clip.titleEffect() >= TitleEffectTypewriter && clip.titleEffect() <= TitleEffectSpinIn;
}

bool lettersLeavePlane(const MRClip& clip) {
    if (!drawnByLetters(clip) || clip.titleLetterRectCount() <= 0) return false;
    switch (clip.titleEffect()) {
        case TitleEffectTypewriter:
        case TitleEffectRandomReveal:
        case TitleEffectBounce:
            return false;
        default:
            return true;
    }
}

void drawTitlePicture(const MRClip& clip, double t, float tw, float th, MRTitleEmitter& out) {
    const _MRSize size = clip.size(t);
    const MRTextureWindow window = textureWindow(tw, th, cropFractions(clip.crop(t)));
    if (clip.subdivide().enabled) {
        forEachSubdividedCell(clip.subdivide(t), size, clip.fourCorners(), window,
                              [&](const MRQuad& cell) { out.quad(fromClipQuad(cell)); });
        return;
    }
    const uint32_t effect = clip.titleEffect();
    if (effect == TitleEffectNone) {
        if (clip.opacity(t) == 0.0f) return;
        out.quad(fromClipQuad(clipQuad(window, clip.fourCorners(), size)));
        return;
    }
    if (effect > TitleEffectSpinIn) return;

    const int32_t n = clip.titleLetterRectCount();
    float sx, sy;
    if (n <= 0 || !letterScale(clip, t, sx, sy)) return;
    // Letter boxes are in the picture's pixels; a filtered picture can lie scaled in its slot.
    const _MRFloatSize picture = clip.PBufferSize();
    const float kx = picture.width > 0 ? tw / picture.width : 1.0f;
    const float ky = picture.height > 0 ? th / picture.height : 1.0f;
    // A state past 100 leaves every letter at rest, as 100 does.
    const uint32_t state = std::min<uint32_t>(clip.titleEffectState(t), 100);
    const float s = float(state);
    const auto rect = [&](int32_t i) { return clip.titleLetterRectAtIndex(i); };
    const auto place = [&](const LetterBox& b, const LetterPlace& p) {
        out.quad(letterQuad(b, kx, ky, p));
    };

    switch (effect) {
        case TitleEffectTypewriter: {
            const int32_t m = shownLetters(n, state);
            for (int32_t i = 0; i < m; ++i) {
                const LetterBox b = letterBox(rect(i));
                place(b, restingPlace(b, sx, sy));
            }
            break;
        }
        case TitleEffectFlyIn:
        case TitleEffectRiseFromDepth: {
            const bool rise = effect == TitleEffectRiseFromDepth;
            for (int32_t i = 0; i < n; ++i) {
                const float z = rise ? -flyDepth(i, n, s) : flyDepth(i, n, s);
                // Rising letters fade in on their own alpha, whatever the clip's opacity.
                if (rise) out.colour(3.0f, 3.0f, 3.0f, (z + kFlyDepth) / kFlyDepth);
                const LetterBox b = letterBox(rect(i));
                place(b, restingPlace(b, sx, sy, 0.0f, z));
            }
            break;
        }
        case TitleEffectConverge: {
            // The wobble dies out at s = 100; its period constant is 6.28, not 2 pi.
            const double wobble =
                std::sin(double(state) * 6.28 * 2 / 100) * 10 * (10 - std::sqrt(double(state)));
            for (int32_t i = 0; i < n; ++i) {
                const float k = float(i % 3 + 1), sigma = i % 2 == 0 ? 1.0f : -1.0f;
                const float A = 100.0f * k * sigma, B = 40.0f * k * sigma;
                const float z = A - (A / 100.0f) * s - sigma * float(wobble);
                const float dy = B - (B / 100.0f) * s;
                const LetterBox b = letterBox(rect(i));
                place(b, restingPlace(b, sx, sy, dy, z));
            }
            break;
        }
        case TitleEffectSwing:
            for (int32_t i = 0; i < n; ++i) {
                const _MRRect r = rect(i);
                const LetterBox b = letterBox(r);
                const float a = turnAngle(i, n, s);
                const float e = (r.x + r.width * std::cos(a)) * sx;
                const float ze = r.width * std::sin(a) * sx;
                place(b, {float(b.left) * sx, e, float(b.top) * sy, float(b.bottom) * sy, 0, 0, ze,
                         ze});
            }
            break;
        case TitleEffectRoll:
            for (int32_t i = 0; i < n; ++i) {
                const _MRRect r = rect(i);
                const LetterBox b = letterBox(r);
                place(b, rolledPlace(b, r, sx, sy, turnAngle(i, n, s)));
            }
            break;
        case TitleEffectRandomReveal: {
            const std::vector<int32_t> order = shuffledOrder(n, kRandomRevealSeed);
            const int32_t m = shownLetters(n, state);
            for (int32_t k = 0; k < m; ++k) {
                const LetterBox b = letterBox(rect(order[size_t(k)]));
                place(b, restingPlace(b, sx, sy));
            }
            break;
        }
        case TitleEffectBounce: {
            const int32_t m = shownLetters(n, state);
            for (int32_t i = 0; i < m; ++i) {
                const _MRRect r = rect(i);
                const float A = std::max(r.height - r.height * s / 100.0f, 0.0f);
                const float phase = s / 100.0f - float(i) / float(n);
                float dy = float(double(A) * 0.03 * double(s) * std::sin(31.4 * double(phase)));
                // The three newest letters bounce three times as far as the others.
                dy *= i >= m - 3 ? 1.2f : 0.4f;
                const LetterBox b = letterBox(r);
                place(b, restingPlace(b, sx, sy, dy));
            }
            break;
        }
        case TitleEffectSpinIn: {
            const std::vector<int32_t> order = shuffledOrder(n, kSpinInSeed);
            for (int32_t k = 0; k < n; ++k) {
                // Position k turns k times and settles at s = 100k/n: all unsettled letters
                // turn together.
                const float tk = 100.0f * float(k) / float(n);
                const float a = tk <= s ? kTwoPi * float(k) : kTwoPi * float(k) * s / tk;
                const _MRRect r = rect(order[size_t(k)]);
                const LetterBox b = letterBox(r);
                place(b, rolledPlace(b, r, sx, sy, a));
            }
            break;
        }
        default:
            break;
    }
}

void drawLetterOutlines(const MRClip& clip, double t, MRTitleEmitter& out) {
    float sx, sy;
    if (!letterScale(clip, t, sx, sy)) return;
    const int32_t n = clip.titleLetterRectCount();
    for (int32_t i = 0; i < n; ++i) {
        const LetterBox b = letterBox(clip.titleLetterRectAtIndex(i));
        const int16_t L = truncToInt16(float(b.left) * sx), R = truncToInt16(float(b.right) * sx);
        const int16_t T = truncToInt16(float(b.top) * sy), B = truncToInt16(float(b.bottom) * sy);
        out.colour(0.5f, 0.5f, 0.5f, 1.0f);
        out.lineLoop({{{L, T}, {L, B}, {R, B}, {R, T}}});
        out.lineStrip({{{L, T}, {R, B}, {L, B}, {R, T}}});
    }
}

namespace {

class GLTitleEmitter final : public MRTitleEmitter {
  public:
    void colour(float r, float g, float b, float a) override { glColor4f(r, g, b, a); }
    void quad(const MRTitleQuad& q) override {
        for (const MRTitleVertex& v : q) {
            glTexCoord2f(v.s, v.t);
            glVertex3f(v.x, v.y, v.z);
        }
    }
    void lineLoop(const MROutlineLine& points) override { line(GL_LINE_LOOP, points); }
    void lineStrip(const MROutlineLine& points) override { line(GL_LINE_STRIP, points); }

  private:
    static void line(GLenum mode, const MROutlineLine& points) {
        glBegin(mode);
        for (const MROutlinePoint& p : points) glVertex3f(float(p.x), float(p.y), 0.0f);
        glEnd();
    }
};

}  // namespace

void drawTitlePicture(const MRClip& clip, double t, float tw, float th) {
    GLTitleEmitter gl;
    drawTitlePicture(clip, t, tw, th, gl);
}

void drawLetterOutlines(const MRClip& clip, double t) {
    GLTitleEmitter gl;
    drawLetterOutlines(clip, t, gl);
}

}  // namespace MRTitleEffects
