#include "render/MRTransport.h"

#include <algorithm>
#include <cmath>

#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRTrack.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"

MRTransport::MRTransport(MRTransportHost& host, const void* sender, MRClockSource* clock,
                         MRTicker* ticker)
    : mHost(host), mSender(sender) {
    if (!clock) {
        mOwnClock = std::make_unique<MRSteadyClock>();
        clock = mOwnClock.get();
    }
    mClock = clock;
    if (!ticker) {
        mOwnTicker = std::make_unique<MRPrecisionTicker>(*mClock);
        ticker = mOwnTicker.get();
    }
    mTicker = ticker;
    mSpan = []() -> std::optional<std::pair<double, double>> {
        MRTimelineService* timeline = MRServices::timeline();
        std::shared_ptr<MRClip> clip = timeline ? timeline->selectedClip() : nullptr;
        if (!clip) return std::nullopt;
        return std::pair{clip->startPt(), clip->endPt()};
    };
}

MRTransport::~MRTransport() {
    mTicker->stop();
}

template <class F>
void MRTransport::forEachTrack(F&& f) {
    // A copy of the array pointer keeps it alive should a track's tick replace the composition.
    std::shared_ptr<MRTracksArray> tracks = mTracks;
    if (!tracks) return;
    for (const auto& track : *tracks)
        if (track) f(*track);
}

void MRTransport::p_setTracksArray(std::shared_ptr<MRTracksArray> tracks) {
    if (!tracks) return;
    std::shared_ptr<MRTracksArray> old = std::move(mTracks);
    mTracks = std::move(tracks);
    // The tracks shown are scrubbed or played as the ones they replace were: a clip placed
    // under a standing playhead shows its frame there, and no sound starts on its own.
    const bool scrub = mInScrubMode;
    forEachTrack([scrub](MRTrack& t) { t.setInScrubMode(scrub); });
    if (scrub) mDuration = compositionDuration();
    if (MRTimelineService* timeline = MRServices::timeline()) {
        timeline->p_sendTracksArray(nullptr);
        timeline->p_sendTracksArray(mTracks);
    }
    old.reset();  // only now, when nobody is left holding it
}

double MRTransport::compositionDuration() {
    double d = 0.0;
    forEachTrack([&](MRTrack& t) { d = std::max(d, t.calcDuration()); });
    return d;
}

bool MRTransport::isPlaying() const {
    return mTicker->isActive();
}

double MRTransport::duration(bool recompute) {
    if (recompute && !isPlaying()) mDuration = compositionDuration();
    return mDuration;
}

void MRTransport::start() {
    startPlaying(true);
}

void MRTransport::startPlaying(bool drawFirst) {
    duration(true);
    if (mTime >= mDuration) {
        mTime = 0;
        mirelo::UserInteraction::current().beep();
    }
    {
        // The decoders are opened and positioned at the playhead (a scrub tick there, which
        // starts no sound) before the clock starts: the first ticks then decode forward and
        // their frames are not late.
        MRDecodeBatch batch;
        forEachTrack([this](MRTrack& t) {
            t.setInScrubMode(true);
            t.trackTask(mTime);
        });
    }
    // So is the playhead's frame drawn: whatever the first draw of these pictures costs (a
    // software rasteriser compiles its code for each new way of drawing, a picture that now
    // goes as planes included) is paid here, not by the first frames of the playback.
    if (drawFirst) mHost.display();
    setInScrubMode(false);
    mStartTime = mTime;
    // The interval is figured in single precision, as the rate itself is.
    const float interval = 1.0f / MRServices::prefs().fps();
    mInterval = double(interval);
    mTickIndex = 0;
    mTicker->start(mInterval, [this] { movieTask(); });
    mSTime = mClock->now();
    mT1 = mSTime;
}

void MRTransport::stop() {
    if (!isPlaying()) return;
    mTicker->stop();
    forEachTrack([](MRTrack& t) { t.finishPlayback(); });
    setInScrubMode(true);
    // The clips bound to their buffers again before the playhead's frame is brought in: a
    // screen movie let its own go, and would otherwise show empty until the playhead moved.
    forEachTrack([](MRTrack& t) { t.preparePlayback(); });
    tickTracks(mTime);
    mHost.setNeedsDisplay();
    auto& center = mirelo::NotificationCenter::defaultCenter();
    center.post("SelectionChangedNotif", mSender);
    center.post("PlayheadPositionChangedNotif", mSender);
}

void MRTransport::adaptQuality(double now) {
    const int32_t q = MRServices::prefs().quality();
    if (q != MRQualityAdaptive && q != MRQualityAdaptiveHalf && q != MRQualityAdaptiveFull) return;
    ++mTickCounter;
    if (now - mT1 < 1.0) return;
    const double fps = MRServices::prefs().fps();
    const long lower = std::lround(fps * 0.333), raise = std::lround(fps * 0.666);
    std::shared_ptr<MRTracksArray> tracks = mTracks;
    if (tracks) {
        auto firstVideo = [&](std::initializer_list<int32_t> codes) -> MRTrack* {
            for (const auto& t : *tracks) {
                if (!t || t->type() != MRTrackTypeVideo) continue;
                if (std::find(codes.begin(), codes.end(), t->quality()) != codes.end())
                    return t.get();
            }
            return nullptr;
        };
        if (mTickCounter < lower) {
            if (MRTrack* t =
                    firstVideo({MRQualityAdaptive, MRQualityAdaptiveFull, MRQualityFullSize}))
                t->setQuality(MRQualityAdaptiveHalf);
        } else if (mTickCounter >= raise) {
            if (MRTrack* t = firstVideo({MRQualityAdaptiveHalf, MRQualityHalfSize}))
                t->setQuality(MRQualityAdaptiveFull);
        }
    }
    mT1 = now;
    mTickCounter = 0;
}

