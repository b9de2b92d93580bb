/*
 * Steps the track records and the pooled clips' own records through undo and redo together.
 * takeSnapshot opens a step and checkSnapshot closes it, dropping it again if nothing changed.
 * Undo and redo go through replay, where mReplaying makes clipMembershipChanged queue clips in
 * mMoved instead of moving them, so that they are settled once the timings are back. mTIndex is
 * the record the next undo applies, -1 for none, and mTOffset counts undo requests made when
 * nothing was left to undo.
 */
#include "editing/MRTimelineHistory.h"

#include <algorithm>
#include <unordered_set>

#include "model/MRClip.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"

namespace {
void reportClipsLeftOut(size_t count) {
    mirelo::Alert alert;
    alert.title = count == 1
                      ? "A clip could not be put back into its track."
                      : std::to_string(count) + " clips could not be put back into their tracks.";
    alert.message =
        "Its track is gone or another clip now takes its place; it stays off the timeline.";
    alert.buttons = {"OK"};
    mirelo::UserInteraction::current().runAlert(alert);
}
}  // namespace

void MRTimelineHistory::setTracks(const std::shared_ptr<MRTracksArray>& tracks) {
    mTracks = tracks;
    if (!tracks) return;
    // The old clips lose their flag before the pool is emptied; the refill flags those that are in
    // the new tracks again.
    for (const ClipPtr& clip : mPool) clip->setIsInUndoPool(false);
    mPool.clear();
    putClipsInUndoPool();
    T_reset();
    for (const ClipPtr& clip : mPool) clip->resetSnapshots();
}

void MRTimelineHistory::putClipsInUndoPool() {
    if (!mTracks) return;
    // Clips are told apart by address, starting from the pool, so a clip already there or met
    // twice in the tracks is added once.
    std::unordered_set<const MRClip*> known;
    known.reserve(mPool.size());
    for (const ClipPtr& clip : mPool) known.insert(clip.get());
    for (const auto& track : *mTracks) {
        if (!track) continue;
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            ClipPtr clip = track->clipAtIndex(i);
            if (!clip || !known.insert(clip.get()).second) continue;
            clip->setIsInUndoPool(true);
            mPool.push_back(std::move(clip));
        }
    }
}

void MRTimelineHistory::recordNewClip(const ClipPtr& clip) {
    if (!clip) return;
    takeSnapshot();
    mPool.push_back(clip);
    clip->setIsInUndoPool(true);
    clip->setStartPt(7.07);
    clip->setClipNotInTrackF(true);
    checkSnapshot();
    // This second step is taken while the flag is still true, so the clip's record says it is
    // outside the tracks. With the flag cleared earlier, undo would have no such state to return
    // to.
    takeSnapshot();
    clip->setClipNotInTrackF(false);
}

// --- steps ---

void MRTimelineHistory::takeSnapshot() {
    T_take();
    for (const ClipPtr& clip : mPool) clip->takeSnapshot();
}

void MRTimelineHistory::checkSnapshot() {
    // A true answer means unchanged. The first participant that did change ends the check and
    // keeps the step for all of them, so their records stay in line.
    if (!T_check()) return;
    for (const ClipPtr& clip : mPool)
        if (!clip->checkSnapshot()) return;
    removeSnapshot();
}

void MRTimelineHistory::removeSnapshot() {
    T_remove();
    for (const ClipPtr& clip : mPool) clip->removeSnapshot();
}

bool MRTimelineHistory::canUndo() const {
    return T_canUndo() ||
           std::any_of(mPool.begin(), mPool.end(), [](const ClipPtr& c) { return c->canUndo(); });
}

bool MRTimelineHistory::canRedo() const {
    return T_canRedo() ||
           std::any_of(mPool.begin(), mPool.end(), [](const ClipPtr& c) { return c->canRedo(); });
}

void MRTimelineHistory::restoreSnapshot() {
    replay([this] { T_restore(); }, [](MRClip& clip) { clip.restoreSnapshot(); });
}

void MRTimelineHistory::redoSnapshot() {
    replay([this] { T_redo(); }, [](MRClip& clip) { clip.redoSnapshot(); });
}

void MRTimelineHistory::reset() {
    T_reset();
    for (const ClipPtr& clip : mPool) clip->resetSnapshots();
}

