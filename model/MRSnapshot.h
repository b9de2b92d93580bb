#pragma once
// Undo records. A clip keeps a history of MRSnapshot entries, its timing states (start, in
// and out points, still duration, whether it lies outside every track); the timeline keeps
// one MRTSnapshot per track change. The history rules live with the clip
// (MRClipSnapshots.cpp).

#include <cstdint>

#include "model/MRServices.h"
#include "model/MRTypes.h"

class MRClip;

class MRSnapshot {
  public:
    explicit MRSnapshot(const MRClip& clip);  // `initWithClip:`

    // Gives the state back: start, in and out points (which report the duration change as
    // always), the still duration without a notification, then the not-in-track flag (which
    // posts "AddRemoveClipUNotif" when it changes).
    void restoreClip(MRClip& clip) const;
    // Exact equality of start, in point, the not-in-track flag and the still duration for
    // still, big-still and composition clips, the out point for every other kind.
    bool compareWithClip(const MRClip& clip) const;

    double startPt() const { return mStartPt; }
    double inPt() const { return mInPt; }
    double outPt() const { return mOutPt; }
    double stillImageDuration() const { return mStillImageDuration; }
    bool clipNotInTrack() const { return mClipNotInTrack; }

  private:
    double mStartPt;
    double mInPt;
    double mOutPt;
    double mStillImageDuration;
    bool mClipNotInTrack;
};

enum MRTrackOperation : int16_t {
    MRTrackOperationAdded = 1,
    MRTrackOperationRemoved = 2,
    MRTrackOperationNone = 3,
};

// One track change: the operation, the track's position in the tracks array, its type and
// its id. It holds no track.
class MRTSnapshot {
  public:
    explicit MRTSnapshot(const _MRT& t) : mT(t) {}  // `initWithT:`
    const _MRT& t() const { return mT; }

    // With `reverse` set undoes the change, else replays it. Taking a track out needs a track
    // with the recorded id at the recorded index; putting one back needs an index within
    // 0 .. count (count appends). Anything else is logged and changes nothing.
    void restoreT(MRTracksArray& tracks, bool reverse) const;
    // True when the record stands for no track change.
    bool compareWithT() const { return mT.mTrackOperation == MRTrackOperationNone; }

  private:
    _MRT mT;
};
