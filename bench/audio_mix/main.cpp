// What mixing costs: the output callback's share per block for several voices, against the
// time that block lasts, and offline mixing speed against real time.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/AudioMixer.h"
#include "platform/audio/OfflineMix.h"

using namespace mirelo;
using Clock = std::chrono::steady_clock;

namespace {

class Tone : public AudioSource {
  public:
    explicit Tone(double hz) : mStep(2 * std::numbers::pi * hz / kMixerSampleRate) {}
    bool seek(double) override { return true; }
    size_t read(float* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i, mPhase += mStep)
            out[i * 2] = out[i * 2 + 1] = 0.01f * static_cast<float>(std::sin(mPhase));
        return frames;
    }

  private:
    double mStep, mPhase = 0;
};

void liveMix(int voices, double rate) {
    constexpr size_t kBlock = 1024;
    constexpr int kBlocks = 400;
    AudioMixer mixer;
    std::vector<std::shared_ptr<AudioVoice>> handles;
    for (int i = 0; i < voices; ++i)
        handles.push_back(mixer.startVoice(std::make_shared<Tone>(200 + 10 * i), 0, rate, 0.5f));
    std::vector<float> out(kBlock * 2);
    // Let the worker decode every voice ahead before measuring.
    for (bool ready = false; !ready;) {
        mixer.mix(out.data(), 1);
        ready = true;
        for (auto& h : handles) ready = ready && h->framesPlayed() > 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Only blocks every voice filled completely count, so a worker that fell behind cannot make
    // the figure look cheap.
    double total = 0;
    int counted = 0;
    std::vector<uint64_t> before(handles.size());
    for (int i = 0; i < kBlocks; ++i) {
        for (size_t v = 0; v < handles.size(); ++v) before[v] = handles[v]->framesPlayed();
        const auto begin = Clock::now();
        mixer.mix(out.data(), kBlock);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
        bool full = true;
        for (size_t v = 0; v < handles.size(); ++v)
            full = full && handles[v]->framesPlayed() - before[v] == kBlock;
        if (full) {
            total += us;
            ++counted;
        }
        // Four times real time: the worker keeps the rings filled as it would in playback.
        std::this_thread::sleep_for(std::chrono::microseconds(5333));
    }
    std::printf(
        "live mix   %2d voices at rate %.1f: %7.2f us per %zu-frame block (block lasts %.1f us; "
        "%d of %d blocks full)\n",
        voices, rate, counted ? total / counted : 0.0, kBlock, 1e6 * kBlock / kMixerSampleRate,
        counted, kBlocks);
}

void offlineMix(int voices, double rate) {
    constexpr double kSeconds = 20.0;
    std::vector<OfflineVoice> list;
    for (int i = 0; i < voices; ++i)
        list.push_back({std::make_shared<Tone>(200 + 10 * i), 0, rate, 0.5f, 0, -1});
    const auto begin = Clock::now();
    const auto mix = mixOffline(list, kSeconds);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf(
        "offline    %2d voices at rate %.1f: %6.1f s of sound in %.3f s (%.0fx real time, sine "
        "sources included)\n",
        voices, rate, kSeconds, seconds, kSeconds / seconds);
}

}  // namespace

int main() {
    for (int voices : {1, 8, 32}) liveMix(voices, 1.0);
    liveMix(8, 1.5);
    for (int voices : {1, 8, 32}) offlineMix(voices, 1.0);
    offlineMix(8, 1.5);
}
