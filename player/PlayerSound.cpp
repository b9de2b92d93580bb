/*
 * Plays a movie file's sound through the shared mixer and keeps its position across stops. mVoice
 * exists only while playing; mStartSeconds holds the base that seconds() adds the played frames
 * to.
 */
#include "player/PlayerSound.h"

#include "platform/audio/AudioPlayback.h"
#include "platform/audio/MovieAudioSource.h"

#include <cmath>

std::unique_ptr<PlayerSound> PlayerSound::open(const std::string& path) {
    mirelo::media::Movie movie;
    if (mirelo::media::Movie::open(path, movie) != mirelo::media::MediaError::None ||
        !movie.hasSound())
        return nullptr;
    return std::unique_ptr<PlayerSound>(new PlayerSound(std::move(movie)));
}

PlayerSound::~PlayerSound() {
    stop();
}

double PlayerSound::seconds() const {
    if (!mVoice) return mStartSeconds;
    return mStartSeconds + double(mVoice->framesPlayed()) / mirelo::kMixerSampleRate;
}

std::int64_t PlayerSound::currentTime() const {
    return std::llround(seconds() * timeScale());
}

void PlayerSound::setCurrentTime(std::int64_t value) {
    // Must be read before stop(), which drops the voice. Negative positions become 0.
    const bool playing = isPlaying();
    stop();
    mStartSeconds = std::max(0.0, double(value) / timeScale());
    if (playing) start();
}

void PlayerSound::start() {
    if (mVoice) return;
    // A source of its own for every start: the voice that is fading out still reads the last.
    if (auto source = mirelo::MovieAudioSource::make(mMovie))
        mVoice =
            mirelo::AudioPlayback::shared().startVoice(std::move(source), mStartSeconds, 1.0, 1.0f);
}

void PlayerSound::stop() {
    if (!mVoice) return;
    // Saved while the voice can still be asked, so start() resumes here.
    mStartSeconds = seconds();
    mVoice->stop();
    mVoice.reset();
}
