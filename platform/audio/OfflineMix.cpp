/*
 * Mixes a fixed list of voices into a block of sound as fast as it can be computed, with no clock
 * or thread. Voices are sorted by start frame, opened when a read first reaches them and dropped
 * when they end. Positions are frames of the whole mix, so a caller may read it in blocks of
 * varying size.
 */
#include "platform/audio/OfflineMix.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/audio/RateConverter.h"

namespace mirelo {

namespace {
constexpr size_t kChunkFrames = 4096;

size_t framesOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    return static_cast<size_t>(std::llround(seconds * kMixerSampleRate));
}
}  // namespace

// A voice that has been opened; its converter lives across reads, so the sound continues from one
// block to the next.
struct OfflineMixer::Playing {
    std::shared_ptr<AudioSource> source;
    RateConverter converter;
    float gain;
    size_t begin, end;  // the voice's first frame, and the frame after its last
    bool done = false;

    Playing(const std::shared_ptr<AudioSource>& s, double rate, float g, size_t b, size_t e)
        : source(s), converter(s, rate), gain(g), begin(b), end(e) {}
};

OfflineMixer::OfflineMixer(std::vector<OfflineVoice> voices, double seconds)
    : mChunk(kChunkFrames * 2), mTotal(framesOf(seconds)) {
    std::vector<size_t> order(voices.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::vector<size_t> begins(voices.size());
    for (size_t i = 0; i < voices.size(); ++i) begins[i] = framesOf(voices[i].atSeconds);
    // Sorted by rounded start frame, so startVoicesBefore() can stop at the first voice that is
    // not due yet.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return begins[a] < begins[b]; });
    for (size_t i : order) {
        mBegin.push_back(begins[i]);
        mVoices.push_back(std::move(voices[i]));
    }
}

OfflineMixer::~OfflineMixer() = default;

void OfflineMixer::startVoicesBefore(size_t endFrame) {
    for (; mNextVoice < mVoices.size() && mBegin[mNextVoice] < endFrame; ++mNextVoice) {
        OfflineVoice& voice = mVoices[mNextVoice];
        const size_t begin = mBegin[mNextVoice];
        // Taken out of the list, so that a voice skipped below lets go of its source here.
        std::shared_ptr<AudioSource> source = std::move(voice.source);
        const float gain = std::isfinite(voice.volume) ? std::max(voice.volume, 0.0f) : 0.0f;
        size_t end = mTotal;
        // A negative length means the voice may play to the end of the mix.
        if (voice.lengthSeconds >= 0.0) end = std::min(end, begin + framesOf(voice.lengthSeconds));
        if (!source || gain == 0.0f || end <= begin) continue;
        if (std::isfinite(voice.sourceSeconds) && voice.sourceSeconds > 0.0)
            source->seek(voice.sourceSeconds);
        mPlaying.push_back(std::make_unique<Playing>(source, voice.rate, gain, begin, end));
    }
}

size_t OfflineMixer::read(float* out, size_t frames) {
    // Past the end n is 0, and the caller gets 0 back.
    const size_t n = std::min(frames, mTotal - mPosition);
    std::fill(out, out + n * 2, 0.0f);
    const size_t chunkEnd = mPosition + n;
    startVoicesBefore(chunkEnd);
    for (const auto& playing : mPlaying) {
        Playing& p = *playing;
        // A voice may start inside the block: one beginning at frame 1000 of a first block is
        // added from out + 2000.
        for (size_t at = std::max(p.begin, mPosition), to = std::min(p.end, chunkEnd); at < to;) {
            const size_t got = p.converter.read(mChunk.data(), std::min(kChunkFrames, to - at));
            float* dst = out + (at - mPosition) * 2;
            for (size_t i = 0; i < got * 2; ++i) dst[i] += mChunk[i] * p.gain;
            at += got;
            // A short read alone is not the end, so the loop asks again; an empty one must stop
            // it, or it would never advance.
            if (got == 0 || p.converter.atEnd()) {
                p.done = true;
                break;
            }
        }
        if (p.end <= chunkEnd) p.done = true;
    }
    // A voice that has ended lets go of its source (and its decoder) at once.
    std::erase_if(mPlaying, [](const auto& p) { return p->done; });
    // Clamped only once all voices are in: 0.8 + 0.7 - 0.9 gives 0.6, where clamping after each
    // voice would give 0.1.
    for (size_t i = 0; i < n * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    mPosition = chunkEnd;
    return n;
}

std::vector<float> mixOffline(const std::vector<OfflineVoice>& voices, double seconds) {
    OfflineMixer mixer(voices, seconds);
    std::vector<float> mix(mixer.totalFrames() * 2);
    mixer.read(mix.data(), mixer.totalFrames());
    return mix;
}

}  // namespace mirelo
