#pragma once
// One recording stream from a sound-server input, delivering 32-bit float frames in the input's
// own rate and channel count to a callback on the server's thread, each piece with the time at
// which its first frame was heard. The stream is made paused (corked) and runs between start()
// and stop().

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/audio/PulseConnection.h"

struct pa_stream;

namespace mirelo {

class PulseInput {
  public:
    // Called on the server's thread for every piece of sound: `frames` interleaved frames of the
    // stream's channel count, or null for a hole (sound the server lost, to be kept as silence).
    // `heardNs` is the steady-clock time (std::chrono::steady_clock, in nanoseconds) at which
    // the piece's first frame reached the input, measured from the server's latency figures,
    // not from the moment the piece arrives here. Must neither block nor allocate.
    using Delivery =
        std::function<void(const float* interleaved, size_t frames, std::int64_t heardNs)>;
    // Called on the server's thread when a piece of sound cannot be read (the server's error).
    using ReadFailure = std::function<void(int error)>;

    PulseInput();  // connects to the server
    ~PulseInput();
    PulseInput(const PulseInput&) = delete;
    PulseInput& operator=(const PulseInput&) = delete;

    bool connected() const { return mConnection.ok(); }

    // Makes the stream: float samples at sampleRate, `channels` channels.
    bool create(int sampleRate, int channels);
    // Attaches the paused stream to the input of that server name, asking for pieces of about
    // fragmentFrames frames; true once the server accepted it.
    bool attach(const std::string& inputName, size_t fragmentFrames, Delivery delivery,
                ReadFailure failure);
    bool start();
    // Pauses and detaches the stream; no callback runs after it returns.
    bool stop();

  private:
    static void readable(pa_stream* stream, size_t bytes, void* self);
    bool cork(bool paused);

    PulseConnection mConnection;
    pa_stream* mStream = nullptr;
    Delivery mDelivery;
    ReadFailure mFailure;
    int mChannels = 0;
    int mRate = 0;
    // The real-time clock's time (microseconds, as the server's timing figures are stamped)
    // from which those figures tell where the running stream stands.
    std::atomic<std::int64_t> mRunningSinceUs{INT64_MAX};
    bool mTimingAsked = false;  // the server's thread's: new figures are on their way
};

}  // namespace mirelo
