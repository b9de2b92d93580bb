// The track: overlap rule, adding and removing clips, the ripple, duration, frame buffers and
// the quality state machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TrackFixtures.h"
#include "model/MRClip.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

using fixtures::ScopedPrefs;
using fixtures::spanClip;

namespace {

// Every notification of the given names, in order, with its object.
struct Recorder {
    // The null object leaves the sender open, so posts from different tracks land in one list. The
    // handlers keep `this`, so a Recorder must stay at its address while notifications can arrive.
    explicit Recorder(std::initializer_list<const char*> names) {
        for (const char* name : names)
            observations.push_back(mirelo::NotificationCenter::defaultCenter().observe(
                name, nullptr, [this](const mirelo::Notification& n) {
                    // The sender is kept as a bare address for comparison and is not dereferenced
                    // here.
                    posts.push_back({n.name, n.object});
                }));
    }
    std::vector<std::pair<std::string, const void*>> posts;
    // Declared after `posts`, so it is destroyed first and the handles go before the list their
    // handlers write to.
    std::vector<mirelo::Observation> observations;
};

// The spans come in index order, which is the order of adding and not the order in time.
std::vector<std::pair<double, double>> spans(const MRTrack& track) {
    std::vector<std::pair<double, double>> out;
    for (int32_t i = 0; i < track.clipCount(); ++i)
        out.push_back({track.clipAtIndex(i)->startPt(), track.clipAtIndex(i)->endPt()});
    return out;
}

}  // namespace

TEST(Track, NewTracks) {
    ScopedPrefs prefs(640, 480);
    // The id counter is shared by the tracks of the whole process, so the ids 1 and 2 expected
    // below depend on this reset, whatever tests ran before.
    MRTrack::resetRefIDs();
    auto video = MRTrack::initWithType(MRTrackTypeVideo);
    auto audio = MRTrack::initWithType(MRTrackTypeAudio);
    EXPECT_EQ(video->refID(), 1u);
    EXPECT_EQ(audio->refID(), 2u);
    EXPECT_EQ(video->type(), MRTrackTypeVideo);
    EXPECT_EQ(video->clipCount(), 0);
    EXPECT_EQ(video->cachedDuration(), 0.0);
    EXPECT_EQ(video->quality(), MRQualityAdaptive);
    EXPECT_TRUE(video->durationChangedNotifOn());
    EXPECT_FALSE(video->inScrubMode());
    EXPECT_FALSE(video->vq_textureGenerated());
    EXPECT_EQ(video->vq_textureName(), 0u);
    ASSERT_NE(video->PBuffer(), nullptr);
    ASSERT_NE(video->auxPBuffer(), nullptr);
    EXPECT_NE(video->PBuffer(), video->auxPBuffer());
    // An audio track has no frame buffers at all, so code that takes PBuffer() from a track must
    // be ready for null.
    EXPECT_EQ(audio->PBuffer(), nullptr);
    EXPECT_EQ(audio->auxPBuffer(), nullptr);
    EXPECT_EQ(audio->PBufferSize(), (_MRFloatSize{0, 0}));

    // Registering an id raises the counter to it, so the next track gets 11. A lower id such as 5
    // leaves the counter alone and the track after that gets 12.
    MRTrack::registerRefID(10);
    EXPECT_EQ(MRTrack::initWithType(MRTrackTypeAudio)->refID(), 11u);
    MRTrack::registerRefID(5);  // never goes down
    EXPECT_EQ(MRTrack::initWithType(MRTrackTypeAudio)->refID(), 12u);
}

