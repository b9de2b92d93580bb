#pragma once
// The sound of a movie as a voice's source: the media layer's reader, asked for the mixer's
// format (48 kHz stereo float), so every movie with sound can play through the mixer.

#include <cstdint>
#include <memory>

#include "platform/audio/AudioSource.h"

namespace mirelo::media {
class AudioReader;
class Movie;
}  // namespace mirelo::media

namespace mirelo {

class MovieAudioSource : public AudioSource {
  public:
    // Empty when the movie has no sound to play. The source keeps its own copy of the movie.
    static std::shared_ptr<MovieAudioSource> make(const media::Movie& movie);
    ~MovieAudioSource() override;

    bool seek(double seconds) override;
    size_t read(float* interleavedStereo, size_t frames) override;

  private:
    MovieAudioSource(std::unique_ptr<media::AudioReader> reader, int32_t timeScale);

    std::unique_ptr<media::AudioReader> mReader;
    int32_t mTimeScale;
};

}  // namespace mirelo
