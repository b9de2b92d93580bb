#pragma once
// The recording engine of the two bundle modes: a grab thread per recording that starts the
// screen stream, slots its updates into images (changed-area mode, on the stream's thread) or
// takes a whole frame every 1/fps seconds (fixed-rate mode, on the grab thread, from a private
// copy of the picture kept current by the stream), and at the end stops the stream, takes the
// recording's length and hands the finished tables over.
//
// The grab thread owns the slotter while it runs; the main thread reads the tables only after
// finished() was called. Sound recorders that must start and stop with the picture hang on
// the hooks, which run on the grab thread right before the stream starts and right after it
// stopped, and tell them the recording's time 0 and end.
//
// The recording's time 0 is the moment the first picture was taken; every update is slotted
// by the moment its picture was taken (not by when it was handed on), so a picture taken on a
// busy machine is not stamped late.

#include "platform/capture/ScreenStream.h"
#include "recorder/KPClock.h"
#include "recorder/KPGrabView.h"
#include "recorder/KPSlotter.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::recorder {

class KPRecordingJournal;

enum class KPCaptureMode {
    Updates = 1,    // changed rectangles slotted by time
    FixedRate = 2,  // a whole frame every 1/fps seconds
    MovieFile = 3,  // the screen into an H.264 movie file
};

struct KPCaptureSettings {
    KPCaptureMode mode = KPCaptureMode::Updates;
    float fps = 25;
    std::uint32_t width = 0;  // the grab view's size: the recorded picture's
    std::uint32_t height = 0;
    bool showPointer = true;
    // Where the tables are kept as they grow, so a killed recorder leaves a recording that
    // can still be saved; none when null.
    KPRecordingJournal* journal = nullptr;
};

class KPCaptureEngine {
  public:
    using StreamFactory = std::function<std::unique_ptr<capture::ScreenStream>(
        const capture::ScreenStreamOptions& options, std::string* error)>;

    struct Hooks {
        std::function<void()> beforeStreamStarts;
        // The first picture was taken at this steady-clock time (std::chrono::steady_clock,
        // nanoseconds): the recording's time 0. On the stream's thread.
        std::function<void(std::int64_t steadyNs)> timeZero;
        // The recording ended at this steady-clock time: time 0 plus its length.
        std::function<void(std::int64_t endSteadyNs)> afterStreamStopped;
        // The recording ended on its own: an image could not be written, the screen went
        // away. Any thread; the engine keeps running until stop is asked for.
        std::function<void(const std::string&)> failed;
        // The grab thread is about to end; the tables are ready. On the grab thread.
        std::function<void()> finished;
    };

    KPCaptureEngine(KPGrabView& view, KPClock& clock, StreamFactory streams);
    ~KPCaptureEngine();  // stops and waits

    // Main thread, when idle: opens the stream, readies the grab view (the cache folder) and
    // starts the grab thread. False, with a message for the user, when it cannot record.
    bool start(const KPCaptureSettings& settings, Hooks hooks, std::string* error = nullptr);
    // Asks the grab thread to end; returns at once.
    void requestStop();
    // Waits until the grab thread has ended (after requestStop).
    void wait();

    // After finished: the tables with the recording's length; empties the engine's copy.
    kap::KapIndex takeIndex();

  private:
    void grabThread();
    void onUpdate(const capture::ScreenUpdate& update);
    void reportFailure(const std::string& message);
    // Keeps the tables' new entries and the time reached in the journal (the tables' thread).
    void journal(double seconds);
    bool stopRequested() const;

    KPGrabView& mView;
    KPClock& mClock;
    StreamFactory mStreams;
    KPSlotter mSlotter;
    KPCaptureSettings mSettings;
    Hooks mHooks;
    std::unique_ptr<capture::ScreenStream> mStream;
    std::thread mThread;
    double mTimeNull = 0;
    std::int64_t mTimeNullNs = 0;  // the same on the steady clock
    double mElapsedSeconds = 0;
    bool mJournalFailed = false;  // said once a recording

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;
    bool mFailed = false;
    // Fixed-rate mode: the stream's current picture, copied change by change.
    std::vector<std::uint8_t> mPicture;
    capture::ScreenFrame mPictureFrame;
    bool mHavePicture = false;
};

}  // namespace mirelo::recorder
