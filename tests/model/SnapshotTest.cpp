// Undo records: the clip's history of timing states and the track-change records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TrackFixtures.h"
#include "model/MRClip.h"
#include "model/MRSnapshot.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

using fixtures::ScopedPrefs;
using fixtures::spanClip;

namespace {

// The three timing values compared as one. The defaulted comparison is exact, with no tolerance,
// which works here because the states used are small whole numbers that a double holds exactly.
struct State {
    double start, in, out;
    bool operator==(const State&) const = default;
};

State stateOf(const MRClip& c) {
    return {c.startPt(), c.inPt(), c.outPt()};
}

// Edits the clip through its setters and takes no snapshot, so an edit step in the sequences
// leaves the index, the history size and the pending count as they were.
void setState(MRClip& c, State s) {
    c.setStartPt(s.start);
    c.setInPt(s.in);
    c.setOutPt(s.out);
}

// Runs `what` with an observer registered for one name and one sender, and returns how many posts
// arrived. The observer is registered before the call and the count is read right after it, so
// earlier posts are left out and a post delivered later would be missed. The local `o` holds the
// observation for the length of the call.
int countPosts(const char* name, const void* sender, const std::function<void()>& what) {
    int n = 0;
    auto o = mirelo::NotificationCenter::defaultCenter().observe(
        name, sender, [&](const mirelo::Notification&) { ++n; });
    what();
    return n;
}

// A to B moves only the start, while B to C changes only the in and out points, so together the
// two edits cover all three values.
const State A{1, 0, 4}, B{3, 0, 4}, C{3, 1, 6};

}  // namespace

TEST(ClipHistory, NewClip) {
    auto clip = spanClip(0, 4);
    EXPECT_FALSE(clip->canUndo());
    EXPECT_FALSE(clip->canRedo());
    // With no entry to compare against, the check still answers true.
    EXPECT_TRUE(clip->checkSnapshot());
    EXPECT_EQ(clip->snapshotIndex(), -1);
    EXPECT_EQ(clip->snapshotOffset(), 0);
    EXPECT_TRUE(clip->clipNotInTrack());
    EXPECT_FALSE(clip->isInUndoPool());
}

