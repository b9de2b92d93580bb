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

// Returns round(seconds x kMixerSampleRate) interleaved stereo frames. Voices play one after
// the other from their sources, so a source must not be shared by two voices or played live
// meanwhile. Samples are held within -1 and 1, as the live output holds them.
std::vector<float> mixOffline(const std::vector<OfflineVoice>& voices, double seconds);

}  // namespace mirelo
