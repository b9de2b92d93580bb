/*
 * Works out filter results on the CPU, one colour at a time for the per-pixel rules and one whole
 * picture at a time for blur, unsharp mask and edges. Rules that depend on the unweighted colour,
 * such as contrast or posterizing, divide alpha out with straight() first; the blends and the hue
 * rotation work on premultiplied values as they are. The picture form of unsharpMask feeds
 * gaussianBlur's result into the per-pixel form. No state is kept between calls, so they may come
 * in any order.
 */
#include "platform/imaging/Reference.h"

#include <algorithm>
#include <cmath>

namespace mirelo::imaging::reference {

namespace {

constexpr float kLuma[3] = {0.2125f, 0.7154f, 0.0721f};

float clampf(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

float fract(float v) {
    return v - std::floor(v);
}

// Ink coverage of one screen at a pixel: the position is turned by angle and divided into square
// cells width pixels wide, each with a round dot at its centre. The radius sqrt(v / pi) gives the
// dot an area of v cells: 0.5 gives 0.399.
float halftoneDot(float px, float py, float cx, float cy, float width, float angle, float value,
                  float softness) {
    const float v = clampf(value, 0, 1);
    // Without this, the soft edge would leave a half-inked spot at each cell centre for a value of
    // 0.
    if (v <= 0) return 0;
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float dx = px - cx, dy = py - cy, w = std::max(width, 1.0f);
    const float qx = (cs * dx + sn * dy) / w, qy = (-sn * dx + cs * dy) / w;
    const float dist = std::hypot(fract(qx) - 0.5f, fract(qy) - 0.5f);
    return clampf((std::sqrt(v / 3.14159265f) - dist) / softness + 0.5f, 0, 1);
}

// One direction of the blur, as gaussianPass does it.
Picture gaussianPass(const Picture& in, int dx, int dy, float sigma) {
    if (sigma <= 0) return in;
    // Sigma 1.5 gives n = 5, so 11 taps.
    const int n = int(std::ceil(3 * sigma));
    Picture out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            Rgba sum{};
            float total = 0;
            for (int i = -n; i <= n; ++i) {
                const float w = std::exp(-float(i * i) / (2 * sigma * sigma));
                const Rgba& c = in.clamped(x + dx * i, y + dy * i);
                for (int k = 0; k < 4; ++k) sum[k] += w * c[k];
                total += w;
            }
            // Dividing by the summed weights keeps a flat picture unchanged despite the cut-off
            // tails.
            for (int k = 0; k < 4; ++k) out.at(x, y)[k] = sum[k] / total;
        }
    return out;
}

}  // namespace

// Needs at least one pixel each way, since std::clamp requires ordered bounds.
const Rgba& Picture::clamped(int x, int y) const {
    return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
}

Rgba straight(Rgba c) {
    if (c[3] <= 0) return {0, 0, 0, 0};
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]};
}

Rgba premultiply(Rgba c) {
    return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
}

// Rotates the colour about the grey axis, so greys stay put; a third of a turn takes opaque red to
// green. Clamping to alpha keeps the result validly premultiplied.
Rgba hueAdjust(Rgba c, float angle) {
    const float k = 0.57735026919f;
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float dot = k * (c[0] + c[1] + c[2]);
    // axis x c with the axis (k, k, k)
    const float cross[3] = {k * (c[2] - c[1]), k * (c[0] - c[2]), k * (c[1] - c[0])};
    Rgba r{};
    for (int i = 0; i < 3; ++i)
        r[i] = clampf(c[i] * cs + cross[i] * sn + k * dot * (1 - cs), 0, c[3]);
    r[3] = c[3];
    return r;
}

Rgba colorControls(Rgba c, float saturation, float brightness, float contrast) {
    const Rgba s = straight(c);
    const float luma = s[0] * kLuma[0] + s[1] * kLuma[1] + s[2] * kLuma[2];
    Rgba v{0, 0, 0, s[3]};
    for (int i = 0; i < 3; ++i) {
        const float m = luma + (s[i] - luma) * saturation;
        // Contrast pivots on 0.5 after brightness: 0.6 with brightness 0.1 and contrast 2 gives
        // 0.9.
        v[i] = clampf((m + brightness - 0.5f) * contrast + 0.5f, 0, 1);
    }
    return premultiply(v);
}

Rgba constantColor(Rgba colour) {
    for (float& v : colour) v = clampf(v, 0, 1);
    return premultiply(colour);
}

Rgba differenceBlend(Rgba s, Rgba b) {
    Rgba r{};
    // With both opaque this is |s - b|: 0.8 and 0.3 give 1.1 - 0.6 = 0.5.
    for (int i = 0; i < 3; ++i) r[i] = s[i] + b[i] - 2 * std::min(s[i] * b[3], b[i] * s[3]);
    r[3] = s[3] + b[3] - s[3] * b[3];
    return r;
}

