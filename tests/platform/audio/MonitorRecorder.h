#pragma once
// Records what the private sound server's null sink plays, from its monitor, and waits for
// conditions on it. Shared by the tests that listen to real playback.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSources.h"

namespace mirelo::test {

constexpr size_t kBlockFrames = kMixerSampleRate / 10;  // 100 ms
constexpr int kPatienceBlocks = 200;                    // 20 s of sound
constexpr double kSilent = 1e-3;

// 100 ms at a time, as 32-bit float at the mixer's rate.
class MonitorRecorder {
  public:
    MonitorRecorder() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kMixerSampleRate, kMixerChannels};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kBlockFrames * 2 * sizeof(float));
        int error = 0;
        mSimple = pa_simple_new(nullptr, "mirelo audio test", PA_STREAM_RECORD,
                                "mirelo_null.monitor", "monitor", &spec, nullptr, &attr, &error);
        if (!mSimple) mError = pa_strerror(error);
    }
    ~MonitorRecorder() {
        if (mSimple) pa_simple_free(mSimple);
    }
    bool ok() const { return mSimple != nullptr; }
    const std::string& error() const { return mError; }

    // The left channel of the next 100 ms.
    std::vector<float> block() {
        std::vector<float> stereo(kBlockFrames * 2);
        int error = 0;
        if (pa_simple_read(mSimple, stereo.data(), stereo.size() * sizeof(float), &error) < 0)
            ADD_FAILURE() << "recording failed: " << pa_strerror(error);
        return leftChannel(stereo);
    }

    // How long ago the last sample read was played into the sink: what the recording holds
    // and the source's own delay.
    double latencySeconds() {
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(mSimple, &error);
        return latency == pa_usec_t(-1) ? 0.0 : double(latency) / 1e6;
    }

    // Reads until a block passes the test; returns it, or nothing after kPatienceBlocks.
    template <typename Predicate>
    std::optional<std::vector<float>> until(Predicate predicate) {
        for (int i = 0; i < kPatienceBlocks; ++i) {
            auto b = block();
            if (predicate(b)) return b;
        }
        return std::nullopt;
    }

    std::optional<std::vector<float>> untilAudible() {
        return until([](const auto& b) { return rms(b) > 0.05; });
    }
    std::optional<std::vector<float>> untilSilent() {
        return until([](const auto& b) { return rms(b) < kSilent; });
    }

    // `blocks` blocks of steady sound, taken after the first audible block (which may hold the
    // start of the sound part way through).
    std::vector<float> steadySound(int blocks) {
        std::vector<float> all;
        if (!untilAudible()) return all;
        for (int i = 0; i < blocks; ++i) {
            auto b = block();
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

  private:
    pa_simple* mSimple = nullptr;
    std::string mError;
};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace mirelo::test
