// A tick's decodes run through a batch: the frames that land in the track buffers are the same
// as in an unbatched tick, clip for clip and byte for byte, and a clip or track that goes away
// while its job waits leaves nothing dangling (the sanitizers watch that).

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <vector>

#include "ClipFixtures.h"
#include "TrackFixtures.h"
#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRFrameBuffer.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/media/FrameDecoder.h"

namespace {

constexpr int kFps = 10;

// Which frame of the colour-coded movie pixel (x, y) shows, or -1.
int frameShown(const MRFrameBuffer& buffer, int x = 1, int y = 1) {
    const uint8_t* p = buffer.row(y) + x * 4;
    for (int i = 0; i < 40; ++i)
        if (p[0] == 255 && p[1] == fixtures::frameRed(i) && p[2] == fixtures::frameGreen(i) &&
            p[3] == fixtures::kFrameBlue)
            return i;
    return -1;
}

bool sameBytes(const MRFrameBuffer& a, const MRFrameBuffer& b) {
    return a.byteCount() == b.byteCount() && std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
}

class DecodeBatch : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        moviePath = dir.filePath("colours.mov").toStdString();
        stillPath = dir.filePath("still.tiff").toStdString();
        ASSERT_TRUE(fixtures::writeColourMovie(moviePath, 40, kFps, 64, 48));
        ASSERT_TRUE(fixtures::writeTiff(stillPath, 64, 48));
    }

    std::shared_ptr<MRClip> movieClip(double start, double in, double out) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(moviePath));
        EXPECT_NE(clip->movie(), nullptr);
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(start);
        clip->setInPt(in);
        clip->setOutPt(out);
        return clip;
    }

    std::shared_ptr<MRClip> stillClip(double start, double seconds) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(stillPath));
        EXPECT_NE(clip->movie(), nullptr);
        clip->setType(MRClipTypeStill);
        clip->setStartPt(start);
        clip->setStillImageDurationF(seconds);
        return clip;
    }

    // Three video tracks: a clip with a transition and the one after it (the first plays its
    // tail into the auxiliary buffer), a clip starting late, a still.
    std::vector<std::unique_ptr<MRTrack>> makeTracks() {
        std::vector<std::unique_ptr<MRTrack>> tracks;
        for (int i = 0; i < 3; ++i) tracks.push_back(std::make_unique<MRTrack>(MRTrackTypeVideo));
        auto first = movieClip(0.0, 0.0, 2.0);  // 0 .. 2, tail to 3
        first->setTransition({1, 0});
        EXPECT_TRUE(tracks[0]->addClip(first));
        EXPECT_TRUE(tracks[0]->addClip(movieClip(2.0, 1.0, 2.0)));  // 2 .. 3
        EXPECT_TRUE(tracks[1]->addClip(movieClip(0.5, 0.7, 3.2)));  // 0.5 .. 3
        EXPECT_TRUE(tracks[2]->addClip(stillClip(0.0, 3.0)));
        for (auto& track : tracks) {
            track->calcDuration();
            track->preparePlayback();
            track->setInScrubMode(false);
        }
        return tracks;
    }

    QTemporaryDir dir;
    std::string moviePath, stillPath;
    fixtures::ScopedPrefs prefs{64, 48, 3};
};

}  // namespace