// Each step is applied in turn; after it the clip shows `shows`, with the index, history
// size, pending count and the two answers given.
TEST(ClipHistory, Sequences) {
    enum Op { Take, EditB, EditC, Undo, Redo, Check, Remove };
    // What an index means depends on the last step. After a take or a redo it is the entry taken
    // or reached; after an undo it is one below the entry shown. In the two-edit sequence B is
    // entry 1, yet undo shows it with index 0 and redo shows it with index 1.
    struct Step {
        Op op;
        State shows;
        int index;
        size_t entries;
        int pending;
        bool canUndo, canRedo;
    };
    // Pending counts undo requests made when nothing was left to undo. Each later redo uses up one
    // before it can do anything else, and a take clears them together with the old entries: three
    // entries with two requests pending become one entry with none.
    struct Sequence {
        const char* what;
        std::vector<Step> steps;
    };
    // The first undo after a take also appends the present state, so that redo can return to it.
    // Trace of the first sequence: the take stores A as entry 0, the edit shows B, and undo
    // appends B as entry 1, shows A and sets the index to -1. Redo shows entry 1. The next undo
    // steps past B to A and appends nothing, so the size stays 2.
    const Sequence sequences[] = {
        {"take, edit, undo, redo, undo",
         {{Take, A, 0, 1, 0, true, false},
          {EditB, B, 0, 1, 0, true, false},
          {Undo, A, -1, 2, 0, false, true},
          {Redo, B, 1, 2, 0, true, false},
          {Undo, A, -1, 2, 0, false, true}}},
        {"two edits undone and redone",
         {{Take, A, 0, 1, 0, true, false},
          {EditB, B, 0, 1, 0, true, false},
          {Take, B, 1, 2, 0, true, false},
          {EditC, C, 1, 2, 0, true, false},
          {Undo, B, 0, 3, 0, true, true},
          {Undo, A, -1, 3, 0, false, true},
          {Redo, B, 1, 3, 0, true, true},
          {Redo, C, 2, 3, 0, true, false},
          {Undo, B, 0, 3, 0, true, true},
          {Redo, C, 2, 3, 0, true, false}}},
        {"undo with nothing to undo is pending, redo uses it up",
         {{Undo, A, -1, 0, 1, false, false},
          {Undo, A, -1, 0, 2, false, false},
          {Redo, A, -1, 0, 1, false, false},
          {Redo, A, -1, 0, 0, false, false},
          {Redo, A, -1, 0, 0, false, false}}},
        {"take while undo requests are pending restarts the history",
         {{Take, A, 0, 1, 0, true, false},
          {EditB, B, 0, 1, 0, true, false},
          {Take, B, 1, 2, 0, true, false},
          {Undo, B, 0, 3, 0, true, true},
          {Undo, A, -1, 3, 0, false, true},
          {Undo, A, -1, 3, 1, false, true},
          {Undo, A, -1, 3, 2, false, true},
          {Take, A, 0, 1, 0, true, false}}},
        {"an unchanged take is removed",
         {{Take, A, 0, 1, 0, true, false},
          {Check, A, 0, 1, 0, true, false},
          {Remove, A, -1, 0, 0, false, false}}},
        {"a take after an undo drops the redo entries",
         {{Take, A, 0, 1, 0, true, false},
          {EditB, B, 0, 1, 0, true, false},
          {Undo, A, -1, 2, 0, false, true},
          {EditC, C, -1, 2, 0, false, true},
          {Take, C, 0, 1, 0, true, false}}},
        {"a take right after a redo replaces the redone entry",
         {{Take, A, 0, 1, 0, true, false},
          {EditB, B, 0, 1, 0, true, false},
          {Undo, A, -1, 2, 0, false, true},
          {Redo, B, 1, 2, 0, true, false},
          {Take, B, 1, 2, 0, true, false},
          {EditC, C, 1, 2, 0, true, false},
          {Undo, B, 0, 3, 0, true, true}}},
    };
    for (const Sequence& seq : sequences) {
        // Each sequence gets a new clip, as the history lives in the clip. The arguments are
        // positions on the timeline: 1 and 1 + 4 = 5 give start 1, in 0 and out 4, which is state
        // A.
        auto clip = spanClip(A.start, A.start + A.out);
        int n = 0;
        for (const Step& s : seq.steps) {
            // Steps are numbered from 0 in failure messages, matching their position in the table.
            const std::string where = std::string(seq.what) + ", step " + std::to_string(n++);
            switch (s.op) {
                case Take:
                    clip->takeSnapshot();
                    break;
                case EditB:
                    setState(*clip, B);
                    break;
                case EditC:
                    setState(*clip, C);
                    break;
                case Undo:
                    clip->restoreSnapshot();
                    break;
                case Redo:
                    clip->redoSnapshot();
                    break;
                case Check:
                    // The check must only read: its row expects the same index, size and pending
                    // count as the take before it.
                    EXPECT_TRUE(clip->checkSnapshot()) << where;
                    break;
                case Remove:
                    clip->removeSnapshot();
                    break;
            }
            EXPECT_EQ(stateOf(*clip), s.shows) << where;
            EXPECT_EQ(clip->snapshotIndex(), s.index) << where;
            EXPECT_EQ(clip->snapshots().size(), s.entries) << where;
            EXPECT_EQ(clip->snapshotOffset(), s.pending) << where;
            EXPECT_EQ(clip->canUndo(), s.canUndo) << where;
            EXPECT_EQ(clip->canRedo(), s.canRedo) << where;
        }
    }
}

TEST(ClipHistory, CheckSnapshot) {
    auto clip = spanClip(1, 5);
    clip->takeSnapshot();
    EXPECT_TRUE(clip->checkSnapshot());
    clip->setInPt(0.5);
    EXPECT_FALSE(clip->checkSnapshot());
    // Putting the old value back makes the check true again, so it compares values and does not
    // remember that an edit took place.
    clip->setInPt(0.0);
    EXPECT_TRUE(clip->checkSnapshot());
    // The track flag is part of the comparison too. The clip starts with the flag set, so clearing
    // it is a difference although the timing is unchanged.
    clip->setClipNotInTrackF(false);
    EXPECT_FALSE(clip->checkSnapshot());
    clip->setClipNotInTrackF(true);
    clip->restoreSnapshot();
    clip->restoreSnapshot();  // nothing left: one pending
    EXPECT_TRUE(clip->checkSnapshot());
    clip->resetSnapshots();
    EXPECT_EQ(clip->snapshots().size(), 0u);
    EXPECT_EQ(clip->snapshotIndex(), -1);
    EXPECT_EQ(clip->snapshotOffset(), 0);
    EXPECT_TRUE(clip->checkSnapshot());
}

