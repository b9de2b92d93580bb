#pragma once
// A connection to the sound server on a thread of its own, for the sound input and the device
// queries: the caller waits for each request with a bounded patience, so a server that stops
// answering never hangs the recorder.

#include <functional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace mirelo {

class PulseConnection {
  public:
    // Connects (no daemon is ever started); ok() tells whether the server answered in time.
    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool ok() const { return mReady; }
    pa_context* context() const { return mContext; }
    pa_threaded_mainloop* loop() const { return mLoop; }

    // Runs `request` under the loop's lock; it starts an operation whose callback calls done().
    // Waits until the operation has ended; false when it could not start or took too long.
    // Callbacks run on the server thread and may only touch what the request set up.
    bool run(const std::function<pa_operation*()>& request);
    // Waits under the lock (held by the caller) until `finished` holds or the patience ends.
    bool waitLocked(const std::function<bool()>& finished);
    // Wakes the waiters: called by callbacks on the server thread.
    void signal();

  private:
    pa_threaded_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr;
    bool mReady = false;
};

// Holds the loop's lock for a scope.
class PulseLock {
  public:
    explicit PulseLock(const PulseConnection& connection);
    ~PulseLock();
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

  private:
    pa_threaded_mainloop* mLoop;
};

}  // namespace mirelo
