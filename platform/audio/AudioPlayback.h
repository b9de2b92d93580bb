#pragma once
// The program's sound: one mixer, heard through one PulseAudio stream. When no sound server
// can be reached, playback goes on in silence at the same pace (voices advance and end as
// they would), and the log says so once.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/AudioMixer.h"

namespace mirelo {

class PulseOutput;

class AudioPlayback {
  public:
    AudioPlayback();
    ~AudioPlayback();
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

    // The one the editor plays through, made on first use.
    static AudioPlayback& shared();

    // See AudioMixer::startVoice. Returns at once; the sound follows as soon as it is decoded.
    // Call from any thread but PulseAudio's (the main thread, in practice).
    std::shared_ptr<AudioVoice> startVoice(
        std::shared_ptr<AudioSource> source, double startSeconds, double rate, float volume,
        std::optional<AudioVoice::Clock::time_point> dueAt = std::nullopt);

    // True while sound reaches a server; false while connecting and after a failure.
    bool isAudible() const;
    // True while the stream rests because nothing has played for a second.
    bool isResting() const;
    // True once it is known that no server will hear us (playback then runs silently).
    bool isSilent() const { return mSilent.load(std::memory_order_acquire); }

    const AudioMixer& mixer() const { return mMixer; }

  private:
    void goSilent();
    void runSilently();

    AudioMixer mMixer;
    std::mutex mSilenceMutex;
    std::condition_variable mSilenceWake;
    bool mClosing = false;
    std::atomic<bool> mSilent{false};
    std::thread mSilentClock;
    std::unique_ptr<PulseOutput> mOutput;  // last: it may call goSilent() while being made
};

}  // namespace mirelo
