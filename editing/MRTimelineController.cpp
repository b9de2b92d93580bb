/*
 * Carries out the timeline's commands on the track array and keeps the selection, the playhead
 * mark and the undo history in step with it. Commands come in through perform(); a clip edit is
 * bracketed by takeSnapshot() before and checkSnapshot() after, while a row change is announced to
 * the history first and recorded once made. Selection notices arrive through the observers set in
 * the constructor, and a SelectionBatch folds a burst of them into one recomputation. What the
 * window must refresh goes out as flag bits through changed(). The selected clip is set only while
 * exactly one clip is selected.
 */
#include "editing/MRTimelineController.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <unordered_set>

#include "editing/MRTimelineGeometry.h"
#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRTimecode.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/UserInteraction.h"

namespace {

using mirelo::NotificationCenter;
using mirelo::UserInteraction;

// For messages whose answer does not matter; resetUndo() calls runAlert() itself because it needs
// the button index.
void alert(const std::string& title, const std::string& message = {},
           std::vector<std::string> buttons = {"OK"}) {
    UserInteraction::current().runAlert({title, message, std::move(buttons)});
}

// Calls f(track, index, clip) for every clip of every track, holding the clip.
template <class F>
void forEachClip(const MRTracksArray* tracks, F&& f) {
    if (!tracks) return;
    for (const auto& track : *tracks) {
        if (!track) continue;
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            // The copied pointer keeps the clip alive during the callback. The callback must not
            // remove clips from the track: the following one would slide into this index and be
            // skipped.
            std::shared_ptr<MRClip> clip = track->clipAtIndex(i);
            if (clip) f(*track, i, clip);
        }
    }
}

// The comparison is strict, so clips that only touch do not overlap: for 0–5 and 5–8 the test 5 <
// 5 fails.
bool overlaps(const MRClip& a, const MRClip& b) {
    return a.startPt() < b.endPt() && b.startPt() < a.endPt();
}

// The in and out points as numbers, -1 (the media's start or end) replaced by what it stands
// for, the timeline duration unchanged.
std::pair<double, double> resolvedPoints(MRClip& clip) {
    // With an effective in point of 2 s, a duration of 3 s and a rate of -2, the out point becomes
    // 2 + 3 × 2 = 8. The absolute rate keeps it behind the in point for a clip played backwards.
    const double in = clip.effectiveInPt();
    const double out = (clip.inPt() < 0 || clip.outPt() < 0)
                           ? in + clip.duration() * std::fabs(clip.rate())
                           : clip.outPt();
    return {in, out};
}

}  // namespace

MRTimelineController::MRTimelineController() {
    auto& center = NotificationCenter::defaultCenter();
    mObservations.push_back(center.observe("SelectionChangedNotif", nullptr,
                                           [this](const auto&) { selectionNotified(); }));
    mObservations.push_back(center.observe("PlayheadPositionChangedNotif", nullptr,
                                           [this](const auto&) { playheadPositionChanged(); }));
    // This notice and CheckSnapshotNotif let other code bracket an edit of its own with the same
    // two calls the commands here use.
    mObservations.push_back(center.observe("TakeSnapshotNotif", nullptr, [this](const auto&) {
        takeSnapshot();
        changed(kHistory);
    }));
    mObservations.push_back(
        center.observe("CheckSnapshotNotif", nullptr, [this](const auto&) { checkSnapshot(); }));
    mObservations.push_back(
        center.observe("AddRemoveClipUNotif", nullptr, [this](const mirelo::Notification& n) {
            // The membership change may deselect clips through the removed handler below; the
            // batch holds the recomputation back until the history is done. The poster must pass
            // an MRClip as the object, since the cast checks nothing.
            SelectionBatch batch(*this);
            mHistory.clipMembershipChanged(
                const_cast<MRClip*>(static_cast<const MRClip*>(n.object)));
        }));
    // Every history change redraws and refreshes the undo items; only a change of the rows
    // themselves also touches the track bar and the content size.
    mHistory.setChangeHandler([this](unsigned change) {
        unsigned c = kRedraw | kHistory;
        if (change & MRTimelineHistory::kTracksChanged) c |= kTrackBar | kResize;
        changed(c);
    });
    // A clip the history takes out must not remain the selected clip.
    mHistory.setClipRemovedHandler([this](MRClip& clip) { forgetClip(clip); });
}

MRTimelineController::~MRTimelineController() = default;

void MRTimelineController::changed(unsigned change) {
    if (mOnChange) mOnChange(change);
}

// --- the composition ---

