#include "platform/audio/AudioMixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace mirelo {

namespace {
// Each voice decodes up to about half a second ahead of the output.
constexpr size_t kRingFrames = kMixerSampleRate / 2;
constexpr size_t kScratchFrames = 2048;
// Volume changes and stops glide over this many frames, so they never click.
constexpr float kGainStep = 1.0f / 256.0f;
// The worker looks at the voices at least this often, even when nobody wakes it.
constexpr auto kWorkerPeriod = std::chrono::milliseconds(10);

float sanitizedGain(float gain) {
    return std::isfinite(gain) && gain > 0.0f ? gain : 0.0f;
}
}  // namespace

AudioVoice::AudioVoice(std::shared_ptr<AudioSource> source, double startSeconds, double rate,
                       float volume)
    : mSource(std::move(source)),
      mStartSeconds(std::isfinite(startSeconds) ? std::max(startSeconds, 0.0) : 0.0),
      mRate(rate),
      mRing(kRingFrames),
      mAppliedGain(sanitizedGain(volume)),
      mTargetGain(sanitizedGain(volume)) {}

void AudioVoice::setVolume(float gain) {
    mTargetGain.store(sanitizedGain(gain), std::memory_order_relaxed);
}

void AudioVoice::stop() {
    mStopRequested.store(true, std::memory_order_release);
    // Nothing has been heard yet: no fade needed.
    if (!mPrimed.load(std::memory_order_acquire)) mFinished.store(true, std::memory_order_release);
}

void AudioVoice::fill(float* scratch, size_t scratchFrames) {
    if (mStopRequested.load(std::memory_order_acquire) ||
        mSourceEnded.load(std::memory_order_relaxed))
        return;
    if (!mConverter) {
        if (mSource && mStartSeconds > 0.0) mSource->seek(mStartSeconds);
        mConverter = std::make_unique<RateConverter>(mSource, mRate);
    }
    for (size_t room = mRing.writableFrames(); room > 0; room = mRing.writableFrames()) {
        const size_t n = mConverter->read(scratch, std::min(room, scratchFrames));
        mRing.write(scratch, n);
        if (mConverter->atEnd()) {
            mSourceEnded.store(true, std::memory_order_release);
            break;
        }
    }
    mPrimed.store(true, std::memory_order_release);
}

bool AudioVoice::mixInto(float* out, float* scratch, size_t frames, size_t scratchFrames) {
    if (mFinished.load(std::memory_order_acquire)) return false;
    if (!mPrimed.load(std::memory_order_acquire)) return true;
    const bool stopping = mStopRequested.load(std::memory_order_acquire);
    const float target = stopping ? 0.0f : mTargetGain.load(std::memory_order_relaxed);
    float gain = mAppliedGain;
    size_t done = 0;
    while (done < frames) {
        if (stopping && gain == 0.0f) break;
        const size_t want = std::min(frames - done, scratchFrames);
        const size_t got = mRing.read(scratch, want);
        float* dst = out + done * 2;
        for (size_t i = 0; i < got; ++i) {
            gain += std::clamp(target - gain, -kGainStep, kGainStep);
            dst[i * 2] += scratch[i * 2] * gain;
            dst[i * 2 + 1] += scratch[i * 2 + 1] * gain;
        }
        done += got;
        if (got < want) break;  // ran dry: the source ended, or decoding fell behind
    }
    mAppliedGain = gain;
    mFramesPlayed.fetch_add(done, std::memory_order_relaxed);
    // Read the end flag before the fill level: everything written before it is then visible.
    const bool drained =
        mSourceEnded.load(std::memory_order_acquire) && mRing.readableFrames() == 0;
    if ((stopping && gain == 0.0f) || drained) {
        mFinished.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

AudioMixer::AudioMixer() : mMixScratch(std::make_unique<float[]>(kScratchFrames * 2)) {
    mVoices.reserve(64);
    mWorker = std::thread([this] { work(); });
}

AudioMixer::~AudioMixer() {
    {
        std::lock_guard lock(mMutex);
        mQuit = true;
    }
    mWake.notify_all();
    mWorker.join();
}

std::shared_ptr<AudioVoice> AudioMixer::startVoice(std::shared_ptr<AudioSource> source,
                                                   double startSeconds, double rate, float volume) {
    auto voice = std::make_shared<AudioVoice>(std::move(source), startSeconds, rate, volume);
    {
        std::lock_guard lock(mMutex);
        mVoices.push_back(voice);
    }
    mWake.notify_all();
    return voice;
}

size_t AudioMixer::voiceCount() const {
    std::lock_guard lock(mMutex);
    return static_cast<size_t>(std::count_if(mVoices.begin(), mVoices.end(),
                                             [](const auto& v) { return !v->isFinished(); }));
}

size_t AudioMixer::mix(float* out, size_t frames) {
    std::memset(out, 0, frames * 2 * sizeof(float));
    size_t playing = 0;
    {
        std::lock_guard lock(mMutex);
        for (const auto& voice : mVoices)
            playing += voice->mixInto(out, mMixScratch.get(), frames, kScratchFrames);
    }
    for (size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    return playing;
}

void AudioMixer::work() {
    auto scratch = std::make_unique<float[]>(kScratchFrames * 2);
    std::vector<std::shared_ptr<AudioVoice>> voices;
    std::vector<std::shared_ptr<AudioVoice>> gone;
    std::unique_lock lock(mMutex);
    while (!mQuit) {
        // Finished voices leave the list here, and are released outside the lock, so the
        // output never waits for a decoder being torn down.
        auto finished = [](const auto& v) { return v->isFinished(); };
        std::copy_if(mVoices.begin(), mVoices.end(), std::back_inserter(gone), finished);
        std::erase_if(mVoices, finished);
        voices = mVoices;
        lock.unlock();
        gone.clear();
        for (const auto& voice : voices) voice->fill(scratch.get(), kScratchFrames);
        voices.clear();
        lock.lock();
        // With nothing to play the worker sleeps until a voice starts.
        if (mVoices.empty())
            mWake.wait(lock, [this] { return mQuit || !mVoices.empty(); });
        else
            mWake.wait_for(lock, kWorkerPeriod);
    }
}

}  // namespace mirelo
