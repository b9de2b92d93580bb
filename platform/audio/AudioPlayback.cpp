#include "platform/audio/AudioPlayback.h"

#include <chrono>

#include "platform/audio/PulseOutput.h"
#include "platform/foundation/Log.h"

namespace mirelo {

namespace {
constexpr auto kSilentPeriod = std::chrono::milliseconds(10);
}

AudioPlayback::AudioPlayback() {
    mOutput = std::make_unique<PulseOutput>(mMixer, [this](const std::string& reason) {
        logWarningf("sound: no sound server (%s); playing silently", reason.c_str());
        goSilent();
    });
}

AudioPlayback::~AudioPlayback() {
    // The stream first: after this no PulseAudio callback can start the silent clock.
    mOutput.reset();
    {
        std::lock_guard lock(mSilenceMutex);
        // Set under the lock that goSilent() and the clock thread check it under. A notify that
        // lands while the thread is mixing is missed, which costs at most one 10 ms wait.
        mClosing = true;
    }
    mSilenceWake.notify_all();
    if (mSilentClock.joinable()) mSilentClock.join();
}

AudioPlayback& AudioPlayback::shared() {
    static AudioPlayback playback;
    return playback;
}

std::shared_ptr<AudioVoice> AudioPlayback::startVoice(
    std::shared_ptr<AudioSource> source, double startSeconds, double rate, float volume,
    std::optional<AudioVoice::Clock::time_point> dueAt) {
    auto voice = mMixer.startVoice(std::move(source), startSeconds, rate, volume, dueAt);
    if (mOutput) mOutput->wake();
    return voice;
}

bool AudioPlayback::isAudible() const {
    if (!mOutput) return false;
    const auto state = mOutput->state();
    // A resting stream still counts as audible.
    return state == PulseOutput::State::Playing || state == PulseOutput::State::Resting;
}

bool AudioPlayback::isResting() const {
    return mOutput && mOutput->state() == PulseOutput::State::Resting;
}

void AudioPlayback::goSilent() {
    std::lock_guard lock(mSilenceMutex);
    // A repeated report finds the thread joinable and starts no second one.
    if (mClosing || mSilentClock.joinable()) return;
    mSilentClock = std::thread([this] { runSilently(); });
    mSilent.store(true, std::memory_order_release);
}

// Stands in for the sound card: takes the mix at real-time pace and drops it.
void AudioPlayback::runSilently() {
    using Clock = std::chrono::steady_clock;
    auto buffer = std::make_unique<float[]>(kMixerSampleRate / 10 * kMixerChannels);
    const size_t maxFrames = kMixerSampleRate / 10;
    const auto begin = Clock::now();
    uint64_t consumed = 0;
    std::unique_lock lock(mSilenceMutex);
    while (!mClosing) {
        lock.unlock();
        const auto elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        // Counted from the fixed start, so late wakes add no drift: after a 250 ms stall 12000
        // frames are due, mixed as 4800, 4800 and 2400.
        const auto due = static_cast<uint64_t>(elapsed * kMixerSampleRate);
        while (consumed < due) {
            const size_t frames =
                static_cast<size_t>(std::min<uint64_t>(due - consumed, maxFrames));
            mMixer.mix(buffer.get(), frames);
            consumed += frames;
        }
        lock.lock();
        mSilenceWake.wait_for(lock, kSilentPeriod);
    }
}

}  // namespace mirelo