void MRTimelineController::p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) {
    mTracks = tracks;
    if (tracks) {
        // The batch lives until the end of this block, so the deselections and resets below lead
        // to one selection update, made when all the new state is in place.
        SelectionBatch batch(*this);
        // What lies in a track is in it, whatever an older file or a caller left in the flag;
        // the history records from here.
        forEachClip(tracks.get(), [](MRTrack&, int32_t, const ClipPtr& clip) {
            clip->setClipNotInTrackF(false);
            if (clip->isSelected()) clip->deselect();
        });
        mSelectedClip.reset();
        mSelectedTrack.reset();
        // Zero marks the cached duration as not computed; see calcDurationF().
        mTempDuration = 0.0;
        mHistory.setTracks(tracks);
        // Set by hand because the new tracks may have had no selected clip and so sent no notice.
        // The update at the end of the batch still has to clear what the inspector and the tool
        // tip show of the old composition.
        mSelectionDirty = true;
        // The mark stands where the canvas is, from the first composition shown.
        mPlayheadPosition = timeline::pixelsForTime(canvasTime(), mScaleFactor);
    } else {
        mHistory.setTracks(nullptr);
    }
    changed(kRedraw | kResize | kTrackBar | kSelection | kHistory);
}

// Null stands for a missing array, an index past the end and an empty slot alike, so callers need
// just one test.
MRTimelineController::TrackPtr MRTimelineController::trackAt(size_t index) const {
    return mTracks && index < mTracks->size() ? (*mTracks)[index] : nullptr;
}

// --- geometry state ---

double MRTimelineController::canvasTime() const {
    MRMonitorService* monitor = MRServices::monitor();
    return monitor ? monitor->canvasTime() : 0.0;
}

void MRTimelineController::setScaleFactor(int32_t pixelsPerSecond) {
    mScaleFactor = float(std::clamp(pixelsPerSecond, 1, 100000));
    // The mark is stored in pixels, so a new scale moves it even though the canvas time is
    // unchanged.
    playheadPositionChanged();
    changed(kResize | kRedraw);
}

void MRTimelineController::playheadPositionChanged() {
    mPlayheadPosition = timeline::pixelsForTime(canvasTime(), mScaleFactor);
    changed(kRedraw);
}

double MRTimelineController::calcDuration() const {
    return mTracks ? timeline::compositionDuration(*mTracks) : 0.0;
}

double MRTimelineController::calcDurationF(bool recompute) {
    // Zero doubles as "not computed", so an empty composition is measured again on each call.
    // After an edit the cached value can be stale until a caller asks for recomputation, as
    // gotoTime() does.
    if (mTempDuration == 0.0 || recompute) mTempDuration = calcDuration();
    return mTempDuration;
}

void MRTimelineController::setCloseGapArmed(bool armed) {
    if (mCloseGapArmed == armed) return;
    mCloseGapArmed = armed;
    changed(kCursor);
}

// --- selected track ---

uint32_t MRTimelineController::selectedTrackIndex() const {
    if (!mTracks || mTracks->empty()) return 0;
    // The track is remembered by identity, not by row: if row 1 is selected and a track is
    // inserted at 0, this returns 2. Without tracks the result is 0 as well, so a caller must
    // check that there is a row before using it.
    if (TrackPtr selected = mSelectedTrack.lock()) {
        auto it = std::find(mTracks->begin(), mTracks->end(), selected);
        if (it != mTracks->end()) return uint32_t(it - mTracks->begin());
    }
    // Its track is gone (removed, undone, a new array): the top row.
    mSelectedTrack = mTracks->front();
    return 0;
}

void MRTimelineController::setSelectedTrackIndex(uint32_t index) {
    if (!mTracks || index >= mTracks->size()) return;
    mSelectedTrack = (*mTracks)[index];
    changed(kTrackBar);
}

MRTimelineController::TrackPtr MRTimelineController::selectedTrack() const {
    return trackAt(selectedTrackIndex());
}

// Guards commands that index into mTracks: it is false, with a beep, when there is no array or no
// row.
bool MRTimelineController::requireTrack() const {
    if (trackCount() > 0) return true;
    UserInteraction::current().beep();
    return false;
}

// --- selection ---

void MRTimelineController::selectionNotified() {
    // Inside a batch the notice is only remembered; endBatch() acts on it.
    if (mBatchDepth > 0) {
        mSelectionDirty = true;
        return;
    }
    selectionChanged();
}

void MRTimelineController::endBatch() {
    // Only the outermost batch recomputes: going from depth 2 to 1 returns here, going from 1 to 0
    // continues. The flag is cleared before the call, so a notice raised during it is not lost
    // with the old one.
    if (--mBatchDepth > 0 || !mSelectionDirty) return;
    mSelectionDirty = false;
    selectionChanged();
}

void MRTimelineController::selectionChanged() {
    if (MRMonitorService* monitor = MRServices::monitor()) monitor->canvasNeedsDisplay();
    ClipPtr single;
    int count = 0;
    if (mTracks) {
        for (const auto& track : *mTracks) {
            if (!track) continue;
            // Two selected clips already settle that there is no single one, so the walk stops
            // there.
            for (int32_t i = 0; i < track->clipCount() && count < 2; ++i) {
                const ClipPtr& clip = track->clipAtIndex(i);
                if (clip && clip->isSelected() && ++count == 1) single = clip;
            }
            if (count >= 2) break;
        }
    }
    if (count >= 2) {
        mSelectedClip.reset();
    } else {
        // With nothing selected `single` is null, so this branch also clears the selected clip
        // and, through toolTipSetup(), its tool tip.
        mSelectedClip = single;
        toolTipSetup();
    }
    // The inspector is refreshed after mSelectedClip is settled, because it can ask the timeline
    // service for that clip.
    if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
    changed(kSelection | kRedraw | kHistory);
}

