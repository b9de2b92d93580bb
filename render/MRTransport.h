#pragma once
// The playhead and the playback clock of the canvas: scrub and preview modes, start and stop,
// the tick that follows the wall clock, loop playback, adaptive quality, and the hand-over of
// a new composition. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "model/MRDecodeBatch.h"
#include "model/MRServices.h"
#include "render/MRClock.h"

// What the clock needs of the view that shows the composition.
class MRTransportHost {
  public:
    virtual ~MRTransportHost() = default;
    virtual void display() = 0;          // draw now, synchronously
    virtual void setNeedsDisplay() = 0;  // draw at the next display pass
};

class MRTransport {
  public:
    // The loop span: the timeline's selected clip as (startPt, endPt), or none.
    using SpanProvider = std::function<std::optional<std::pair<double, double>>()>;

    // `sender` is the object of the notifications posted (the canvas). Without a clock or a
    // ticker the steady clock and a precise main-loop timer are used.
    MRTransport(MRTransportHost& host, const void* sender, MRClockSource* clock = nullptr,
                MRTicker* ticker = nullptr);
    ~MRTransport();
    MRTransport(const MRTransport&) = delete;
    MRTransport& operator=(const MRTransport&) = delete;

    // The composition. A null array is ignored. The new array is kept and handed to the
    // timeline before the old one is let go, so no holder ever sees a freed array.
    void p_setTracksArray(std::shared_ptr<MRTracksArray> tracks);
    const std::shared_ptr<MRTracksArray>& p_tracksArray() const { return mTracks; }

    void start();
    void stop();  // nothing when not playing
    bool isPlaying() const;
    void movieTask();  // one tick
    void kapTask();    // every track's tick at the playhead, without a redraw
    // While scrubbing: brings in the picture at the playhead of every clip in place whose
    // buffers do not hold it (a clip moved or changed since the last tick), so a draw never
    // shows a clip without its picture. Playback draws right after its tick and is left alone.
    void bringPicturesIn();

    double time() const { return mTime; }
    void setTime(double t);  // only in scrub mode
    bool inScrubMode() const { return mInScrubMode; }
    void setInScrubMode(bool scrub);
    double duration(bool recompute);
    void enablePreviewMode(bool preview);
    bool previewMode() const { return mPreviewMode; }

    void setMotionBlur(bool on) { mMotionBlur = on; }
    bool motionBlur() const { return mMotionBlur; }
    void setWireframeMode(bool on) { mWireframeMode = on; }
    bool wireframeMode() const { return mWireframeMode; }
    void setLoopMode(bool on) { mLoopMode = on; }
    bool loopMode() const { return mLoopMode; }
    void setVolume(float v);  // ignored outside 0.0 ... 1.0
    float volume() const { return mVolume; }

    // Replaces the default span provider (the timeline's selected clip).
    void setSelectedSpanProvider(SpanProvider provider) { mSpan = std::move(provider); }
    // The work a playing tick has done on each clip's next picture where it is read ahead
    // (see MRDecodeBatch::setAheadWork); none until set.
    void setAheadWork(MRDecodeBatch::AheadWork work) { mAheadWork = std::move(work); }

    // Ticks counted since the last adaptive-quality check.
    int tickCounter() const { return mTickCounter; }

    // The drawing time during a motion-blurred draw may differ from the playhead; the draw
    // sets it and puts it back.
    void setDrawTime(double t) { mTime = t; }

  private:
    template <class F>
    void forEachTrack(F&& f);
    // Every track's tick at t, the clips' frames decoded side by side; with `next` (a playing
    // tick: the time of the one after it) the clips read their next frames ahead.
    void tickTracks(double t, std::optional<double> next = std::nullopt);
    // Readies every track's buffers for the preferences' quality and size, as each draw does.
    void prepareTracks();
    // Starts the clock; drawFirst draws the playhead's frame before it runs.
    void startPlaying(bool drawFirst);
    double compositionDuration();
    void adaptQuality(double now);

    MRTransportHost& mHost;
    const void* mSender;
    std::unique_ptr<MRClockSource> mOwnClock;
    std::unique_ptr<MRTicker> mOwnTicker;
    MRClockSource* mClock;
    MRTicker* mTicker;
    SpanProvider mSpan;
    MRDecodeBatch::AheadWork mAheadWork;

    std::shared_ptr<MRTracksArray> mTracks;
    double mSTime = 0, mStartTime = 0, mTime = 0, mDuration = 0, mT1 = 0;
    double mInterval = 0;      // between the clock's ticks while playing
    long long mTickIndex = 0;  // the grid point of the last playing tick, 0 at the start
    bool mInScrubMode = false, mPreviewMode = false;
    float mVolume = 1.0f;
    bool mWireframeMode = false, mMotionBlur = false, mLoopMode = false;
    int mTickCounter = 0;
    bool mFirstPreview = true;
};
