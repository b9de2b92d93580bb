#pragma once
// One recording stream from a sound-server input, delivering 32-bit float frames in the input's
// own rate and channel count to a callback on the server's thread. The stream is made paused
// (corked) and runs between start() and stop().

#include <functional>
#include <string>

#include "platform/audio/PulseConnection.h"

struct pa_stream;

namespace mirelo {

class PulseInput {
  public:
    // Called on the server's thread for every piece of sound: `frames` interleaved frames of the
    // stream's channel count. Must neither block nor allocate.
    using Delivery = std::function<void(const float* interleaved, size_t frames)>;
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
};

}  // namespace mirelo
