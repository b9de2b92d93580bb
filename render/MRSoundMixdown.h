#pragma once
// The sound of a whole composition mixed down for an export: every sound clip (kind 1) of
// every track, from its in point at its rate and volume, placed at its start, decoded,
// resampled and mixed by the audio layer's offline mix into one stereo stream at the mixer's
// rate. A clip with keyframed volume plays in pieces, each at the volume of its own start: a
// new piece begins where the volume, looked at every quarter second, has moved more than 20
// away from it. Video clips bring no sound.
//
// The mix is pulled chunk by chunk, so an exporter writes it beside its frames without
// holding the whole sound; only the clips playing at the moment have a decoder open.

#include <memory>
#include <string>
#include <vector>

#include "model/MRServices.h"
#include "platform/audio/AudioSource.h"

namespace mirelo {
class OfflineMixer;
}

// One stretch of a clip's sound in the mix, in seconds.
struct MRSoundPiece {
    double atSeconds;      // where on the timeline it begins
    double lengthSeconds;  // how long it lasts there
    double sourceSeconds;  // where in the clip's media it begins
    float gain;            // linear: the movie volume of the clip volume, over 256

    bool operator==(const MRSoundPiece&) const = default;
};

class MRSoundMixdown {
  public:
    static constexpr int kSampleRate = mirelo::kMixerSampleRate;
    static constexpr int kChannels = mirelo::kMixerChannels;

    // The mix of the tracks' sound clips over durationSeconds (the composition's duration).
    MRSoundMixdown(const MRTracksArray& tracks, double durationSeconds);
    ~MRSoundMixdown();
    MRSoundMixdown(const MRSoundMixdown&) = delete;
    MRSoundMixdown& operator=(const MRSoundMixdown&) = delete;

    // The pieces a sound clip adds to the mix (none for a clip of another kind).
    static std::vector<MRSoundPiece> piecesOf(MRClip& clip);

    // round(duration x kSampleRate) frames in all.
    size_t totalFrames() const;
    // Writes the next frames (interleaved left, right, within -1 and 1), up to `frames`, and
    // returns how many: fewer only at the end.
    size_t read(float* interleavedStereo, size_t frames);
    // The rest of the mix at once.
    std::vector<float> readAll();

    // Whether every sound clip could be read; else error() names those that could not (each
    // is logged and left out of the mix). A clip without a movie with sound, or whose sound
    // files are gone, is known from the start; one whose decoder cannot be opened when the
    // mix reaches it, from then on.
    bool ok() const { return mUnreadable->empty(); }
    std::string error() const;

    // Writes the rest of the mix as a movie with one sound track (16-bit PCM at the mix's
    // rate) at path; the container follows the extension. The file appears whole or not at
    // all, and not at all when a clip could not be read: false then, with the reason.
    bool writeSoundMovie(const std::string& path, std::string* error = nullptr);

  private:
    std::unique_ptr<mirelo::OfflineMixer> mMixer;
    // The names of the clips left out; shared with the mixer's openers, which add a clip
    // whose decoder fails.
    std::shared_ptr<std::vector<std::string>> mUnreadable;
};
