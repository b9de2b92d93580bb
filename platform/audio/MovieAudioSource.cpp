/*
 * Adapts the movie reader to the mixer's source interface, turning seconds into movie time units
 * and the reader's result into a frame count.
 */
#include "platform/audio/MovieAudioSource.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/media/AudioReader.h"
#include "platform/media/Movie.h"

namespace mirelo {

std::shared_ptr<MovieAudioSource> MovieAudioSource::make(const media::Movie& movie) {
    if (!movie.hasSound()) return nullptr;
    auto reader = std::make_unique<media::AudioReader>(movie, kMixerSampleRate, kMixerChannels);
    if (reader->error() != media::MediaError::None) return nullptr;
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<MovieAudioSource>(
        new MovieAudioSource(std::move(reader), movie.timeScale()));
}

MovieAudioSource::MovieAudioSource(std::unique_ptr<media::AudioReader> reader, int32_t timeScale)
    : mReader(std::move(reader)), mTimeScale(timeScale) {}

MovieAudioSource::~MovieAudioSource() = default;

bool MovieAudioSource::seek(double seconds) {
    if (!std::isfinite(seconds)) return false;
    // The reader takes movie time units; it holds the time within the movie itself.
    mReader->seek(std::llround(std::clamp(seconds, 0.0, 1e9) * mTimeScale));
    return true;
}

size_t MovieAudioSource::read(float* out, size_t frames) {
    // Halving the limit keeps the count of floats, two per frame, within an int too.
    const int n = mReader->read(out, static_cast<int>(std::min<size_t>(frames, INT_MAX / 2)));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace mirelo
