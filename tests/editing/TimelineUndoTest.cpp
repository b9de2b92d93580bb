// The timeline's undo history: steps over the track records and the clips of the undo pool.

#include "TimelineFixtures.h"
#include "platform/foundation/Log.h"

using namespace fixtures;
using C = MRTimelineCommand;

// Each test builds tracks, calls handOver() and then makes edits that end up in the undo history
// by one of three routes: the notification pair sent by step(), a timeline command such as
// addTrack() or deleteSelected(), or recordNewClip() closed by checkSnapshot(). The tests keep
// pointers to the clips across undo and redo, so they also show that the history restores the same
// clip objects and doesn't substitute copies. The handover comes before the first edit, so the
// starting tracks are not themselves a step to undo.
class TimelineUndo : public TimelineTest {
  protected:
    void post(const char* name) { mirelo::NotificationCenter::defaultCenter().post(name, this); }
    // One edit between the snapshot notifications, as the transport strip and the inspector
    // send them.
    template <class F>
    void step(F&& edit) {
        // Must precede the edit, because the state taken here is the one undo returns to.
        post("TakeSnapshotNotif");
        edit();
        post("CheckSnapshotNotif");
    }
};

TEST_F(TimelineUndo, ADroppedClipLeavesAndReturns) {
    auto track = addTrack(MRTrackTypeVideo, {{0, 2}});
    handOver();
    auto dropped = spanClip(0, 3);
    // Recorded before the clip is placed, so the step's earlier state is a clip outside any track.
    // Undo then takes it out instead of moving it.
    timeline.history().recordNewClip(dropped);
    // Moves the span from 0..3 to 4..7, clear of the clip at 0..2 that is already in the track.
    dropped->setStartPt(4);
    ASSERT_TRUE(track->addClip(dropped));
    timeline.checkSnapshot();
    ASSERT_TRUE(timeline.validate(C::Undo));
    timeline.undo();
    EXPECT_EQ(track->clipCount(), 1);
    EXPECT_TRUE(dropped->clipNotInTrack());
    EXPECT_EQ(timeline.history().pool().back(), dropped);  // it stays in the pool
    timeline.redo();
    ASSERT_EQ(track->clipCount(), 2);
    EXPECT_EQ(track->clipAtIndex(1), dropped);
    EXPECT_EQ(dropped->startPt(), 4);
}

TEST_F(TimelineUndo, ASecondUndoIsPendingAndTheFirstRedoUsesItUp) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    handOver();
    auto c = clip(0, 0);
    step([&] { c->setStartPt(5); });
    timeline.undo();
    EXPECT_EQ(c->startPt(), 0);
    EXPECT_FALSE(timeline.validate(C::Undo));
    timeline.undo();  // nothing to undo: counted
    // The surplus undo changes no clip and only raises the offset from 0 to 1. The next redo
    // brings it back down, so it takes a second redo to move the clip to 5.
    EXPECT_EQ(timeline.history().trackOffset(), 1);
    timeline.redo();  // uses up the pending undo
    EXPECT_EQ(c->startPt(), 0);
    timeline.redo();
    EXPECT_EQ(c->startPt(), 5);
    EXPECT_FALSE(timeline.validate(C::Redo));
}

TEST_F(TimelineUndo, ANewEditAfterUndoDropsEveryRedo) {
    addTrack(MRTrackTypeVideo, {{0, 2}, {10, 12}});
    handOver();
    auto a = clip(0, 0), b = clip(0, 1);
    step([&] { a->setStartPt(3); });
    step([&] { b->setStartPt(13); });
    timeline.undo();
    EXPECT_TRUE(timeline.validate(C::Redo));
    // The history now stands after the first step, with a at 3 and b back at 10. This edit
    // replaces the undone move of b, so the next undo takes a from 4 to 3 and leaves b at 10.
    step([&] { a->setStartPt(4); });
    EXPECT_FALSE(timeline.validate(C::Redo));
    timeline.undo();
    EXPECT_EQ(a->startPt(), 3);
    EXPECT_EQ(b->startPt(), 10);
}

