// The timeline's track and clip commands, their enabling and titles, the selection
// bookkeeping, the tooltip and the title files, without a window.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../model/ClipFixtures.h"
#include "TimelineFixtures.h"
#include "model/MRMovie.h"
#include "platform/foundation/Log.h"

using namespace fixtures;
using C = MRTimelineCommand;

// Runs the timeline controller's commands on small hand-built tracks, while ui and services record
// the alerts, sounds and playhead changes they cause. A test typically fills the tracks, calls
// handOver, selects clips, runs a command and reads the start times back from the tracks.
// Selecting comes after handOver, because a newly sent array has its selection cleared. Tests that
// loop over cases reuse one fixture, so they empty the tracks, and the recorded sounds where these
// matter, before each round. Whether a command opened an undo step is read from validate(C::Undo)
// or from the history's records.
class TimelineCommands : public TimelineTest {};

// The tracks are video 0 and 1, then audio 2 to 4. With a selected clip of the same kind, a new
// video track goes just below the clip's track (1 gives 2) and a new audio track takes that
// track's own place (3 gives 3). Otherwise video goes to the top, 0, and audio to the end, 5.
TEST_F(TimelineCommands, AddTrackPlacement) {
    struct Case {
        const char* what;
        int selectTrack;  // -1: nothing selected
        int32_t addType;
        size_t index;
    } cases[] = {
        {"video clip in track 1, video", 1, MRTrackTypeVideo, 2},
        {"audio clip, video", 3, MRTrackTypeVideo, 0},
        {"nothing, video", -1, MRTrackTypeVideo, 0},
        {"audio clip in track 3, audio", 3, MRTrackTypeAudio, 3},
        {"video clip, audio", 1, MRTrackTypeAudio, 5},
        {"nothing, audio", -1, MRTrackTypeAudio, 5},
    };
    for (const Case& c : cases) {
        tracks->clear();
        addTrack(MRTrackTypeVideo, {{0, 5}});
        addTrack(MRTrackTypeVideo, {{0, 5}});
        addTrack(MRTrackTypeAudio, {{0, 5, MRClipTypeAudio}});
        addTrack(MRTrackTypeAudio, {{0, 5, MRClipTypeAudio}});
        addTrack(MRTrackTypeAudio, {{0, 5, MRClipTypeAudio}});
        handOver();
        // Row 4 differs from the row of every selected clip in the table, so the result shows that
        // placement follows the clip and not the selected track. Adding at 0, 2 or 3 moves this
        // track to row 5; adding at 5 leaves it at 4.
        timeline.setSelectedTrackIndex(4);
        const auto selectedTrack = (*tracks)[4];
        if (c.selectTrack >= 0) clip(size_t(c.selectTrack), 0)->select();
        timeline.addTrack(c.addType);
        ASSERT_EQ(tracks->size(), 6u) << c.what;
        EXPECT_EQ((*tracks)[c.index]->type(), c.addType) << c.what;
        EXPECT_EQ((*tracks)[c.index]->clipCount(), 0) << c.what;
        // The selected track follows its row when one is added above it.
        EXPECT_EQ(timeline.trackAt(timeline.selectedTrackIndex()), selectedTrack) << c.what;
        // One step: undo takes exactly the new track out.
        const uint64_t added = (*tracks)[c.index]->refID();
        timeline.undo();
        ASSERT_EQ(tracks->size(), 5u);
        for (const auto& t : *tracks) EXPECT_NE(t->refID(), added) << c.what;
    }
}

TEST_F(TimelineCommands, TheEleventhVideoTrackIsRefused) {
    for (int i = 0; i < 10; ++i) addTrack(MRTrackTypeVideo);
    handOver();
    timeline.addTrack(MRTrackTypeVideo);
    EXPECT_EQ(tracks->size(), 10u);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "More than 10 VIDEO tracks are not supported.");
    EXPECT_EQ(ui.alerts[0].message,
              "Comment from the developer: This limit may be removed in a future version of "
              "Mirelo.");
    // The refusal must come before a step is opened, or undo would be offered for a track that was
    // not added.
    EXPECT_FALSE(timeline.validate(C::Undo));
    // The limit counts video tracks alone: with 10 of them an audio track still goes in, as the
    // eleventh track of all.
    timeline.addTrack(MRTrackTypeAudio);
    EXPECT_EQ(tracks->size(), 11u);
    EXPECT_EQ(tracks->back()->type(), MRTrackTypeAudio);
}