bool MRTimelineController::oneOrMoreClipsSelected() const {
    bool any = false;
    forEachClip(mTracks.get(),
                [&](MRTrack&, int32_t, const ClipPtr& c) { any = any || c->isSelected(); });
    return any;
}

// Null for no selected clip as well as for more than one. It reads the tracks directly, so it is
// right even inside a batch, when mSelectedClip may lag behind.
MRTimelineController::TrackPtr MRTimelineController::trackOfSelectedClip() const {
    TrackPtr found;
    int count = 0;
    if (!mTracks) return nullptr;
    for (const auto& track : *mTracks) {
        if (!track) continue;
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            if (!track->clipAtIndex(i)->isSelected()) continue;
            if (++count > 1) return nullptr;
            found = track;
        }
    }
    return found;
}

std::string MRTimelineController::selectedClipTypeString() const {
    return clipTypeString(selectedClip().get());
}

std::string MRTimelineController::clipTypeString(const MRClip* clip) {
    // A missing clip is treated as a video clip and ends in the default case, so the cases that
    // dereference `clip` are reached only with a real one.
    switch (clip ? clip->type() : int16_t(MRClipTypeVideo)) {
        case MRClipTypeAudio:
            return "Audio Clip";
        case MRClipTypeStill:
            return "Still Image Clip";
        case MRClipTypeBigStill:
            // Title and container clips share the big still type, so their own flags tell them
            // apart, the title flag being asked first.
            if (clip->isTitleEditorInUse()) return "Title Clip";
            if (clip->isContainerClip()) return "Container Clip";
            return "BIG Still Image Clip";
        case MRClipTypeTransition:
            return "Transition Clip (DEPRECATED)";
        case MRClipTypeUndefined:
            return "Not Defined Clip";
        case MRClipTypeScreenMovie:
            return "KAP 'kapto video format' Clip";
        case MRClipTypeComposition:
            return "Composition Clip";
        default:
            return "Video Clip";
    }
}

void MRTimelineController::toolTipSetup() {
    const ClipPtr clip = selectedClip();
    if (!clip) {
        mToolTip.clear();
        return;
    }
    std::string path;
    const auto& record = clip->kapRecord();
    // A screen movie is named after the file of its record; other clips, and a screen movie
    // without a record, after their movie. With neither, the name stays empty.
    if (clip->type() == MRClipTypeScreenMovie && record) {
        path = record->path;
    } else if (clip->movie()) {
        path = clip->movie()->path();
    }
    const std::string name = std::filesystem::path(path).filename().string();
    uint64_t trackID = 0;
    forEachClip(mTracks.get(), [&](MRTrack& track, int32_t, const ClipPtr& c) {
        if (c == clip && trackID == 0) trackID = track.refID();
    });
    const double now = canvasTime();
    double offset = now - clip->startPt();
    // The sign is taken off before formatting, so timecodeString() gets a positive time: with the
    // playhead at 2 s and the clip starting at 5 s, the offset of -3 is shown as "-" and the
    // timecode of 3 s.
    const std::string sign = offset < 0 ? "-" : "";
    offset = std::fabs(offset);
    std::string extra;
    if (clip->type() == MRClipTypeScreenMovie && record) {
        extra = "\ninPt: " + timecodeString(clip->inPt()) +
                "\noutPt: " + timecodeString(clip->outPt()) +
                "\nactive segment: " + std::to_string(int32_t(record->segment));
    }
    mToolTip = "selected clip: " + name + "\nref ID: " + std::to_string(int32_t(clip->refID())) +
               " (" + std::to_string(int32_t(trackID)) +
               ")\nclip type: " + selectedClipTypeString() +
               "\nplayhead time: " + timecodeString(now) + "\nplayhead offset time: " + sign +
               timecodeString(offset) + extra + "\nduration: " + timecodeString(clip->duration());
}

// Used for clips that leave the tracks, by the commands here and by the history. The later scan in
// selectionChanged() no longer sees such a clip, so the selection is taken from it explicitly.
void MRTimelineController::forgetClip(MRClip& clip) {
    if (clip.isSelected()) clip.deselect();
    if (selectedClip().get() == &clip) mSelectedClip.reset();
}

// --- finders ---

MRTimelineController::ClipPtr MRTimelineController::findClipInFrontOfClip(
    const MRClip& clip, const MRTrack& track) const {
    ClipPtr best;
    for (int32_t i = 0; i < track.clipCount(); ++i) {
        const ClipPtr& c = track.clipAtIndex(i);
        // "In front" means earlier in time: among starts 0, 4 and 9, the clip at 9 gets the one at
        // 4. The strict test leaves out the clip itself and any with the same start, and keeping
        // the best so far means the track need not be sorted.
        if (c->startPt() < clip.startPt() && (!best || c->startPt() > best->startPt())) best = c;
    }
    return best;
}

