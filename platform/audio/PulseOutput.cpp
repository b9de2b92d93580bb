#include "platform/audio/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace mirelo {

namespace {
// Enough queued at the server to ride out a busy main thread, short enough that a voice that
// starts or stops is heard to do so at once.
constexpr pa_usec_t kTargetLatencyUs = 50000;
constexpr size_t kRestAfterFrames = kMixerSampleRate;
// A server that takes our connection but never answers must not hold playback up for ever.
constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;
}  // namespace

PulseOutput::PulseOutput(AudioMixer& mixer, std::function<void(const std::string&)> onFailure)
    : mMixer(mixer), mOnFailure(std::move(onFailure)) {
    mLoop = pa_threaded_mainloop_new();
    if (!mLoop) {
        fail("cannot make a PulseAudio main loop");
        return;
    }
    mContext = pa_context_new(pa_threaded_mainloop_get_api(mLoop), "Mirelo");
    if (!mContext) {
        fail("cannot make a PulseAudio context");
        return;
    }
    pa_context_set_state_callback(mContext, &PulseOutput::contextStateChanged, this);
    // No autospawn: a missing server means silence, never a daemon started behind our back.
    if (pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fail(pa_strerror(pa_context_errno(mContext)));
        return;
    }
    mConnectTimer = pa_context_rttime_new(mContext, pa_rtclock_now() + kConnectTimeoutUs,
                                          &PulseOutput::connectTimedOut, this);
    if (pa_threaded_mainloop_start(mLoop) < 0) fail("cannot start the PulseAudio thread");
}

PulseOutput::~PulseOutput() {
    if (!mLoop) return;
    pa_threaded_mainloop_lock(mLoop);
    // No callback may run into a half-destroyed object: silence them before disconnecting.
    if (mConnectTimer) {
        pa_threaded_mainloop_get_api(mLoop)->time_free(mConnectTimer);
        mConnectTimer = nullptr;
    }
    if (mStream) {
        pa_stream_set_state_callback(mStream, nullptr, nullptr);
        pa_stream_set_write_callback(mStream, nullptr, nullptr);
        pa_stream_disconnect(mStream);
        pa_stream_unref(mStream);
        mStream = nullptr;
    }
    if (mContext) {
        pa_context_set_state_callback(mContext, nullptr, nullptr);
        pa_context_disconnect(mContext);
        pa_context_unref(mContext);
        mContext = nullptr;
    }
    pa_threaded_mainloop_unlock(mLoop);
    pa_threaded_mainloop_stop(mLoop);
    pa_threaded_mainloop_free(mLoop);
}

PulseOutput::State PulseOutput::state() const {
    return mState.load(std::memory_order_acquire);
}

void PulseOutput::fail(const std::string& reason) {
    // Only the first failure is reported: the caller logs it once.
    if (mState.exchange(State::Failed) == State::Failed) return;
    if (mOnFailure) mOnFailure(reason);
}

void PulseOutput::wake() {
    if (!mLoop) return;
    // Under the loop's lock: the write callback cannot be deciding to rest meanwhile, so a voice
    // started just before this call is never left behind a corked stream.
    pa_threaded_mainloop_lock(mLoop);
    State expected = State::Resting;
    if (mStream && mState.compare_exchange_strong(expected, State::Playing)) {
        mIdleFrames = 0;
        pa_operation* op = pa_stream_cork(mStream, 0, nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(mLoop);
}

void PulseOutput::connectTimedOut(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                  void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    api->time_free(event);
    output->mConnectTimer = nullptr;
    if (output->state() != State::Connecting) return;
    // Give up on this server for good, so it cannot start pulling the mix later, beside the
    // silent clock that now does.
    output->fail("the sound server does not answer");
    pa_context_set_state_callback(output->mContext, nullptr, nullptr);
    if (output->mStream) {
        pa_stream_set_state_callback(output->mStream, nullptr, nullptr);
        pa_stream_set_write_callback(output->mStream, nullptr, nullptr);
    }
    pa_context_disconnect(output->mContext);
}

void PulseOutput::contextStateChanged(pa_context* context, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            output->openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            output->fail(pa_strerror(pa_context_errno(context)));
            break;
        default:
            break;
    }
}

void PulseOutput::openStream() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = kMixerSampleRate;
    spec.channels = kMixerChannels;
    mStream = pa_stream_new(mContext, "Mirelo playback", &spec, nullptr);
    if (!mStream) {
        fail(pa_strerror(pa_context_errno(mContext)));
        return;
    }
    pa_stream_set_state_callback(mStream, &PulseOutput::streamStateChanged, this);
    pa_stream_set_write_callback(mStream, &PulseOutput::streamWantsData, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(mStream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
        fail(pa_strerror(pa_context_errno(mContext)));
}

void PulseOutput::streamStateChanged(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            State expected = State::Connecting;
            output->mState.compare_exchange_strong(expected, State::Playing);
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            output->fail(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
            break;
        default:
            break;
    }
}

// Runs on PulseAudio's thread: mixes straight into the server's buffer, no copy, no allocation.
void PulseOutput::streamWantsData(pa_stream* stream, size_t bytes, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    constexpr size_t kFrameBytes = sizeof(float) * kMixerChannels;
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
        const size_t frames = std::min(size, bytes) / kFrameBytes;
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        const size_t playing = output->mMixer.mix(static_cast<float*>(data), frames);
        if (pa_stream_write(stream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= frames * kFrameBytes;
        output->mIdleFrames = playing ? 0 : output->mIdleFrames + frames;
    }
    State expected = State::Playing;
    if (output->mIdleFrames >= kRestAfterFrames &&
        output->mState.compare_exchange_strong(expected, State::Resting)) {
        pa_operation* op = pa_stream_cork(stream, 1, nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }
}

}  // namespace mirelo