void MRTransport::movieTask() {
    const double now = mClock->now();
    mTime = now - mSTime + mStartTime;

    if (mLoopMode) {
        std::optional<std::pair<double, double>> span = mSpan ? mSpan() : std::nullopt;
        const auto startOver = [this](double from) {
            stop();
            setTime(from);
            startPlaying(false);  // this tick draws the loop's first frame
            // Playing again: the stop's notification told the opposite.
            mirelo::NotificationCenter::defaultCenter().post("PlayheadPositionChangedNotif",
                                                             mSender);
        };
        if (span && mTime >= span->second)
            startOver(span->first);
        else if (!span && mTime >= mDuration)
            startOver(0);
    }

    adaptQuality(now);
    // Buffers the draw would make new (the preferences' quality or size changed) are made
    // before the tick fills them, not by the draw after it.
    prepareTracks();
    // The clock ticks on a grid from the start, never before a grid point (but for the timer's
    // rounding) and after a late tick as soon as it can: the next tick comes no earlier than
    // the grid point after this tick's own, and there while ticks keep up. Frames are read
    // ahead for that time, so a late tick only finds its decoder a little behind, never ahead
    // of the frame it wants. Once ticks fall behind by whole points, the next one comes later
    // still and would not want those frames: nothing is read ahead then.
    std::optional<double> next;
    if (mInterval > 0) {
        constexpr double kTimerSlack = 0.001;
        const long long index =
            std::llround(std::floor((mTime - mStartTime + kTimerSlack) / mInterval));
        if (index <= mTickIndex + 1) next = mStartTime + double(index + 1) * mInterval;
        mTickIndex = index;
    }
    tickTracks(mTime, next);  // all the clips' frames are in before the draw
    mHost.display();
    mirelo::NotificationCenter::defaultCenter().post("RefreshMCViewNotif", mSender);
    if (mTime >= mDuration && !mLoopMode) stop();
}

void MRTransport::kapTask() {
    tickTracks(mTime);
}

void MRTransport::bringPicturesIn() {
    if (!mInScrubMode || isPlaying()) return;
    prepareTracks();  // new buffers hold no picture yet: brought in below
    const double t = mTime;
    MRDecodeBatch batch;
    forEachTrack([t](MRTrack& track) {
        if (track.type() != MRTrackTypeVideo || !track.inScrubMode()) return;
        for (int32_t i = 0; i < track.clipCount(); ++i) {
            const std::shared_ptr<MRClip> clip = track.clipAtIndex(i);
            if (!clip || !clip->inScrubMode()) continue;
            // Only the clips that lack their picture tick: the others' buffers stay as they are.
            if (!clip->holdsPictureAt(t)) {
                clip->clipTask(t);  // its children too
                continue;
            }
            for (int32_t k = 0; k < clip->childClipCount(); ++k) {
                const std::shared_ptr<MRClip> child = clip->childClipAtIndex(k);
                if (child && child->inScrubMode() && !child->holdsPictureAt(t)) child->clipTask(t);
            }
        }
    });
}

void MRTransport::prepareTracks() {
    forEachTrack([](MRTrack& track) { track.preparePlayback(); });
}

void MRTransport::tickTracks(double t, std::optional<double> next) {
    MRDecodeBatch batch;
    batch.setNextTickTime(next);
    if (next) batch.setAheadWork(mAheadWork);
    forEachTrack([t](MRTrack& track) { track.trackTask(t); });
}

void MRTransport::setTime(double t) {
    if (!mInScrubMode) return;
    mTime = t;
    tickTracks(t);  // a scrub, a step or an export's frame
    mHost.setNeedsDisplay();
}

void MRTransport::setInScrubMode(bool scrub) {
    mInScrubMode = scrub;
    if (scrub) {
        stop();
        mDuration = compositionDuration();
        forEachTrack([](MRTrack& t) { t.setInScrubMode(true); });
    } else {
        forEachTrack([](MRTrack& t) { t.setInScrubMode(false); });
    }
}

void MRTransport::enablePreviewMode(bool preview) {
    const bool changed = preview != mPreviewMode;
    mPreviewMode = preview;
    if (changed) {
        if (preview) {
            setInScrubMode(true);
        } else {
            stop();
            setInScrubMode(false);
        }
    }
    const bool first = mFirstPreview;
    if (first) {
        forEachTrack([](MRTrack& t) { t.preparePlayback(); });
        mFirstPreview = false;
    }
    // Editing mode ignores setTime, so clips inserted or changed meanwhile hold no frame at the
    // playhead: the canvas would show them empty until the next scrub. Turning preview on
    // brings every clip to the playhead first.
    if (first || (changed && preview)) setTime(time());
}

void MRTransport::setVolume(float v) {
    if (v >= 0.0f && v <= 1.0f) mVolume = v;
}