MRTimelineController::ClipPtr MRTimelineController::findClipBehindClip(const MRClip& clip,
                                                                       const MRTrack& track) const {
    ClipPtr best;
    for (int32_t i = 0; i < track.clipCount(); ++i) {
        const ClipPtr& c = track.clipAtIndex(i);
        // The mirror of the search above: among starts 0, 4 and 9, the clip at 0 gets the one at
        // 4, and the clip at 9 gets null.
        if (c->startPt() > clip.startPt() && (!best || c->startPt() < best->startPt())) best = c;
    }
    return best;
}

MRTimelineController::TrackPtr MRTimelineController::findTrackWithRefID(uint64_t refID) const {
    if (!mTracks) return nullptr;
    for (const auto& track : *mTracks)
        if (track && track->refID() == refID) return track;
    return nullptr;
}

MRTimelineController::TrackPtr MRTimelineController::findA1() const {
    if (!mTracks || mTracks->empty()) return nullptr;
    for (const auto& track : *mTracks)
        if (track && track->type() == MRTrackTypeAudio) return track;
    // Without an audio row the bottom row is returned, so the result can be a video track.
    return mTracks->back();
}

// --- track commands ---

void MRTimelineController::addTrack(int32_t type) {
    if (!mTracks) {
        UserInteraction::current().beep();
        return;
    }
    // The count serves twice: for the limit on video rows and, further down, as the border between
    // video and audio rows.
    const auto videoCount = size_t(std::count_if(mTracks->begin(), mTracks->end(), [](auto& t) {
        return t && t->type() == MRTrackTypeVideo;
    }));
    if (type == MRTrackTypeVideo && videoCount >= size_t(timeline::kMaxVideoTracks)) {
        alert("More than 10 VIDEO tracks are not supported.",
              "Comment from the developer: This limit may be removed in a future version of "
              "Mirelo.",
              {"OK", "", ""});
        return;
    }
    if (type != MRTrackTypeVideo && type != MRTrackTypeAudio) return;
    auto track = MRTrack::initWithType(type);

    // Without a usable selection a video row goes on top and an audio row to the bottom.
    size_t index = type == MRTrackTypeVideo ? 0 : mTracks->size();
    if (const ClipPtr selected = selectedClip()) {
        std::optional<size_t> k;
        for (size_t i = 0; i < mTracks->size() && !k; ++i) {
            const auto& t = (*mTracks)[i];
            for (int32_t j = 0; t && j < t->clipCount(); ++j)
                if (t->clipAtIndex(j)->isSelected()) {
                    k = i;
                    break;
                }
        }
        const bool audioClip = selected->type() == MRClipTypeAudio;
        // A new video row goes directly below the row of the selected clip, or on top if that is
        // an audio clip. A new audio row goes directly above the selected audio clip's row and
        // otherwise stays at the bottom.
        if (k && type == MRTrackTypeVideo) index = audioClip ? 0 : *k + 1;
        if (k && type == MRTrackTypeAudio && audioClip) index = *k;
    }
    // Video rows stay above audio rows whatever the selection.
    index = type == MRTrackTypeVideo ? std::min(index, videoCount)
                                     : std::clamp(index, videoCount, mTracks->size());

    // The history is told the operation, the final row and the track's id first; takeSnapshot()
    // below then records the step with the row in place. The index must therefore be final by now.
    mHistory.setPendingTrackChange({MRTrackOperationAdded, int32_t(index), type, track->refID()});
    mTracks->insert(mTracks->begin() + std::ptrdiff_t(index), track);
    // The first row of an empty composition becomes the selected one.
    if (mTracks->size() == 1) mSelectedTrack = track;
    takeSnapshot();
    changed(kResize | kRedraw | kTrackBar | kHistory);
}

void MRTimelineController::removeTrack() {
    if (!requireTrack()) return;
    SelectionBatch batch(*this);
    const uint32_t index = selectedTrackIndex();
    const TrackPtr track = (*mTracks)[index];
    // The clips go in a bracketed step of their own before the row's removal is recorded. Locked
    // clips are not spared here, unlike in removeSelectedClips().
    if (track->clipCount() > 0) {
        takeSnapshot();
        while (track->clipCount() > 0) {
            const ClipPtr clip = track->clipAtIndex(0);
            // The flag is set while the clip is still in the track, after the snapshot has
            // recorded it as present.
            clip->setClipNotInTrackF(true);
            track->removeClipAtIndex(0);
            forgetClip(*clip);
        }
        checkSnapshot();
    }
    mHistory.setPendingTrackChange(
        {MRTrackOperationRemoved, int32_t(index), track->type(), track->refID()});
    mTracks->erase(mTracks->begin() + index);
    // With no remembered track, selectedTrackIndex() falls back to the top row.
    mSelectedTrack.reset();
    takeSnapshot();
    changed(kResize | kRedraw | kTrackBar | kHistory);
}

// --- clip commands ---