TEST_F(TimelineUndo, AStepWithoutChangeIsDropped) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    handOver();
    step([] {});
    EXPECT_FALSE(timeline.validate(C::Undo));
    EXPECT_TRUE(timeline.history().trackRecords().empty());
    // A real change after the dropped step still registers, so an empty step doesn't block the
    // ones that follow.
    step([&] { clip(0, 0)->setOutPt(1); });
    EXPECT_TRUE(timeline.validate(C::Undo));
}

TEST_F(TimelineUndo, ANewStepWhileAnUndoIsPendingRestartsTheTrackHistory) {
    addTrack(MRTrackTypeVideo);
    handOver();
    timeline.addTrack(MRTrackTypeVideo);
    timeline.undo();
    timeline.undo();  // pending
    // With an undo pending, this add doesn't extend the old records: the history starts over with
    // a single record at index 0 and the offset back at 0. One undo then removes just this track.
    timeline.addTrack(MRTrackTypeAudio);
    EXPECT_EQ(timeline.history().trackRecords().size(), 1u);
    EXPECT_EQ(timeline.history().trackIndex(), 0);
    EXPECT_EQ(timeline.history().trackOffset(), 0);
    timeline.undo();
    EXPECT_EQ(tracks->size(), 1u);
}

TEST_F(TimelineUndo, AnAddedTrackComesBackWithItsTypeIdAndPlace) {
    addTrack(MRTrackTypeVideo);
    addTrack(MRTrackTypeAudio);
    handOver();
    timeline.addTrack(MRTrackTypeAudio);
    // The id is kept as a value, so the track that redo brings back is compared by identity and
    // not only by type and place.
    const uint64_t added = (*tracks)[2]->refID();
    timeline.undo();
    ASSERT_EQ(tracks->size(), 2u);
    timeline.redo();
    ASSERT_EQ(tracks->size(), 3u);
    EXPECT_EQ((*tracks)[2]->refID(), added);
    EXPECT_EQ((*tracks)[2]->type(), MRTrackTypeAudio);
    EXPECT_EQ((*tracks)[2]->clipCount(), 0);
}

TEST_F(TimelineUndo, UndoingATrackAddWithTheSelectedIndexAtTheEnd) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    addTrack(MRTrackTypeAudio);
    handOver();
    timeline.addTrack(MRTrackTypeAudio);
    timeline.setSelectedTrackIndex(2);  // the new track, at the end
    timeline.undo();
    ASSERT_EQ(tracks->size(), 2u);
    // Index 2 would point past the two remaining tracks, so undo falls back to 0. The removal that
    // follows therefore takes the video track and leaves the audio one.
    EXPECT_EQ(timeline.selectedTrackIndex(), 0u);
    timeline.removeTrack();  // takes an existing track, never one past the end
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ((*tracks)[0]->type(), MRTrackTypeAudio);
    timeline.undo();
    timeline.undo();
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[0]->clipCount(), 1);
}

TEST_F(TimelineUndo, AShortenedClipsNeighbourComesBackInEitherPoolOrder) {
    for (bool bFirst : {false, true}) {
        tracks->clear();
        auto track = addTrack(MRTrackTypeVideo);
        auto a = spanClip(0, 10), b = spanClip(10, 14);
        // The order of adding sets the order in the pool, which the assertion after the handover
        // confirms.
        for (auto& c : bFirst ? std::vector{b, a} : std::vector{a, b}) track->addClip(c);
        handOver();
        ASSERT_EQ(timeline.history().pool().front(), bFirst ? b : a);
        // Shortening a from 10 to 8 pulls b from 10..14 to 8..12. Undo has to restore both, and
        // while only a is back at 10 it would overlap b at 8, so the result must not depend on
        // which clip the pool lists first.
        step([&] { a->setOutPt(8); });
        ASSERT_EQ(b->startPt(), 8);  // the ripple
        timeline.undo();
        EXPECT_EQ(a->endPt(), 10) << bFirst;
        EXPECT_EQ(b->startPt(), 10) << bFirst;
        // Undo must leave the track's duration notifications switched on.
        EXPECT_TRUE(track->durationChangedNotifOn());
        timeline.redo();
        EXPECT_EQ(a->endPt(), 8) << bFirst;
        EXPECT_EQ(b->startPt(), 8) << bFirst;
    }
}

