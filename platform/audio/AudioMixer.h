#pragma once
// The mixer: every playing sound is a voice with its own start position, rate and volume.
// A worker thread decodes each voice ahead into its ring; the output's callback only mixes
// what is ready, so neither the main thread nor the sound server ever waits for decoding.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioRing.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/RateConverter.h"

namespace mirelo {

class AudioMixer;

// A handle on one playing sound. Its operations return at once and are safe from any thread.
// The voice plays until it is stopped or its source ends; dropping the handle does not stop it.
class AudioVoice {
  public:
    AudioVoice(std::shared_ptr<AudioSource> source, double startSeconds, double rate, float volume);
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    // Linear gain: 0 is silent, 1 the source as it is. Takes effect within a few milliseconds.
    void setVolume(float gain);
    float volume() const { return mTargetGain.load(std::memory_order_relaxed); }

    // Fades out within a few milliseconds; the voice then ends.
    void stop();

    // True once the voice was stopped and faded out, or its source has played out.
    bool isFinished() const { return mFinished.load(std::memory_order_acquire); }

    // Frames of sound (at the mixer's rate) this voice has given the output so far.
    uint64_t framesPlayed() const { return mFramesPlayed.load(std::memory_order_relaxed); }

  private:
    friend class AudioMixer;

    void fill(float* scratch, size_t scratchFrames);  // worker thread
    // Output side; returns false once the voice has finished.
    bool mixInto(float* out, float* scratch, size_t frames, size_t scratchFrames);

    std::shared_ptr<AudioSource> mSource;
    double mStartSeconds;
    double mRate;
    std::unique_ptr<RateConverter> mConverter;  // made by the worker when it first fills
    AudioRing mRing;
    float mAppliedGain;  // the gain the output is at; only the output's callback touches it
    std::atomic<float> mTargetGain;
    std::atomic<bool> mPrimed{false};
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

    // Starts playing `source` from `startSeconds` of its media at |rate| and the given gain.
    std::shared_ptr<AudioVoice> startVoice(std::shared_ptr<AudioSource> source, double startSeconds,
                                           double rate, float volume);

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
