#include "platform/imaging/CpuColour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/WideVectors.h"

namespace mirelo::imaging {

namespace {

// Pixels of a band, at the least: a smaller band costs more in waking a thread than it saves.
constexpr int64_t kBandPixels = 65536;
constexpr int kMaxBands = 32;

// Adding and taking away this rounds a float of 0 to 2^22 to a whole number, a half to even.
constexpr float kRound = 12582912.0f;

// The luma weights of the colour controls' saturation (filters.glsl's kLuma).
constexpr float kLumaR = 0.2125f, kLumaG = 0.7154f, kLumaB = 0.0721f;

// The values every pixel of a picture shares.
struct Constants {
    bool hue, controls, posterize;
    float cs, sn, oneMinusCs;  // the hue's turn
    float saturation, brightness, contrast;
    float levels;  // posterize's steps, a whole number of 2 or more
};

// Eight floats as one value: the compiler makes them vectors of the processor's. The helpers
// taking them are always inlined into the row's loop, so how such values would be passed
// between functions built without wide vectors never matters (the compiler's note on it is
// left out).
#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float Floats8 __attribute__((vector_size(32)));

// v held within lo..hi.
inline __attribute__((always_inline)) Floats8 within(Floats8 v, Floats8 lo, Floats8 hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Eight pixels' 32-bit words, and their channels as whole numbers.
typedef uint32_t Words8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

// The colour controls on a straight channel c of pixels whose luma is `luma`, held within 0..1.
inline __attribute__((always_inline)) Floats8 control(Floats8 c, Floats8 luma, const Constants& k) {
    const Floats8 zero = {};
    return within(((luma + (c - luma) * k.saturation) + k.brightness - 0.5f) * k.contrast + 0.5f,
                  zero, zero + 1.0f);
}

// To whole levels as the rasteriser writes a pass's colour into 8 bits: to the nearest, a half
// to the even level (adding and taking away 1.5 x 2^23 leaves the float's rounding to do it;
// every value lies in 0..1 here).
inline __attribute__((always_inline)) Words8 level(Floats8 c) {
    return (Words8) __builtin_convertvector((c * 255.0f + kRound) - kRound, Ints8);
}

// A straight channel (0..1) cut to its step of k.levels, as whole levels: the renderer's rule
// (the step's number over the last one, to the nearest level, a half up), not rounded before.
inline __attribute__((always_inline)) Words8 posterized(Floats8 c, const Constants& k) {
    const Ints8 step = __builtin_convertvector(c * k.levels, Ints8);  // c >= 0: the floor
    const Ints8 last = (Ints8){} + int(k.levels - 1);
    const Floats8 v = __builtin_convertvector(step < last ? step : last, Floats8) / (k.levels - 1);
    return (Words8) __builtin_convertvector(v * 255.0f + 0.5f, Ints8);
}

// Eight pixels of A,R,G,B bytes worked. `Opaque`: all eight are; their alpha is exactly 1, and
// what multiplies or divides by it is left out (the same floats). `Hue`, `Controls`,
// `Posterize`: the steps (k.hue, k.controls, k.posterize), known when the row's loop is built,
// so it has no branch on them.
template <bool Opaque, bool Hue, bool Controls, bool Posterize>
inline __attribute__((always_inline)) Words8 workPixels(Words8 px, const Constants& k) {
    constexpr float kAxis = 0.57735026919f;
    constexpr float kLevel = 1.0f / 255.0f;
    const Floats8 zero = {}, one = zero + 1.0f;
    const Words8 byte = (Words8){} + 0xffu;
    // Bytes A, R, G, B in memory: the word's low byte is A. Each byte goes to a float as a
    // signed whole number: the processor converts those in one step, unsigned ones not.
    const Floats8 al = __builtin_convertvector((Ints8)(px & byte), Floats8) * kLevel;
    // Premultiplied, as the renderer reads a straight picture.
    Floats8 cr = __builtin_convertvector((Ints8)((px >> 8) & byte), Floats8) * kLevel;
    Floats8 cg = __builtin_convertvector((Ints8)((px >> 16) & byte), Floats8) * kLevel;
    Floats8 cb = __builtin_convertvector((Ints8)(px >> 24), Floats8) * kLevel;
    if (!Opaque) {
        cr *= al;
        cg *= al;
        cb *= al;
    }
    if (Hue) {
        const Floats8 dot = kAxis * (cr + cg + cb);
        const Floats8 towards = kAxis * dot * k.oneMinusCs;
        const Floats8 nr = cr * k.cs + kAxis * (cb - cg) * k.sn + towards;
        const Floats8 ng = cg * k.cs + kAxis * (cr - cb) * k.sn + towards;
        const Floats8 nb = cb * k.cs + kAxis * (cg - cr) * k.sn + towards;
        const Floats8 top = Opaque ? one : al;
        cr = within(nr, zero, top);
        cg = within(ng, zero, top);
        cb = within(nb, zero, top);
    }
    // Straight again (a clear pixel's premultiplied colour is 0 already: it is divided by 1).
    // The controls work on straight colour and premultiply their result, which the slot's
    // straight levels undo: their values stand as they are.
    if (!Opaque) {
        const Floats8 over = al == zero ? one : al;
        cr /= over;
        cg /= over;
        cb /= over;
    }
    if (Controls) {
        const Floats8 luma = cr * kLumaR + cg * kLumaG + cb * kLumaB;
        cr = control(cr, luma, k);
        cg = control(cg, luma, k);
        cb = control(cb, luma, k);
        if (!Opaque) {
            // A clear pixel stays clear (its colour premultiplied by 0).
            const Floats8 keep = al == zero ? zero : one;
            cr *= keep;
            cg *= keep;
            cb *= keep;
        }
    }
    if (Posterize)
        return (px & byte) | (posterized(cr, k) << 8) | (posterized(cg, k) << 16) |
               (posterized(cb, k) << 24);
    return (px & byte) | (level(cr) << 8) | (level(cg) << 16) | (level(cb) << 24);
}

// Eight pixels worked, the opaque way when all eight are (a movie's pictures, mostly).
template <bool Hue, bool Controls, bool Posterize>
inline __attribute__((always_inline)) Words8 work(Words8 px, const Constants& k) {
    // Every word all ones once its colour bytes are set: all eight alphas are 255.
    const Words8 ones = px | 0xffffff00u;
    uint64_t q[4];
    std::memcpy(q, &ones, sizeof q);
    const bool opaque = (q[0] & q[1] & q[2] & q[3]) == ~uint64_t(0);
    return opaque ? workPixels<true, Hue, Controls, Posterize>(px, k)
                  : workPixels<false, Hue, Controls, Posterize>(px, k);
}

template <bool Hue, bool Controls, bool Posterize>
inline __attribute__((always_inline)) void workRowOf(const uint8_t* from, uint8_t* to, int width,
                                                     const Constants& k) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Words8 px;
        std::memcpy(&px, from + size_t(x) * 4, sizeof px);
        px = work<Hue, Controls, Posterize>(px, k);
        std::memcpy(to + size_t(x) * 4, &px, sizeof px);
    }
    if (x < width) {
        const size_t bytes = size_t(width - x) * 4;
        Words8 px = {};
        std::memcpy(&px, from + size_t(x) * 4, bytes);
        px = work<Hue, Controls, Posterize>(px, k);
        std::memcpy(to + size_t(x) * 4, &px, bytes);
    }
}

template <bool Posterize>
inline __attribute__((always_inline)) void workRowThen(const uint8_t* from, uint8_t* to, int width,
                                                       const Constants& k) {
    if (k.hue && k.controls)
        workRowOf<true, true, Posterize>(from, to, width, k);
    else if (k.hue)
        workRowOf<true, false, Posterize>(from, to, width, k);
    else if (k.controls)
        workRowOf<false, true, Posterize>(from, to, width, k);
    else
        workRowOf<false, false, Posterize>(from, to, width, k);
}

MIRELO_WIDE_VECTORS
void workRow(const uint8_t* from, uint8_t* to, int width, const Constants& k) {
    if (k.posterize)
        workRowThen<true>(from, to, width, k);
    else
        workRowThen<false>(from, to, width, k);
}

}  // namespace