TEST_F(TimelineCommands, WithoutTracksTrackCommandsBeep) {
    handOver();
    timeline.removeTrack();
    timeline.showInfo();
    // The two calls leave one beep between them, and neither may index into the empty array.
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ(timeline.selectedTrackIndex(), 0u);
}

TEST_F(TimelineCommands, RemoveTrackFallsBackToTheTopRow) {
    addTrack(MRTrackTypeVideo);
    addTrack(MRTrackTypeVideo, {{0, 5}, {6, 8}});
    addTrack(MRTrackTypeAudio);
    handOver();
    clip(1, 1)->select();
    timeline.setSelectedTrackIndex(1);
    // Holds the clip beyond the removal of its track, so that its selection flag can still be read
    // afterwards.
    const auto removed = clip(1, 1);
    timeline.removeTrack();
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ(timeline.selectedTrackIndex(), 0u);
    // The selection has to be cleared on the clip itself as well as in the controller; otherwise
    // undo would bring back a clip that is drawn selected but is unknown to the selection.
    EXPECT_FALSE(removed->isSelected());
    EXPECT_EQ(timeline.selectedClip(), nullptr);
    // Two steps: the track comes back, then its clips by their track id.
    timeline.undo();
    ASSERT_EQ(tracks->size(), 3u);
    // Undo runs backwards through the two steps: the first brings back an empty track, which has
    // to exist before the second can put the clips at 0 and 6 into it.
    EXPECT_EQ((*tracks)[1]->clipCount(), 0);
    timeline.undo();
    EXPECT_EQ(starts(1), (std::vector<double>{0, 6}));
}

TEST_F(TimelineCommands, DeleteForms) {
    struct Case {
        const char* what;
        std::vector<Span> spans;
        std::vector<int> select;
        // lockFirst locks the first clip named in select; caps lock asks the delete to close the
        // gap as well.
        bool capsLock, lockFirst;
        std::vector<double> starts;     // of the clips left in track 0
        std::vector<double> durations;  // likewise
        std::vector<std::string> sounds;
        // Whether the command leaves a step to undo; a delete that a lock prevents must not leave
        // one.
        bool step;
    } cases[] = {
        {"plain", {{0, 10}, {10, 15}, {15, 20}}, {1}, false, false, {0, 15}, {10, 5}, {}, true},
        {"two selected", {{0, 10}, {10, 15}, {15, 20}}, {0, 2}, false, false, {10}, {5}, {}, true},
        {"caps lock 10-15",
         {{0, 10}, {10, 15}, {15, 20}, {30, 31}},
         {1},
         true,
         false,
         {0, 10, 25},
         {10, 5, 1},
         {"Bottle"},
         true},
        {"locked", {{0, 10}, {10, 15}}, {1}, false, true, {0, 10}, {10, 5}, {}, false},
        {"locked with caps lock",
         {{0, 10}, {10, 15}},
         {1},
         true,
         true,
         {0, 10},
         {10, 5},
         {},
         false},
        {"transition",
         {{0, 10}, {10, 11, MRClipTypeTransition}, {11, 20}},
         {1},
         false,
         false,
         {0, 10.5},
         {10.5, 9.5},
         {},
         true},
        {"short transition",
         {{0, 10}, {10, 10.6, MRClipTypeTransition}, {10.6, 20}},
         {1},
         false,
         false,
         {0, 10.3},
         {10.3, 9.7},
         {},
         true},
    };
    // With caps lock, deleting 10 to 15 moves the later clips of the track forward by 5, so 15
    // becomes 10 and 30 becomes 25. A deleted transition is shared out in halves: 10 to 11 ends
    // the left clip and starts the right one at 10.5, and 10 to 10.6 does so at 10.3.
    for (const Case& c : cases) {
        tracks->clear();
        auto track = addTrack(MRTrackTypeVideo);
        for (const Span& s : c.spans) {
            auto cl = spanClip(s.start, s.end, s.kind);
            // An in point of 5 leaves media before each clip's start, so the clip after a
            // transition has something to reach back into. Transitions keep their own points.
            if (s.kind != MRClipTypeTransition) cl->setInPt(5), cl->setOutPt(5 + s.end - s.start);
            track->addClip(cl);
        }
        addTrack(MRTrackTypeVideo, {{12, 40}});
        handOver();
        ui.sounds.clear();
        for (int i : c.select) clip(0, i)->select();
        if (c.lockFirst) clip(0, c.select[0])->lock();
        // Set in every round, with 0 when caps lock is not wanted, so that the key held for one
        // case does not reach the next.
        holdKeys(c.capsLock ? unsigned(mirelo::ModCapsLock) : 0u);
        timeline.deleteSelected();
        EXPECT_EQ(starts(0), c.starts) << c.what;
        std::vector<double> durations;
        for (int32_t i = 0; i < track->clipCount(); ++i)
            durations.push_back(track->clipAtIndex(i)->duration());
        ASSERT_EQ(durations.size(), c.durations.size()) << c.what;
        // Durations such as 20 - 10.3 are not exact in binary, hence the tolerance.
        for (size_t i = 0; i < durations.size(); ++i)
            EXPECT_NEAR(durations[i], c.durations[i], 1e-9) << c.what;
        EXPECT_EQ(starts(1), std::vector<double>{12}) << c.what;  // other tracks stay
        EXPECT_EQ(ui.sounds, c.sounds) << c.what;
        EXPECT_EQ(timeline.validate(C::Undo), c.step) << c.what;
        if (!c.step) continue;
        // Undo brings every clip back where it was.
        timeline.undo();
        std::vector<double> before;
        for (const Span& s : c.spans) before.push_back(s.start);
        auto now = starts(0);
        // The start times come in the track's stored order, and undo need not put a clip back at
        // its old index, so the times are compared sorted.
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, before) << c.what;
    }
}

