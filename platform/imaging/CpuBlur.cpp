#include "platform/imaging/CpuBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/WideVectors.h"

namespace mirelo::imaging {

namespace {

// Floats of a row made at once before they are turned back into bytes.
constexpr int kBlock = 512;
// Pixels of a band, at the least: a smaller band costs more in waking a thread than it saves.
// Even a 320 x 240 picture goes in several (on a quiet machine its blur takes half the time).
constexpr int64_t kBandPixels = 8192;
constexpr int kMaxBands = 32;

// As the renderer's blur: a blur wider than this standard deviation runs on the picture shrunk
// by 2 (each pixel from 4 x 4 with weights 1, 3, 3, 1 across and down, as its two linear reads
// give), with a margin of repeated edge pixels as wide as the blur reaches, and is enlarged
// back with linear weights. The shrinking and the enlarging blur by a variance of their own,
// which the blur there leaves out.
constexpr float kFullSizeSigma = 2.6f;
constexpr float kScaleBlur = 0.3f;
constexpr float kScaleBlurFloor = 0.01f;
constexpr float kShrinkWeights[4] = {0.125f, 0.375f, 0.375f, 0.125f};

// The weights of the 2n + 1 taps, n = ceil(3 sigma), summing to 1.
std::vector<float> tapWeights(float sigma) {
    const int n = int(std::ceil(3 * sigma));
    std::vector<double> w(size_t(2 * n + 1));
    double total = 0;
    for (int i = -n; i <= n; ++i) {
        w[size_t(i + n)] = std::exp(-double(i) * double(i) / (2.0 * double(sigma) * double(sigma)));
        total += w[size_t(i + n)];
    }
    std::vector<float> out(w.size());
    for (size_t i = 0; i < w.size(); ++i) out[i] = float(w[i] / total);
    return out;
}

// Eight floats, or one pixel's four, as one value: the compiler makes them vectors of the
// processor's.
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Pixel __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));

template <typename V>
void load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
Pixel pixelAt(const float* p) {
    Pixel v;
    load(v, p);
    return v;
}
void store(float* p, Pixel v) {
    std::memcpy(p, &v, sizeof v);
}

// sums[j] = sum over t of weights[t] * rows[t][at + j], for j in [0, count): the loop the
// blur's time goes to. 32 sums at a time are kept in registers while every tap is added.
MIRELO_WIDE_VECTORS
void weightedRows(const float* const* rows, const float* weights, int taps, int at, int count,
                  float* sums) {
    int j = 0;
    for (; j + 32 <= count; j += 32) {
        Floats8 a0{}, a1{}, a2{}, a3{};
        for (int t = 0; t < taps; ++t) {
            const float w = weights[t];
            const float* in = rows[t] + at + j;
            Floats8 x0, x1, x2, x3;
            load(x0, in);
            load(x1, in + 8);
            load(x2, in + 16);
            load(x3, in + 24);
            a0 += w * x0;
            a1 += w * x1;
            a2 += w * x2;
            a3 += w * x3;
        }
        std::memcpy(sums + j, &a0, sizeof a0);
        std::memcpy(sums + j + 8, &a1, sizeof a1);
        std::memcpy(sums + j + 16, &a2, sizeof a2);
        std::memcpy(sums + j + 24, &a3, sizeof a3);
    }
    for (; j < count; ++j) {
        float a = 0;
        for (int t = 0; t < taps; ++t) a += weights[t] * rows[t][at + j];
        sums[j] = a;
    }
}

typedef int32_t Ints8 __attribute__((vector_size(32)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));
// Which floats of two pixels are the alphas.
constexpr Ints8 kIsAlpha = {-1, 0, 0, 0, -1, 0, 0, 0};
// Two pixels' alpha in each of their four floats.
#define MIRELO_ALPHA_OF(c) __builtin_shufflevector(c, c, 0, 0, 0, 0, 4, 4, 4, 4)

