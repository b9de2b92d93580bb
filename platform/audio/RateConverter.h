#pragma once
// Plays a source faster or slower: linear interpolation between the source's frames, so the
// pitch follows the speed as it does on a tape. Sound always runs forward, at |rate|.

#include <memory>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace mirelo {

class RateConverter {
  public:
    // A rate of 0 (or one that is not a number) gives silence and never reads the source.
    RateConverter(std::shared_ptr<AudioSource> source, double rate);

    // Writes up to `frames` frames at the mixer's rate; returns how many. Fewer than asked
    // means the source has ended (atEnd() then says so).
    size_t read(float* interleavedStereo, size_t frames);
    bool atEnd() const { return mEnded; }

  private:
    bool refill();

    std::shared_ptr<AudioSource> mSource;
    double mStep;               // source frames per output frame
    std::vector<float> mInput;  // source frames read ahead, interleaved
    size_t mInputFrames = 0;    // valid frames in mInput
    double mPosition = 0;       // fractional index into mInput of the next output frame
    bool mSourceEnded = false;
    bool mEnded = false;
};

}  // namespace mirelo
