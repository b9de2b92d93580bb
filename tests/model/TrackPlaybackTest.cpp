// Tracks driving real clips: a colour-coded movie played through the track's ticks into its
// frame buffers, across removal, rebuilt buffers and a track that goes away. Run under the
// sanitizers, this is where a clip drawing into a freed buffer would show.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ClipFixtures.h"
#include "TrackFixtures.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"

namespace {

constexpr int kFps = 10;

struct Pixel {
    uint8_t a, r, g, b;
    bool operator==(const Pixel&) const = default;
};

Pixel pixelAt(const MRFrameBuffer& buffer, int x, int y) {
    const uint8_t* p = buffer.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

Pixel frameColour(int index) {
    return {255, fixtures::frameRed(index), fixtures::frameGreen(index), fixtures::kFrameBlue};
}

class TrackPlayback : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("colours.mov").toStdString();
        ASSERT_TRUE(fixtures::writeColourMovie(path, 40, kFps, 64, 48));
    }
    std::shared_ptr<MRClip> movieClip(double start) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        EXPECT_NE(clip->movie(), nullptr);
        clip->setStartPt(start);
        clip->setInPt(0.0);
        clip->setOutPt(3.0);
        return clip;
    }

    QTemporaryDir dir;
    std::string path;
    fixtures::ScopedPrefs prefs{64, 48, 3};
};

}  // namespace

TEST_F(TrackPlayback, ScrubTicksDrawTheFrameAtTheTime) {
    MRTrack track(MRTrackTypeVideo);
    auto clip = movieClip(1.0);
    ASSERT_TRUE(track.addClip(clip));
    track.setInScrubMode(true);
    track.calcDuration();
    track.trackTask(1.0 + 1.05);  // media time 1.05: frame 10
    EXPECT_EQ(pixelAt(*track.PBuffer(), 10, 10), frameColour(10));
    track.trackTask(1.0 + 2.25);
    EXPECT_EQ(pixelAt(*track.PBuffer(), 63, 47), frameColour(22));
    EXPECT_EQ(pixelAt(*track.auxPBuffer(), 10, 10), (Pixel{0, 0, 0, 0}));
}

TEST_F(TrackPlayback, RemovedRebuiltPutBackAndPlayed) {
    MRTrack track(MRTrackTypeVideo);
    auto clip = movieClip(0.0);
    ASSERT_TRUE(track.addClip(clip));
    track.setInScrubMode(true);
    track.calcDuration();
    track.trackTask(0.55);
    ASSERT_EQ(pixelAt(*track.PBuffer(), 5, 5), frameColour(5));

    // Out of the track: unbound, so its ticks reach no buffer of the track.
    track.removeClipAtIndex(0);
    EXPECT_FALSE(clip->playbackPrepared());
    EXPECT_EQ(clip->gworldOfTrack(), nullptr);
    std::weak_ptr<MRFrameBuffer> oldBuffer = track.PBuffer();
    const Pixel before = pixelAt(*track.PBuffer(), 5, 5);
    clip->setInScrubMode(true);
    clip->clipTask(1.55);
    EXPECT_EQ(pixelAt(*track.PBuffer(), 5, 5), before);

    // The track rebuilt at half size: the old buffers go.
    prefs.mQuality = 1;
    track.preparePlayback();
    EXPECT_TRUE(oldBuffer.expired());
    ASSERT_EQ(track.PBufferSize(), (_MRFloatSize{32, 24}));
    clip->clipTask(2.05);  // still out of every track: nothing drawn anywhere

    // Back in: bound to the new buffers and drawn at half size.
    ASSERT_TRUE(track.addClip(clip));
    EXPECT_EQ(clip->gworldOfTrack(), track.PBuffer());
    track.setInScrubMode(true);
    track.calcDuration();
    track.trackTask(2.05);
    EXPECT_EQ(pixelAt(*track.PBuffer(), 31, 23), frameColour(20));

    // Played: ticks run the movie on, past the end everything stops.
    track.setInScrubMode(false);
    for (double t = 0.0; t < 3.0; t += 0.1) track.trackTask(t);
    EXPECT_TRUE(track.isPlaying());
    track.trackTask(3.0);
    EXPECT_FALSE(track.isPlaying());
    EXPECT_FALSE(clip->isPlaying());
}