// `count` premultiplied pixels, in levels, of a straight A,R,G,B row of `width` pixels:
// pixel i of `out` is the row's pixel i - left, held on the row's edges.
MIRELO_WIDE_VECTORS
void premultipliedRow(const uint8_t* row, int width, int left, int count, float* out) {
    const Floats8 ones = {1, 1, 1, 1, 1, 1, 1, 1};
    const auto one = [&](int i) {
        Bytes4 b;
        std::memcpy(&b, row + size_t(std::clamp(i - left, 0, width - 1)) * 4, 4);
        const Pixel c = __builtin_convertvector(b, Pixel);
        const float k = c[0] * (1.0f / 255.0f);
        store(out + size_t(i) * 4, c * Pixel{1, k, k, k});
    };
    // The row's own pixels two at a time; the edges' copies one by one.
    const int first = std::clamp(left, 0, count), end = std::clamp(left + width, first, count);
    for (int i = 0; i < first; ++i) one(i);
    int i = first;
    for (; i + 2 <= end; i += 2) {
        Bytes8 b;
        std::memcpy(&b, row + size_t(i - left) * 4, 8);
        const Floats8 c = __builtin_convertvector(__builtin_convertvector(b, Ints8), Floats8);
        const Floats8 k = kIsAlpha ? ones : MIRELO_ALPHA_OF(c) * (1.0f / 255.0f);
        const Floats8 p = c * k;
        std::memcpy(out + size_t(i) * 4, &p, sizeof p);
    }
    for (; i < count; ++i) one(i);
}

// Premultiplied pixels in levels back to straight A,R,G,B bytes, as a target of 8-bit
// channels holds the blur program's straight result (nothing where alpha is 0).
MIRELO_WIDE_VECTORS
void straightRow(const float* in, int pixels, uint8_t* out) {
    const Floats8 ones = {1, 1, 1, 1, 1, 1, 1, 1}, zeros = {};
    int x = 0;
    for (; x + 2 <= pixels; x += 2) {
        Floats8 c;
        load(c, in + size_t(x) * 4);
        const Floats8 a = MIRELO_ALPHA_OF(c);
        Floats8 k = a > 0 ? 255.0f / a : zeros;
        k = kIsAlpha ? ones : k;
        Floats8 v = c * k;
        v = v < 0 ? zeros : v;
        v = v > 255 ? zeros + 255 : v;
        // Rounded to whole levels by adding 1.5 x 2^23: the level is then the low byte of
        // each float, and the eight are gathered in one shuffle.
        const Floats8 r = v + 12582912.0f;
        Bytes32 u;
        std::memcpy(&u, &r, sizeof u);
        const Bytes8 b = __builtin_shufflevector(u, u, 0, 4, 8, 12, 16, 20, 24, 28);
        std::memcpy(out + size_t(x) * 4, &b, 8);
    }
    for (; x < pixels; ++x) {
        Pixel c;
        load(c, in + size_t(x) * 4);
        const float k = c[0] > 0 ? 255.0f / c[0] : 0.0f;
        Pixel v = c * Pixel{1, k, k, k};
        v = v < 0 ? 0 : v;
        v = v > 255 ? 255 : v;
        const Bytes4 b = __builtin_convertvector(__builtin_convertvector(v + 0.5f, Ints4), Bytes4);
        std::memcpy(out + size_t(x) * 4, &b, 4);
    }
}

// Row `y` of a picture, with positions outside it held on its edge.
struct Rows {
    const float* data;
    int height;
    size_t floats;  // per row
    const float* row(int y) const { return data + size_t(std::clamp(y, 0, height - 1)) * floats; }
};

// `pixels` pixels of `in` with `n` copies of the edge pixels on either side, into `out`.
void padRow(const float* in, int pixels, int n, float* out) {
    for (int x = -n; x < pixels + n; ++x)
        std::memcpy(out + size_t(x + n) * 4, in + size_t(std::clamp(x, 0, pixels - 1)) * 4,
                    4 * sizeof(float));
}