Rgba threshold(Rgba c, float t) {
    const Rgba v = straight(c);
    // The result is opaque even where the input is transparent.
    return std::max({v[0], v[1], v[2]}) >= t ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
}

Rgba maskToAlpha(Rgba c) {
    const float a = clampf(c[0] * kLuma[0] + c[1] * kLuma[1] + c[2] * kLuma[2], 0, 1);
    return {a, a, a, a};
}

Rgba sourceAtop(Rgba s, Rgba b) {
    Rgba r{};
    // For alpha this reduces to b[3], so the backdrop's shape is kept.
    for (int i = 0; i < 4; ++i) r[i] = s[i] * b[3] + b[i] * (1 - s[3]);
    return r;
}

Rgba sourceIn(Rgba s, Rgba b) {
    for (float& v : s) v *= b[3];
    return s;
}

Rgba sourceOut(Rgba s, Rgba b) {
    for (float& v : s) v *= 1 - b[3];
    return s;
}

Rgba posterize(Rgba c, float levels) {
    const float L = std::max(std::floor(levels), 2.0f);
    Rgba s = straight(c);
    // With 4 levels, 0.6 becomes 2 / 3; the min keeps 1.0 from landing on a fifth level.
    for (int i = 0; i < 3; ++i) s[i] = std::min(std::floor(s[i] * L), L - 1) / (L - 1);
    return premultiply(s);
}

Rgba cmykHalftone(Rgba c, float x, float y, float centerX, float centerY, float width, float angle,
                  float sharpness, float gcr, float ucr) {
    const Rgba s = straight(c);
    float cmy[3] = {1 - s[0], 1 - s[1], 1 - s[2]};
    // Black replaces the ink common to all three: (0.2, 0.5, 0.7) with gcr 1 and ucr 0.5 gives k =
    // 0.2 and leaves (0.1, 0.4, 0.6).
    const float k = std::min({cmy[0], cmy[1], cmy[2]}) * clampf(gcr, 0, 1);
    for (float& v : cmy) v = clampf(v - k * clampf(ucr, 0, 1), 0, 1);
    // The floor keeps halftoneDot from dividing by zero at sharpness 1.
    const float soft = std::max(1 - sharpness, 0.02f);
    const float deg = 0.01745329252f;
    const float dc = halftoneDot(x, y, centerX, centerY, width, angle + 15 * deg, cmy[0], soft);
    const float dm = halftoneDot(x, y, centerX, centerY, width, angle + 75 * deg, cmy[1], soft);
    const float dy = halftoneDot(x, y, centerX, centerY, width, angle, cmy[2], soft);
    const float dk = halftoneDot(x, y, centerX, centerY, width, angle + 45 * deg, k, soft);
    return premultiply({(1 - dc) * (1 - dk), (1 - dm) * (1 - dk), (1 - dy) * (1 - dk), s[3]});
}

Rgba unsharpMask(Rgba c, Rgba blurred, float intensity) {
    // Alpha is sharpened first because it then bounds the colours.
    const float a = clampf(c[3] + intensity * (c[3] - blurred[3]), 0, 1);
    Rgba r{0, 0, 0, a};
    for (int i = 0; i < 3; ++i) r[i] = clampf(c[i] + intensity * (c[i] - blurred[i]), 0, a);
    return r;
}

Picture gaussianBlur(const Picture& in, float sigma) {
    return gaussianPass(gaussianPass(in, 1, 0, sigma), 0, 1, sigma);
}

Picture unsharpMask(const Picture& in, float radius, float intensity) {
    const Picture blurred = gaussianBlur(in, radius);
    Picture out(in.width, in.height);
    for (size_t i = 0; i < in.pixels.size(); ++i)
        out.pixels[i] = unsharpMask(in.pixels[i], blurred.pixels[i], intensity);
    return out;
}

Picture edges(const Picture& in, float intensity) {
    Picture out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const float a = in.at(x, y)[3];
            Rgba r{0, 0, 0, a};
            for (int k = 0; k < 3; ++k) {
                auto p = [&](int dx, int dy) { return in.clamped(x + dx, y + dy)[k]; };
                const float gx =
                    (p(1, -1) + 2 * p(1, 0) + p(1, 1) - p(-1, -1) - 2 * p(-1, 0) - p(-1, 1)) / 4;
                const float gy =
                    (p(-1, 1) + 2 * p(0, 1) + p(1, 1) - p(-1, -1) - 2 * p(0, -1) - p(1, -1)) / 4;
                // The division by 4 makes a straight step from 0 to 1 measure 1 before intensity.
                r[k] = std::min(std::sqrt(gx * gx + gy * gy) * intensity, a);
            }
            out.at(x, y) = r;
        }
    return out;
}

}  // namespace mirelo::imaging::reference
