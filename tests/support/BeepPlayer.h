#pragma once
// A program playing sound into one output of the tests' sound server: silence all along but for
// the beeps it is asked for, each heard from the steady-clock moment it is given (the stream's
// own latency is taken into account), so a beep can be made at the moment of something else.

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::test {

inline std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A 1 kHz beep of amplitude 0.5 at each moment asked for.
class BeepPlayer {
  public:
    static constexpr int kRate = 48000;
    static constexpr double kBeepSeconds = 0.25;
    static constexpr double kHz = 1000;

    explicit BeepPlayer(std::string output) : mOutput(std::move(output)) {
        mThread = std::thread([this] { play(); });
    }
    ~BeepPlayer() {
        mStop = true;
        mThread.join();
    }
    bool failed() const { return mFailed; }
    void beepAt(std::int64_t steadyNs) {
        std::lock_guard lock(mMutex);
        mBeeps.push_back(steadyNs);
    }

  private:
    void play() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        // A short buffer, so the output runs in small steps and the beep's moment is sharp.
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pa_usec_to_bytes(30000, &spec));
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "kapto test", PA_STREAM_PLAYBACK, mOutput.c_str(),
                                     "beeps", &spec, nullptr, &attr, &error);
        if (!s) {
            mFailed = true;
            return;
        }
        std::vector<float> block(kRate / 200 * 2);  // 5 ms
        while (!mStop) {
            // The next frame written is heard once what the stream holds has played.
            const pa_usec_t latency = pa_simple_get_latency(s, &error);
            const std::int64_t heard = steadyNs() + std::int64_t(latency) * 1000;
            std::vector<std::int64_t> beeps;
            {
                std::lock_guard lock(mMutex);
                beeps = mBeeps;
            }
            for (std::size_t i = 0; i < block.size() / 2; ++i) {
                const std::int64_t t = heard + std::int64_t(i) * 1000000000 / kRate;
                float v = 0;
                for (std::int64_t b : beeps)
                    if (t >= b && t < b + std::int64_t(kBeepSeconds * 1e9))
                        v = 0.5f *
                            float(std::sin(2 * std::numbers::pi * kHz * double(t - b) / 1e9));
                block[2 * i] = block[2 * i + 1] = v;
            }
            if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &error) < 0) {
                mFailed = true;
                break;
            }
        }
        pa_simple_free(s);
    }

    std::string mOutput;
    std::mutex mMutex;
    std::vector<std::int64_t> mBeeps;
    std::atomic<bool> mStop{false}, mFailed{false};
    std::thread mThread;
};

}  // namespace mirelo::test