TEST_F(DecodeBatch, BatchedTicksLandTheSameFramesAsUnbatchedOnes) {
    auto plain = makeTracks();
    auto batched = makeTracks();
    size_t queuedInAll = 0;
    for (int k = 0; k < 30; ++k) {
        const double t = 0.05 + 0.1 * k;
        for (auto& track : plain) track->trackTask(t);
        {
            MRDecodeBatch batch;
            for (auto& track : batched) track->trackTask(t);
            queuedInAll += batch.queuedJobs();
        }
        EXPECT_EQ(MRDecodeBatch::current(), nullptr);
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_TRUE(sameBytes(*plain[i]->PBuffer(), *batched[i]->PBuffer()))
                << "track " << i << " at " << t;
            EXPECT_TRUE(sameBytes(*plain[i]->auxPBuffer(), *batched[i]->auxPBuffer()))
                << "track " << i << " aux at " << t;
        }
        if (k == 25) {  // t = 2.55
            EXPECT_EQ(frameShown(*batched[0]->PBuffer()), 15);
            EXPECT_EQ(frameShown(*batched[0]->auxPBuffer()), 25);  // the first clip's tail
            EXPECT_EQ(frameShown(*batched[1]->PBuffer()), 27);
            // The still's picture: pixel (x, y) is (8x, 8y, 100).
            const uint8_t* p = batched[2]->PBuffer()->row(3) + 2 * 4;
            EXPECT_EQ(p[0], 255);
            EXPECT_NEAR(p[1], 16, 8);
            EXPECT_NEAR(p[2], 24, 8);
            EXPECT_EQ(p[3], 100);
        }
    }
    // The decodes did go through the batch rather than inline.
    EXPECT_GE(queuedInAll, 60u);
}

TEST_F(DecodeBatch, ClipsWritingOneBufferKeepTheirOrder) {
    // Two clips bound to the same buffers draw in one tick: the later one's frame must win,
    // batched or not.
    auto run = [&](bool batchIt) {
        auto main = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 64, 48);
        auto aux = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 64, 48);
        std::vector<std::shared_ptr<MRClip>> clips;
        for (double in : {0.0, 1.0, 2.0, 0.5}) {
            auto clip = movieClip(0.0, in, in + 1.0);
            clip->setInTrackOfType(1);
            clip->preparePlaybackWithGWorld(main, aux, 3);
            clips.push_back(clip);
        }
        std::vector<int> shown;
        for (double t : {0.05, 0.15, 0.45}) {
            std::unique_ptr<MRDecodeBatch> batch;
            if (batchIt) batch = std::make_unique<MRDecodeBatch>();
            for (auto& clip : clips) clip->clipTask(t);
            if (batch) {
                EXPECT_EQ(batch->queuedJobs(), clips.size());
            }
            batch.reset();
            shown.push_back(frameShown(*main));
        }
        for (auto& clip : clips) clip->finishPlayback();
        return shown;
    };
    const std::vector<int> plain = run(false);
    EXPECT_EQ(plain, (std::vector<int>{5, 6, 9}));  // the last clip's (in at 0.5)
    EXPECT_EQ(run(true), plain);
}

TEST_F(DecodeBatch, AClipRemovedAndDestroyedWhileQueuedStillLandsItsFrame) {
    MRTrack track(MRTrackTypeVideo);
    auto clip = movieClip(0.0, 0.0, 3.0);
    ASSERT_TRUE(track.addClip(clip));
    track.calcDuration();
    track.setInScrubMode(true);
    std::weak_ptr<MRClip> gone = clip;
    {
        MRDecodeBatch batch;
        track.trackTask(1.05);
        ASSERT_EQ(batch.queuedJobs(), 1u);
        EXPECT_EQ(frameShown(*track.PBuffer()), -1);  // not yet: the batch is open
        track.removeClipAtIndex(0);
        clip.reset();
        EXPECT_TRUE(gone.expired());
    }
    EXPECT_EQ(frameShown(*track.PBuffer()), 10);
}

TEST_F(DecodeBatch, ATrackDestroyedWhileQueuedFreesItsBuffersOnlyAfterTheJob) {
    auto track = std::make_unique<MRTrack>(MRTrackTypeVideo);
    ASSERT_TRUE(track->addClip(movieClip(0.0, 0.0, 3.0)));
    track->calcDuration();
    track->setInScrubMode(true);
    std::weak_ptr<MRFrameBuffer> buffer = track->PBuffer();
    {
        MRDecodeBatch batch;
        track->trackTask(2.05);
        ASSERT_EQ(batch.queuedJobs(), 1u);
        track.reset();                   // the clip goes with it
        EXPECT_FALSE(buffer.expired());  // the queued job holds it
    }
    EXPECT_TRUE(buffer.expired());
}

