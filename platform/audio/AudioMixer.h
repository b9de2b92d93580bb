#pragma once
// The mixer: every playing sound is a voice with its own start position, rate and volume.
// A worker thread decodes each voice ahead into its ring; the output's callback only mixes
// what is ready, so neither the main thread nor the sound server ever waits for decoding.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/AudioRing.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/RateConverter.h"

namespace mirelo {

class AudioMixer;

// A handle on one playing sound. Its operations return at once and are safe from any thread.
// The voice plays until it is stopped or its source ends; dropping the handle does not stop it.
//
// A voice either plays whole, from whenever the output first takes it (a clock that follows the
// sound's own frames, a system sound), or keeps to the wall clock: given the time its first frame
// is due, every later frame is due 1 / kMixerSampleRate s after the one before. An output that
// takes such a voice late (a sound server still connecting, a busy machine) or falls behind
// skips what is past, decoding again from the frame due when the sound it holds does not reach
// it, so the voice plays what its clock says rather than running late for good.
class AudioVoice {
  public:
    using Clock = std::chrono::steady_clock;

    AudioVoice(std::shared_ptr<AudioSource> source, double startSeconds, double rate, float volume,
               std::optional<Clock::time_point> dueAt = std::nullopt);
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    // Linear gain: 0 is silent, 1 the source as it is. Takes effect within a few milliseconds.
    void setVolume(float gain);
    float volume() const { return mTargetGain.load(std::memory_order_relaxed); }

    // Fades out within a few milliseconds; the voice then ends.
    void stop();

    // True once the voice was stopped and faded out, or its source has played out.
    bool isFinished() const { return mFinished.load(std::memory_order_acquire); }

    // Frames of sound (at the mixer's rate) this voice has given the output so far; frames a
    // voice that keeps to the wall clock skipped are not counted.
    uint64_t framesPlayed() const { return mFramesPlayed.load(std::memory_order_relaxed); }

  private:
    friend class AudioMixer;

    // Who fills the ring: the worker before the output may read it (Filling), the worker for
    // the output (Ready), or the worker alone again, from the frame due, after the output gave
    // up on what the ring held (Resync). Only the worker leaves Filling and Resync, only the
    // output enters Resync; the ring's reading side and mNextFrame pass with the state.
    enum class Feed : uint8_t { Filling, Ready, Resync };

    void fill(float* scratch, size_t scratchFrames);  // worker thread
    // Output side, with the time the output takes the frames; returns false once the voice has
    // finished.
    bool mixInto(float* out, float* scratch, size_t frames, size_t scratchFrames,
                 Clock::time_point now);
    // The frame of the voice's own time line due at `when` (negative before its start).
    int64_t frameDueAt(Clock::time_point when) const;

    std::shared_ptr<AudioSource> mSource;
    double mStartSeconds;
    double mRate;
    std::optional<Clock::time_point> mDueAt;
    std::unique_ptr<RateConverter> mConverter;  // made by the worker when it first fills
    AudioRing mRing;
    float mAppliedGain;  // the gain the output is at; only the output's callback touches it
    std::atomic<float> mTargetGain;
    std::atomic<Feed> mFeed{Feed::Filling};
    // The frame of the voice's time line that the ring reads next (0 is the first at the start
    // seconds).
    int64_t mNextFrame = 0;
    // Output side: whether the output has mixed frames of the ring as the worker last primed it.
    bool mHeard = false;
    Clock::duration mPrimeTime{};  // worker side: how long the last priming took
    std::atomic<bool> mSourceEnded{false};
    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mFinished{false};
    std::atomic<uint64_t> mFramesPlayed{0};
};

class AudioMixer {
  public:
    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Starts playing `source` from `startSeconds` of its media at |rate| and the given gain;
    // with `dueAt`, keeping to the wall clock from then (see AudioVoice).
    std::shared_ptr<AudioVoice> startVoice(
        std::shared_ptr<AudioSource> source, double startSeconds, double rate, float volume,
        std::optional<AudioVoice::Clock::time_point> dueAt = std::nullopt);

    // Voices not yet finished (a finished voice leaves the mixer shortly after).
    size_t voiceCount() const;

    // Called by the output: writes the next `frames` frames of the mix and returns how many
    // voices were still playing. Never allocates, never decodes; it holds the mixer's lock only
    // while it adds up the voices.
    size_t mix(float* interleavedStereo, size_t frames);

  private:
    void work();

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::vector<std::shared_ptr<AudioVoice>> mVoices;
    bool mQuit = false;
    std::unique_ptr<float[]> mMixScratch;  // the output's; guarded by mMutex
    std::thread mWorker;
};

}  // namespace mirelo