void MRTimelineController::removeSelectedClips() {
    if (!mTracks) return;
    for (const auto& track : *mTracks) {
        if (!track) continue;
        // Walking backwards keeps the remaining indices valid while clips are removed. No snapshot
        // is taken here: the callers bracket the call and mark the clips beforehand.
        for (int32_t i = track->clipCount() - 1; i >= 0; --i) {
            const ClipPtr clip = track->clipAtIndex(i);
            if (!clip->isSelected() || clip->locked()) continue;
            // A title's picture and text stay: undo brings the clip back, and the project
            // save clears what no clip uses any more.
            track->removeClipAtIndex(i);
            forgetClip(*clip);
        }
    }
    changed(kRedraw | kResize);
}

// The condition has to match the one in removeSelectedClips(), so that exactly the clips about to
// be removed are flagged. It runs after takeSnapshot(), which has then seen them as still in their
// tracks.
void MRTimelineController::markSelectedClipsNotInTrack() {
    forEachClip(mTracks.get(), [](MRTrack&, int32_t, const ClipPtr& c) {
        if (c->isSelected() && !c->locked()) c->setClipNotInTrackF(true);
    });
}

void MRTimelineController::deleteSelected() {
    SelectionBatch batch(*this);
    const ClipPtr clip = selectedClip();
    if (clip && !clip->locked() && clip->type() == MRClipTypeTransition) {
        deleteLegacyTransition(clip);
        return;
    }
    // With Caps Lock a single unlocked clip is deleted and its gap closed. Removing a clip at 4–7
    // s moves the clip starting at 7 to 4 and the one starting at 10 to 7; other tracks stay as
    // they are.
    if (clip && !clip->locked() && mirelo::modifierHeld(mirelo::ModCapsLock)) {
        takeSnapshot();
        markSelectedClipsNotInTrack();
        // The track and the times are read before the removal, since afterwards no selected clip
        // is left to find the track by.
        const TrackPtr track = trackOfSelectedClip();
        const double end = clip->endPt(), length = clip->duration();
        removeSelectedClips();
        for (int32_t i = 0; track && i < track->clipCount(); ++i) {
            const ClipPtr& c = track->clipAtIndex(i);
            if (c->startPt() >= end) c->setStartPt(c->startPt() - length);
        }
        UserInteraction::current().playSystemSound("Bottle");
        checkSnapshot();
        return;
    }
    // The plain delete works on any number of selected clips and leaves their gaps open. Locked
    // ones stay, as both helpers skip them.
    takeSnapshot();
    markSelectedClipsNotInTrack();
    removeSelectedClips();
    checkSnapshot();
}

void MRTimelineController::deleteLegacyTransition(const ClipPtr& clip) {
    TrackPtr track;
    int32_t index = -1;
    if (mTracks)
        for (const auto& t : *mTracks)
            for (int32_t i = 0; t && !track && i < t->clipCount(); ++i)
                if (t->clipAtIndex(i) == clip) track = t, index = i;
    if (!track) return;

    // Each neighbour takes back what the transition overlapped: half a second, or half the
    // transition when it is shorter than a second, so the two never overlap.
    const double start = clip->startPt(), end = clip->endPt();
    // A transition of 0.6 s gives each side 0.3 s, one of 2 s gives 0.5 s. The lower bound of 0
    // keeps a negative duration from shortening the neighbours.
    const double grow = std::max(0.0, std::min(0.5, clip->duration() / 2));
    takeSnapshot();
    // The track's duration notices are off while its clips are stretched, and are turned on again
    // only if they were on before.
    const bool ripple = track->durationChangedNotifOn();
    track->turnOffDurationChangedNotif();
    ClipPtr before, after;
    for (int32_t i = 0; i < track->clipCount(); ++i) {
        const ClipPtr& c = track->clipAtIndex(i);
        if (c == clip) continue;
        // Only a clip that meets the transition at exactly the same time counts as its neighbour;
        // with a gap or an overlap on one side, that side is left unchanged.
        if (!before && c->endPt() == start) before = c;
        if (!after && c->startPt() == end) after = c;
    }
    if (before) {
        // An out point stored as -1 cannot be lengthened by adding to it, so both points are first
        // turned into real times.
        const auto [in, out] = resolvedPoints(*before);
        before->setInPt(in);
        before->setOutPt(out + grow);
    }
    if (after) {
        // Both points are taken before either is set, because the out point may be derived from
        // the duration, which a new in point can change.
        const auto [in, out] = resolvedPoints(*after);
        // With a growth of 0.5 s but only 0.2 s of media before the in point, the clip starts 0.2
        // s earlier and its in point becomes 0.
        const double back = std::min(grow, in);  // not before the media's start
        after->setOutPt(out);
        after->setStartPt(after->startPt() - back);
        after->setInPt(in - back);
    }
    clip->setClipNotInTrackF(true);
    // The index found at the start still holds, as nothing was added to or removed from the track
    // since.
    track->removeClipAtIndex(index);
    forgetClip(*clip);
    if (ripple) track->turnOnDurationChangedNotif();
    checkSnapshot();
    changed(kRedraw | kResize);
}

void MRTimelineController::lock() {
    setSelectedLocked(true);
}

void MRTimelineController::unlock() {
    setSelectedLocked(false);
}

