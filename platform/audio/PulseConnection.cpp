/*
 * Opens a sound-server connection whose events run on a loop thread, and turns its asynchronous
 * requests into calls that wait. The constructor starts the thread, connects and records once
 * whether the context became ready; run() refuses work if it did not. Server callbacks merely
 * signal the loop, and waitLocked(), holding the lock, tests the real state after each wake-up.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace mirelo {

namespace {
// Long enough for a loaded machine, short enough that a dead server is noticed.
constexpr pa_usec_t kPatienceUs = 5 * PA_USEC_PER_SEC;

void wake(void* connection) {
    static_cast<PulseConnection*>(connection)->signal();
}
}  // namespace

PulseConnection::PulseConnection(const char* clientName) {
    mLoop = pa_threaded_mainloop_new();
    if (!mLoop) return;
    mContext = pa_context_new(pa_threaded_mainloop_get_api(mLoop), clientName);
    if (!mContext) return;
    pa_context_set_state_callback(
        mContext, [](pa_context*, void* self) { wake(self); }, this);
    if (pa_threaded_mainloop_start(mLoop) < 0) return;
    // The thread is already running, so the lock keeps a state change from slipping in between the
    // connect and the wait.
    PulseLock lock(*this);
    if (pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    waitLocked([this] {
        const pa_context_state_t state = pa_context_get_state(mContext);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    mReady = pa_context_get_state(mContext) == PA_CONTEXT_READY;
}

PulseConnection::~PulseConnection() {
    if (mLoop && mContext) {
        PulseLock lock(*this);
        // Disconnecting changes the state, which would otherwise call back into an object being
        // destroyed.
        pa_context_set_state_callback(mContext, nullptr, nullptr);
        pa_context_disconnect(mContext);
    }
    // Stopping joins the thread, which needs the lock to finish, so the lock's scope has to end
    // first.
    if (mLoop) pa_threaded_mainloop_stop(mLoop);
    if (mContext) pa_context_unref(mContext);
    if (mLoop) pa_threaded_mainloop_free(mLoop);
}

void PulseConnection::signal() {
    pa_threaded_mainloop_signal(mLoop, 0);
}

// The wait releases the lock while asleep, letting callbacks run. The alarm lives on this stack,
// so its timer is freed before returning.
bool PulseConnection::waitLocked(const std::function<bool()>& finished) {
    struct Alarm {
        PulseConnection* connection;
        bool rang = false;
    } alarm{this};
    pa_time_event* timer = pa_context_rttime_new(
        mContext, pa_rtclock_now() + kPatienceUs,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* a = static_cast<Alarm*>(data);
            a->rang = true;
            a->connection->signal();
        },
        &alarm);
    while (!finished() && !alarm.rang) pa_threaded_mainloop_wait(mLoop);
    if (timer) pa_threaded_mainloop_get_api(mLoop)->time_free(timer);
    // Asked afresh, so a result arriving together with the alarm still counts.
    return finished();
}

bool PulseConnection::run(const std::function<pa_operation*()>& request) {
    if (!mReady) return false;
    PulseLock lock(*this);
    pa_operation* operation = request();
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { wake(self); }, this);
    const bool done = waitLocked(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // A request that took too long is abandoned: its callbacks must not reach the caller's
    // data, which goes out of scope now.
    if (!done) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    // An operation also ends when cancelled, so true does not mean the server granted it:
    // PulseInput::cork() keeps its own success flag.
    return done && pa_context_get_state(mContext) == PA_CONTEXT_READY;
}

PulseLock::PulseLock(const PulseConnection& connection) : mLoop(connection.loop()) {
    pa_threaded_mainloop_lock(mLoop);
}

PulseLock::~PulseLock() {
    pa_threaded_mainloop_unlock(mLoop);
}

}  // namespace mirelo
