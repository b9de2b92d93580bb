#pragma once
// The timeline's undo: one linear history of steps shared by the track-change records kept
// here and the timing records every clip of the undo pool keeps of itself. A step is opened
// before an edit (takeSnapshot) and closed after it (checkSnapshot), which drops it again when
// no participant changed. Undo and redo move every participant one step together; a
// participant that has nothing to undo counts the request as pending, so the matching redo
// skips it.
//
// Restoring is done in three passes so that the result never depends on pool order: first
// every clip's timing (with the tracks' ripple off), then the clips that leave their tracks,
// then the clips that return. A clip that still cannot return stays outside every track and
// is reported to the user.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/MRServices.h"
#include "model/MRSnapshot.h"
#include "model/MRTypes.h"

class MRClip;
class MRTrack;

class MRTimelineHistory {
  public:
    using ClipPtr = std::shared_ptr<MRClip>;

    // What an operation changed, for the view: rows added or removed, or clips moved.
    enum Change : unsigned { kRedraw = 1, kTracksChanged = 2 };
    using ChangeHandler = std::function<void(unsigned change)>;
    // A clip leaves the tracks (the selection must let go of it).
    using ClipRemovedHandler = std::function<void(MRClip&)>;

    MRTimelineHistory() = default;
    void setChangeHandler(ChangeHandler handler) { mOnChange = std::move(handler); }
    void setClipRemovedHandler(ClipRemovedHandler handler) { mOnClipRemoved = std::move(handler); }

    // A new tracks array: the pool is refilled from it and every history starts empty.
    // Null forgets the array and leaves the history alone.
    void setTracks(const std::shared_ptr<MRTracksArray>& tracks);

    // The pending track change, recorded by the next step.
    void setPendingTrackChange(const _MRT& change) { mPending = change; }
    const _MRT& pendingTrackChange() const { return mPending; }

    void takeSnapshot();
    void checkSnapshot();
    void removeSnapshot();
    void restoreSnapshot();  // undo
    void redoSnapshot();
    bool canUndo() const;
    bool canRedo() const;
    // Every history emptied (the reset command has asked the user already).
    void reset();

    // Adds every clip of the tracks not yet in the pool, in track and clip order.
    void putClipsInUndoPool();
    // The add-clip step: records a clip that is about to be placed for the first time, so
    // that undo takes it out again. Call inside no open step; the caller then places the clip
    // and closes the step with checkSnapshot.
    void recordNewClip(const ClipPtr& clip);
    const std::vector<ClipPtr>& pool() const { return mPool; }

    // A clip's not-in-track flag changed (the "AddRemoveClipUNotif" of a clip). Outside undo
    // and redo the clip leaves or returns at once; during them it waits for its pass.
    void clipMembershipChanged(MRClip* clip);

    // Track history, for tests and the track commands.
    int32_t trackIndex() const { return mTIndex; }
    int32_t trackOffset() const { return mTOffset; }
    const std::vector<MRTSnapshot>& trackRecords() const { return mTRecords; }
    bool T_canUndo() const { return mTIndex >= 0; }
    bool T_canRedo() const { return mTIndex + 1 < int32_t(mTRecords.size()); }

  private:
    void T_reset();
    void T_take();
    bool T_check() const;
    void T_remove();
    void T_restore();
    void T_redo();
    // Runs one restore pass of every participant, then settles the clips that moved in or
    // out of the tracks.
    void replay(const std::function<void()>& tracks, const std::function<void(MRClip&)>& clip);
    void takeOut(MRClip& clip);
    bool putBack(MRClip& clip);
    void changed(unsigned change) const {
        if (mOnChange) mOnChange(change);
    }

    std::shared_ptr<MRTracksArray> mTracks;
    std::vector<ClipPtr> mPool;
    _MRT mPending{MRTrackOperationNone, 0, 0, 0};
    std::vector<MRTSnapshot> mTRecords;
    int32_t mTIndex = -1;
    int32_t mTOffset = 0;
    bool mReplaying = false;
    std::vector<MRClip*> mMoved;  // flag changes seen while replaying, in order
    ChangeHandler mOnChange;
    ClipRemovedHandler mOnClipRemoved;
};
