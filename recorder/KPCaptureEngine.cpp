/*
 * Runs one recording at a time on a grab thread, which starts the stream, waits or grabs until a
 * stop is requested, then closes everything in order. Updates arrive in onUpdate(): changed-area
 * mode slots them at once, fixed-rate mode copies them into mPicture for the grab thread to take.
 * mMutex guards the stop and failure flags and that picture, and mWake signals changes to the grab
 * thread. After finished, the caller collects the tables with takeIndex().
 */
#include "recorder/KPCaptureEngine.h"

#include "platform/foundation/Log.h"
#include "recorder/KPRecordingJournal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace mirelo::recorder {

// The slotter's callback captures this and writes through mView, so the view and the clock must
// outlive the engine.
KPCaptureEngine::KPCaptureEngine(KPGrabView& view, KPClock& clock, StreamFactory streams)
    : mView(view),
      mClock(clock),
      mStreams(std::move(streams)),
      mSlotter([this](const capture::ScreenFrame& f, const kap::KapRect& r, std::uint32_t n) {
          return mView.grabSurface(f, r, n);
      }) {}

// The thread uses the engine's members, and destroying a joinable std::thread would end the
// process.
KPCaptureEngine::~KPCaptureEngine() {
    requestStop();
    wait();
}

bool KPCaptureEngine::stopRequested() const {
    std::lock_guard lock(mMutex);
    return mStop;
}

bool KPCaptureEngine::start(const KPCaptureSettings& settings, Hooks hooks, std::string* error) {
    // A thread that has ended stays joinable until wait(), so wait() must come between two
    // recordings.
    if (mThread.joinable() || settings.mode == KPCaptureMode::MovieFile) {
        if (error) *error = "A recording is still in progress.";
        return false;
    }
    mSettings = settings;
    // At least 1, which keeps the frame interval finite: 25 gives 0.04 s, while 0 becomes 1 and
    // gives 1 s.
    mSettings.fps = std::max(1.0f, settings.fps);
    mView.reinit(settings.width, settings.height);
    capture::ScreenStreamOptions options;
    options.outputWidth = int(settings.width);
    options.outputHeight = int(settings.height);
    options.minimumFrameSeconds = 1.0 / double(mSettings.fps);
    options.showPointer = settings.showPointer;
    mStream = mStreams(options, error);
    if (!mStream) return false;
    if (!mView.grabBegin(error)) {
        mStream.reset();
        return false;
    }
    mHooks = std::move(hooks);
    mSlotter.begin(mSettings.fps, settings.width, settings.height);
    {
        std::lock_guard lock(mMutex);
        mStop = false;
        mFailed = false;
        mHavePicture = false;
    }
    mElapsedSeconds = 0;
    mJournalFailed = false;
    mThread = std::thread([this] { grabThread(); });
    return true;
}

void KPCaptureEngine::requestStop() {
    std::lock_guard lock(mMutex);
    mStop = true;
    mWake.notify_all();
}

void KPCaptureEngine::wait() {
    if (mThread.joinable()) mThread.join();
}

// Call it after the grab thread has set mElapsedSeconds, or the tables get an outdated length.
kap::KapIndex KPCaptureEngine::takeIndex() {
    return mSlotter.takeIndex(mElapsedSeconds);
}

// Passes on the first failure of a recording. The hook runs with mMutex released, so it may call
// requestStop() without a deadlock.
void KPCaptureEngine::reportFailure(const std::string& message) {
    {
        std::lock_guard lock(mMutex);
        if (mFailed) return;
        mFailed = true;
    }
    if (mHooks.failed) mHooks.failed(message);
}

