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
// How far a voice that keeps to the wall clock, once heard, may fall behind it before the output
// skips ahead: far more than the output's own jitter, so only a real stall cuts the sound.
constexpr int64_t kLateFrames = kMixerSampleRate / 10;

float sanitizedGain(float gain) {
    return std::isfinite(gain) && gain > 0.0f ? gain : 0.0f;
}
}  // namespace

AudioVoice::AudioVoice(std::shared_ptr<AudioSource> source, double startSeconds, double rate,
                       float volume, std::optional<Clock::time_point> dueAt)
    : mSource(std::move(source)),
      mStartSeconds(std::isfinite(startSeconds) ? std::max(startSeconds, 0.0) : 0.0),
      mRate(rate),
      mDueAt(dueAt),
      mRing(kRingFrames),
      mAppliedGain(sanitizedGain(volume)),
      mTargetGain(sanitizedGain(volume)) {}

void AudioVoice::setVolume(float gain) {
    mTargetGain.store(sanitizedGain(gain), std::memory_order_relaxed);
}

void AudioVoice::stop() {
    mStopRequested.store(true, std::memory_order_release);
    // Nothing has been heard yet: no fade needed.
    if (mFeed.load(std::memory_order_acquire) != Feed::Ready)
        mFinished.store(true, std::memory_order_release);
}

int64_t AudioVoice::frameDueAt(Clock::time_point when) const {
    const double seconds = std::chrono::duration<double>(when - *mDueAt).count();
    return int64_t(std::floor(seconds * kMixerSampleRate));
}

void AudioVoice::fill(float* scratch, size_t scratchFrames) {
    if (mStopRequested.load(std::memory_order_acquire)) return;
    const Feed feed = mFeed.load(std::memory_order_acquire);
    if (feed == Feed::Resync) {
        // The output left the ring to us: all it holds is past (even an end of the source found
        // since). Decode again from the frame that will be due once the ring is primed, if
        // priming takes as long as it last did.
        mRing.discard(mRing.readableFrames());
        mNextFrame = std::max<int64_t>(frameDueAt(Clock::now() + mPrimeTime), 0);
        mConverter.reset();
        mSourceEnded.store(false, std::memory_order_relaxed);
    } else if (mSourceEnded.load(std::memory_order_relaxed)) {
        return;
    }
    const Clock::time_point began = Clock::now();
    if (!mConverter) {
        const double seconds =
            mStartSeconds + double(mNextFrame) * std::fabs(mRate) / kMixerSampleRate;
        if (mSource && seconds > 0.0) mSource->seek(seconds);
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
    if (feed != Feed::Ready) {
        mPrimeTime = Clock::now() - began;
        mFeed.store(Feed::Ready, std::memory_order_release);
    }
}

bool AudioVoice::mixInto(float* out, float* scratch, size_t frames, size_t scratchFrames,
                         Clock::time_point now) {
    if (mFinished.load(std::memory_order_acquire)) return false;
    if (mFeed.load(std::memory_order_acquire) != Feed::Ready) return true;
    const bool stopping = mStopRequested.load(std::memory_order_acquire);
    size_t offset = 0;  // frames of this chunk that come before the voice's next one is due
    if (mDueAt && !stopping) {
        const int64_t due = frameDueAt(now);
        // Not heard yet: the ring's first frame goes where it is due.
        if (!mHeard && mNextFrame > due) {
            if (mNextFrame - due >= int64_t(frames)) return true;
            offset = size_t(mNextFrame - due);
        }
        const int64_t late = due - mNextFrame;
        if (late > (mHeard ? kLateFrames : 0)) {
            if (late >= int64_t(mRing.readableFrames()) &&
                !mSourceEnded.load(std::memory_order_acquire)) {
                // The frame due is not in the ring yet: the worker decodes again from there.
                mHeard = false;
                mFeed.store(Feed::Resync, std::memory_order_release);
                return true;
            }
            mNextFrame += int64_t(mRing.discard(size_t(late)));
        }
    }
    const float target = stopping ? 0.0f : mTargetGain.load(std::memory_order_relaxed);
    float gain = mAppliedGain;
    const size_t wanted = frames - offset;
    float* const begin = out + offset * 2;
    size_t done = 0;
    while (done < wanted) {
        if (stopping && gain == 0.0f) break;
        const size_t want = std::min(wanted - done, scratchFrames);
        const size_t got = mRing.read(scratch, want);
        float* dst = begin + done * 2;
        for (size_t i = 0; i < got; ++i) {
            gain += std::clamp(target - gain, -kGainStep, kGainStep);
            dst[i * 2] += scratch[i * 2] * gain;
            dst[i * 2 + 1] += scratch[i * 2 + 1] * gain;
        }
        done += got;
        if (got < want) break;  // ran dry: the source ended, or decoding fell behind
    }
    mAppliedGain = gain;
    mNextFrame += int64_t(done);
    if (done > 0) mHeard = true;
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

std::shared_ptr<AudioVoice> AudioMixer::startVoice(
    std::shared_ptr<AudioSource> source, double startSeconds, double rate, float volume,
    std::optional<AudioVoice::Clock::time_point> dueAt) {
    auto voice = std::make_shared<AudioVoice>(std::move(source), startSeconds, rate, volume, dueAt);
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
    const AudioVoice::Clock::time_point now = AudioVoice::Clock::now();
    size_t playing = 0;
    {
        std::lock_guard lock(mMutex);
        for (const auto& voice : mVoices)
            playing += voice->mixInto(out, mMixScratch.get(), frames, kScratchFrames, now);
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