// Two spans collide when each starts strictly before the other ends. Against [0, 5), the span [4,
// 6) collides since 4 < 5 and 0 < 6, while [5, 8) fits since 5 < 5 is false. The same test lets a
// zero-length clip sit on a seam but not at 3, where 3 < 5 and 0 < 3.
TEST(Track, OverlapRule) {
    struct Case {
        const char* what;
        double start, end;
        bool fits;
    };
    // Against a track holding [0, 5) and [5, 8).
    const Case cases[] = {
        {"touching the end of the last", 8, 10, true},
        {"before the first", -3, 0, true},
        {"across the seam", 4, 6, false},
        {"inside the first", 1, 2, false},
        {"identical to the first", 0, 5, false},
        {"identical to the second", 5, 8, false},
        {"covering both", -1, 9, false},
        {"zero length at a seam", 5, 5, true},
        {"zero length at the end", 8, 8, true},
        {"zero length at the start", 0, 0, true},
        {"zero length strictly inside", 3, 3, false},
        {"ending strictly inside", -1, 0.5, false},
        {"starting strictly inside", 7.5, 12, false},
    };
    ScopedPrefs prefs;
    MRTrack track(MRTrackTypeVideo);
    ASSERT_TRUE(track.addClip(spanClip(0, 5)));
    // The second clip starts exactly where the first ends, so the setup already relies on touching
    // spans being accepted.
    ASSERT_TRUE(track.addClip(spanClip(5, 8)));
    for (const Case& c : cases) {
        auto clip = spanClip(c.start, c.end);
        EXPECT_EQ(track.clipCouldBeAdded(*clip), c.fits) << c.what;
    }
    // Two zero-length clips at one time both fit: neither starts before the other ends.
    MRTrack empty(MRTrackTypeAudio);
    ASSERT_TRUE(empty.addClip(spanClip(4, 4)));
    EXPECT_TRUE(empty.clipCouldBeAdded(*spanClip(4, 4)));
    EXPECT_TRUE(empty.clipCouldBeAdded(*spanClip(2, 6)) == false);  // strictly around it
}

TEST(Track, AddClipEffectsAndNotificationsInOrder) {
    ScopedPrefs prefs;
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    auto clip = spanClip(0, 5);
    ASSERT_TRUE(clip->clipNotInTrack());
    // Built after the track and the clip, so the list holds what addClip posts and nothing from
    // the setup.
    Recorder rec({"NeedRefreshedTimeline", "NeedSizeToFitTimeline"});

    ASSERT_TRUE(track->addClip(clip));
    // Comparing the whole vector checks the number of posts, their order and their sender at once.
    EXPECT_EQ(rec.posts,
              (std::vector<std::pair<std::string, const void*>>{
                  {"NeedRefreshedTimeline", track.get()}, {"NeedSizeToFitTimeline", track.get()}}));
    EXPECT_EQ(track->clipCount(), 1);
    EXPECT_EQ(track->clipAtIndex(0), clip);
    EXPECT_EQ(clip->inTrackOfType(), MRTrackTypeVideo);
    EXPECT_EQ(clip->trackRefID(), track->refID());
    EXPECT_EQ(clip->gworldOfTrack(), track->PBuffer());  // prepared with the track's buffers
    EXPECT_EQ(clip->auxGWorldOfTrack(), track->auxPBuffer());
    EXPECT_TRUE(clip->clipNotInTrack());      // the editing windows clear it, not the track
    EXPECT_EQ(track->cachedDuration(), 0.0);  // not recomputed

    // Refused: nothing posted, nothing changed.
    rec.posts.clear();
    // This span overlaps [0, 5) by one second. A refusal has to leave the clip as untouched as the
    // track: no track id and no buffers, so the caller can still place it elsewhere.
    auto refused = spanClip(4, 6);
    EXPECT_FALSE(track->addClip(refused));
    EXPECT_TRUE(rec.posts.empty());
    EXPECT_EQ(track->clipCount(), 1);
    EXPECT_EQ(refused->trackRefID(), 0u);
    EXPECT_EQ(refused->gworldOfTrack(), nullptr);
    // A null clip is turned down like an overlapping one, with false and no notification.
    EXPECT_FALSE(track->addClip(nullptr));
    EXPECT_TRUE(rec.posts.empty());

    // Forced: added over the overlap, with both notifications.
    track->addClip(refused, true);
    EXPECT_EQ(track->clipCount(), 2);
    EXPECT_EQ(rec.posts.size(), 2u);
    EXPECT_EQ(refused->gworldOfTrack(), track->PBuffer());

    // Pseudo-added: type and id only.
    rec.posts.clear();
    auto placed = spanClip(1, 2);
    auto audio = MRTrack::initWithType(MRTrackTypeAudio);
    audio->pseudoAddClip(placed);
    EXPECT_TRUE(rec.posts.empty());
    EXPECT_EQ(audio->clipCount(), 1);
    EXPECT_EQ(placed->inTrackOfType(), MRTrackTypeAudio);
    EXPECT_EQ(placed->trackRefID(), audio->refID());
}

