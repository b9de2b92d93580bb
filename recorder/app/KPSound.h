#pragma once
// The sound recorders of a recording, behind a small interface: the recorder's window starts
// and stops them with the picture and never needs to know how sound is captured.

#include <cstdint>
#include <memory>
#include <string>

namespace mirelo::recorder {

enum class KPSoundSource { Microphone, SystemSound };

class KPSoundRecorder {
  public:
    virtual ~KPSoundRecorder() = default;
    // Replaces the file and starts recording into it; the file's time 0 is now. False, with a
    // message, when it cannot.
    virtual bool start(std::string* error) = 0;
    // The same for a recording whose time 0 comes later (its first picture): the sound waits
    // for setTimeZero(), so the sound at the file's time t is what was heard at the
    // recording's time t.
    virtual bool startBeforeTimeZero(std::string* error) = 0;
    // The recording's time 0, a steady-clock time (std::chrono::steady_clock, nanoseconds).
    virtual void setTimeZero(std::int64_t steadyNs) = 0;
    virtual void stop() = 0;
    // The recording's end (steady-clock nanoseconds), told to every file before any stops:
    // stopping one waits a moment for its last sound, and the others must not run on meanwhile.
    virtual void setEnd(std::int64_t endSteadyNs) = 0;
    // The recording ends at a moment told later (setEnd() or stopAt()), not before
    // `steadyNs` (told again as that moment moves on): the sound heard after it waits, so the
    // file never runs past the end.
    virtual void holdAfter(std::int64_t steadyNs) = 0;
    // Stops with the recording's end (steady-clock nanoseconds): the file lasts until then.
    virtual void stopAt(std::int64_t endSteadyNs) = 0;
};

// A recorder of `source` into the M4A file `path`; nothing (with the reason in `why`) where
// this build cannot record sound.
std::unique_ptr<KPSoundRecorder> makeSoundRecorder(KPSoundSource source, const std::string& path,
                                                   std::string* why = nullptr);

// Whether the system's sound can be recorded now.
bool systemSoundAvailable();

}  // namespace mirelo::recorder