void MRTimelineHistory::replay(const std::function<void()>& tracks,
                               const std::function<void(MRClip&)>& clip) {
    mReplaying = true;
    mMoved.clear();
    // The track change comes first, so that the loop below also covers tracks it has brought back
    // and putBack can find them.
    tracks();
    // No ripple while timings come back: each clip gets its own recorded start, whatever
    // order the pool has.
    std::vector<std::pair<std::shared_ptr<MRTrack>, bool>> ripple;
    if (mTracks) {
        for (const auto& track : *mTracks) {
            if (!track) continue;
            // The earlier setting is kept with the track, so one whose ripple was already off
            // stays off afterwards.
            ripple.emplace_back(track, track->durationChangedNotifOn());
            track->turnOffDurationChangedNotif();
        }
    }
    for (const ClipPtr& c : mPool) clip(*c);
    mReplaying = false;

    // Leaving first, so that a clip returning to a place another clip has just left fits.
    std::vector<MRClip*> moved;
    std::unordered_set<MRClip*> seen;
    // A clip whose flag changed twice is listed twice; it is settled once, by the flag it has now.
    for (MRClip* c : mMoved)
        if (seen.insert(c).second) moved.push_back(c);
    mMoved.clear();
    for (MRClip* c : moved)
        if (c->clipNotInTrack()) takeOut(*c);
    size_t leftOut = 0;
    for (MRClip* c : moved)
        if (!c->clipNotInTrack() && !putBack(*c)) ++leftOut;
    for (auto& [track, on] : ripple)
        if (on) track->turnOnDurationChangedNotif();
    if (leftOut) reportClipsLeftOut(leftOut);
    changed(kRedraw);
}

void MRTimelineHistory::clipMembershipChanged(MRClip* clip) {
    if (!clip) return;
    if (mReplaying) {
        mMoved.push_back(clip);
        return;
    }
    if (clip->clipNotInTrack()) {
        takeOut(*clip);
    } else if (!putBack(*clip)) {
        reportClipsLeftOut(1);
    }
    changed(kRedraw);
}

void MRTimelineHistory::takeOut(MRClip& clip) {
    mirelo::logLine("addRemoveClipU -- remove");
    if (mTracks) {
        for (const auto& track : *mTracks) {
            if (!track) continue;
            // Backwards, because a removal shifts the clips after it: going up, the one following
            // the removed clip would be passed over.
            for (int32_t i = track->clipCount() - 1; i >= 0; --i)
                if (track->clipAtIndex(i).get() == &clip) track->removeClipAtIndex(i);
        }
    }
    if (mOnClipRemoved) mOnClipRemoved(clip);
}

bool MRTimelineHistory::putBack(MRClip& clip) {
    mirelo::logLine("addRemoveClipU -- add");
    std::shared_ptr<MRTrack> home;
    if (mTracks) {
        for (const auto& track : *mTracks)
            if (track && track->refID() == clip.trackRefID()) {
                home = track;
                break;
            }
    }
    // Fails when no track has the clip's ID or when addClip refuses it; the clip then stays out
    // and the caller counts or reports it.
    if (!home || !home->addClip(clip.shared_from_this())) {
        mirelo::logLine("ERROR: addRemoveClipU");
        return false;
    }
    return true;
}

// --- track records ---

void MRTimelineHistory::T_reset() {
    mTRecords.clear();
    mTIndex = -1;
    mPending.mTrackOperation = MRTrackOperationNone;
    mTOffset = 0;
    changed(kTracksChanged);
}

void MRTimelineHistory::T_take() {
    MRTSnapshot record(mPending);
    // Undo went past the start, so the stored records all lie ahead as redo steps; a new edit
    // voids them and starts again at index 0.
    if (mTOffset > 0) {
        mTRecords.clear();
        mTRecords.push_back(record);
        mTIndex = 0;
        mTOffset = 0;
    } else {
        // Steps after the current one can no longer be redone. With four records and index 1 the
        // last two go and the new one gets index 2; index -1 clears the list.
        mTRecords.erase(mTRecords.begin() + std::clamp<int64_t>(mTIndex + 1, 0, mTRecords.size()),
                        mTRecords.end());
        mTRecords.push_back(record);
        mTIndex = int32_t(mTRecords.size()) - 1;
    }
    mPending.mTrackOperation = MRTrackOperationNone;
}

bool MRTimelineHistory::T_check() const {
    return mTOffset > 0 || !T_canUndo() || mTRecords.back().compareWithT();
}

void MRTimelineHistory::T_remove() {
    if (!T_canUndo()) return;
    mTRecords.pop_back();
    mTIndex = std::min<int32_t>(mTIndex - 1, int32_t(mTRecords.size()) - 1);
    changed(kTracksChanged);
}

void MRTimelineHistory::T_restore() {
    if (!canUndo()) {
        ++mTOffset;
        return;
    }
    if (!T_canUndo()) return;
    // Undo applies the record at the index and then steps down, while redo steps up and then
    // applies: from index 2, undo uses record 2 and leaves 1, and redo returns to record 2.
    if (mTracks) mTRecords[size_t(mTIndex)].restoreT(*mTracks, true);
    --mTIndex;
    changed(kTracksChanged);
}

void MRTimelineHistory::T_redo() {
    if (mTOffset > 0) {
        --mTOffset;
        return;
    }
    if (!T_canRedo()) return;
    ++mTIndex;
    if (mTracks) mTRecords[size_t(mTIndex)].restoreT(*mTracks, false);
    changed(kTracksChanged);
}