// For stills, big stills and compositions the still duration decides and a different out point is
// ignored. For video, audio and screen movies the out point decides, and the video row shows that
// a different still duration does not count.
TEST(ClipHistory, CompareUsesStillDurationForStillKinds) {
    struct Case {
        int16_t kind;
        bool outDiffers;    // the out point differs from the recorded one
        bool stillDiffers;  // the still duration differs
        bool equal;
    };
    const Case cases[] = {
        {MRClipTypeStill, true, false, true},        {MRClipTypeBigStill, true, false, true},
        {MRClipTypeComposition, true, false, true},  {MRClipTypeStill, false, true, false},
        {MRClipTypeComposition, false, true, false}, {MRClipTypeVideo, true, false, false},
        {MRClipTypeAudio, true, false, false},       {MRClipTypeScreenMovie, true, false, false},
        {MRClipTypeVideo, false, true, true},
    };
    for (const Case& c : cases) {
        auto clip = spanClip(1, 5, c.kind);
        // The record is built directly from the clip, so this tests the comparison alone, without
        // the clip's history.
        const MRSnapshot snap(*clip);
        if (c.outDiffers) clip->setOutPt(clip->outPt() + 1.0);
        if (c.stillDiffers) clip->setStillImageDurationF(clip->stillImageDuration() + 1.0);
        EXPECT_EQ(snap.compareWithClip(*clip), c.equal) << "kind " << c.kind;
    }
}

TEST(ClipHistory, RestoreNotifiesOnlyWhenTheFlagChanges) {
    auto clip = spanClip(1, 5);
    clip->setClipNotInTrackF(false);
    clip->takeSnapshot();
    clip->setStartPt(2);  // same flag
    EXPECT_EQ(countPosts("AddRemoveClipUNotif", clip.get(), [&] { clip->restoreSnapshot(); }), 0);
    EXPECT_EQ(clip->startPt(), 1.0);

    // A removal recorded as a flag change: undo puts the clip back (one post), redo takes it
    // out again (one post).
    auto removed = spanClip(1, 5);
    // The flag is cleared before the take so that the record holds a clip in a track. Setting it
    // afterwards is then the change that undo reverses and redo applies again.
    removed->setClipNotInTrackF(false);
    removed->takeSnapshot();
    EXPECT_EQ(
        countPosts("AddRemoveClipUNotif", removed.get(), [&] { removed->setClipNotInTrack(true); }),
        1);
    // Setting the flag to the value it already has posts nothing.
    EXPECT_EQ(
        countPosts("AddRemoveClipUNotif", removed.get(), [&] { removed->setClipNotInTrack(true); }),
        0);
    EXPECT_EQ(countPosts("AddRemoveClipUNotif", removed.get(), [&] { removed->restoreSnapshot(); }),
              1);
    EXPECT_FALSE(removed->clipNotInTrack());
    EXPECT_EQ(countPosts("AddRemoveClipUNotif", removed.get(), [&] { removed->redoSnapshot(); }),
              1);
    EXPECT_TRUE(removed->clipNotInTrack());
    // The variant ending in F changes the flag from true to false here and still posts nothing,
    // which is why the tests can use it for setup.
    EXPECT_EQ(countPosts("AddRemoveClipUNotif", removed.get(),
                         [&] { removed->setClipNotInTrackF(false); }),
              0);
}

TEST(ClipHistory, RestoreGivesBackTheStillDurationWithoutNotice) {
    auto clip = spanClip(1, 3, MRClipTypeStill);
    clip->takeSnapshot();
    // This change is made before the observer exists, so whatever it posts stays out of the count
    // below.
    clip->setStillImageDuration(7.0);
    int durationPosts = 0;
    auto o = mirelo::NotificationCenter::defaultCenter().observe(
        "ClipDurationChangedNotif", clip.get(),
        [&](const mirelo::Notification&) { ++durationPosts; });
    clip->restoreSnapshot();
    EXPECT_EQ(clip->stillImageDuration(), 2.0);
    EXPECT_EQ(durationPosts, 2);  // the in and out points report, the still duration does not
}

