#pragma once
// Small sources and measurements shared by the sound tests.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace mirelo::test {

// A sine of one frequency up to `switchSeconds`, then of another (the same when not given),
// lasting `lengthSeconds` (for ever when infinite). Left and right carry the same sound.
class ToneSource : public AudioSource {
  public:
    ToneSource(double hz, float amplitude,
               double lengthSeconds = std::numeric_limits<double>::infinity(),
               double switchSeconds = std::numeric_limits<double>::infinity(), double laterHz = 0)
        : mHz(hz),
          mLaterHz(laterHz > 0 ? laterHz : hz),
          mAmplitude(amplitude),
          mLength(std::isinf(lengthSeconds)
                      ? std::numeric_limits<uint64_t>::max()
                      : static_cast<uint64_t>(std::llround(lengthSeconds * kMixerSampleRate))),
          mSwitch(std::isinf(switchSeconds)
                      ? std::numeric_limits<uint64_t>::max()
                      : static_cast<uint64_t>(std::llround(switchSeconds * kMixerSampleRate))) {}

    bool seek(double seconds) override {
        mFrame = static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * kMixerSampleRate));
        return true;
    }

    size_t read(float* out, size_t frames) override {
        size_t n = 0;
        for (; n < frames && mFrame < mLength; ++n, ++mFrame) {
            const double hz = mFrame < mSwitch ? mHz : mLaterHz;
            const float v =
                mAmplitude *
                static_cast<float>(std::sin(2 * std::numbers::pi * hz * mFrame / kMixerSampleRate));
            out[n * 2] = v;
            out[n * 2 + 1] = v;
        }
        return n;
    }

  private:
    double mHz, mLaterHz;
    float mAmplitude;
    uint64_t mLength, mSwitch;
    uint64_t mFrame = 0;
};

// Frame i holds the value i (left) and -i (right): lets a test see exactly which source frames
// the mixer took.
class RampSource : public AudioSource {
  public:
    explicit RampSource(size_t frames) : mLength(frames) {}
    bool seek(double seconds) override {
        mFrame = static_cast<size_t>(std::llround(seconds * kMixerSampleRate));
        return true;
    }
    size_t read(float* out, size_t frames) override {
        size_t n = 0;
        for (; n < frames && mFrame < mLength; ++n, ++mFrame) {
            out[n * 2] = static_cast<float>(mFrame);
            out[n * 2 + 1] = -static_cast<float>(mFrame);
        }
        return n;
    }

  private:
    size_t mLength;
    size_t mFrame = 0;
};

// A source whose reads wait until the test opens the gate: stands for a slow decoder.
class GatedSource : public AudioSource {
  public:
    explicit GatedSource(float value) : mValue(value) {}
    bool seek(double) override { return true; }
    size_t read(float* out, size_t frames) override {
        std::unique_lock lock(mMutex);
        mWaiting = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        std::fill(out, out + frames * 2, mValue);
        return frames;
    }
    void open() {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    void waitUntilReading() {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return mWaiting; });
    }

  private:
    float mValue;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
    bool mWaiting = false;
};

// Measurements on one channel of interleaved stereo.
inline std::vector<float> leftChannel(const std::vector<float>& stereo, size_t from = 0,
                                      size_t count = std::numeric_limits<size_t>::max()) {
    std::vector<float> left;
    const size_t frames = stereo.size() / 2;
    for (size_t i = from; i < frames && i - from < count; ++i) left.push_back(stereo[i * 2]);
    return left;
}

inline double rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

// Frequency from the rising zero crossings: good for a single tone.
// The pitch from the periods between upward zero crossings. A period far from the usual one
// (a gap where a busy machine let the sound server run dry, or the click at its edge) is left
// out: the pitch is that of the sound played, not of its interruptions.
inline double zeroCrossingHz(const std::vector<float>& samples) {
    std::vector<int> periods;
    int last = -1;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (last >= 0) periods.push_back(static_cast<int>(i) - last);
            last = static_cast<int>(i);
        }
    }
    if (periods.empty()) return 0;
    std::vector<int> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double usual = sorted[sorted.size() / 2];
    double sum = 0;
    int count = 0;
    for (int p : periods)
        if (std::abs(p - usual) <= 0.25 * usual) sum += p, ++count;
    return count ? count * double(kMixerSampleRate) / sum : 0;
}

// Amplitude of the component at `hz` (Goertzel), scaled so a sine of amplitude a gives about a.
inline double toneAmplitude(const std::vector<float>& samples, double hz) {
    const double w = 2 * std::numbers::pi * hz / kMixerSampleRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / samples.size();
}

// The frequency of the strongest component: the peak of the spectrum of the block's first
// 4096 samples (Hann window), placed between bins by the parabola through its neighbours.
inline double spectralPeakHz(const std::vector<float>& samples) {
    constexpr size_t kSize = 4096;
    if (samples.size() < kSize) return 0;
    std::vector<std::complex<double>> x(kSize);
    for (size_t i = 0; i < kSize; ++i)
        x[i] = samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kSize - 1)));
    for (size_t i = 1, j = 0; i < kSize; ++i) {  // bit-reversed order, then butterflies
        size_t bit = kSize >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= kSize; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / len);
        for (size_t i = 0; i < kSize; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    size_t peak = 1;
    for (size_t k = 2; k < kSize / 2 - 1; ++k)
        if (std::abs(x[k]) > std::abs(x[peak])) peak = k;
    const double a = std::log(std::abs(x[peak - 1]) + 1e-12), b = std::log(std::abs(x[peak])),
                 c = std::log(std::abs(x[peak + 1]) + 1e-12);
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (peak + offset) * kMixerSampleRate / kSize;
}

}  // namespace mirelo::test
