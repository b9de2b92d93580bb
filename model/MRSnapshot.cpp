/*
 * Captures a clip's timing and writes it back or compares it, and replays or undoes the adding or
 * removal of a track. Clip state is read through the clip's getters and returned through its
 * setters. Track changes edit the given array in place, once the recorded position has been
 * checked.
 */
#include "model/MRSnapshot.h"

#include "model/MRClip.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"

MRSnapshot::MRSnapshot(const MRClip& clip)
    : mStartPt(clip.startPt()),
      mInPt(clip.inPt()),
      mOutPt(clip.outPt()),
      mStillImageDuration(clip.stillImageDuration()),
      mClipNotInTrack(clip.clipNotInTrack()) {}

void MRSnapshot::restoreClip(MRClip& clip) const {
    clip.setStartPt(mStartPt);
    clip.setInPt(mInPt);
    clip.setOutPt(mOutPt);
    clip.setStillImageDurationF(mStillImageDuration);
    clip.setClipNotInTrack(mClipNotInTrack);
}

bool MRSnapshot::compareWithClip(const MRClip& clip) const {
    const int16_t kind = clip.type();
    const bool still =
        kind == MRClipTypeStill || kind == MRClipTypeBigStill || kind == MRClipTypeComposition;
    const bool length =
        still ? clip.stillImageDuration() == mStillImageDuration : clip.outPt() == mOutPt;
    return clip.startPt() == mStartPt && clip.inPt() == mInPt && length &&
           clip.clipNotInTrack() == mClipNotInTrack;
}

void MRTSnapshot::restoreT(MRTracksArray& tracks, bool reverse) const {
    const int16_t op = mT.mTrackOperation;
    if (op != MRTrackOperationAdded && op != MRTrackOperationRemoved) return;
    // Undoing an addition and replaying a removal both take the track out: Added with reverse true
    // gives true == true, Removed with reverse false gives false == false. The other two pairings
    // put it back.
    const bool takeOut = (op == MRTrackOperationAdded) == reverse;
    const int64_t index = mT.mIndex;
    const int64_t count = int64_t(tracks.size());
    if (takeOut) {
        if (index < 0 || index >= count || !tracks[size_t(index)] ||
            tracks[size_t(index)]->refID() != mT.mTrackRefID) {
            mirelo::logf("MRTSnapshot: no track %llu at index %lld of %lld",
                         static_cast<unsigned long long>(mT.mTrackRefID),
                         static_cast<long long>(index), static_cast<long long>(count));
            return;
        }
        tracks.erase(tracks.begin() + index);
        return;
    }
    if (index < 0 || index > count) {
        mirelo::logf("MRTSnapshot: index %lld outside 0 .. %lld", static_cast<long long>(index),
                     static_cast<long long>(count));
        return;
    }
    // The new track starts empty under a fresh id; the recorded id replaces it so that a later
    // take-out passes the id check above.
    auto track = MRTrack::initWithType(mT.mTrackType);
    track->setRefID(mT.mTrackRefID);
    tracks.insert(tracks.begin() + index, std::move(track));
}