TEST(Track, AddedOrderIsKeptAndOutOfRangeIsHarmless) {
    ScopedPrefs prefs;
    MRTrack track(MRTrackTypeAudio);
    auto late = spanClip(10, 12), early = spanClip(0, 1);
    track.addClip(late);
    track.addClip(early);
    EXPECT_EQ(track.clipAtIndex(0), late);
    EXPECT_EQ(track.clipAtIndex(1), early);
    EXPECT_EQ(track.clipAtIndex(2), nullptr);
    EXPECT_EQ(track.clipAtIndex(-1), nullptr);
    // Removing at an index outside the list, past the end or negative, does nothing, and the count
    // below stays at 2.
    track.removeClipAtIndex(5);
    track.removeClipAtIndex(-1);
    EXPECT_EQ(track.clipCount(), 2);
    // ClipDurationChangedNotif is watched too, because a removal that posted it could set off a
    // ripple. The recorder starts after the adds, whose own posts would otherwise fill the list.
    Recorder rec({"NeedRefreshedTimeline", "NeedSizeToFitTimeline", "ClipDurationChangedNotif"});
    track.removeClipAtIndex(0);
    EXPECT_TRUE(rec.posts.empty());
    EXPECT_EQ(track.clipCount(), 1);
    EXPECT_EQ(track.clipAtIndex(0), early);
    // Taking a clip out closes no gap: the clip that is left keeps its start and merely moves down
    // to index 0.
    EXPECT_EQ(early->startPt(), 0.0);
}

TEST(Track, RemovedClipLetsGoOfTheBuffers) {
    ScopedPrefs prefs;
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    auto clip = spanClip(0, 5);
    track->addClip(clip);
    // The binding is checked first, since the null checks after the removal would prove nothing
    // about a clip that was never bound.
    ASSERT_EQ(clip->gworldOfTrack(), track->PBuffer());
    track->removeClipAtIndex(0);
    EXPECT_EQ(clip->gworldOfTrack(), nullptr);
    EXPECT_EQ(clip->auxGWorldOfTrack(), nullptr);
    EXPECT_TRUE(clip->clipNotInTrack());

    // A clip still held elsewhere when its track goes is unbound as well.
    auto kept = spanClip(0, 5);
    track->addClip(kept);
    // A weak pointer, because a strong one held here would keep the buffer alive and the expiry
    // check below could not succeed.
    std::weak_ptr<MRFrameBuffer> buffer = track->PBuffer();
    track.reset();
    EXPECT_TRUE(buffer.expired());
    // The clip outlives the track, so the track has to clear the clip's binding on its way out.
    EXPECT_EQ(kept->gworldOfTrack(), nullptr);
}

// When a clip's end moves, the later clips of its track shift by the same amount. A starts at 2,
// so a new out point of 5.5 moves its end from 6 to 7.5; B then goes from 6 to 7.5 and C from 10
// to 11.5, and the gap of 1 between B and C survives. With the ripple off A simply grows over B,
// as no overlap check runs here.
TEST(Track, Ripple) {
    struct Case {
        const char* what;
        bool rippleOn;
        double newOut;  // A's new out point (A starts at 2 with in point 0)
        std::vector<std::pair<double, double>> expected;  // A, B, C
    };
    const Case cases[] = {
        {"A grows by 1.5", true, 5.5, {{2, 7.5}, {7.5, 10.5}, {11.5, 13.5}}},
        {"A shrinks by 1", true, 3.0, {{2, 5}, {5, 8}, {9, 11}}},
        {"ripple off", false, 5.5, {{2, 7.5}, {6, 9}, {10, 12}}},
    };
    for (const Case& c : cases) {
        ScopedPrefs prefs;
        MRTrack track(MRTrackTypeVideo), other(MRTrackTypeVideo);
        auto a = spanClip(2, 6), b = spanClip(6, 9), cc = spanClip(10, 12);
        // Added out of time order: the ripple goes by time, not by index.
        track.addClip(cc);
        track.addClip(a);
        track.addClip(b);
        // This clip lies later than A's old end of 6, so it would move as well if a track answered
        // to changes of clips it does not hold.
        auto elsewhere = spanClip(7, 8);
        other.addClip(elsewhere);
        if (!c.rippleOn) track.turnOffDurationChangedNotif();
        // Setting the out point is all it takes to start the ripple. It has finished when the call
        // returns, as the spans are read straight afterwards.
        a->setOutPt(c.newOut);
        EXPECT_EQ((std::vector<std::pair<double, double>>{{a->startPt(), a->endPt()},
                                                          {b->startPt(), b->endPt()},
                                                          {cc->startPt(), cc->endPt()}}),
                  c.expected)
            << c.what;
        EXPECT_EQ(elsewhere->startPt(), 7.0) << c.what << ": another track moved";
        track.turnOnDurationChangedNotif();
    }
}