bool CpuColour::apply(const uint8_t* from, size_t fromRowBytes, uint8_t* to, size_t toRowBytes,
                      int width, int height, const ColourSteps& steps, const Runner& runner) {
    if (!from || !to || width <= 0 || height <= 0 || !steps.any()) return false;
    if (size_t(width) * 4 > fromRowBytes || size_t(width) * 4 > toRowBytes) return false;
    const float values[] = {steps.hueAngle, steps.saturation, steps.brightness, steps.contrast,
                            steps.levels};
    if (!std::all_of(std::begin(values), std::end(values),
                     [](float v) { return std::isfinite(v); }) ||
        (steps.posterize && steps.levels >= 257))
        return false;
    Constants k{};
    k.hue = steps.hue;
    k.cs = std::cos(steps.hueAngle);
    k.sn = std::sin(steps.hueAngle);
    k.oneMinusCs = 1.0f - k.cs;
    k.controls = steps.controls;
    k.saturation = steps.saturation;
    k.brightness = steps.brightness;
    k.contrast = steps.contrast;
    k.posterize = steps.posterize;
    k.levels = std::max(std::floor(steps.levels), 2.0f);
    const int64_t pixels = int64_t(width) * height;
    const int bands =
        int(std::clamp<int64_t>(pixels / kBandPixels, 1, std::min(kMaxBands, height)));
    const auto band = [&](int i) {
        const int y0 = int(int64_t(height) * i / bands),
                  y1 = int(int64_t(height) * (i + 1) / bands);
        for (int y = y0; y < y1; ++y)
            workRow(from + fromRowBytes * size_t(y), to + toRowBytes * size_t(y), width, k);
    };
    if (bands > 1 && runner)
        runner(bands, band);
    else
        for (int i = 0; i < bands; ++i) band(i);
    return true;
}

}  // namespace mirelo::imaging