// No snapshot is taken, so locking and unlocking do not open an undo step here.
void MRTimelineController::setSelectedLocked(bool locked) {
    forEachClip(mTracks.get(), [locked](MRTrack&, int32_t, const ClipPtr& c) {
        if (!c->isSelected()) return;
        locked ? c->lock() : c->unlock();
    });
    changed(kRedraw);
}

void MRTimelineController::selectNone() {
    SelectionBatch batch(*this);
    forEachClip(mTracks.get(), [](MRTrack&, int32_t, const ClipPtr& c) {
        if (c->isSelected()) c->deselect();
    });
    changed(kRedraw);
}

void MRTimelineController::gotoStartPt() {
    gotoTime(false);
}

void MRTimelineController::gotoEndPt() {
    gotoTime(true);
}

void MRTimelineController::gotoTime(bool end) {
    const ClipPtr clip = selectedClip();
    if (!clip) {
        alert("Select a clip (only one).");
        return;
    }
    // The cached duration may predate the last edit, so it is measured again before the canvas
    // moves.
    calcDurationF(true);
    if (MRMonitorService* monitor = MRServices::monitor()) {
        monitor->switchToPreviewMode();
        // Playback is stopped before the time is set; otherwise it could carry the canvas away
        // from the clip's edge again.
        monitor->stopIfPlaying();
        monitor->setCanvasTime(end ? clip->endPt() : clip->startPt());
    }
    auto& center = NotificationCenter::defaultCenter();
    // This controller observes the notice too, and moves its own playhead mark on receiving it.
    center.post("PlayheadPositionChangedNotif", this);
    center.post("RefreshMCViewNotif", this);
}

void MRTimelineController::closeGapAt(size_t trackIndex, double seconds) {
    // Disarmed before anything else, so a click that finds no gap also ends the mode.
    setCloseGapArmed(false);
    const TrackPtr track = trackAt(trackIndex);
    if (!track) return;
    // A clip starting exactly at the click is the one clicked on: the gap closed is the one
    // behind it, as for a click anywhere else on that clip.
    ClipPtr before, after;
    for (int32_t i = 0; i < track->clipCount(); ++i) {
        const ClipPtr c = track->clipAtIndex(i);
        // `before` is the latest clip starting at or before the click and `after` the earliest one
        // starting behind it. With clips at 0–4 and 6–9 and a click at 5, the second one moves to
        // 4–7.
        if (c->startPt() <= seconds && (!before || c->startPt() > before->startPt())) before = c;
        if (c->startPt() > seconds && (!after || c->startPt() < after->startPt())) after = c;
    }
    // With no later clip there is nothing to move, and returning before takeSnapshot() leaves the
    // history untouched.
    if (!after) return;
    takeSnapshot();
    const double from = after->startPt();
    // With no clip before the click, the later one moves to the start of the timeline. Clips
    // behind it keep their places, so the gap after it grows.
    after->setStartPt(before && before->endPt() >= 0 ? before->endPt() : 0.0);
    // A track whose clips overlapped already (a stored project's, say) may hold no place for
    // it: the clip stays where it was.
    for (int32_t i = 0; i < track->clipCount(); ++i) {
        const ClipPtr c = track->clipAtIndex(i);
        if (c == after || !overlaps(*c, *after)) continue;
        after->setStartPt(from);
        UserInteraction::current().playSystemSound("Sosumi");
        // The step opened above is closed on this path too, with the clip back at its old start.
        checkSnapshot();
        changed(kRedraw);
        return;
    }
    UserInteraction::current().playSystemSound("Bottle");
    checkSnapshot();
    changed(kRedraw | kResize);
}

void MRTimelineController::moveClipToPlayhead() {
    SelectionBatch batch(*this);
    // Locked clips stay where they are, so only the others count.
    double earliest = 9e9;
    bool anySelected = false;
    forEachClip(mTracks.get(), [&](MRTrack&, int32_t, const ClipPtr& c) {
        if (!c->isSelected()) return;
        anySelected = true;
        if (!c->locked()) earliest = std::min(earliest, c->startPt());
    });
    if (!anySelected) {
        alert("Select one or more clips.");
        return;
    }
    if (earliest == 9e9) {
        UserInteraction::current().beep();
        return;
    }
    takeSnapshot();
    // One shift for all keeps their spacing: clips at 3 and 8 s with the playhead at 10 s move by
    // 7 to 10 and 15.
    const double shift = canvasTime() - earliest;
    forEachClip(mTracks.get(), [&](MRTrack&, int32_t, const ClipPtr& c) {
        if (!c->isSelected() || c->locked()) return;
        // The old start is what mouseUpCheck() compares with to find moved clips, and what it
        // returns them to after a collision.
        c->setOldStartPt(c->startPt());
        c->setStartPt(c->oldStartPt() + shift);
    });
    // The move is passed off as a finished drag, so the collision test and the rollback of a real
    // drag apply here as well.
    mDragMode = MRDragModeMoveClips;
    mouseUpCheck();
    checkSnapshot();
}