TEST(Track, RippleIgnoresClipsOutsideTheTrackAndNeverMovesTheChangedClip) {
    ScopedPrefs prefs;
    MRTrack track(MRTrackTypeVideo);
    auto b = spanClip(6, 9);
    track.addClip(b);
    auto outside = spanClip(2, 6);
    // The end goes from 6 to 8, and b starts exactly at the old end of 6, so it would land on 8 if
    // the clip counted as part of the track.
    outside->setOutPt(6.0);  // grows by 2, but it is in no track
    EXPECT_EQ(b->startPt(), 6.0);

    // A zero-length clip at 4 beside a clip at [4, 6): its own start equals its old end.
    auto zero = spanClip(4, 4), next = spanClip(4, 6);
    MRTrack t2(MRTrackTypeVideo);
    t2.addClip(zero);
    t2.addClip(next);
    // The old end is 4, which is also where both clips start. A search by time alone would
    // therefore pick the changed clip too, so it has to be left out by identity. Its end moves by
    // 1, and `next` goes from [4, 6) to [5, 7).
    zero->setOutPt(1.0);  // now [4, 5)
    EXPECT_EQ(zero->startPt(), 4.0);
    EXPECT_EQ(next->startPt(), 5.0);
    EXPECT_EQ(spans(t2), (std::vector<std::pair<double, double>>{{4, 5}, {5, 7}}));
}

TEST(Track, CalcDuration) {
    ScopedPrefs prefs;
    MRTrack track(MRTrackTypeAudio);
    EXPECT_EQ(track.calcDuration(), 0.0);
    track.addClip(spanClip(10, 12.5));
    track.addClip(spanClip(0, 3));
    EXPECT_EQ(track.cachedDuration(), 0.0);  // only calcDuration writes it
    // The duration is the latest end on the track, not the sum of the lengths: the gap from 3 to
    // 10 counts, and the clip added last is not the one that ends last.
    EXPECT_EQ(track.calcDuration(), 12.5);
    EXPECT_EQ(track.cachedDuration(), 12.5);
    // A still gets its length from the still duration instead of in and out points, and its end at
    // 21 has to count all the same.
    track.addClip(spanClip(20, 21, MRClipTypeStill));
    EXPECT_EQ(track.calcDuration(), 21.0);
    // The higher index goes first. Removing index 0 first would move the still down to index 1,
    // the second removal would miss the list, and the duration would stay at 21.
    track.removeClipAtIndex(2);
    track.removeClipAtIndex(0);
    EXPECT_EQ(track.calcDuration(), 3.0);
}

// A pixel takes 4 bytes and rows carry no padding. Quality 1 halves each side in whole pixels: 641
// by 481 becomes 320 by 240, which gives 320 * 4 = 1280 bytes a row and 1280 * 240 = 307200 bytes
// in all.
TEST(Track, BufferSizes) {
    struct Case {
        int32_t width, height, quality;
        int rowBytes, rows;
        size_t bytes;
        _MRFloatSize bounds;
    };
    const Case cases[] = {
        {640, 480, 2, 2560, 480, 2560u * 480u, {640, 480}},
        {640, 480, 1, 1280, 240, 1280u * 240u, {320, 240}},
        {641, 481, 2, 2564, 481, 2564u * 481u, {641, 481}},
        // Exactly the rows of the picture: 320 by 240 pixels.
        {641, 481, 1, 1280, 240, 307200u, {320, 240}},
    };
    for (const Case& c : cases) {
        ScopedPrefs prefs(c.width, c.height, c.quality);
        MRTrack track(MRTrackTypeVideo);
        track.preparePlayback();  // brings the code to the preferences'
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " quality " + std::to_string(c.quality);
        EXPECT_EQ(track.quality(), c.quality) << what;
        for (const auto& buffer : {track.PBuffer(), track.auxPBuffer()}) {
            ASSERT_NE(buffer, nullptr) << what;
            EXPECT_EQ(buffer->format(), MRFrameBuffer::Format::ARGB32) << what;
            EXPECT_EQ(buffer->rowBytes(), c.rowBytes) << what;
            EXPECT_EQ(buffer->height(), c.rows) << what;
            EXPECT_EQ(buffer->byteCount(), c.bytes) << what;
        }
        EXPECT_EQ(track.PBufferSize(), c.bounds) << what;
        EXPECT_EQ(track.auxPBufferSize(), c.bounds) << what;
    }
    // Needed again, because the last preferences of the loop uninstalled themselves when they went
    // out of scope.
    ScopedPrefs prefs(640, 480, 1);
    MRTrack audio(MRTrackTypeAudio);
    audio.preparePlayback();
    // A track without buffers keeps its adaptive code through both calls, even though the
    // preferences ask for half size.
    audio.setQuality(11);
    EXPECT_EQ(audio.PBuffer(), nullptr);
    EXPECT_EQ(audio.quality(), MRQualityAdaptive);  // ignored
}