TEST_F(DecodeBatch, AnInnerBatchJoinsTheOuterOne) {
    MRTrack track(MRTrackTypeVideo);
    ASSERT_TRUE(track.addClip(movieClip(0.0, 0.0, 3.0)));
    track.calcDuration();
    track.setInScrubMode(true);
    {
        MRDecodeBatch outer;
        {
            MRDecodeBatch inner;
            EXPECT_EQ(MRDecodeBatch::current(), &outer);
            track.trackTask(0.35);
        }
        EXPECT_EQ(outer.queuedJobs(), 1u);
        EXPECT_EQ(frameShown(*track.PBuffer()), -1);
    }
    EXPECT_EQ(frameShown(*track.PBuffer()), 3);
    // With no batch open the tick decodes at once.
    track.trackTask(0.75);
    EXPECT_EQ(frameShown(*track.PBuffer()), 7);
}

namespace {

// A tick of tracks as the playing transport runs it: in a batch, naming the next tick.
void playingTick(std::vector<std::unique_ptr<MRTrack>>& tracks, double t, double next) {
    MRDecodeBatch batch;
    batch.setNextTickTime(next);
    for (auto& track : tracks) track->trackTask(t);
}

// The counters of every movie clip's decoder on the tracks, summed.
mirelo::media::FrameDecoder::Stats decoderStats(
    const std::vector<std::unique_ptr<MRTrack>>& tracks) {
    mirelo::media::FrameDecoder::Stats sum;
    for (const auto& track : tracks)
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            const std::shared_ptr<MRClip> clip = track->clipAtIndex(i);
            const mirelo::media::FrameDecoder* decoder =
                clip && clip->movie() ? clip->movie()->currentDecoder() : nullptr;
            if (!decoder) continue;
            const auto s = decoder->stats();
            sum.framesDecoded += s.framesDecoded;
            sum.framesDrawn += s.framesDrawn;
            sum.framesReadAhead += s.framesReadAhead;
            sum.framesTakenAhead += s.framesTakenAhead;
            sum.framesHandedOver += s.framesHandedOver;
        }
    return sum;
}

}  // namespace

// Playing ticks that name the next one read the clips' next frames ahead while the tick is
// drawn; the buffers hold, byte for byte, what ticks without a batch or a read-ahead leave,
// whether the next tick comes on time, late (frames skipped), a little early (a frame back),
// or while the read-ahead is still running.
TEST_F(DecodeBatch, PlayingTicksThatReadAheadLandTheSameFrames) {
    // Each tick, and the time it names for the next. The tick at 0.70 names 0.80 and the next
    // comes at 0.795, a frame back from the one read ahead; 0.25, 1.1, 1.65, 2.15 are followed
    // by late ticks; 2.05 names a time beyond the first track's first clip.
    const std::vector<std::pair<double, double>> ticks = {
        {0.05, 0.15},   {0.15, 0.25}, {0.25, 0.35}, {0.55, 0.65}, {0.65, 0.75}, {0.70, 0.80},
        {0.795, 0.895}, {0.90, 1.0},  {1.0, 1.1},   {1.1, 1.2},   {1.45, 1.55}, {1.55, 1.65},
        {1.65, 1.75},   {1.95, 2.05}, {2.05, 2.15}, {2.15, 2.25}, {2.5, 2.6},   {2.6, 2.7},
        {2.7, 2.8},     {2.8, 2.9},   {2.9, 3.0}};
    for (const bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "each read-ahead done before the next tick"
                            : "the next tick racing the read-ahead");
        // Racing, each read-ahead holds its decoder a moment first, so ticks often find it busy.
        MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(waited ? 0 : 3000));
        auto plain = makeTracks();
        auto ahead = makeTracks();
        for (const auto& [t, next] : ticks) {
            for (auto& track : plain) track->trackTask(t);
            playingTick(ahead, t, next);
            for (size_t i = 0; i < plain.size(); ++i) {
                EXPECT_TRUE(sameBytes(*plain[i]->PBuffer(), *ahead[i]->PBuffer()))
                    << "track " << i << " at " << t;
                EXPECT_TRUE(sameBytes(*plain[i]->auxPBuffer(), *ahead[i]->auxPBuffer()))
                    << "track " << i << " aux at " << t;
            }
            if (waited) MRDecodeBatch::waitForReadAheads();
        }
        MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(0));
        MRDecodeBatch::waitForReadAheads();
        if (waited) {
            const auto stats = decoderStats(ahead);
            EXPECT_GE(stats.framesReadAhead, 20);
            EXPECT_GE(stats.framesTakenAhead, 20);  // of 33 movie pictures on ticks
            // The buffers are the movie's size: each picture read ahead went in by changing
            // the buffer's storage, not by a copy, and the bytes above are still the same.
            EXPECT_EQ(stats.framesHandedOver, stats.framesTakenAhead);
        }
        EXPECT_EQ(decoderStats(plain).framesReadAhead, 0);
    }
}

