// The clip's undo history: snapshots of its timing state, stepped back and forth by the
// timeline's undo and redo.

#include <algorithm>

#include "model/MRClip.h"
#include "platform/foundation/NotificationCenter.h"

// Keeps a list of clip states and an index into it. Taking a snapshot cuts the list after the
// index and appends; undo and redo walk it, with flags recording the last step, since an undo
// leaves the index one below the restored entry and a redo leaves it on the entry. Undo steps past
// the oldest entry are only counted, and redo works that count off first.
void MRClip::setClipNotInTrack(bool flag) {
    if (mClipNotInTrack == flag) return;
    mClipNotInTrack = flag;
    mirelo::NotificationCenter::defaultCenter().post("AddRemoveClipUNotif", this);
}

void MRClip::resetSnapshots() {
    mSnapshots.clear();
    mSnapshotIndex = -1;
    mSnapshotOffset = 0;
}

void MRClip::takeSnapshot() {
    // A snapshot taken while such steps are still counted starts the history over.
    if (mSnapshotOffset > 0) {
        mSnapshots.clear();
        mSnapshots.emplace_back(*this);
        mSnapshotIndex = 0;
    } else {
        const int32_t size = int32_t(mSnapshots.size());
        // After a redo the index is on the shown entry; stepping below it lets the erase drop that
        // entry, so an unchanged clip is not stored twice.
        if (mSnapshotRedo && mSnapshotIndex >= 0 && mSnapshotIndex < size &&
            mSnapshots[size_t(mSnapshotIndex)].compareWithClip(*this))
            --mSnapshotIndex;
        mSnapshots.erase(mSnapshots.begin() + std::clamp(mSnapshotIndex + 1, 0, size),
                         mSnapshots.end());
        mSnapshots.emplace_back(*this);
        mSnapshotIndex = int32_t(mSnapshots.size()) - 1;
    }
    mSnapshotOffset = 0;
    mSnapshotUndo = false;
    mSnapshotRedo = false;
}

bool MRClip::checkSnapshot() const {
    if (mSnapshotOffset > 0 || mSnapshotIndex < 0 || mSnapshots.empty()) return true;
    return mSnapshots.back().compareWithClip(*this);
}

// With A, B stored and the clip at C, undo appends C, restores B and leaves index 0.
void MRClip::restoreSnapshot() {
    if (mSnapshotIndex < 0) {
        ++mSnapshotOffset;
        return;
    }
    if (mSnapshotRedo) --mSnapshotIndex;
    // The index stays on an entry whatever removeSnapshot did between the steps.
    mSnapshotIndex = std::min(mSnapshotIndex, int32_t(mSnapshots.size()) - 1);
    if (mSnapshotIndex < 0) return;
    // From the newest entry: keep the present state so that a redo can bring it back.
    if (mSnapshotIndex == int32_t(mSnapshots.size()) - 1) mSnapshots.emplace_back(*this);
    const MRSnapshot entry = mSnapshots[size_t(mSnapshotIndex)];
    --mSnapshotIndex;
    mSnapshotUndo = true;
    mSnapshotRedo = false;
    entry.restoreClip(*this);
    printSnapshot();
}

void MRClip::redoSnapshot() {
    if (mSnapshotOffset > 0) {
        --mSnapshotOffset;
        return;
    }
    if (!canRedo()) return;
    // Continuing that example, redo goes from 0 to B at 1, then to C at 2.
    if (mSnapshotIndex == -1 || mSnapshotUndo) ++mSnapshotIndex;
    mSnapshotIndex = std::min(mSnapshotIndex + 1, int32_t(mSnapshots.size()) - 1);
    const MRSnapshot entry = mSnapshots[size_t(mSnapshotIndex)];
    mSnapshotUndo = false;
    mSnapshotRedo = true;
    entry.restoreClip(*this);
    printSnapshot();
}

void MRClip::removeSnapshot() {
    if (mSnapshotIndex < 0 || mSnapshots.empty()) return;
    mSnapshots.pop_back();
    --mSnapshotIndex;
}