// In these cases preparePlayback replaces the buffers just where the picture size changes. Codes 1
// and 11 both mean 320 by 240 here, so going from 11 to 1 rewrites the code alone, while 11 to 2
// needs 640 by 480 and new buffers. Under adaptive preferences 11 and 12 stay as they are, but a
// fixed code of 1 goes back to 3.
TEST(Track, QualityStateMachineOfPreparePlayback) {
    struct Case {
        const char* what;
        int32_t prefsQuality;
        int32_t trackCode;  // set through setQuality while the preferences are adaptive
        int32_t afterFirst;
        bool rebuilt;
        _MRFloatSize size;
    };
    const Case cases[] = {
        {"same code", 3, 3, 3, false, {640, 480}},
        {"adaptive half kept", 3, 11, 11, false, {320, 240}},
        {"adaptive full kept", 3, 12, 12, false, {640, 480}},
        {"11 becomes 1 without a rebuild", 1, 11, 1, false, {320, 240}},
        {"12 becomes 2 without a rebuild", 2, 12, 2, false, {640, 480}},
        {"half to full rebuilds", 2, 1, 2, true, {640, 480}},
        {"full to half rebuilds", 1, 2, 1, true, {320, 240}},
        {"adaptive from half rebuilds", 3, 1, 3, true, {640, 480}},
        {"11 to full rebuilds", 2, 11, 2, true, {640, 480}},
    };
    for (const Case& c : cases) {
        ScopedPrefs prefs(640, 480, 3);
        MRTrack track(MRTrackTypeVideo);
        // The preferences must still be adaptive at this point: under fixed ones setQuality stores
        // the code without building buffers of the matching size.
        track.setQuality(c.trackCode);
        auto clip = spanClip(0, 5);
        // Added after setQuality, so the clip starts out bound to the buffers that belong to the
        // case's code.
        track.addClip(clip);
        prefs.mQuality = c.prefsQuality;
        const MRFrameBuffer* before = track.PBuffer().get();
        const MRFrameBuffer* auxBefore = track.auxPBuffer().get();

        track.preparePlayback();
        EXPECT_EQ(track.quality(), c.afterFirst) << c.what;
        EXPECT_EQ(track.PBuffer().get() != before, c.rebuilt) << c.what;
        EXPECT_EQ(track.auxPBuffer().get() != auxBefore, c.rebuilt) << c.what;
        EXPECT_EQ(track.PBufferSize(), c.size) << c.what;
        // Holds with and without a rebuild: a clip left on replaced buffers would no longer draw
        // into the picture the track shows.
        EXPECT_EQ(clip->gworldOfTrack(), track.PBuffer()) << c.what;

        // A second call changes nothing more: same objects.
        const MRFrameBuffer* settled = track.PBuffer().get();
        track.preparePlayback();
        track.preparePlayback();
        EXPECT_EQ(track.PBuffer().get(), settled) << c.what;
        EXPECT_EQ(track.quality(), c.afterFirst) << c.what;
        EXPECT_EQ(clip->gworldOfTrack(), track.PBuffer()) << c.what;
    }
}

// The quality code stays the same throughout, so the changed project size alone has to be enough
// to replace the buffers.
TEST(Track, ProjectSizeChangeRebuildsAndUnbindsFromTheOldBuffers) {
    ScopedPrefs prefs(640, 480, 3);
    MRTrack track(MRTrackTypeVideo);
    auto clip = spanClip(0, 5);
    track.addClip(clip);
    // Weak, so that this test does not itself keep the old buffer alive.
    std::weak_ptr<MRFrameBuffer> old = track.PBuffer();
    prefs.mWidth = 800;
    prefs.mHeight = 600;
    track.preparePlayback();
    EXPECT_TRUE(old.expired());  // nothing else holds the old buffer
    EXPECT_EQ(track.PBufferSize(), (_MRFloatSize{800, 600}));
    EXPECT_EQ(clip->gworldOfTrack(), track.PBuffer());
    EXPECT_EQ(track.quality(), MRQualityAdaptive);
}

