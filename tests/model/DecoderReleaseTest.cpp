// A track of many H.264 clips played through: only the clips at the playhead and the next one
// to come hold decoders, the others let theirs go with their threads, and a clip whose decoder
// went shows the exact frames again when the playhead comes back to it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <filesystem>

#include "MediaFixtures.h"
#include "TrackFixtures.h"
#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRDecoderPreroll.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/media/DecoderThreads.h"
#include "tests/support/ProcessThreads.h"

using mirelo::media::DecoderThreads;
namespace mt = mirelo::testing;

namespace {

using mirelo::test::processThreads;

constexpr int kClips = 12;
constexpr int kFps = 10;

class DecoderRelease : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        mt::ColorMovieOptions options;
        options.codec = mirelo::media::VideoCodec::H264;
        options.frames = 16;  // 1.6 s, a palette colour each
        options.fps = kFps;
        // A file per clip, as imported media: no two clips share a decoder.
        for (int i = 0; i < kClips; ++i) {
            const std::string path = dir.filePath(QString("clip%1.mp4").arg(i)).toStdString();
            ASSERT_TRUE(mt::writeColorMovie(path, options));
            auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
            ASSERT_NE(clip->movie(), nullptr);
            clip->setType(MRClipTypeVideo);
            clip->setInPt(0.1 * (i % 6));  // clip i shows frames in .. in + 9
            clip->setOutPt(clip->inPt() + 1.0);
            clip->setStartPt(double(i));
            ASSERT_TRUE(track.addClip(clip));
        }
        track.calcDuration();
        baseOpen = DecoderThreads::openDecoders();
        baseThreads = processThreads();
    }

    // The frame the track should show at t (the middle of a tenth), by its palette index.
    static int expectedFrame(double t) {
        const int clip = int(std::floor(t));
        return int(std::floor((t - clip) * kFps)) + (clip % 6);
    }
    int shownFrame() const {
        const uint8_t* p = track.PBuffer()->row(24) + 32 * 4;  // A, R, G, B
        return mt::paletteIndexOf({p[1], p[2], p[3]});
    }
    // One tick as the transport runs it: the decodes of the tick side by side.
    void tick(double t) {
        MRDecodeBatch batch;
        track.trackTask(t);
    }
    int clipsWithDecoders() const {
        int n = 0;
        for (int i = 0; i < track.clipCount(); ++i)
            n += track.clipAtIndex(i)->movie()->hasDecoder();
        return n;
    }

    QTemporaryDir dir;
    fixtures::ScopedPrefs prefs{64, 48, 3};
    MRTrack track{MRTrackTypeVideo};
    int baseOpen = 0;
    int baseThreads = 0;
};

}  // namespace

TEST_F(DecoderRelease, PlayingThroughKeepsDecodersOnlyNearThePlayhead) {
    track.setInScrubMode(false);
    int mostOpen = 0, mostThreads = 0;
    for (int step = 0; step < kClips * kFps; ++step) {
        const double t = (step + 0.5) / kFps;
        tick(t);
        ASSERT_EQ(shownFrame(), expectedFrame(t)) << "t " << t;
        MRDecoderPreroll::waitUntilIdle();  // decoders let go are closed on a thread of their own
        mostOpen = std::max(mostOpen, DecoderThreads::openDecoders() - baseOpen);
        mostThreads = std::max(mostThreads, processThreads() - baseThreads);
        // The clips behind the playhead hold nothing.
        for (int i = 0; i < int(std::floor(t)); ++i)
            ASSERT_FALSE(track.clipAtIndex(i)->movie()->hasDecoder())
                << "clip " << i << " at " << t;
    }
    EXPECT_LE(mostOpen, 2);  // the clip playing and, at most, the next one
    EXPECT_LE(clipsWithDecoders(), 2);
    // Threads: what the two decoders open may take (the clip playing and the next one, made
    // ready ahead of its cut) and a few helpers, not one set per clip.
    EXPECT_LE(mostThreads, 2 * DecoderThreads::perDecoder() + 4);

    // Past the end everything stops and lets go (a decoder being got ready ahead of its clip
    // goes once that is done).
    tick(double(kClips) + 0.5);
    MRDecoderPreroll::waitUntilIdle();
    EXPECT_FALSE(track.isPlaying());
    EXPECT_EQ(DecoderThreads::openDecoders(), baseOpen);
    EXPECT_EQ(clipsWithDecoders(), 0);
}