void KPCaptureEngine::onUpdate(const capture::ScreenUpdate& update) {
    const double taken = mClock.timeOf(update.timeNs);
    if (update.first) {
        // Read by the grab thread only once the stream has stopped.
        mTimeNull = taken;
        mTimeNullNs = update.timeNs;
        if (mHooks.timeZero) mHooks.timeZero(update.timeNs);
    }
    if (mSettings.mode == KPCaptureMode::Updates) {
        {
            std::lock_guard lock(mMutex);
            if (mFailed) return;
        }
        std::string error;
        // With time 0 at 12.50 s, a picture taken at 12.54 s is slotted at 0.04 s.
        const double seconds = taken - mTimeNull;
        if (!mSlotter.handleUpdate(update, seconds, &error)) reportFailure(error);
        journal(seconds);
        return;
    }
    // Fixed rate: keep the picture current for the grab thread's loop.
    const capture::ScreenFrame& f = update.frame;
    std::lock_guard lock(mMutex);
    if (!mHavePicture) {
        // The first update is copied whole, and the frame's data pointer is turned to the private
        // copy, which later updates patch.
        mPicture.assign(f.data, f.data + f.strideBytes * f.height);
        mPictureFrame = f;
        mPictureFrame.data = mPicture.data();
        mHavePicture = true;
    } else {
        // Pixels take 2 bytes: a rectangle at x = 10, 5 wide, copies 10 bytes from byte 20 of each
        // row. Both sides use the incoming stride, so it must not change during a recording.
        for (const capture::ScreenRect& r : update.dirtyRects)
            for (int y = r.y; y < r.y + r.height; ++y)
                std::memcpy(mPicture.data() + y * f.strideBytes + 2 * r.x,
                            f.data + y * f.strideBytes + 2 * r.x, std::size_t(2) * r.width);
    }
    mWake.notify_all();
}

void KPCaptureEngine::journal(double seconds) {
    if (mSettings.journal && !mSettings.journal->record(mSlotter.index(), seconds) &&
        !mJournalFailed) {
        // The recording goes on; only a crash from here on would lose its end.
        mJournalFailed = true;
        logLine("the recording's journal could not be written");
    }
}

void KPCaptureEngine::grabThread() {
    if (mHooks.beforeStreamStarts) mHooks.beforeStreamStarts();
    // Until the first picture comes (it may never), the recording starts with the stream.
    mTimeNull = mClock.now();
    mTimeNullNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    std::string error;
    const bool started =
        mStream->start([this](const capture::ScreenUpdate& u) { onUpdate(u); },
                       [this](const std::string& message) { reportFailure(message); }, &error);
    if (!started) {
        // A stream that did not start skips the waiting, but the closing steps and their hooks
        // still run.
        reportFailure(error);
    } else if (mSettings.mode == KPCaptureMode::FixedRate) {
        std::unique_lock lock(mMutex);
        mWake.wait(lock, [this] { return mStop || mHavePicture; });
        // Released because the callbacks below lock mMutex themselves.
        lock.unlock();
        // Slot 1 is the first picture's moment, the recording's time 0.
        const bool ok = runFixedRate(
            mClock, mSettings.fps, mTimeNull, [this] { return !stopRequested(); },
            [this](std::string* e) {
                // Held during the grab so that onUpdate() cannot change the picture halfway
                // through.
                std::lock_guard guard(mMutex);
                const bool grabbed = mSlotter.grabFixedRateFrame(mPictureFrame, e);
                journal(mClock.now() - mTimeNull);
                return grabbed;
            },
            [this] { mSlotter.skipFixedRateFrame(); }, &error);
        if (!ok) reportFailure(error);
    } else {
        // The screen may stay still for long: the journal learns the time reached meanwhile.
        std::unique_lock lock(mMutex);
        // Each 500 ms timeout records the time; a requested stop ends the loop at once.
        while (!mWake.wait_for(lock, std::chrono::milliseconds(500), [this] { return mStop; }))
            if (mSettings.journal) mSettings.journal->recordTime(mClock.now() - mTimeNull);
    }
    // Measured once the stream has stopped, so no slot lies beyond the recording's end.
    mStream->stop();
    mElapsedSeconds = mClock.now() - mTimeNull;
    if (mSettings.journal) mSettings.journal->recordTime(mElapsedSeconds);
    mStream.reset();
    // The end is time 0 plus the length in nanoseconds: 2.5 s adds 2,500,000,000.
    if (mHooks.afterStreamStopped)
        mHooks.afterStreamStopped(mTimeNullNs + std::llround(mElapsedSeconds * 1e9));
    mView.grabEnd();
    logf("recording ended: %u images, %.3f s", mSlotter.q(), mElapsedSeconds);
    {
        std::lock_guard lock(mMutex);
        mPicture = {};
        mHavePicture = false;
    }
    // This still runs on the grab thread, so the hook must not call wait(), which would join the
    // thread with itself.
    if (mHooks.finished) mHooks.finished();
}

}  // namespace mirelo::recorder