TEST_F(TimelineCommands, TransitionNeighboursWithUnsetPoints) {
    auto track = addTrack(MRTrackTypeVideo);
    auto a = spanClip(0, 10), t = spanClip(10, 11, MRClipTypeTransition), b = spanClip(11, 20);
    // Unset points stand for the media's start and end: 10 and 9 seconds of media.
    a->setInPt(-1), a->setOutPt(-1), a->setOldDuration(10);
    b->setInPt(2), b->setOutPt(11);
    for (auto& c : {a, t, b}) track->addClip(c);
    handOver();
    t->select();
    timeline.deleteSelected();
    // The unset in point becomes a real 0 and the unset out point counts as 10 before half the
    // transition is added, giving 10.5. Adding to the stored -1 would give -0.5.
    EXPECT_DOUBLE_EQ(a->inPt(), 0);
    EXPECT_DOUBLE_EQ(a->outPt(), 10.5);
    // The clip on the right moves its start and in point back by the same 0.5 (11 to 10.5, 2 to
    // 1.5) and keeps its out point, so it still ends at 20 and shows the same media at the same
    // time.
    EXPECT_DOUBLE_EQ(b->startPt(), 10.5);
    EXPECT_DOUBLE_EQ(b->inPt(), 1.5);
    EXPECT_DOUBLE_EQ(b->outPt(), 11);
    EXPECT_EQ(track->clipCount(), 2);
    EXPECT_FALSE(t->isSelected());
}

TEST_F(TimelineCommands, MoveToPlayhead) {
    struct Case {
        const char* what;
        double playhead;
        bool lockSecond;
        std::vector<double> starts0, starts1;
        std::vector<std::string> sounds;
    } cases[] = {
        {"free", 20, false, {20, 50}, {24}, {}},
        {"collision", 49, false, {3, 50}, {7}, {"Sosumi"}},
        {"locked stays", 20, true, {20, 50}, {7}, {}},
    };
    for (const Case& c : cases) {
        tracks->clear();
        addTrack(MRTrackTypeVideo, {{3, 5}, {50, 60}});
        addTrack(MRTrackTypeVideo, {{7, 9}});
        handOver();
        ui.sounds.clear();
        clip(0, 0)->select();
        clip(1, 0)->select();
        if (c.lockSecond) clip(1, 0)->lock();
        services.time = c.playhead;
        timeline.moveClipToPlayhead();
        EXPECT_EQ(starts(0), c.starts0) << c.what;
        EXPECT_EQ(starts(1), c.starts1) << c.what;
        EXPECT_EQ(ui.sounds, c.sounds) << c.what;
        // The command must leave the controller in no drag mode, whether the move was made,
        // refused or made in part.
        EXPECT_EQ(timeline.dragMode(), MRDragModeNone);
    }
    // Nothing selected: the alert, and no step was opened.
    timeline.selectNone();
    // The count is taken before the call because the loop's moves have already left records in the
    // history.
    const auto records = timeline.history().trackRecords().size();
    timeline.moveClipToPlayhead();
    ASSERT_FALSE(ui.alerts.empty());
    EXPECT_EQ(ui.alerts.back().title, "Select one or more clips.");
    EXPECT_EQ(timeline.history().trackRecords().size(), records);
}

