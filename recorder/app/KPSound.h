#pragma once
// The sound recorders of a recording, behind a small interface: the recorder's window starts
// and stops them with the picture and never needs to know how sound is captured.

#include <memory>
#include <string>

namespace mirelo::recorder {

enum class KPSoundSource { Microphone, SystemSound };

class KPSoundRecorder {
  public:
    virtual ~KPSoundRecorder() = default;
    // Replaces the file and starts recording into it. False, with a message, when it cannot.
    virtual bool start(std::string* error) = 0;
    virtual void stop() = 0;
};

// A recorder of `source` into the M4A file `path`; nothing (with the reason in `why`) where
// this build cannot record sound.
std::unique_ptr<KPSoundRecorder> makeSoundRecorder(KPSoundSource source, const std::string& path,
                                                   std::string* why = nullptr);

// Whether the system's sound can be recorded now.
bool systemSoundAvailable();

}  // namespace mirelo::recorder
