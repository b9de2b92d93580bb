#include "platform/audio/PulseInput.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace mirelo {

PulseInput::PulseInput() : mConnection("Mirelo recording") {}

PulseInput::~PulseInput() {
    stop();
    if (mStream) {
        PulseLock lock(mConnection);
        pa_stream_unref(mStream);
    }
}

bool PulseInput::create(int sampleRate, int channels) {
    if (!mConnection.ok() || mStream || sampleRate <= 0 || channels <= 0 ||
        channels > static_cast<int>(PA_CHANNELS_MAX))
        return false;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(sampleRate);
    spec.channels = static_cast<uint8_t>(channels);
    if (!pa_sample_spec_valid(&spec)) return false;
    PulseLock lock(mConnection);
    mStream = pa_stream_new(mConnection.context(), "Mirelo recording", &spec, nullptr);
    mChannels = channels;
    return mStream != nullptr;
}

bool PulseInput::attach(const std::string& inputName, size_t fragmentFrames, Delivery delivery,
                        ReadFailure failure) {
    if (!mStream) return false;
    mDelivery = std::move(delivery);
    mFailure = std::move(failure);
    PulseLock lock(mConnection);
    pa_stream_set_state_callback(
        mStream,
        [](pa_stream*, void* connection) { static_cast<PulseConnection*>(connection)->signal(); },
        &mConnection);
    pa_stream_set_read_callback(mStream, &PulseInput::readable, this);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(mStream);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(fragmentFrames * pa_frame_size(spec));
    // No moving to another input behind our back: the recording is of this input or nothing.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(mStream, inputName.c_str(), &attr, flags) < 0) return false;
    return mConnection.waitLocked([this] {
        const pa_stream_state_t state = pa_stream_get_state(mStream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }) && pa_stream_get_state(mStream) == PA_STREAM_READY;
}

bool PulseInput::cork(bool paused) {
    bool success = false;
    return mConnection.run([&]() -> pa_operation* {
        if (!mStream || pa_stream_get_state(mStream) != PA_STREAM_READY) return nullptr;
        return pa_stream_cork(
            mStream, paused ? 1 : 0,
            [](pa_stream*, int ok, void* data) { *static_cast<bool*>(data) = ok != 0; }, &success);
    }) && success;
}

bool PulseInput::start() {
    return cork(false);
}

bool PulseInput::stop() {
    if (!mStream) return false;
    const bool paused = cork(true);
    PulseLock lock(mConnection);
    // Callbacks run under the loop's lock: once they are cleared here, none is running or will.
    pa_stream_set_read_callback(mStream, nullptr, nullptr);
    pa_stream_set_state_callback(mStream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(mStream)) &&
        pa_stream_get_state(mStream) != PA_STREAM_UNCONNECTED)
        pa_stream_disconnect(mStream);
    return paused;
}

// Runs on the server's thread: hands the sound over as it lies in the server's buffer.
void PulseInput::readable(pa_stream* stream, size_t, void* self) {
    auto* input = static_cast<PulseInput*>(self);
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(input->mChannels);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            if (input->mFailure) input->mFailure(pa_context_errno(pa_stream_get_context(stream)));
            return;
        }
        if (bytes == 0) return;  // nothing more for now
        // A hole (data null) is sound the server lost: nothing to hand on.
        if (data && input->mDelivery)
            input->mDelivery(static_cast<const float*>(data), bytes / frameBytes);
        pa_stream_drop(stream);
    }
}

}  // namespace mirelo
