#pragma once
// Mixing without a sound server, as fast as the sources decode: the same voices, rates and
// gains as live playback, laid out on a timeline (for the export's sound mix-down).

#include <memory>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace mirelo {

struct OfflineVoice {
    std::shared_ptr<AudioSource> source;
    double sourceSeconds = 0.0;   // where in the source's media the voice begins
    double rate = 1.0;            // sound runs forward at |rate|
    float volume = 1.0f;          // linear gain
    double atSeconds = 0.0;       // where in the mix the voice begins
    double lengthSeconds = -1.0;  // how long it lasts in the mix; negative: until the source ends
};

// Pulls the mix chunk by chunk: round(seconds x kMixerSampleRate) interleaved stereo frames
// in all. Samples are held within -1 and 1, as the live output holds them. A source must not
// be shared by two voices or played live meanwhile. The mixer first seeks or reads a voice's
// source when the voice begins and lets go of it when the voice ends, so a source that opens
// its media on first use keeps a long mix to the decoders it is playing.
class OfflineMixer {
  public:
    OfflineMixer(std::vector<OfflineVoice> voices, double seconds);
    ~OfflineMixer();
    OfflineMixer(const OfflineMixer&) = delete;
    OfflineMixer& operator=(const OfflineMixer&) = delete;

    size_t totalFrames() const { return mTotal; }
    size_t positionFrames() const { return mPosition; }

    // Writes the next frames, up to `frames`, and returns how many: fewer only at the end.
    size_t read(float* interleavedStereo, size_t frames);

  private:
    struct Playing;
    void startVoicesBefore(size_t endFrame);

    std::vector<OfflineVoice> mVoices;  // in the order they begin
    std::vector<size_t> mBegin;         // each voice's first frame, same order
    size_t mNextVoice = 0;
    std::vector<std::unique_ptr<Playing>> mPlaying;
    std::vector<float> mChunk;
    size_t mTotal = 0;
    size_t mPosition = 0;
};

// The whole mix at once (see OfflineMixer).
std::vector<float> mixOffline(const std::vector<OfflineVoice>& voices, double seconds);

}  // namespace mirelo