TEST_F(TrackPlayback, AClipOutlivingItsTrackJoinsAnother) {
    auto clip = movieClip(0.0);
    std::weak_ptr<MRFrameBuffer> gone;
    {
        MRTrack first(MRTrackTypeVideo);
        ASSERT_TRUE(first.addClip(clip));
        gone = first.PBuffer();
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(clip->playbackPrepared());
    clip->setInScrubMode(true);
    clip->clipTask(0.35);  // bound to nothing: draws nothing, touches nothing freed

    prefs.mQuality = 1;
    MRTrack second(MRTrackTypeVideo);
    second.preparePlayback();
    ASSERT_TRUE(second.addClip(clip));
    second.setInScrubMode(true);
    second.calcDuration();
    second.trackTask(0.35);
    EXPECT_EQ(pixelAt(*second.PBuffer(), 0, 0), frameColour(3));
}

TEST_F(TrackPlayback, APreparedClipMovedBetweenTracksBindsTheNewBuffers) {
    MRTrack first(MRTrackTypeVideo), second(MRTrackTypeVideo);
    auto clip = movieClip(0.0);
    // The timeline's move check places clips without taking them out of the old track first.
    ASSERT_TRUE(first.addClip(clip));
    second.addClip(clip, true);
    EXPECT_EQ(clip->gworldOfTrack(), second.PBuffer());
    second.setInScrubMode(true);
    second.calcDuration();
    second.trackTask(1.05);
    EXPECT_EQ(pixelAt(*second.PBuffer(), 1, 1), frameColour(10));
    EXPECT_EQ(pixelAt(*first.PBuffer(), 1, 1), (Pixel{0, 0, 0, 0}));
}

TEST_F(TrackPlayback, AClipPlacedWhileScrubbingIsScrubbedNotStarted) {
    MRTrack track(MRTrackTypeVideo);
    track.setInScrubMode(true);
    auto clip = movieClip(0.0);
    ASSERT_TRUE(track.addClip(clip));
    EXPECT_TRUE(clip->inScrubMode());
    track.calcDuration();
    track.trackTask(0.55);
    EXPECT_EQ(pixelAt(*track.PBuffer(), 5, 5), frameColour(5));
    // A scrub shows the frame; it never starts the clip (and its sound) as a playback does.
    EXPECT_FALSE(clip->isPlaying());

    MRTrack playing(MRTrackTypeVideo);
    auto other = movieClip(0.0);
    ASSERT_TRUE(playing.addClip(other));
    EXPECT_FALSE(other->inScrubMode());
}

// What the draw asks before it shows a clip: whether its track's buffer holds the clip's own
// picture at the time, as a tick there leaves it.
TEST_F(TrackPlayback, AClipKnowsWhetherItsPictureAtATimeIsIn) {
    MRTrack track(MRTrackTypeVideo);
    track.setInScrubMode(true);
    auto clip = movieClip(1.0);
    auto later = movieClip(5.0);
    ASSERT_TRUE(track.addClip(clip));
    ASSERT_TRUE(track.addClip(later));
    track.calcDuration();

    EXPECT_FALSE(clip->holdsPictureAt(1.55)) << "nothing decoded yet";
    EXPECT_TRUE(clip->holdsPictureAt(0.5)) << "not in place: nothing to show";
    track.trackTask(1.55);
    EXPECT_TRUE(clip->holdsPictureAt(1.55));
    EXPECT_FALSE(clip->holdsPictureAt(1.65)) << "the next frame";

    // Moved under the playhead: another frame of it lies there now.
    clip->setStartPt(1.2);
    EXPECT_FALSE(clip->holdsPictureAt(1.55));
    clip->clipTask(1.55);
    EXPECT_TRUE(clip->holdsPictureAt(1.55));
    EXPECT_EQ(pixelAt(*track.PBuffer(), 5, 5), frameColour(3));

    // Another clip of the track drew over the buffer.
    later->setStartPt(4.5);
    track.trackTask(4.75);
    EXPECT_FALSE(clip->holdsPictureAt(1.55));
    EXPECT_TRUE(later->holdsPictureAt(4.75));

    // Rebuilt buffers hold nothing.
    track.trackTask(1.55);
    ASSERT_TRUE(clip->holdsPictureAt(1.55));
    prefs.mQuality = 1;
    track.preparePlayback();
    EXPECT_FALSE(clip->holdsPictureAt(1.55));
}
