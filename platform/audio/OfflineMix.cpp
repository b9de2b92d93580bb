#include "platform/audio/OfflineMix.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/RateConverter.h"

namespace mirelo {

namespace {
constexpr size_t kChunkFrames = 4096;

size_t framesOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    return static_cast<size_t>(std::llround(seconds * kMixerSampleRate));
}
}  // namespace

std::vector<float> mixOffline(const std::vector<OfflineVoice>& voices, double seconds) {
    const size_t total = framesOf(seconds);
    std::vector<float> mix(total * 2, 0.0f);
    std::vector<float> chunk(kChunkFrames * 2);
    for (const OfflineVoice& voice : voices) {
        const float gain = std::isfinite(voice.volume) ? std::max(voice.volume, 0.0f) : 0.0f;
        if (!voice.source || gain == 0.0f) continue;
        const size_t begin = framesOf(voice.atSeconds);
        if (begin >= total) continue;
        size_t end = total;
        if (voice.lengthSeconds >= 0.0)
            end = std::min(total, begin + framesOf(voice.lengthSeconds));
        if (std::isfinite(voice.sourceSeconds) && voice.sourceSeconds > 0.0)
            voice.source->seek(voice.sourceSeconds);
        RateConverter converter(voice.source, voice.rate);
        for (size_t at = begin; at < end;) {
            const size_t n = converter.read(chunk.data(), std::min(kChunkFrames, end - at));
            for (size_t i = 0; i < n * 2; ++i) mix[at * 2 + i] += chunk[i] * gain;
            at += n;
            if (converter.atEnd()) break;
        }
    }
    for (float& sample : mix) sample = std::clamp(sample, -1.0f, 1.0f);
    return mix;
}

}  // namespace mirelo