TEST(TrackRecord, RestoreT) {
    ScopedPrefs prefs;
    // Operation 1 is an addition, 2 a removal and 3 no change; `reverse` undoes the operation
    // instead of replaying it. Taking a track out needs an index from 0 to 2 here, while putting
    // one in also accepts 3, the count, which appends. Other indexes leave the array as it was and
    // log a line.
    struct Case {
        const char* what;
        int16_t op;
        int32_t index;
        bool reverse;
        std::vector<int> expected;  // tracks by the ids below; 99 the re-created one
        bool logged;
    };
    // The array holds tracks with ids 1, 2, 3 at indexes 0, 1, 2.
    const Case cases[] = {
        {"undo an addition at 2", 1, 2, true, {1, 2}, false},
        {"undo an addition at 0", 1, 0, true, {2, 3}, false},
        {"replay a removal at 1", 2, 1, false, {1, 3}, false},
        {"undo a removal at 1", 2, 1, true, {1, 99, 2, 3}, false},
        {"replay an addition at 0", 1, 0, false, {99, 1, 2, 3}, false},
        {"replay an addition at the count appends", 1, 3, false, {1, 2, 3, 99}, false},
        {"no change", 3, 1, true, {1, 2, 3}, false},
        {"no change replayed", 3, 1, false, {1, 2, 3}, false},
        {"removal past the end", 1, 3, true, {1, 2, 3}, true},
        {"removal at a negative index", 2, -1, false, {1, 2, 3}, true},
        {"insertion past the count", 2, 4, true, {1, 2, 3}, true},
        {"insertion at a negative index", 1, -1, false, {1, 2, 3}, true},
    };
    for (const Case& c : cases) {
        MRTracksArray tracks;
        for (uint64_t id : {1u, 2u, 3u}) {
            tracks.push_back(MRTrack::initWithType(MRTrackTypeVideo));
            tracks.back()->setRefID(id);
        }
        _MRT t;
        t.mTrackOperation = c.op;
        t.mIndex = c.index;
        t.mTrackType = MRTrackTypeAudio;
        // Removals name the track at the index; insertions bring back id 99.
        const bool takesOut = (c.op == 1) == c.reverse;
        t.mTrackRefID = takesOut && c.index >= 0 && c.index < 3 ? uint64_t(c.index + 1) : 99;
        const MRTSnapshot record(t);
        EXPECT_EQ(record.compareWithT(), c.op == 3) << c.what;
        // Created just before the restore and anew for each case, so the lines it holds come from
        // this restore.
        mirelo::LogCapture log;
        record.restoreT(tracks, c.reverse);
        std::vector<int> ids;
        for (const auto& track : tracks) ids.push_back(int(track->refID()));
        EXPECT_EQ(ids, c.expected) << c.what;
        EXPECT_EQ(!log.lines().empty(), c.logged) << c.what;
        // A re-created track has the recorded id and type but no clips. The original tracks are
        // video and the record says audio, so the type must have come from the record.
        for (const auto& track : tracks)
            if (track->refID() == 99) {
                EXPECT_EQ(track->type(), MRTrackTypeAudio) << c.what;
                EXPECT_EQ(track->clipCount(), 0) << c.what;
            }
    }
}

TEST(TrackRecord, RemovalNeedsTheRecordedTrack) {
    ScopedPrefs prefs;
    MRTracksArray tracks{MRTrack::initWithType(MRTrackTypeVideo),
                         MRTrack::initWithType(MRTrackTypeAudio)};
    // The index is in range and the type matches the track there; only the id belongs to the other
    // track. The refusal therefore rests on the id.
    _MRT t{MRTrackOperationAdded, 1, MRTrackTypeAudio, tracks[0]->refID()};  // wrong track
    mirelo::LogCapture log;
    MRTSnapshot(t).restoreT(tracks, true);
    EXPECT_EQ(tracks.size(), 2u);
    EXPECT_FALSE(log.lines().empty());

    // Undo of an addition at 2 of a three-track array, then its replay.
    tracks.push_back(MRTrack::initWithType(MRTrackTypeVideo));
    // The id is copied now because the undo takes this track out of the array.
    const uint64_t id = tracks[2]->refID();
    const MRTSnapshot added(_MRT{MRTrackOperationAdded, 2, MRTrackTypeVideo, id});
    added.restoreT(tracks, true);
    ASSERT_EQ(tracks.size(), 2u);
    added.restoreT(tracks, false);
    // Stops the test if the replay added nothing, since the lines below read element 2.
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[2]->refID(), id);
    EXPECT_EQ(tracks[2]->type(), MRTrackTypeVideo);
    EXPECT_NE(tracks[2]->PBuffer(), nullptr);
}
