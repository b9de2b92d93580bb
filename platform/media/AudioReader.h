#pragma once
// Reads the sound of a Movie as interleaved 32-bit float samples at a chosen rate and channel
// count: every sound track mixed at its volume (the movie's own volume is left to the caller),
// each segment at its rate (a faster segment plays higher, as a sped-up tape would).
// The audio output's mixer pulls one reader per playing movie.
//
// Thread rule: one reader is used by one thread at a time.

#include <cstdint>
#include <memory>

#include "platform/media/MediaTypes.h"
#include "platform/media/Movie.h"

namespace mirelo::media {

class AudioReader {
  public:
    // sampleRate in Hz (8000 ... 384000), channels 1 or 2. A bad format makes a reader whose
    // read() answers 0 and error() InvalidArgument.
    AudioReader(const Movie& movie, int sampleRate, int channels);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int sampleRate() const;
    int channels() const;
    // NoSound for a movie without sound.
    MediaError error() const;

    // The next read() starts at timeValue (movie units), clamped to the movie.
    void seek(int64_t timeValue);

    // Writes up to frameCount frames (frameCount * channels floats) and returns how many were
    // written: fewer only at the end of the movie. Gaps read as silence.
    int read(float* interleaved, int frameCount);

  private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace mirelo::media
