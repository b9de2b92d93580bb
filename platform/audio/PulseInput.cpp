#include "platform/audio/PulseInput.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

namespace mirelo {

namespace {

// How old the server's timing figures may get before they are asked for again.
constexpr std::int64_t kTimingPeriodUs = 200000;

std::int64_t realTimeUs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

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
    mRate = sampleRate;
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
    // After the input was suspended or sound was lost in the server, the stream stands
    // elsewhere than its last timing figures say: only new ones are used.
    const auto figuresOutOfDate = [](pa_stream*, void* self) {
        static_cast<PulseInput*>(self)->mRunningSinceUs = realTimeUs();
    };
    pa_stream_set_suspended_callback(mStream, figuresOutOfDate, this);
    pa_stream_set_overflow_callback(mStream, figuresOutOfDate, this);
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
    if (!cork(false)) return false;
    // Timing figures taken while the stream was paused do not tell where it stands now: only
    // those taken from here on are used (readable() asks for them).
    mRunningSinceUs = realTimeUs();
    return true;
}

bool PulseInput::stop() {
    if (!mStream) return false;
    const bool paused = cork(true);
    PulseLock lock(mConnection);
    // Callbacks run under the loop's lock: once they are cleared here, none is running or will.
    pa_stream_set_read_callback(mStream, nullptr, nullptr);
    pa_stream_set_suspended_callback(mStream, nullptr, nullptr);
    pa_stream_set_overflow_callback(mStream, nullptr, nullptr);
    pa_stream_set_state_callback(mStream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(mStream)) &&
        pa_stream_get_state(mStream) != PA_STREAM_UNCONNECTED)
        pa_stream_disconnect(mStream);
    return paused;
}

// Runs on the server's thread: hands the sound over as it lies in the server's buffer, each
// piece with the time it was heard.
void PulseInput::readable(pa_stream* stream, size_t, void* self) {
    auto* input = static_cast<PulseInput*>(self);
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(input->mChannels);
    // Where the stream stood when the server took its last timing figures (they are stamped
    // with the server's time of taking them): the frames it had written to us, plus those in
    // the input's own buffer, less those a monitor's output holds before playing them (a
    // monitor hands its output's sound on ahead of time). From that, the frame at the read position
    // was heard (stood - read) before the figures were taken. Until the first figures of the
    // running stream come, the sound waiting here is all the age known.
    const auto steadyNow = std::chrono::steady_clock::now().time_since_epoch();
    const std::int64_t realNowUs = realTimeUs();
    std::int64_t heardNs = std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow).count();
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const std::int64_t takenUs =
        timing ? std::int64_t(timing->timestamp.tv_sec) * 1000000 + timing->timestamp.tv_usec : 0;
    // Figures a moment old are asked for again (the server may have lost sound since), and
    // figures out of date at once.
    const bool current = takenUs >= input->mRunningSinceUs.load();
    if (!input->mTimingAsked && (!current || realNowUs - takenUs > kTimingPeriodUs)) {
        if (pa_operation* asked = pa_stream_update_timing_info(
                stream,
                [](pa_stream*, int, void* self) {
                    static_cast<PulseInput*>(self)->mTimingAsked = false;
                },
                input)) {
            input->mTimingAsked = true;
            pa_operation_unref(asked);
        }
    }
    if (timing && current && !timing->write_index_corrupt && !timing->read_index_corrupt) {
        const double rate = input->mRate;
        const double frameUs = 1e6 / rate;
        const double stoodUs = double(timing->write_index / std::int64_t(frameBytes)) * frameUs +
                               double(timing->source_usec) - double(timing->sink_usec);
        const double readUs = double(timing->read_index / std::int64_t(frameBytes)) * frameUs;
        const double heardRealUs = double(takenUs) - (stoodUs - readUs);
        heardNs += std::llround((heardRealUs - double(realNowUs)) * 1000);
    } else {
        const size_t waiting = pa_stream_readable_size(stream);
        if (waiting != static_cast<size_t>(-1))
            heardNs -= static_cast<std::int64_t>(waiting / frameBytes) * 1000000000 / input->mRate;
    }
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            if (input->mFailure) input->mFailure(pa_context_errno(pa_stream_get_context(stream)));
            return;
        }
        if (bytes == 0) return;  // nothing more for now
        const size_t frames = bytes / frameBytes;
        // A hole (data null) is sound the server lost: it is handed on as such, so the time
        // it took is kept.
        if (input->mDelivery) input->mDelivery(static_cast<const float*>(data), frames, heardNs);
        heardNs += static_cast<std::int64_t>(frames) * 1000000000 / input->mRate;
        pa_stream_drop(stream);
    }
}

}  // namespace mirelo
