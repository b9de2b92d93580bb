#pragma once
// What the mixer pulls sound from: interleaved stereo float at the mixer's rate.

#include <cstddef>

namespace mirelo {

// Every source delivers sound at this rate; the voice changes speed on top of it.
inline constexpr int kMixerSampleRate = 48000;
inline constexpr int kMixerChannels = 2;

// A stream of sound, read forward. The mixer's worker (or an offline mix) is its only reader:
// seek and read are never called from two threads at once, and never from the sound server's
// callback, so an implementation may decode, allocate and block.
class AudioSource {
  public:
    virtual ~AudioSource() = default;

    // Moves to `seconds` from the start of the media (0 when negative). Returns false when the
    // source cannot go there; it then stays where it was.
    virtual bool seek(double seconds) = 0;

    // Writes up to `frames` frames (2 floats each, left then right) and returns how many it
    // wrote. Returns 0 only at the end of the media; fewer than asked is not the end.
    virtual size_t read(float* interleavedStereo, size_t frames) = 0;
};

}  // namespace mirelo