// A padded row (4 floats a pixel) blurred by the taps into `pixels` pixels of `out`.
void blurPadded(const float* padded, const std::vector<float>& weights, int pixels, float* out,
                std::vector<const float*>& rows) {
    const int taps = int(weights.size());
    rows.resize(size_t(taps));
    for (int t = 0; t < taps; ++t) rows[size_t(t)] = padded + size_t(t) * 4;
    weightedRows(rows.data(), weights.data(), taps, 0, pixels * 4, out);
}

// The linear weights of the enlarged picture's position `x` read from the shrunk picture: its
// two pixels (held on the shrunk picture's edges) and the second one's weight.
struct Enlarged {
    int i0, i1;
    float w1;
};
Enlarged enlarged(int x, int margin, int shrunk) {
    const float u = float(x + margin) * 0.5f - 0.25f;
    const int i = int(std::floor(u));
    return {std::clamp(i, 0, shrunk - 1), std::clamp(i + 1, 0, shrunk - 1), u - float(i)};
}

}  // namespace

bool CpuBlur::blur(const uint8_t* from, size_t fromRowBytes, uint8_t* to, size_t toRowBytes,
                   int width, int height, float sigma, const Runner& runner) {
    if (!from || !to || width <= 0 || height <= 0 || !(sigma > 0) || !(sigma <= kMaxSigma))
        return false;
    // Runs work(y0, y1) over bands of [0, rows), rows `pixels` long, at once where the runner
    // can.
    const auto inBands = [&](int rows, int pixels,
                             const std::function<void(int y0, int y1)>& work) {
        const int bands =
            int(std::clamp<int64_t>(int64_t(rows) * pixels / kBandPixels, 1, kMaxBands));
        const auto part = [&](int i) {
            work(int(int64_t(rows) * i / bands), int(int64_t(rows) * (i + 1) / bands));
        };
        if (runner && bands > 1)
            runner(bands, part);
        else
            for (int i = 0; i < bands; ++i) part(i);
    };
    const auto fromRow = [&](int y) { return from + size_t(y) * fromRowBytes; };
    const auto toRow = [&](int y) { return to + size_t(y) * toRowBytes; };

    if (sigma <= kFullSizeSigma) {
        const std::vector<float> weights = tapWeights(sigma);
        const int taps = int(weights.size()), n = taps / 2;
        const size_t rowFloats = size_t(width) * 4;
        mAcross.resize(rowFloats * size_t(height));
        // Across: each row premultiplied with its edges repeated, then the taps.
        inBands(height, width, [&](int y0, int y1) {
            std::vector<float> padded(size_t(width + 2 * n) * 4);
            std::vector<const float*> rows;
            for (int y = y0; y < y1; ++y) {
                premultipliedRow(fromRow(y), width, n, width + 2 * n, padded.data());
                blurPadded(padded.data(), weights, width, mAcross.data() + size_t(y) * rowFloats,
                           rows);
            }
        });
        // Down: the taps over the rows above and below, the edge rows repeated; then straight.
        const Rows across{mAcross.data(), height, rowFloats};
        inBands(height, width, [&](int y0, int y1) {
            std::vector<float> sums(static_cast<size_t>(kBlock));
            std::vector<const float*> rows(static_cast<size_t>(taps));
            for (int y = y0; y < y1; ++y) {
                for (int t = 0; t < taps; ++t) rows[size_t(t)] = across.row(y + t - n);
                for (int at = 0; at < int(rowFloats); at += kBlock) {
                    const int count = std::min(kBlock, int(rowFloats) - at);
                    weightedRows(rows.data(), weights.data(), taps, at, count, sums.data());
                    straightRow(sums.data(), count / 4, toRow(y) + at);
                }
            }
        });
        return true;
    }

    // Shrunk by 2 with a margin (even, so the shrunk pixels lie as the renderer's do).
    const float reach = std::min(3 * sigma, float(std::max(width, height)));
    const int margin = 2 * int(std::ceil(reach / 2));
    const int halfWidth = (width + 2 * margin + 1) / 2, halfHeight = (height + 2 * margin + 1) / 2;
    const float rest = std::sqrt(std::max(sigma * sigma / 4 - kScaleBlur, kScaleBlurFloor));
    const std::vector<float> weights = tapWeights(rest);
    const int taps = int(weights.size()), n = taps / 2;
    const std::vector<float> shrink(std::begin(kShrinkWeights), std::end(kShrinkWeights));
    const size_t halfFloats = size_t(halfWidth) * 4;
    // Every row shrunk across and blurred across; then its rows shrunk down, blurred down.
    mAcross.resize(halfFloats * size_t(height));
    mShrunk.resize(halfFloats * size_t(halfHeight));
    mBlurred.resize(halfFloats * size_t(halfHeight));
    inBands(height, width, [&](int y0, int y1) {
        // Source pixels -margin - 1 to 2 halfWidth - margin, held on the edges.
        std::vector<float> padded(size_t(2 * halfWidth + 2) * 4);
        std::vector<float> half(size_t(halfWidth + 2 * n) * 4);
        std::vector<const float*> rows;
        for (int y = y0; y < y1; ++y) {
            premultipliedRow(fromRow(y), width, margin + 1, 2 * halfWidth + 2, padded.data());
            float* h = half.data() + size_t(n) * 4;
            for (int x = 0; x < halfWidth; ++x) {
                const float* p = padded.data() + size_t(2 * x) * 4;
                store(h + size_t(x) * 4,
                      kShrinkWeights[0] * pixelAt(p) + kShrinkWeights[1] * pixelAt(p + 4) +
                          kShrinkWeights[2] * pixelAt(p + 8) + kShrinkWeights[3] * pixelAt(p + 12));
            }
            padRow(h, halfWidth, n, half.data());
            blurPadded(half.data(), weights, halfWidth, mAcross.data() + size_t(y) * halfFloats,
                       rows);
        }
    });
    const Rows across{mAcross.data(), height, halfFloats};
    inBands(halfHeight, halfWidth, [&](int y0, int y1) {
        std::vector<const float*> rows(4);
        for (int y = y0; y < y1; ++y) {
            for (int b = 0; b < 4; ++b) rows[size_t(b)] = across.row(2 * y - margin - 1 + b);
            weightedRows(rows.data(), shrink.data(), 4, 0, int(halfFloats),
                         mShrunk.data() + size_t(y) * halfFloats);
        }
    });
    const Rows shrunk{mShrunk.data(), halfHeight, halfFloats};
    inBands(halfHeight, halfWidth, [&](int y0, int y1) {
        std::vector<const float*> rows(static_cast<size_t>(taps));
        for (int y = y0; y < y1; ++y) {
            for (int t = 0; t < taps; ++t) rows[size_t(t)] = shrunk.row(y + t - n);
            weightedRows(rows.data(), weights.data(), taps, 0, int(halfFloats),
                         mBlurred.data() + size_t(y) * halfFloats);
        }
    });
    // Enlarged down, then across, then straight.
    const Rows blurred{mBlurred.data(), halfHeight, halfFloats};
    std::vector<Enlarged> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) columns[size_t(x)] = enlarged(x, margin, halfWidth);
    inBands(height, width, [&](int y0, int y1) {
        std::vector<float> down(halfFloats), full(size_t(width) * 4);
        for (int y = y0; y < y1; ++y) {
            const Enlarged e = enlarged(y, margin, halfHeight);
            const float* const rows[2] = {blurred.row(e.i0), blurred.row(e.i1)};
            const float w[2] = {1 - e.w1, e.w1};
            weightedRows(rows, w, 2, 0, int(halfFloats), down.data());
            for (int x = 0; x < width; ++x) {
                const Enlarged& c = columns[size_t(x)];
                store(full.data() + size_t(x) * 4,
                      (1 - c.w1) * pixelAt(down.data() + size_t(c.i0) * 4) +
                          c.w1 * pixelAt(down.data() + size_t(c.i1) * 4));
            }
            straightRow(full.data(), width, toRow(y));
        }
    });
    return true;
}

}  // namespace mirelo::imaging