// The next tick's frame is decoded and converted before that tick asks for it: the tick then
// decodes and draws nothing itself.
TEST_F(DecodeBatch, TheReadAheadDoesTheNextFramesWorkBeforeTheTickAsks) {
    std::vector<std::unique_ptr<MRTrack>> tracks;
    tracks.push_back(std::make_unique<MRTrack>(MRTrackTypeVideo));
    ASSERT_TRUE(tracks[0]->addClip(movieClip(0.0, 0.0, 3.0)));
    tracks[0]->calcDuration();
    tracks[0]->preparePlayback();
    tracks[0]->setInScrubMode(false);
    playingTick(tracks, 0.05, 0.15);  // the clip starts: it reads ahead from its next tick on
    playingTick(tracks, 0.15, 0.25);
    EXPECT_EQ(frameShown(*tracks[0]->PBuffer()), 1);
    MRDecodeBatch::waitForReadAheads();
    const auto before = decoderStats(tracks);
    EXPECT_EQ(before.framesReadAhead, 1);
    EXPECT_EQ(before.framesTakenAhead, 0);
    {
        MRDecodeBatch batch;  // a tick naming no next one reads nothing ahead
        tracks[0]->trackTask(0.25);
    }
    EXPECT_EQ(frameShown(*tracks[0]->PBuffer()), 2);
    const auto after = decoderStats(tracks);
    EXPECT_EQ(after.framesTakenAhead, 1);
    EXPECT_EQ(after.framesDecoded, before.framesDecoded);
    EXPECT_EQ(after.framesDrawn, before.framesDrawn);
    MRDecodeBatch::waitForReadAheads();
    EXPECT_EQ(decoderStats(tracks).framesReadAhead, 1);
}

// A scrub, a seek or a stop right after a playing tick, while its read-ahead waits or runs:
// the scrub shows the frame asked for, and the next playing tick too.
TEST_F(DecodeBatch, AScrubRightAfterAPlayingTickShowsTheFrameAskedFor) {
    std::vector<std::unique_ptr<MRTrack>> tracks;
    tracks.push_back(std::make_unique<MRTrack>(MRTrackTypeVideo));
    ASSERT_TRUE(tracks[0]->addClip(movieClip(0.0, 0.0, 4.0)));
    tracks[0]->calcDuration();
    tracks[0]->preparePlayback();
    int round = 0;
    for (const int delayUs : {0, 200, 5000}) {
        MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(delayUs));
        for (const double scrubTo : {2.05, 0.35, 0.15, 0.25, 3.95}) {
            SCOPED_TRACE("delay " + std::to_string(delayUs) + " us, scrub to " +
                         std::to_string(scrubTo));
            const double t = 0.05 + 0.1 * (round++ % 20);
            tracks[0]->setInScrubMode(false);
            playingTick(tracks, t, t + 0.1);
            EXPECT_EQ(frameShown(*tracks[0]->PBuffer()), int(t * 10));
            tracks[0]->setInScrubMode(true);
            {
                MRDecodeBatch batch;
                tracks[0]->trackTask(scrubTo);
            }
            EXPECT_EQ(frameShown(*tracks[0]->PBuffer()), int(scrubTo * 10));
            // Playing again from there: the read-ahead of before was for another place.
            tracks[0]->setInScrubMode(false);
            playingTick(tracks, scrubTo + 0.1, scrubTo + 0.2);
            EXPECT_EQ(frameShown(*tracks[0]->PBuffer()), std::min(39, int((scrubTo + 0.1) * 10)));
        }
    }
    MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(0));
    MRDecodeBatch::waitForReadAheads();
}