// Ends a drag: moved clips are tested at their new places, and false is returned when they had to
// go back. Before the call each dragged clip must hold its starting place in oldStartPt().
bool MRTimelineController::mouseUpCheck(bool dropUnmovedStep) {
    SelectionBatch batch(*this);
    bool collision = false;
    if (mDragMode == MRDragModeMoveClips) {
        const auto moved = [](const MRClip& c) {
            return c.isSelected() && !c.locked() && c.startPt() != c.oldStartPt();
        };
        bool anyMoved = false;
        forEachClip(mTracks.get(), [&](MRTrack& track, int32_t i, const ClipPtr& c) {
            if (!moved(*c)) return;
            anyMoved = true;
            // A moved clip is tested against its whole track, other moved clips included, but not
            // against itself. The first collision ends the search, since one is enough to undo the
            // move.
            for (int32_t j = 0; j < track.clipCount() && !collision; ++j)
                collision = j != i && overlaps(*c, *track.clipAtIndex(j));
        });
        // A click without movement has changed nothing, so the snapshot taken for the drag can be
        // dropped on request.
        if (!anyMoved && dropUnmovedStep) {
            mirelo::logf("mouseUpCheck no == YES >> removeSnapshot");
            mHistory.removeSnapshot();
        }
        if (collision) {
            // It is all or nothing: one collision sends every moved clip back, so the spacing
            // within a selection is never broken up.
            forEachClip(mTracks.get(), [&](MRTrack&, int32_t, const ClipPtr& c) {
                if (moved(*c)) c->setStartPt(c->oldStartPt());
            });
            UserInteraction::current().playSystemSound("Sosumi");
        }
    }
    NotificationCenter::defaultCenter().post("SelectionChangedNotif", this);
    mDragMode = MRDragModeNone;
    changed(kRedraw | kResize | kHistory);
    return !collision;
}

void MRTimelineController::showInfo() {
    // The tool tip holds the playhead time of its last build, so it is built anew before it is
    // shown. Without a single selected clip it comes back empty and the fallback text is used.
    toolTipSetup();
    changed(kSelection);
    alert("Clip Info", mToolTip.empty() ? "nothing selected or multiple selection" : mToolTip);
    if (const TrackPtr track = selectedTrack())
        mirelo::logf("number of clips in selected track: %i", track->clipCount());
}

// --- undo ---

void MRTimelineController::checkSnapshot() {
    mHistory.checkSnapshot();
    changed(kHistory);
}

void MRTimelineController::undo() {
    {
        // The inner block closes the batch before historyRestored() runs, so the selection is up
        // to date when the inspector reads it. redo() relies on the same order.
        SelectionBatch batch(*this);
        mHistory.restoreSnapshot();
    }
    historyRestored();
}

void MRTimelineController::redo() {
    {
        SelectionBatch batch(*this);
        mHistory.redoSnapshot();
    }
    historyRestored();
}

void MRTimelineController::historyRestored() {
    // The clips moved back under the playhead: the panel shows what the next edit changes.
    if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
    changed(kRedraw | kResize | kTrackBar | kHistory);
}

void MRTimelineController::resetUndo() {
    const int answer =
        UserInteraction::current().runAlert({"All undo snapshots will be deleted.",
                                             "Don't do that if you are not completely sure.",
                                             {"OK", "Cancel"}});
    // The answer is the index of the pressed button, so 0 is "OK" and anything else leaves the
    // history alone.
    if (answer != 0) return;
    mHistory.reset();
    changed(kHistory);
}

// --- menu ---

void MRTimelineController::perform(MRTimelineCommand command) {
    using C = MRTimelineCommand;
    switch (command) {
        case C::Undo:
            undo();
            break;
        case C::Redo:
            redo();
            break;
        case C::ResetUndo:
            resetUndo();
            break;
        case C::Delete:
            deleteSelected();
            break;
        case C::SelectNone:
            selectNone();
            break;
        case C::Lock:
            lock();
            break;
        case C::Unlock:
            unlock();
            break;
        case C::AddVideoTrack:
            addTrack(MRTrackTypeVideo);
            break;
        case C::AddAudioTrack:
            addTrack(MRTrackTypeAudio);
            break;
        case C::RemoveTrack:
            removeTrack();
            break;
        case C::GotoStart:
            gotoStartPt();
            break;
        case C::GotoEnd:
            gotoEndPt();
            break;
        case C::CloseGap:
            closeGap();
            break;
        case C::MoveToPlayhead:
            moveClipToPlayhead();
            break;
        case C::ClipInfo:
            showInfo();
            break;
        case C::AddTitleClip:
        case C::AddScreenMovie:
        case C::AddContainerClip:
        case C::AddCompositionClip:
        case C::SplitClip:
        case C::DuplicateClip:
            // The second argument is true without Shift, matching the "Insert" titles of title(),
            // and false with Shift, matching "Add". Shift is read when the command runs, not when
            // the menu was opened.
            if (mCreationHandler)
                mCreationHandler(command, !mirelo::modifierHeld(mirelo::ModShift));
            break;
    }
}