// Under adaptive preferences setQuality goes by the code and not by the size, so 3 to 12 rebuilds
// although both are 640 by 480. Under fixed preferences it stores the code and leaves the buffers,
// which is why the size stays 640 by 480 even for code 1; preparePlayback is what brings buffers
// and preferences together.
TEST(Track, SetQuality) {
    struct Case {
        const char* what;
        int32_t prefsQuality, code;
        bool rebuilt;
        _MRFloatSize size;
    };
    const Case cases[] = {
        {"adaptive lowers", 3, 11, true, {320, 240}},
        {"adaptive raises to the same size", 3, 12, true, {640, 480}},
        {"adaptive, unchanged code", 3, 3, false, {640, 480}},
        {"not adaptive: code only", 1, 11, false, {640, 480}},
        {"not adaptive, full: code only", 2, 1, false, {640, 480}},
    };
    for (const Case& c : cases) {
        ScopedPrefs prefs(640, 480, 3);
        MRTrack track(MRTrackTypeVideo);
        auto clip = spanClip(0, 5);
        track.addClip(clip);
        // Changing the preferences touches no track by itself. The buffers are still the full-size
        // ones built under the adaptive setting.
        prefs.mQuality = c.prefsQuality;
        const MRFrameBuffer* before = track.PBuffer().get();
        track.setQuality(c.code);
        EXPECT_EQ(track.quality(), c.code) << c.what;
        EXPECT_EQ(track.PBuffer().get() != before, c.rebuilt) << c.what;
        EXPECT_EQ(track.PBufferSize(), c.size) << c.what;
        EXPECT_EQ(track.auxPBufferSize(), c.size) << c.what;
        EXPECT_EQ(clip->gworldOfTrack(), track.PBuffer()) << c.what;
    }
}

TEST(Track, PrepareWithoutBuffersLogs) {
    ScopedPrefs prefs(640, 480, 3);
    MRTrack track(MRTrackTypeVideo);
    prefs.mQuality = 7;  // outside the table: no buffers for it
    mirelo::LogCapture log;
    track.preparePlayback();
    // The old buffers are not kept as a fallback: after a failed build the track has none.
    EXPECT_EQ(track.PBuffer(), nullptr);
    EXPECT_TRUE(log.contains("MRTrack:preparePlayback mGWorld NULL"));
    int called = 0;
    // With no buffer the reader is not called at all, so a callback need not handle an empty
    // frame.
    track.readPBuffer([&](const MRPlaybackFrame&) { ++called; });
    EXPECT_EQ(called, 0);
}

TEST(Track, ReadPBufferShowsTheMainBuffer) {
    ScopedPrefs prefs(64, 48, 2);
    MRTrack track(MRTrackTypeVideo);
    // Byte 4 of row 3 is the first byte of the second pixel. With 64 * 4 = 256 bytes a row it is
    // found at 3 * 256 + 4 = 772 in the frame, so a wrong row stride would miss it.
    track.PBuffer()->row(3)[4] = 0x7f;
    MRPlaybackFrame seen;
    // The frame is copied out and its pixels are read after the call, while the track is alive and
    // its buffers are not rebuilt.
    track.readPBuffer([&](const MRPlaybackFrame& f) { seen = f; });
    EXPECT_EQ(seen.width, 64);
    EXPECT_EQ(seen.height, 48);
    EXPECT_EQ(seen.rowBytes, 256);
    EXPECT_FALSE(seen.rgb555);
    ASSERT_NE(seen.pixels, nullptr);
    EXPECT_EQ(seen.pixels[3 * 256 + 4], 0x7f);
}

TEST(Track, ScrubModeReachesEveryClip) {
    ScopedPrefs prefs;
    MRTrack track(MRTrackTypeVideo);
    auto a = spanClip(0, 1), b = spanClip(1, 2);
    track.addClip(a);
    track.addClip(b);
    track.setInScrubMode(true);
    EXPECT_TRUE(track.inScrubMode());
    EXPECT_TRUE(a->inScrubMode());
    EXPECT_TRUE(b->inScrubMode());
    track.setInScrubMode(false);
    EXPECT_FALSE(a->inScrubMode());
    // Leaving scrub mode does not start playback; that takes a tick.
    EXPECT_FALSE(track.isPlaying());
}