TEST_F(DecoderRelease, AClipComingBackAfterItsDecoderWentShowsTheExactFrames) {
    track.setInScrubMode(false);
    for (int step = 0; step < kClips * kFps; ++step) tick((step + 0.5) / kFps);
    tick(double(kClips) + 0.5);
    ASSERT_EQ(clipsWithDecoders(), 0);

    // Scrubbed back, in no order: each clip opens again on the frame at the playhead.
    track.setInScrubMode(true);
    for (const double t : {0.35, 7.85, 3.05, 0.95, 0.15, 11.45, 2.55, 2.25, 9.65}) {
        tick(t);
        EXPECT_EQ(shownFrame(), expectedFrame(t)) << "scrub to " << t;
        EXPECT_LE(clipsWithDecoders(), 2) << "scrub to " << t;
    }

    // Played again from the start, frame after frame.
    tick(0.05);
    track.setInScrubMode(false);
    for (int step = 0; step < kClips * kFps; ++step) {
        const double t = (step + 0.5) / kFps;
        tick(t);
        ASSERT_EQ(shownFrame(), expectedFrame(t)) << "replay at " << t;
    }
    EXPECT_LE(clipsWithDecoders(), 2);
}

TEST_F(DecoderRelease, TheNextClipsDecoderIsOpenAndAtItsFirstFrameBeforeItStarts) {
    // Opening a file and seeking to a clip's in point in the tick where the clip starts made
    // that tick late: playback gets it done ahead, off the drawing thread.
    track.setInScrubMode(false);
    for (int step = 0; step < 9; ++step) tick((step + 0.5) / kFps);  // up to 0.85
    MRDecoderPreroll::waitUntilIdle();
    const std::shared_ptr<MRMovie> next = track.clipAtIndex(1)->movie();
    ASSERT_TRUE(next->hasDecoder()) << "the next clip's decoder was not opened ahead";
    const mirelo::media::FrameDecoder* decoder = next->currentDecoder();
    ASSERT_NE(decoder, nullptr);
    const auto before = decoder->stats();
    EXPECT_GE(before.seeks, 1);
    EXPECT_GE(before.framesDecoded, 1);
    EXPECT_EQ(before.framesDrawn, 0);  // positioned, nothing drawn yet

    // Its first ticks decode on from there: no seek, no more than the frames shown.
    for (const double t : {1.05, 1.15, 1.25}) {
        tick(t);
        EXPECT_EQ(shownFrame(), expectedFrame(t)) << "t " << t;
    }
    ASSERT_EQ(next->currentDecoder(), decoder);
    const auto after = decoder->stats();
    EXPECT_EQ(after.seeks, before.seeks);
    EXPECT_LE(after.framesDecoded - before.framesDecoded, 3);
    EXPECT_EQ(after.framesDrawn, 3);
}

TEST_F(DecoderRelease, AClipsDecoderClosesOffTheTickingThread) {
    // Closing a file and a codec, and ending its threads, took milliseconds of the tick that
    // passed each clip's end.
    track.setInScrubMode(false);
    for (int step = 0; step < 9; ++step) tick((step + 0.5) / kFps);  // clip 0, up to 0.85
    MRDecoderPreroll::waitUntilIdle();
    const std::shared_ptr<MRMovie> first = track.clipAtIndex(0)->movie();
    ASSERT_TRUE(first->hasDecoder());
    const std::weak_ptr<mirelo::media::FrameDecoder> decoder = first->sharedDecoder();

    MRDecoderPreroll::holdLettingGoForTesting(true);
    tick(1.05);  // clip 1 starts: clip 0 lets its decoder go
    EXPECT_FALSE(first->hasDecoder());
    EXPECT_EQ(shownFrame(), expectedFrame(1.05));
    // Still there: the tick did not close it.
    EXPECT_FALSE(decoder.expired());
    MRDecoderPreroll::holdLettingGoForTesting(false);
    MRDecoderPreroll::waitUntilIdle();
    EXPECT_TRUE(decoder.expired());
}