bool MRTimelineController::validate(MRTimelineCommand command) const {
    using C = MRTimelineCommand;
    switch (command) {
        case C::SelectNone:
        case C::Delete:
        case C::Lock:
        case C::Unlock:
        case C::MoveToPlayhead:
            return oneOrMoreClipsSelected();
        case C::GotoStart:
        case C::GotoEnd:
            return selectedClip() != nullptr;
        case C::AddVideoTrack:
        case C::AddAudioTrack:
        case C::RemoveTrack:
        case C::CloseGap:
        case C::ResetUndo:
        case C::ClipInfo:
            // These stay enabled without a selection. Adding a row without a composition, or
            // removing one when none is left, answers with a beep, and Clip Info then says that
            // nothing is selected.
            return true;
        case C::AddTitleClip:
        case C::AddScreenMovie:
        case C::AddContainerClip:
        case C::AddCompositionClip:
            // Clip creation is done by the handler, so without one these items are disabled;
            // splitting and duplicating also need a single selected clip.
            return bool(mCreationHandler);
        case C::SplitClip:
        case C::DuplicateClip:
            return mCreationHandler && selectedClip() != nullptr;
        case C::Undo:
            return mHistory.canUndo();
        case C::Redo:
            return mHistory.canRedo();
    }
    return false;
}

std::string MRTimelineController::title(MRTimelineCommand command, bool shiftHeld) {
    const char* what = nullptr;
    switch (command) {
        case MRTimelineCommand::AddTitleClip:
            what = "Title Clip";
            break;
        case MRTimelineCommand::AddScreenMovie:
            what = "Screen Movie";
            break;
        case MRTimelineCommand::AddContainerClip:
            what = "Container Clip";
            break;
        case MRTimelineCommand::AddCompositionClip:
            what = "Composition Clip";
            break;
        default:
            // Empty means that the title does not depend on Shift, and the caller keeps the one it
            // has.
            return {};
    }
    return std::string(shiftHeld ? "Add " : "Insert ") + what;
}

// --- title files ---

void MRTimelineController::removeUnusedTitleFiles(const std::string& projectFolder,
                                                  const MRTracksArray* alsoUsed) const {
    namespace fs = std::filesystem;
    // Without the project's clips nothing can be told unused.
    if (!mTracks) return;
    std::error_code ec;
    const fs::path folder = fs::path(projectFolder) / "tl";
    // The folder's own status is read without following links, so a "tl" that is a link elsewhere
    // is left alone.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    // Clip paths are brought to the same canonical form below, so the folders can be compared even
    // when a path is spelled differently.
    const fs::path canonicalFolder = fs::canonical(folder, ec);
    if (ec) return;

    std::unordered_set<std::string> used;
    auto note = [&](const ClipPtr& clip) {
        if (!clip || !clip->movie()) return;
        // weakly_canonical() also accepts a path whose file no longer exists, where canonical()
        // would fail.
        const fs::path p = fs::weakly_canonical(clip->movie()->path(), ec);
        if (ec || p.parent_path() != canonicalFolder) return;
        used.insert(p.filename().string());
        // The text document shares the picture's stem, so a clip on "t_0003.tiff" also keeps
        // "t_0003.rtfd".
        used.insert(p.stem().string() + ".rtfd");
    };
    const auto noteWithChildren = [&](MRTrack&, int32_t, const ClipPtr& c) {
        note(c);
        // Child clips are not in a track themselves, so their files are noted through their
        // parent, one level down.
        for (int32_t i = 0; i < c->childClipCount(); ++i) note(c->childClipAtIndex(i));
    };
    forEachClip(mTracks.get(), noteWithChildren);
    // A file stays if either set of tracks uses it: the ones being edited or the ones the caller
    // passes in.
    if (alsoUsed) forEachClip(alsoUsed, noteWithChildren);
    // A clip out of the tracks keeps its files while undo or redo can bring it back: some
    // step of its history has it in a track.
    for (const ClipPtr& c : mHistory.pool()) {
        const auto& steps = c->snapshots();
        // A clip now out of its track still counts if one of its snapshots has it in one. If its
        // flag and all its snapshots say it is out, no step can bring it back and its files may
        // go.
        const bool mayReturn = !c->clipNotInTrack() ||
                               std::any_of(steps.begin(), steps.end(),
                                           [](const MRSnapshot& s) { return !s.clipNotInTrack(); });
        if (!mayReturn) continue;
        note(c);
        for (int32_t i = 0; i < c->childClipCount(); ++i) note(c->childClipAtIndex(i));
    }

    // Only the title files the editor makes there: "t_0001.tiff" and its "t_0001.rtfd".
    static const std::regex titleFile(R"(t_\d{4}\.(tiff|rtfd))");
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The whole name must match, so "t_00012.tiff" or "t_0001.tiff.bak" is never touched,
        // whether used or not.
        if (!std::regex_match(name, titleFile) || used.count(name)) continue;
        // A document may be a folder and then needs remove_all(). is_directory() follows links, so
        // the link test comes first and only the link itself is removed, not what it points to.
        if (entry.is_symlink(ec) || !entry.is_directory(ec))
            fs::remove(entry.path(), ec);
        else
            fs::remove_all(entry.path(), ec);
        // A failed removal is only logged, and the loop goes on with the next file.
        if (ec) mirelo::logf("could not remove the unused title file %s", name.c_str());
    }
}