// A clip removed and destroyed while its read-ahead waits or runs: the read-ahead holds only
// the decoder, which goes once it is done (the sanitizers watch the rest).
TEST_F(DecodeBatch, AClipRemovedWhileItsReadAheadRunsLetsItsDecoderGoAfterIt) {
    for (const int delayUs : {0, 2000, 20000}) {
        SCOPED_TRACE("delay " + std::to_string(delayUs) + " us");
        MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(delayUs));
        std::vector<std::unique_ptr<MRTrack>> tracks;
        tracks.push_back(std::make_unique<MRTrack>(MRTrackTypeVideo));
        auto clip = movieClip(0.0, 0.0, 3.0);
        ASSERT_TRUE(tracks[0]->addClip(clip));
        tracks[0]->calcDuration();
        tracks[0]->preparePlayback();
        tracks[0]->setInScrubMode(false);
        playingTick(tracks, 0.05, 0.15);
        std::weak_ptr<mirelo::media::FrameDecoder> decoder = clip->movie()->sharedDecoder();
        playingTick(tracks, 0.15, 0.25);
        EXPECT_EQ(frameShown(*tracks[0]->PBuffer()), 1);
        tracks[0]->removeClipAtIndex(0);
        clip.reset();
        playingTick(tracks, 0.25, 0.35);  // the track plays on without it
        MRDecodeBatch::waitForReadAheads();
        EXPECT_TRUE(decoder.expired());
        tracks.clear();  // and the track goes too
    }
    MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(0));
}

namespace {

// Thousands of tiny batches, each of several chains, back to back: a worker woken for one
// batch that claims work only after it ended must not run a job of the next (twice, or with
// the older batch's index), and every batch must end. Workers pause after waking in the
// second half, which widens that window. Run it under ThreadSanitizer with scripts/tsan.
TEST(DecodeBatchPool, ThousandsOfTinyBatchesEachRunEveryJobOnce) {
    constexpr int kChains = 7;
    std::vector<std::shared_ptr<MRFrameBuffer>> targets;
    for (int i = 0; i < kChains; ++i)
        targets.push_back(MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 4, 2));
    std::vector<QImage> pictures(kChains, QImage(4, 2, QImage::Format_ARGB32));
    for (int round = 0; round < 4000; ++round) {
        if (round == 2000) MRDecodeBatch::setWorkerDelayForTesting(std::chrono::microseconds(50));
        {
            // One chain per buffer, run when the batch closes; the count changes from batch to
            // batch, so an index of one batch is out of step with the next.
            MRDecodeBatch batch;
            for (int j = 0; j < 2 + round % (kChains - 1); ++j) {
                pictures[size_t(j)].fill(qRgb(round % 251, j, 7));
                batch.addCopy(pictures[size_t(j)], targets[size_t(j)]);
            }
        }
        for (int j = 0; j < 2 + round % (kChains - 1); ++j) {
            const uint8_t* p = targets[size_t(j)]->row(1) + 4;  // ARGB
            ASSERT_EQ(p[1], round % 251) << "round " << round << " chain " << j;
            ASSERT_EQ(p[2], j) << "round " << round;
        }
    }
    MRDecodeBatch::setWorkerDelayForTesting(std::chrono::microseconds(0));
}

}  // namespace