TEST_F(TimelineUndo, ACapsLockRippleDeleteIsUndoneAndRedone) {
    for (bool reversed : {false, true}) {
        tracks->clear();
        auto track = addTrack(MRTrackTypeVideo);
        std::vector spans = {spanClip(0, 10), spanClip(10, 15), spanClip(15, 20)};
        auto order = spans;
        if (reversed) std::reverse(order.begin(), order.end());
        for (auto& c : order) track->addClip(c);
        handOver();
        spans[1]->select();
        holdKeys(mirelo::ModCapsLock);
        mirelo::LogCapture log;
        // Removing 10..15 moves the last clip from 15..20 to 10..15, exactly the place the deleted
        // clip needs on undo. It can return only once its neighbour has moved back, whichever
        // comes first in the pool.
        timeline.deleteSelected();
        ASSERT_EQ(track->clipCount(), 2);
        EXPECT_EQ(spans[2]->startPt(), 10);
        timeline.undo();
        EXPECT_EQ(track->clipCount(), 3) << reversed;
        EXPECT_EQ(spans[1]->startPt(), 10);
        EXPECT_EQ(spans[2]->startPt(), 15);
        EXPECT_FALSE(spans[1]->clipNotInTrack());
        EXPECT_FALSE(log.contains("ERROR: addRemoveClipU"));
        EXPECT_TRUE(ui.alerts.empty());
        timeline.redo();
        EXPECT_EQ(track->clipCount(), 2);
        EXPECT_EQ(spans[2]->startPt(), 10);
        EXPECT_TRUE(spans[1]->clipNotInTrack());
    }
}

TEST_F(TimelineUndo, AClipThatCannotReturnIsReported) {
    auto track = addTrack(MRTrackTypeVideo, {{0, 10}, {10, 15}});
    handOver();
    auto b = clip(0, 1);
    b->select();
    timeline.deleteSelected();
    // Something outside the history took the place.
    ASSERT_TRUE(track->addClip(spanClip(11, 14)));
    mirelo::LogCapture log;
    timeline.undo();
    EXPECT_EQ(track->clipCount(), 2);
    EXPECT_TRUE(log.contains("ERROR: addRemoveClipU"));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "A clip could not be put back into its track.");
}

TEST_F(TimelineUndo, UndoAndRedoDeselectTheClipsTheyTakeOut) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    handOver();
    auto dropped = spanClip(0, 3);
    auto track = (*tracks)[0];
    timeline.history().recordNewClip(dropped);
    dropped->setStartPt(4);
    track->addClip(dropped);
    timeline.checkSnapshot();
    // Selected after the step was closed, so the deselection comes from undo taking the clip out,
    // not from a recorded selection.
    dropped->select();
    ASSERT_EQ(timeline.selectedClip(), dropped);
    timeline.undo();
    EXPECT_FALSE(dropped->isSelected());
    EXPECT_EQ(timeline.selectedClip(), nullptr);
}

TEST_F(TimelineUndo, ResetAsksFirst) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    handOver();
    step([&] { clip(0, 0)->setStartPt(5); });
    // The answers are indices into the buttons {"OK", "Cancel"}, used in order: 1 keeps the
    // history on the first call, 0 clears it on the second.
    ui.alertAnswers = {1, 0};  // Cancel, then OK
    timeline.resetUndo();
    EXPECT_TRUE(timeline.validate(C::Undo));
    timeline.resetUndo();
    EXPECT_FALSE(timeline.validate(C::Undo));
    EXPECT_FALSE(timeline.validate(C::Redo));
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].title, "All undo snapshots will be deleted.");
    EXPECT_EQ(ui.alerts[0].message, "Don't do that if you are not completely sure.");
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
}
