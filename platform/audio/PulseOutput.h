#pragma once
// One PulseAudio playback stream (48 kHz stereo float) that pulls its sound from a mixer.
// Connecting never blocks the caller: the stream comes up on PulseAudio's own thread. After a
// second without a voice the stream rests (corked), so an idle editor costs the system nothing.

#include <functional>
#include <string>

#include "platform/audio/AudioMixer.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace mirelo {

class PulseOutput {
  public:
    enum class State { Connecting, Playing, Resting, Failed };

    // `onFailure` is called once, on PulseAudio's thread, when no server can be reached (or none
    // answers within a few seconds) or the connection is lost; it gets a short reason. `mixer` must
    // outlive the output.
    PulseOutput(AudioMixer& mixer, std::function<void(const std::string&)> onFailure);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    State state() const;

    // Wakes a resting stream; call after starting a voice. Not from PulseAudio's thread.
    void wake();

  private:
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamWantsData(pa_stream* stream, size_t bytes, void* self);
    static void connectTimedOut(pa_mainloop_api* api, pa_time_event* event, const timeval* tv,
                                void* self);
    void openStream();
    void fail(const std::string& reason);

    AudioMixer& mMixer;
    std::function<void(const std::string&)> mOnFailure;
    pa_threaded_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr;
    pa_stream* mStream = nullptr;
    pa_time_event* mConnectTimer = nullptr;
    std::atomic<State> mState{State::Connecting};
    size_t mIdleFrames = 0;  // PulseAudio's thread only
};

}  // namespace mirelo