TEST_F(TimelineCommands, CloseGapClick) {
    addTrack(MRTrackTypeVideo, {{0, 4}, {9, 10}, {20, 22}});
    addTrack(MRTrackTypeVideo, {{5, 6}});
    handOver();
    timeline.perform(C::CloseGap);
    EXPECT_TRUE(timeline.closeGapArmed());
    // The clip after the click moves up to the end of the one before it, 9 to 4. The clip at 20
    // stays, unlike in a delete with caps lock, which moves all later clips of the track.
    timeline.closeGapAt(0, 6.5);  // between 0..4 and 9..10
    EXPECT_FALSE(timeline.closeGapArmed());
    EXPECT_EQ(starts(0), (std::vector<double>{0, 4, 20}));
    EXPECT_EQ(starts(1), std::vector<double>{5});
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Bottle"});
    // A click uses up the armed state, so the command has to be given again before the second
    // click.
    timeline.closeGap();
    timeline.closeGapAt(1, 1);  // nothing before: to 0
    EXPECT_EQ(starts(1), std::vector<double>{0});
    timeline.undo();
    timeline.undo();
    EXPECT_EQ(starts(0), (std::vector<double>{0, 9, 20}));
    EXPECT_EQ(starts(1), std::vector<double>{5});
}

// Clicks at a clip's first instant and on tracks whose stored clips overlap already: no click
// leaves two clips of the track overlapping.
TEST_F(TimelineCommands, CloseGapNeverLeavesClipsOverlapping) {
    struct Case {
        const char* what;
        std::vector<Span> spans;
        std::vector<Span> forced;  // added without the overlap test, as a stored project may be
        double click;
        std::vector<double> starts;
        std::string sound;
    };
    // A clip that starts exactly at the click counts as lying before it: at 5.0 the clip of 12
    // moves to 8, while at 4.9 the clip of 5 moves to 3. In the last case the next clip by time is
    // 4 to 9; moved to 3 it would cover 3 to 8 and still overlap 5 to 8, so nothing moves.
    const Case cases[] = {
        {"on the middle clip's first instant",
         {{0, 3}, {5, 8}, {12, 15}},
         {},
         5.0,
         {0, 5, 8},
         "Bottle"},
        {"on the first clip's first instant", {{2, 4}, {6, 7}}, {}, 2.0, {2, 4}, "Bottle"},
        {"just before the middle clip", {{0, 3}, {5, 8}, {12, 15}}, {}, 4.9, {0, 3, 12}, "Bottle"},
        {"a stored clip overlapping the one after the place",
         {{0, 3}, {5, 8}},
         {{4, 9}},
         3.5,
         {0, 5, 4},
         "Sosumi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tracks->clear();
        ui.sounds.clear();
        auto track = addTrack(MRTrackTypeVideo);
        for (const Span& s : c.spans) ASSERT_TRUE(track->addClip(spanClip(s.start, s.end)));
        // The second argument lets the clip in despite the overlap. It is stored last, which is
        // why the expected starts read 0, 5, 4 and not in order of time.
        for (const Span& s : c.forced) track->addClip(spanClip(s.start, s.end), true);
        handOver();
        timeline.closeGap();
        timeline.closeGapAt(0, c.click);
        EXPECT_EQ(starts(0), c.starts);
        EXPECT_EQ(ui.sounds, std::vector<std::string>{c.sound});
        // A refused click disarms the command just as a successful one does.
        EXPECT_FALSE(timeline.closeGapArmed());
    }
}

TEST_F(TimelineCommands, GotoClipStartAndEnd) {
    addTrack(MRTrackTypeVideo, {{3, 5}});
    handOver();
    timeline.gotoEndPt();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Select a clip (only one).");
    int playheadPosts = 0;
    auto watch = mirelo::NotificationCenter::defaultCenter().observe(
        "PlayheadPositionChangedNotif", nullptr, [&](const auto&) { ++playheadPosts; });
    clip(0, 0)->select();
    timeline.gotoEndPt();
    EXPECT_EQ(services.time, 5);
    // Time 5 lies at 50, so the scale at the start is 10 units a second; at 100 the same rule puts
    // time 3 at 300.
    EXPECT_EQ(timeline.playheadPosition(), 50);
    timeline.gotoStartPt();
    EXPECT_EQ(services.time, 3);
    // The counters run from the start of the test, so 2 also shows that the refused first call
    // neither switched the preview nor stopped playback.
    EXPECT_EQ(services.previewSwitches, 2);
    EXPECT_EQ(services.stops, 2);
    EXPECT_EQ(playheadPosts, 2);
    timeline.setScaleFactor(100);
    EXPECT_EQ(timeline.playheadPosition(), 300);
}

TEST_F(TimelineCommands, MenuEnablingAndShiftTitles) {
    addTrack(MRTrackTypeVideo, {{0, 5}, {6, 8}});
    handOver();
    const C all[] = {C::Undo,      C::Redo,    C::ResetUndo,     C::Delete,         C::SelectNone,
                     C::Lock,      C::Unlock,  C::AddVideoTrack, C::AddAudioTrack,  C::RemoveTrack,
                     C::GotoStart, C::GotoEnd, C::CloseGap,      C::MoveToPlayhead, C::ClipInfo};
    // Collects the enabled commands in the order of `all`, so the expected lists below have to
    // keep that order too.
    auto enabled = [&] {
        std::vector<C> on;
        for (C c : all)
            if (timeline.validate(c)) on.push_back(c);
        return on;
    };
    const std::vector<C> always = {C::ResetUndo,   C::AddVideoTrack, C::AddAudioTrack,
                                   C::RemoveTrack, C::CloseGap,      C::ClipInfo};
    EXPECT_EQ(enabled(), always);
    clip(0, 0)->select();
    // One selected clip turns on Lock and Unlock together, whatever its lock state. The two Goto
    // commands need exactly one clip and go off again when a second is selected.
    EXPECT_EQ(enabled(),
              (std::vector<C>{C::ResetUndo, C::Delete, C::SelectNone, C::Lock, C::Unlock,
                              C::AddVideoTrack, C::AddAudioTrack, C::RemoveTrack, C::GotoStart,
                              C::GotoEnd, C::CloseGap, C::MoveToPlayhead, C::ClipInfo}));
    clip(0, 1)->select();
    EXPECT_EQ(enabled(), (std::vector<C>{C::ResetUndo, C::Delete, C::SelectNone, C::Lock, C::Unlock,
                                         C::AddVideoTrack, C::AddAudioTrack, C::RemoveTrack,
                                         C::CloseGap, C::MoveToPlayhead, C::ClipInfo}));
    timeline.showInfo();
    // Clip Info stays enabled for any selection and explains itself in the alert, instead of being
    // greyed out.
    EXPECT_EQ(ui.alerts.back().title, "Clip Info");
    EXPECT_EQ(ui.alerts.back().message, "nothing selected or multiple selection");
    timeline.deleteSelected();
    EXPECT_TRUE(timeline.validate(C::Undo));
    timeline.undo();
    EXPECT_TRUE(timeline.validate(C::Redo));

    struct Title {
        C command;
        const char* shift;
        const char* plain;
    } titles[] = {
        {C::AddTitleClip, "Add Title Clip", "Insert Title Clip"},
        {C::AddScreenMovie, "Add Screen Movie", "Insert Screen Movie"},
        {C::AddContainerClip, "Add Container Clip", "Insert Container Clip"},
        {C::AddCompositionClip, "Add Composition Clip", "Insert Composition Clip"},
    };
    for (const Title& t : titles) {
        // Shift chooses the "Add" title and its absence the "Insert" one; the handler further down
        // gets the matching flag, false with Shift and true without.
        EXPECT_EQ(MRTimelineController::title(t.command, true), t.shift);
        EXPECT_EQ(MRTimelineController::title(t.command, false), t.plain);
        EXPECT_FALSE(timeline.validate(t.command));  // until clip creation is installed
    }
    // A command whose title does not depend on Shift gives an empty string, so a caller must not
    // set the result as a menu title unchecked.
    EXPECT_EQ(MRTimelineController::title(C::Delete, true), "");
    std::vector<std::pair<C, bool>> created;
    timeline.setCreationHandler([&](C c, bool insert) { created.emplace_back(c, insert); });
    EXPECT_TRUE(timeline.validate(C::AddTitleClip));
    // The modifier is read when the command is performed, so it must be held before perform and
    // let go before the next call.
    holdKeys(mirelo::ModShift);
    timeline.perform(C::AddScreenMovie);
    holdKeys(0);
    timeline.perform(C::AddTitleClip);
    EXPECT_EQ(created, (std::vector<std::pair<C, bool>>{{C::AddScreenMovie, false},
                                                        {C::AddTitleClip, true}}));
}

TEST_F(TimelineCommands, LockUnlockAndSelectNone) {
    addTrack(MRTrackTypeVideo, {{0, 5}, {6, 8}, {9, 10}});
    handOver();
    // The middle clip stays unselected, which lets the test tell commands on the selection from
    // commands on the whole track.
    clip(0, 0)->select();
    clip(0, 2)->select();
    timeline.lock();
    EXPECT_TRUE(clip(0, 0)->locked());
    EXPECT_FALSE(clip(0, 1)->locked());
    timeline.unlock();
    EXPECT_FALSE(clip(0, 2)->locked());

    // Deselects only the selected clips, and the bookkeeping runs once.
    int posts = 0;
    auto watch = mirelo::NotificationCenter::defaultCenter().observe(
        "SelectionChangedNotif", nullptr, [&](const auto&) { ++posts; });
    // The selections above have already raised this counter, so the difference is compared and not
    // the total.
    const int gets = services.inspectorGets;
    timeline.selectNone();
    // One notification for each of the two clips that were selected, none for the middle one,
    // while the inspector is asked for a single time for the whole command.
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(services.inspectorGets, gets + 1);
    EXPECT_FALSE(timeline.oneOrMoreClipsSelected());
}

TEST_F(TimelineCommands, SelectionIsHeldWeaklyAndANewArrayClearsIt) {
    addTrack(MRTrackTypeVideo, {{0, 5}});
    handOver();
    clip(0, 0)->select();
    std::weak_ptr<MRClip> weak = clip(0, 0);
    EXPECT_EQ(timeline.selectedClip(), weak.lock());
    EXPECT_EQ(timeline.trackOfSelectedClip(), (*tracks)[0]);

    auto other = std::make_shared<MRTracksArray>();
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    auto selected = spanClip(1, 2);
    track->addClip(selected);
    // Selected before the array is sent, as a clip that arrives already marked; the controller has
    // to clear the clip's own flag and not just forget the selection it held.
    selected->select();
    other->push_back(track);
    timeline.p_sendTracksArray(other);
    EXPECT_EQ(timeline.selectedClip(), nullptr);
    EXPECT_FALSE(selected->isSelected());
    // Once the controller has the other array, this is the last strong reference to the first one;
    // a shared pointer kept in the selection or in the history would keep the clip alive.
    tracks.reset();
    EXPECT_TRUE(weak.expired());  // neither the selection nor the history kept it
}

TEST_F(TimelineCommands, ToolTipText) {
    auto track = addTrack(MRTrackTypeVideo);
    auto c = spanClip(10, 12.5);
    track->addClip(c);
    handOver();
    services.time = 9.5;
    c->select();
    // The offset is the playhead less the clip's start, 9.5 - 10 = -0.5, and its minus sign stands
    // before the whole time. Half a second reads as ;13 in all three times.
    const std::string want = "selected clip: \nref ID: " + std::to_string(c->refID()) + " (" +
                             std::to_string(track->refID()) +
                             ")\nclip type: Video Clip\nplayhead time: 00:00:09;13\n"
                             "playhead offset time: -00:00:00;13\nduration: 00:00:02;13";
    EXPECT_EQ(timeline.toolTipText(), want);
    timeline.showInfo();
    EXPECT_EQ(ui.alerts.back().message, want);
    c->deselect();
    EXPECT_EQ(timeline.toolTipText(), "");

    struct Kind {
        int16_t kind;
        const char* text;
    } kinds[] = {{MRClipTypeAudio, "Audio Clip"},
                 {MRClipTypeStill, "Still Image Clip"},
                 {MRClipTypeBigStill, "BIG Still Image Clip"},
                 {MRClipTypeTransition, "Transition Clip (DEPRECATED)"},
                 {MRClipTypeUndefined, "Not Defined Clip"},
                 {MRClipTypeScreenMovie, "KAP 'kapto video format' Clip"},
                 {MRClipTypeComposition, "Composition Clip"}};
    c->select();
    for (const Kind& k : kinds) {
        c->setType(k.kind);
        EXPECT_EQ(timeline.selectedClipTypeString(), k.text);
    }
    c->useAsContainerClip();
    // The type alone would read "BIG Still Image Clip", as in the table above; the container and
    // title marks are looked at before it. Once both have been set, the title name is the one
    // shown.
    c->setType(MRClipTypeBigStill);
    EXPECT_EQ(timeline.selectedClipTypeString(), "Container Clip");
    c->useTitleEditor();
    EXPECT_EQ(timeline.selectedClipTypeString(), "Title Clip");
}

TEST_F(TimelineCommands, TitleFilesStayUntilTheProjectIsSaved) {
    QTemporaryDir dir;
    const std::string project = dir.path().toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkpath("tl"));
    const std::string tl = project + "/tl/";
    for (const char* name : {"t_0001.tiff", "t_0002.tiff"}) ASSERT_TRUE(writeTiff(tl + name, 8, 8));
    // Each .rtfd is a folder with a file in it, so removing a title's text means removing a folder
    // that is not empty.
    for (const char* name : {"t_0001.rtfd", "t_0002.rtfd"}) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tl + name)));
        QFile f(QString::fromStdString(tl + name + "/TXT.rtf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile other(QString::fromStdString(tl + "notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // A picture outside "tl" that a clip names must never be touched.
    ASSERT_TRUE(writeTiff(project + "/t_0003.tiff", 8, 8));

    auto track = addTrack(MRTrackTypeVideo);
    std::vector<std::shared_ptr<MRClip>> titles;
    for (const std::string& p :
         {tl + "t_0001.tiff", tl + "t_0002.tiff", project + "/t_0003.tiff"}) {
        auto c = MRClip::initWithMovie(MRMovie::initWithPath(p));
        c->setType(MRClipTypeBigStill);
        c->useTitleEditor();
        // Starts at 0, 10 and 20 keep the clips apart, since addClip refuses a clip that overlaps
        // another.
        c->setStartPt(double(titles.size()) * 10);
        ASSERT_TRUE(track->addClip(c));
        titles.push_back(c);
    }
    handOver();
    titles[1]->select();
    titles[2]->select();
    timeline.deleteSelected();
    // Deleting a title clip takes it off the track but leaves its picture and text on disk,
    // because undo can still bring the clip back.
    EXPECT_EQ(track->clipCount(), 1);
    for (const char* name : {"t_0002.tiff", "t_0002.rtfd/TXT.rtf"})
        EXPECT_TRUE(QFile::exists(QString::fromStdString(tl + name))) << name;

    // The deleted clip is still in the undo pool: its files stay.
    timeline.removeUnusedTitleFiles(project);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tl + "t_0002.tiff")));

    // A new project array without it: only its files go.
    tracks = std::make_shared<MRTracksArray>();
    // The same track goes into a new array, so the first title is still in use while the two
    // deleted clips are no longer known to the timeline. The list `titles` still holds them, which
    // shows that a clip merely being alive does not keep its files.
    tracks->push_back(track);
    handOver();
    timeline.removeUnusedTitleFiles(project);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tl + "t_0002.tiff")));
    EXPECT_FALSE(QDir(QString::fromStdString(tl + "t_0002.rtfd")).exists());
    // Four reasons to stay: the first title's picture and its text belong to a clip in the track,
    // notes.txt is no title file, and the last picture lies outside "tl" although a deleted title
    // clip named it.
    for (const std::string& kept : {tl + "t_0001.tiff", tl + "t_0001.rtfd/TXT.rtf",
                                    tl + "notes.txt", project + "/t_0003.tiff"})
        EXPECT_TRUE(QFile::exists(QString::fromStdString(kept))) << kept;
}
