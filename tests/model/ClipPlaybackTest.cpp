// Clip playback: the time tests, the time mapping and the fitted box, then real movies played
// through ticks into frame buffers made here (as a track would make them).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <cmath>

#include "ClipFixtures.h"
#include "model/MRArchiveRecords.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/audio/AudioMixer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "tests/support/RunProgram.h"

namespace {

// Installs a scripted interaction before creating the clip and drops it on return, so whatever the
// clip asks the user while it is being created goes to the script instead of a window. The script
// is declared first because the scope holds its address and has to be destroyed before it.
std::shared_ptr<MRClip> clipWithoutMovie() {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    return MRClip::init();
}

// Preferences of a given frame size for the length of a test.
class ScopedPrefs {
  public:
    // Registers the address of the member and not a copy, so the object must stay where it was
    // built for as long as code reads the preferences. The sizes are filled in before the
    // registration.
    ScopedPrefs(int w, int h) {
        mPrefs.mWidth = w;
        mPrefs.mHeight = h;
        MRServices::setPrefs(&mPrefs);
    }
    // Sets the registered preferences to null and not to the earlier ones. A test that nests one
    // of these inside the fixture's own therefore has no preferences once the inner one ends, so
    // the inner one belongs at the top of the test, where it outlives the clips declared after it.
    ~ScopedPrefs() { MRServices::setPrefs(nullptr); }
    MRPlainPrefs mPrefs;
};

}  // namespace

// Pins down which ends of the ranges are closed. For the clip from 2.0 to 5.0, scrubOver still
// holds at 5.0 itself. With a transition, scrubOver_T holds up to and including 6.0, scrubOver_T_o
// stops short of 6.0, and scrubOver_TZone covers the tail without its first instant, so it is
// false at 5.0 and true at 5.5 and 6.0.
TEST(ClipPlaybackTime, ScrubOverAroundTheEnd) {
    struct Case {
        const char* name;
        int16_t kind;
        uint32_t transition;
        double t;
        bool over, overT, overTo, zone;
    };
    // A clip from 2.0 to 5.0 (a 3 s still).
    const Case cases[] = {
        {"start", MRClipTypeStill, 0, 2.0, true, true, true, false},
        {"before the start", MRClipTypeStill, 0, 1.99, false, false, false, false},
        {"inside", MRClipTypeStill, 0, 3.5, true, true, true, false},
        {"end", MRClipTypeStill, 0, 5.0, true, true, false, false},
        {"just after", MRClipTypeStill, 0, 5.01, false, false, false, false},
        {"tail, no transition", MRClipTypeStill, 0, 5.5, false, false, false, false},
        {"end, transition", MRClipTypeStill, 2, 5.0, true, true, true, false},
        {"in the tail", MRClipTypeStill, 2, 5.5, false, true, true, true},
        {"tail's end", MRClipTypeStill, 2, 6.0, false, true, false, true},
        {"past the tail", MRClipTypeStill, 2, 6.01, false, false, false, false},
        {"legacy transition has no tail", MRClipTypeTransition, 2, 5.5, false, false, false, false},
        {"legacy transition at its end", MRClipTypeTransition, 2, 5.0, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = clipWithoutMovie();
        clip->setType(c.kind);
        clip->setStartPt(2.0);
        clip->setStillImageDurationF(3.0);
        // A legacy transition gets its 3 s through the old duration. The assertion on endPt below
        // confirms that both kinds of clip end at 5.0; without it the boundary expectations would
        // have no fixed meaning.
        if (c.kind == MRClipTypeTransition) clip->setOldDuration(3.0);
        clip->setTransition({c.transition, 0});
        ASSERT_DOUBLE_EQ(clip->endPt(), 5.0);
        EXPECT_EQ(clip->scrubOver(c.t), c.over);
        EXPECT_EQ(clip->scrubOver_T(c.t), c.overT);
        EXPECT_EQ(clip->scrubOver_T_o(c.t), c.overTo);
        EXPECT_EQ(clip->scrubOver_TZone(c.t), c.zone);
    }
}

// The media time is (t - start) x |rate| + in, with an in point of -1 counted as 0: (11 - 10) x 2
// + 3 = 5.0 s, or 3000 units at 600 a second. mediaTime itself is not limited and may be -1.0 or
// lie past the movie. The limits 0 and duration are applied by timeValueFor, which turns 20 s x
// 600 = 12000 into 6000.
TEST(ClipPlaybackTime, MediaTimeAndTimeValues) {
    struct Case {
        const char* name;
        double start, in, rate, t;
        int32_t timeScale;
        int64_t duration;
        double media;
        int64_t value;
    };
    const Case cases[] = {
        {"negative rate counts by its size", 10, 3, -2, 11, 600, 600000, 5.0, 3000},
        {"unset in point is the start", 10, -1, 1, 11, 600, 600000, 1.0, 600},
        {"half rate", 10, 0, 0.5, 12, 600, 600000, 1.0, 600},
        {"beyond the movie shows its end", 0, 0, 1, 20, 600, 6000, 20.0, 6000},
        {"before 0 shows 0", 5, 0, 1, 4, 600, 6000, -1.0, 0},
        {"halves round away from zero", 0, 0, 1, 0.5 / 600 + 1, 600, 6000, 1 + 0.5 / 600, 601},
        {"other time scale", 0, 2, 1, 1, 2997, 100000, 3.0, 8991},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = clipWithoutMovie();
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(c.start);
        clip->setInPt(c.in);
        clip->setRate(c.rate);
        EXPECT_NEAR(clip->mediaTime(c.t), c.media, 1e-9);
        EXPECT_EQ(MRClip::timeValueFor(clip->mediaTime(c.t), c.timeScale, c.duration), c.value);
    }
    // Times past 32 bits of units keep their value; far out of range values saturate instead
    // of wrapping.
    EXPECT_EQ(MRClip::unclampedTimeValueFor(25230.0, 90000), int64_t(2270700000));
    // 25230 s x 90000 is 2270700000, above the 2147483647 that a signed 32-bit number can hold,
    // while the duration given here is larger still. The result therefore has to come through
    // unchanged, neither wrapped nor limited.
    EXPECT_EQ(MRClip::timeValueFor(25230.0, 90000, int64_t(2277000000)), int64_t(2270700000));
    EXPECT_EQ(MRClip::unclampedTimeValueFor(1e12, 600), int64_t(600000000000000));
    EXPECT_EQ(MRClip::unclampedTimeValueFor(1e300, 600), INT64_MAX);
    EXPECT_EQ(MRClip::unclampedTimeValueFor(-1e300, 600), INT64_MIN);
    // The product 6e14 fits into 64 bits, so here it is the duration that limits the result and
    // not the saturation tested above.
    EXPECT_EQ(MRClip::timeValueFor(1e12, 600, 6000), 6000);
    // The unclamped function keeps negative times: -2.5 s at 2 units a second is -5, where
    // timeValueFor would give 0.
    EXPECT_EQ(MRClip::unclampedTimeValueFor(-2.5, 2), -5);
}

// Qualities 1 and 11 fit the picture into half the project size, 2 and 3 into all of it. The
// smaller of the two ratios wins and is never above 1: 720x576 in 320x240 gives min(0.444, 0.417),
// hence 300x240. Screen movies are in addition cut down to multiples of 8, so 1007.9 becomes 1000
// and 100 becomes 96. A picture lacking width or height gets an empty box.
TEST(ClipPlaybackFit, FittedBoxes) {
    struct Case {
        const char* name;
        int projectW, projectH;
        float w, h;
        int32_t quality;
        bool screenMovie;
        int boxW, boxH;
    };
    const Case cases[] = {
        {"720x576 at half size, quality 1", 640, 480, 720, 576, 1, false, 300, 240},
        {"720x576 at half size, quality 11", 640, 480, 720, 576, 11, false, 300, 240},
        {"720x576 full size", 640, 480, 720, 576, 2, false, 600, 480},
        {"small picture keeps its size", 640, 480, 160, 120, 1, false, 160, 120},
        {"never enlarged", 1920, 1080, 320, 200, 3, false, 320, 200},
        {"tall picture", 640, 480, 400, 1000, 2, false, 192, 480},
        {"size 0", 640, 480, 0, 0, 2, false, 0, 0},
        {"no height", 640, 480, 100, 0, 2, false, 0, 0},
        {"screen movie full size", 1280, 720, 1440, 900, 2, true, 1152, 720},
        {"screen movie half size", 1280, 720, 1440, 900, 1, true, 576, 360},
        {"1003.5 wide becomes 1000", 2000, 2000, 1003.5f, 100, 2, true, 1000, 96},
        {"1007.9 wide becomes 1000", 2000, 2000, 1007.9f, 100, 2, true, 1000, 96},
        {"screen movie of size 0", 1280, 720, 0, 0, 2, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the fit reads the project size from the registered
        // preferences and not from its arguments.
        ScopedPrefs prefs(c.projectW, c.projectH);
        const auto box = c.screenMovie ? MRClip::fittedScreenMovieBox(c.w, c.h, c.quality)
                                       : MRClip::fittedBox(c.w, c.h, c.quality);
        // The parentheses around the expected box keep the preprocessor from splitting its commas
        // into further macro arguments.
        EXPECT_EQ(box, (mirelo::media::Box{0, 0, c.boxW, c.boxH}));
    }
}

// The slot is the media time divided by the slot length, rounded to the nearest: at 11.026 it is
// 1.026 / 0.05 = 20.52, which gives 21. At the clip's end the result equals the slot count, 400,
// so a caller that indexes from 0 can't use it unchecked. A recorded length of 0 gives slot 0
// instead of a division by zero.
TEST(ClipPlaybackTime, ScreenMovieSlots) {
    auto clip = clipWithoutMovie();
    clip->setType(MRClipTypeScreenMovie);
    clip->setStartPt(10);
    clip->setOldDuration(20);  // the recorded length
    // 20 s over 400 slots: one slot every 50 ms of media.
    EXPECT_EQ(clip->screenMovieSlot(10, 400), 0u);
    EXPECT_EQ(clip->screenMovieSlot(11, 400), 20u);
    EXPECT_EQ(clip->screenMovieSlot(11.026, 400), 21u);
    EXPECT_EQ(clip->screenMovieSlot(30, 400), 400u);
    clip->setOldDuration(0);
    EXPECT_EQ(clip->screenMovieSlot(11, 400), 0u);
}

// The tick and the completion worker take slots from this one function; a stored rate outside
// the valid ones plays at 1 there as in the clip's duration, and a time before the clip is the
// first slot, never a wrapped number.
TEST(ClipPlaybackTime, ScreenMovieSlotsOfStoredRatesAndEarlyTimes) {
    // The four values are zero, too large, too small in size and not a number. If 20.0 were used
    // as it stands, one second into the clip would be 20 s of media and slot 400; the expected 20
    // shows that rate 1 was taken.
    for (double stored : {0.0, 20.0, -0.05, std::nan("")}) {
        SCOPED_TRACE(stored);
        MRClipRecord record;
        // The record keeps its floating-point fields as raw 64-bit patterns, so the bits are
        // carried over as they are. A numeric conversion would store a different pattern, and for
        // NaN it would be undefined.
        record.rate = std::bit_cast<uint64_t>(stored);
        record.startPt = std::bit_cast<uint64_t>(10.0);
        record.inPt = std::bit_cast<uint64_t>(-1.0);
        // Encoding and unarchiving brings the odd rate in by the route a saved project takes,
        // rather than through the clip's setter.
        auto clip = MRProjectArchive::unarchiveClip(MREncodeClipRecord(record));
        ASSERT_TRUE(clip);
        clip->setOldDuration(20);
        EXPECT_EQ(clip->screenMovieSlot(11, 400), 20u);
        EXPECT_EQ(clip->screenMovieSlot(30, 400), 400u);
    }
    auto clip = clipWithoutMovie();
    clip->setStartPt(10);
    clip->setOldDuration(20);
    EXPECT_EQ(clip->screenMovieSlot(9, 400), 0u);
    EXPECT_EQ(clip->screenMovieSlot(-1e300, 400), 0u);
    // A time far beyond the clip saturates at the largest 32-bit value. Converting so large a
    // double straight to an unsigned integer would be undefined behaviour.
    EXPECT_EQ(clip->screenMovieSlot(1e300, 400), 0xFFFFFFFFu);
}

namespace {

using Buffer = std::shared_ptr<MRFrameBuffer>;

Buffer argbBuffer(int w, int h) {
    return MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, w, h);
}

// The A, R, G, B bytes of a buffer's pixel.
struct Pixel {
    int a, r, g, b;
};
// Steps four bytes per pixel within the row. There is no bounds check, so x and y must lie inside
// the buffer.
Pixel pixelAt(const MRFrameBuffer& buffer, int x, int y) {
    const uint8_t* p = buffer.row(y) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The colour-coded frame a buffer shows inside the movie's box, or -1 when it shows none.
int frameShown(const MRFrameBuffer& buffer) {
    // The sample point (20, 20) has to fall inside both the buffer and the drawn box, so tests
    // that use this function need a picture of at least 21 by 21 pixels. A cleared pixel has alpha
    // 0, and the blue value, within 3, marks a pixel as belonging to a coded frame.
    const Pixel p = pixelAt(buffer, 20, 20);
    if (p.a == 0 || std::abs(p.b - fixtures::kFrameBlue) > 3) return -1;
    // Red rises by two per frame, and adding one before halving absorbs a value that came out one
    // too low: 19 and 20 both give frame 10. Green is then compared with what that frame should
    // have, so a blend of two frames or a foreign colour is likely to give -1 and not a wrong
    // number.
    const int frame = (p.r + 1) / 2;
    if (std::abs(fixtures::frameGreen(frame) - p.g) > 3) return -1;
    return frame;
}

// Gives each test a temporary directory, 640x480 preferences and a private mixer. Clips made by
// the helpers start their voices through the hook set in SetUp, which notes the requested start,
// rate and gain. Tests prepare a clip, tick it with clipTask, then read the buffers and this list.
// The list is declared after the mixer, so its voices are released before the mixer goes.
class ClipPlayback : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Voices go to a mixer of our own, which nobody hears: these tests leave the sound
        // server to the ones that listen to it.
        MRClip::setVoiceStarter([this](std::shared_ptr<mirelo::AudioSource> source, double start,
                                       double rate, float gain, auto dueAt) {
            auto voice = mixer.startVoice(std::move(source), start, rate, gain, dueAt);
            started.push_back({start, rate, gain, voice});
            return voice;
        });
    }
    void TearDown() override { MRClip::setVoiceStarter(nullptr); }

    std::string path(const std::string& name) const {
        return (dir.path() + "/" + QString::fromStdString(name)).toStdString();
    }

    // A clip in a video track on a 64 by 48 colour-coded movie of `frames` frames at 10 fps.
    std::shared_ptr<MRClip> videoClip(int frames = 30) {
        // The running number gives every clip its own file, so a second clip in the same test
        // can't overwrite a movie the first still reads.
        const std::string p = path("colour" + std::to_string(++count) + ".mov");
        // The helpers return a value, and the ASSERT macros work only in functions returning void.
        // A failed write is therefore reported while the helper carries on.
        EXPECT_TRUE(fixtures::writeColourMovie(p, frames));
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        clip->setType(MRClipTypeVideo);
        clip->setInTrackOfType(1);
        return clip;
    }

    // Makes an audio clip on three seconds of tone, placed in a track of type 2 where videoClip
    // uses 1. The volume is in percent, as the table in VolumeOfAudioClips shows.
    std::shared_ptr<MRClip> toneClip(double hz, int32_t volume) {
        const std::string p = path("tone" + std::to_string(++count) + ".wav");
        EXPECT_TRUE(fixtures::writeToneFile(p, hz, 0.5f, 3.0));
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        clip->setType(MRClipTypeAudio);
        clip->setInTrackOfType(2);
        clip->setVolume(volume);
        return clip;
    }

    // Holding the voice here keeps it alive after its clip has let go of it, which lets a test
    // watch it fade out.
    struct Started {
        double start, rate;
        float gain;
        std::shared_ptr<mirelo::AudioVoice> voice;
    };
    QTemporaryDir dir;
    int count = 0;
    ScopedPrefs prefs{640, 480};
    mirelo::AudioMixer mixer;
    std::vector<Started> started;
};

}  // namespace

TEST_F(ClipPlayback, PreparingSizesTheBoxAndBindsTheBuffers) {
    auto main = argbBuffer(64, 48), aux = argbBuffer(64, 48);
    auto clip = videoClip();
    clip->preparePlaybackWithGWorld(main, aux, 2);
    EXPECT_TRUE(clip->playbackPrepared());
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{64, 48}));
    EXPECT_EQ(clip->movieGWorld(), main);
    EXPECT_EQ(clip->gworldOfTrack(), main);
    EXPECT_EQ(clip->auxGWorldOfTrack(), aux);
    EXPECT_EQ(clip->movie()->QTMovie().volume, 0.0);  // a video clip is silent

    // Prepared already: a second call changes nothing (the track calls it at every draw).
    auto other = argbBuffer(64, 48);
    // Preparing is bound to the first call, so new buffers or another quality take effect only
    // after finishPlayback. The different buffers and quality passed here would show up if the
    // call were not ignored.
    clip->preparePlaybackWithGWorld(other, other, 1);
    EXPECT_EQ(clip->gworldOfTrack(), main);

    clip->finishPlayback();
    EXPECT_FALSE(clip->playbackPrepared());
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{0, 0}));
    EXPECT_EQ(clip->movieGWorld(), nullptr);
    EXPECT_EQ(clip->auxGWorldOfTrack(), nullptr);

    // Half size on a small project.
    MRPlainPrefs small;
    small.mWidth = 80;
    small.mHeight = 60;
    MRServices::setPrefs(&small);
    // Quality 11 halves the 80x60 project to 40x30, and the 64x48 picture shrinks by 0.625 to fill
    // it exactly.
    clip->preparePlaybackWithGWorld(main, aux, 11);
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{40, 30}));
    // Puts the fixture's preferences back before the local ones go out of scope, since the service
    // holds only a pointer to them.
    MRServices::setPrefs(&prefs.mPrefs);
}

TEST_F(ClipPlayback, VolumeOfAudioClips) {
    struct Case {
        int32_t volume;
        int expectedUnits;  // of 256
    };
    // The units are volume x 255 / 100 with the fraction dropped: 50 gives 127.5 and so 127, 1
    // gives 2.55 and so 2. They are then divided by 256, so full volume is 255/256 and not quite
    // 1.
    const Case cases[] = {{100, 255}, {50, 127}, {1, 2}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        started.clear();
        auto clip = toneClip(440, c.volume);
        clip->preparePlaybackWithGWorld(nullptr, nullptr, 2);
        EXPECT_DOUBLE_EQ(clip->movie()->QTMovie().volume, c.expectedUnits / 256.0);
        EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{0, 0}));
        // No start point is set, so the test leans on the one a new clip has. A voice that begins
        // 0.5 s into the media at tick 2.5 puts that start at 2.0.
        clip->clipTask(2.5);  // running playback: starts it
        EXPECT_TRUE(clip->isPlaying());
        if (c.expectedUnits == 0) {
            EXPECT_TRUE(started.empty());  // nothing to hear, no voice
            EXPECT_EQ(clip->voice(), nullptr);
        } else {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_FLOAT_EQ(started[0].gain, c.expectedUnits / 256.0f);
            EXPECT_DOUBLE_EQ(started[0].start, 0.5);
            EXPECT_DOUBLE_EQ(started[0].rate, 1.0);
        }
        clip->finishPlayback();
        if (!started.empty()) {
            // Finishing stops the voice: it fades out and ends.
            const auto voice = started[0].voice;
            // No device pulls sound from this mixer, so the fade advances only as blocks are mixed
            // here by hand. The limit of 400 blocks makes a voice that never ends a failed test
            // instead of an endless loop.
            for (int i = 0; i < 400 && !voice->isFinished(); ++i) {
                float out[2 * 256];
                mixer.mix(out, 256);
            }
            EXPECT_TRUE(voice->isFinished());
        }
    }
}

// The volume runs in a straight line from 100 at time 0 to 0 at time 2, so the tick at 1 finds 50
// and a gain of 127/256. At 2 the voice is still there with gain 0: a clip that falls silent while
// playing keeps its voice, whereas one that is silent when it starts gets none.
TEST_F(ClipPlayback, KeyframedVolumeFollowsEveryPlayingTick) {
    auto clip = toneClip(440, 100);
    clip->setStartPt(0);
    clip->enableMotion();
    clip->setKeyframeAtTime(0);
    clip->setKeyframeAtTime(2);
    clip->keyframeAtTime(0)->setVolume(100);
    clip->keyframeAtTime(2)->setVolume(0);
    clip->preparePlaybackWithGWorld(nullptr, nullptr, 2);
    clip->clipTask(0);
    ASSERT_NE(clip->voice(), nullptr);
    EXPECT_FLOAT_EQ(clip->voice()->volume(), 255 / 256.0f);
    clip->clipTask(1);
    EXPECT_FLOAT_EQ(clip->voice()->volume(), 127 / 256.0f);
    clip->clipTask(2);
    EXPECT_FLOAT_EQ(clip->voice()->volume(), 0.0f);
    clip->stopPlayback();
    EXPECT_EQ(clip->voice(), nullptr);
}

// At 10.25 the media time is 0.25 x 2 + 0.5 = 1.0 s. The sign of the rate is dropped for the voice
// as well, so sound and picture use the same position and speed.
TEST_F(ClipPlayback, NegativeRateSoundPlaysForwardFromTheShownFrame) {
    auto clip = toneClip(440, 100);
    clip->setStartPt(10);
    clip->setInPt(0.5);
    clip->setOutPt(2.5);
    clip->setRate(-2);
    clip->preparePlaybackWithGWorld(nullptr, nullptr, 2);
    clip->clipTask(10.25);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_DOUBLE_EQ(started[0].start, 1.0);
    EXPECT_DOUBLE_EQ(started[0].rate, 2.0);
}

TEST_F(ClipPlayback, RunningPlaybackLandsEachFrameDecodingForward) {
    auto main = argbBuffer(64, 48), aux = argbBuffer(64, 48);
    auto clip = videoClip(30);
    clip->setStartPt(2.0);
    clip->setInPt(0.5);
    clip->setOutPt(2.5);  // ends at 4.0
    clip->preparePlaybackWithGWorld(main, aux, 2);

    clip->clipTask(1.95);  // not yet visible
    EXPECT_FALSE(clip->isPlaying());
    EXPECT_EQ(frameShown(*main), -1);

    // Ticks in the middle of each frame: media time (t - 2) + 0.5 at 10 frames a second.
    for (int k = 0; k < 20; ++k) {
        // The added 0.05 s keeps the tick half a frame away from either border, so rounding can't
        // tip it into a neighbouring frame. The first tick, 2.05, is 0.55 s of media and frame 5;
        // the last, 3.95, is 2.45 s and frame 24.
        const double t = 2.0 + k * 0.1 + 0.05;
        clip->clipTask(t);
        ASSERT_TRUE(clip->isPlaying()) << t;
        EXPECT_EQ(frameShown(*main), 5 + k) << "tick at " << t;
        EXPECT_EQ(frameShown(*aux), -1);
    }
    // One positioning at the start, then forward decoding only.
    EXPECT_EQ(clip->movie()->decoder().stats().seeks, 1);

    // The end: stopped at the first tick at or after it, and told in the log.
    mirelo::LogCapture log;
    // Without clearing, the buffer would still hold frame 24 and the check after the tick could
    // not tell whether something was drawn. The end is open for running playback: the tick at
    // exactly 4.0 stops the clip, although scrubOver counts the end as inside.
    main->clear();
    clip->clipTask(4.0);
    EXPECT_FALSE(clip->isPlaying());
    EXPECT_EQ(frameShown(*main), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"stop clip"});
}

TEST_F(ClipPlayback, TransitionTailDrawsIntoTheAuxiliaryBuffer) {
    auto main = argbBuffer(64, 48), aux = argbBuffer(64, 48);
    auto clip = videoClip(60);
    clip->setStartPt(2.0);
    clip->setInPt(0.0);
    clip->setOutPt(2.0);  // ends at 4.0, tail to 5.0
    clip->setTransition({2, 0});
    clip->preparePlaybackWithGWorld(main, aux, 2);

    mirelo::LogCapture log;
    clip->clipTask(3.95);
    EXPECT_EQ(frameShown(*main), 19);
    EXPECT_EQ(frameShown(*aux), -1);
    main->clear();
    // In the tail the clip reads on past its out point of 2.0 s: tick 4.05 is 2.05 s of media and
    // frame 20, and tick 4.95 is frame 29. The movie must therefore hold at least a second of
    // media after the out point.
    for (double t : {4.05, 4.55, 4.95}) {
        clip->clipTask(t);
        EXPECT_TRUE(clip->isPlaying());
        EXPECT_EQ(frameShown(*aux), int((t - 2.0) * 10)) << t;
        EXPECT_EQ(frameShown(*main), -1) << "the next clip's buffer is left alone";
    }
    EXPECT_TRUE(log.lines().empty());
    // The tail lasts one second here with a first transition value of 2, and also in the scrubbing
    // test with a value of 1, so that value is not its length. The stop has its own log text,
    // distinct from that of a clip without a tail.
    clip->clipTask(5.0);
    EXPECT_FALSE(clip->isPlaying());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"stop clip (later tr)"});
}

TEST_F(ClipPlayback, ScrubbingPlacesTheExactFrameInTheTargetBuffer) {
    auto main = argbBuffer(64, 48), aux = argbBuffer(64, 48);
    auto clip = videoClip(60);
    clip->setStartPt(2.0);
    clip->setInPt(1.0);
    clip->setOutPt(3.0);  // 2 s of media at rate -2: ends at 3.0, tail to 4.0
    clip->setRate(-2.0);
    clip->setTransition({1, 0});
    clip->preparePlaybackWithGWorld(main, aux, 2);
    clip->setInScrubMode(true);

    struct Case {
        double t;
        bool inAux;
        int frame;
    };
    // Media time (t - 2) x 2 + 1, going back and forth.
    const Case cases[] = {{2.26, false, 15}, {2.0, false, 10},  {2.9, false, 28},
                          {3.5, true, 40},   {2.51, false, 20}, {4.0, true, 50}};
    for (const Case& c : cases) {
        // Both buffers are wiped for every case, so a frame left over from the previous one can't
        // pass for a new drawing, nor can a drawing in the wrong buffer go unseen.
        main->clear();
        aux->clear();
        clip->clipTask(c.t);
        EXPECT_FALSE(clip->isPlaying());
        EXPECT_EQ(frameShown(c.inAux ? *aux : *main), c.frame) << c.t;
        EXPECT_EQ(frameShown(c.inAux ? *main : *aux), -1) << c.t;
    }
    // Outside the clip and its tail nothing is drawn.
    main->clear();
    aux->clear();
    clip->clipTask(4.01);
    clip->clipTask(1.5);
    EXPECT_EQ(frameShown(*main), -1);
    EXPECT_EQ(frameShown(*aux), -1);
    EXPECT_TRUE(started.empty());  // scrubbing is silent
}

// A movie of colour-coded frames whose movie and track count `timeScale` units a second (as a
// QuickTime file made from an MPEG stream counts 90000): frames 0, 1 and 2 `hopSeconds` apart,
// frame 3 a minute after frame 2, shown for a minute. Made by the ffmpeg tool: a few kilobytes
// however long.
bool writeLongStillsMovie(const std::string& path, int timeScale, int hopSeconds) {
    QString sources, inputs;
    for (int i = 0; i < 5; ++i) {  // the last one only ends the one before
        // Each source yields a single frame in its code colour and is labelled so that concat can
        // join them in order. Every colour part is written as two hex digits padded with zero; a
        // shorter one would shift the digits that follow.
        sources += QString("color=c=0x%1%2%3:s=64x48:r=1:d=1,format=rgb24[f%4];")
                       .arg(fixtures::frameRed(i), 2, 16, QChar('0'))
                       .arg(fixtures::frameGreen(i), 2, 16, QChar('0'))
                       .arg(fixtures::kFrameBlue, 2, 16, QChar('0'))
                       .arg(i);
        inputs += QString("[f%1]").arg(i);
    }
    const QString scale = QString::number(timeScale);
    const QString hop = QString::number(hopSeconds);
    // setpts replaces the one-second spacing with the wanted times, dividing seconds by the time
    // base to get units. Passthrough keeps these gaps as they are, where a constant frame rate
    // would fill them with copies. The qtrle codec loses nothing, so the colours can be read back
    // as frame numbers.
    const mirelo::test::ProgramRun run = mirelo::test::runProgram(
        "ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         sources + inputs + "concat=n=5", "-vf",
         "settb=1/" + scale + ",setpts='if(lt(N,3),N*" + hop + ",2*" + hop + "+(N-2)*60)/TB'",
         "-fps_mode", "passthrough", "-c:v", "qtrle", "-movie_timescale", scale,
         "-video_track_timescale", scale, QString::fromStdString(path)});
    if (!run.succeeded()) ADD_FAILURE() << run.err.toStdString();
    return run.succeeded();
}

TEST_F(ClipPlayback, FramesOfLongMoviesWithLargeTimeScales) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no ffmpeg tool";
    struct Case {
        const char* name;
        int timeScale;
        int hopSeconds;
        double past;  // a time past 2^31 units of the scale, within frame 2
    };
    // In the first case frame 2 stands from 25200 s to 25260 s and the probe at 25230 s is unit
    // 2270700000. In the second it stands from 2200 s to 2260 s and the probe at 2230 s is unit
    // 2230000000. Both lie above 2^31 = 2147483648.
    const Case cases[] = {
        {"90 kHz past 7 hours", 90000, 12600, 7 * 3600 + 30.0},  // 2^31 units: 6 h 37 m 40 s
        {"1 MHz past 37 minutes", 1000000, 1100, 2230.0},        // 2^31 units: 35 m 47 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("long" + std::to_string(c.timeScale) + ".mov");
        ASSERT_TRUE(writeLongStillsMovie(p, c.timeScale, c.hopSeconds));
        auto movie = MRMovie::initWithPath(p);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->QTMovie().timeScale(), c.timeScale);
        ASSERT_GT(movie->QTMovie().durationSeconds(), c.past);
        auto clip = MRClip::initWithMovie(movie);
        clip->setType(MRClipTypeVideo);
        clip->setInTrackOfType(1);
        clip->setStartPt(0);
        // Makes sure the clip reaches past the probe time. A length cut short by overflow would
        // otherwise surface below as frames that were never drawn.
        ASSERT_GT(clip->endPt(), c.past);

        auto main = argbBuffer(64, 48), aux = argbBuffer(64, 48);
        clip->preparePlaybackWithGWorld(main, aux, 2);
        // Scrubbed: the frame of each time, before and past 2^31 units.
        clip->setInScrubMode(true);
        const double frame2At = 2.0 * c.hopSeconds, frame3At = frame2At + 60;
        // The order jumps forwards and backwards across 2^31 units, so a result can't come from
        // simply decoding on. One second before frame 2 must still show frame 1, which checks the
        // border from below.
        for (auto [t, frame] : {std::pair{c.hopSeconds + 1.0, 1},
                                {c.past, 2},
                                {1.0, 0},
                                {frame3At + 30, 3},
                                {c.past + 1.0, 2},
                                {frame2At - 1.0, 1}}) {
            main->clear();
            clip->clipTask(t);
            EXPECT_EQ(frameShown(*main), frame) << "scrubbed to " << t;
        }
        // Played from past 2^31 units: the clip starts on that frame and goes on to the next.
        clip->setInScrubMode(false);
        main->clear();
        clip->clipTask(c.past);
        ASSERT_TRUE(clip->isPlaying());
        EXPECT_EQ(frameShown(*main), 2) << "played from " << c.past;
        clip->clipTask(frame3At + 0.5);
        EXPECT_EQ(frameShown(*main), 3) << "played on";
        clip->finishPlayback();
    }
}

TEST_F(ClipPlayback, StillLargerThanTheBufferIsScaledAndClipped) {
    // Replaces the fixture's 640x480, so the 320x240 picture is halved to 160x120. That is still
    // larger than the 64x48 buffer, so the drawing has to be cut off at the buffer's edges.
    ScopedPrefs project(160, 120);
    const std::string p = path("big.tiff");
    ASSERT_TRUE(fixtures::writeTiff(p, 320, 240));
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
    clip->setType(MRClipTypeStill);
    clip->setInTrackOfType(1);
    clip->setStartPt(0);
    auto main = argbBuffer(64, 48), aux = argbBuffer(64, 48);
    clip->preparePlaybackWithGWorld(main, aux, 2);
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{160, 120}));  // half the picture

    // Scrubbing comes first and playing last on purpose. The playing pass makes the clip's first
    // visible tick, which the check after the loop needs to have happened already.
    for (bool scrub : {true, false}) {
        SCOPED_TRACE(scrub ? "scrubbing" : "playing");
        main->clear();
        clip->setInScrubMode(scrub);
        clip->clipTask(0.5);
        // Buffer pixel (x, y) shows picture pixel (2x, 2y): (16x, 16y, 100).
        for (auto [x, y] : {std::pair{2, 3}, {8, 12}, {15, 1}}) {
            const Pixel px = pixelAt(*main, x, y);
            EXPECT_EQ(px.a, 255);
            // The tolerance of 12 leaves room for the scaling filter but is below the 16 between
            // neighbouring buffer pixels, so a picture shifted by one pixel fails.
            EXPECT_NEAR(px.r, 16 * x, 12) << x << "," << y;
            EXPECT_NEAR(px.g, 16 * y, 12) << x << "," << y;
            EXPECT_EQ(px.b, 100);
        }
    }
    // Running playback copies the picture at its first visible tick only.
    main->clear();
    clip->clipTask(0.6);
    EXPECT_EQ(pixelAt(*main, 8, 12).a, 0);
}

// A sound file has no picture, so treating it as a video clip leaves a 0x0 box. The tick then has
// to return before decoding, not merely draw nothing.
TEST_F(ClipPlayback, PictureOfSizeZeroDecodesNothing) {
    const std::string p = path("sound.wav");
    ASSERT_TRUE(fixtures::writeSoundFile(p));
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
    clip->setType(MRClipTypeVideo);
    clip->setInTrackOfType(1);
    auto main = argbBuffer(64, 48);
    clip->preparePlaybackWithGWorld(main, main, 2);
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{0, 0}));
    clip->setInScrubMode(true);
    clip->clipTask(2.5);
    EXPECT_EQ(clip->movie()->decoder().stats().framesDecoded, 0);
    EXPECT_EQ(pixelAt(*main, 0, 0).a, 0);
}

TEST_F(ClipPlayback, MissingMainBufferIsToldOnceFromTheEventLoop) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    mirelo::LogCapture log;
    auto a = videoClip(), b = videoClip();
    a->preparePlaybackWithGWorld(nullptr, nullptr, 2);
    b->preparePlaybackWithGWorld(nullptr, nullptr, 2);
    a->setInScrubMode(true);
    a->clipTask(2.5);  // draws nothing, does not fail
    EXPECT_TRUE(ui.alerts.empty()) << "no window inside the tick";
    // The message is put off until the event loop runs, as a window opened inside a tick would
    // hold up playback. Both failed preparations are logged, yet they share one alert. The
    // scripted interaction has to remain installed until this point to receive it.
    QCoreApplication::processEvents();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Error occured (preparePlaybackWithGWorld)");
    EXPECT_EQ(ui.alerts[0].message, "");
    EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "preparePlaybackWithGWorld: the track has no frame buffer"),
              2);
}

TEST_F(ClipPlayback, ClipWithoutMovieLogsAtEveryTick) {
    auto clip = clipWithoutMovie();
    clip->setType(MRClipTypeVideo);
    clip->setInTrackOfType(1);
    clip->setOldDuration(5);
    auto main = argbBuffer(8, 8);
    clip->preparePlaybackWithGWorld(main, main, 2);
    // Capturing begins after the preparation, so the list holds what the two ticks wrote. The clip
    // counts as playing even without a movie, so the message can't depend on playback having just
    // started.
    mirelo::LogCapture log;
    clip->clipTask(2.5);
    clip->clipTask(2.6);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"clipTask: mMovie nil", "clipTask: mMovie nil"}));
    EXPECT_TRUE(clip->isPlaying());
}

TEST_F(ClipPlayback, ChildClipsArePreparedTickedAndFinishedWithTheirContainer) {
    ScopedPrefs project(640, 480);
    const std::string p = path("child.tiff");
    ASSERT_TRUE(fixtures::writeTiff(p, 16, 16));
    auto child = MRClip::initWithMovie(MRMovie::initWithPath(p));
    child->setType(MRClipTypeStill);
    child->setStartPt(0);
    auto container = clipWithoutMovie();
    container->setType(MRClipTypeBigStill);
    container->useAsContainerClip();
    container->insertChildClip(child, 0);
    container->setInTrackOfType(1);
    auto main = argbBuffer(32, 32);
    container->preparePlaybackWithGWorld(main, main, 2);
    EXPECT_TRUE(child->playbackPrepared());
    // The mode is set on the child itself; the tick still reaches it through the container. The
    // child is never prepared, ticked or finished directly in this test.
    child->setInScrubMode(true);
    container->clipTask(0.5);
    EXPECT_EQ(pixelAt(*main, 1, 1).b, 100);  // the child's picture, in the container's buffer
    container->finishPlayback();
    EXPECT_FALSE(child->playbackPrepared());
}

TEST_F(ClipPlayback, TrackTicksLandFramesInItsBufferAndStopAtItsEnd) {
    auto track = MRTrack::initWithType(1);
    auto first = videoClip(30), second = videoClip(30);
    first->setStartPt(0);
    first->setInPt(0);
    first->setOutPt(2.0);  // 0 .. 2, tail to 3
    first->setTransition({1, 0});
    second->setStartPt(2.0);
    // The second clip begins at media time 1.0, so its frames start at 10 while the first clip is
    // at 20. The ten frames between them show which clip drew into which buffer.
    second->setInPt(1.0);
    second->setOutPt(2.0);  // 2 .. 3
    ASSERT_TRUE(track->addClip(first));
    ASSERT_TRUE(track->addClip(second));
    EXPECT_DOUBLE_EQ(track->calcDuration(), 3.0);
    track->preparePlayback();
    ASSERT_NE(track->PBuffer(), nullptr);
    ASSERT_NE(track->auxPBuffer(), nullptr);
    EXPECT_TRUE(first->playbackPrepared());
    EXPECT_EQ(first->gworldOfTrack(), track->PBuffer());
    EXPECT_EQ(first->movieGWorld(), track->PBuffer());
    EXPECT_EQ(first->movieBoxSize(), (_MRFloatSize{64, 48}));
    track->setInScrubMode(false);

    struct Tick {
        double t;
        int mainFrame, auxFrame;
    };
    // In the first clip's tail, the second draws into the main buffer and the first into the
    // auxiliary one.
    const Tick ticks[] = {{0.05, 0, -1},  {1.05, 10, -1}, {1.95, 19, -1},
                          {2.05, 10, 20}, {2.55, 15, 25}, {2.95, 19, 29}};
    for (const Tick& tick : ticks) {
        track->trackTask(tick.t);
        EXPECT_EQ(frameShown(*track->PBuffer()), tick.mainFrame) << tick.t;
        // A value of -1 means the auxiliary buffer is not looked at for that tick, unlike the -1
        // of frameShown, which stands for no frame found.
        if (tick.auxFrame >= 0) {
            EXPECT_EQ(frameShown(*track->auxPBuffer()), tick.auxFrame) << tick.t;
        }
    }
    EXPECT_TRUE(first->isPlaying());
    EXPECT_TRUE(second->isPlaying());
    EXPECT_TRUE(track->isPlaying());
    // Past the track's duration every clip stops.
    track->trackTask(3.0);
    EXPECT_FALSE(first->isPlaying());
    EXPECT_FALSE(second->isPlaying());
    EXPECT_FALSE(track->isPlaying());

    // Scrubbing back through the track places exact frames again.
    track->setInScrubMode(true);
    // The main buffer was not cleared after the last played tick, which left frame 19 in it, so
    // reading frame 5 proves that scrubbing drew again after the stop.
    track->trackTask(0.55);
    EXPECT_EQ(frameShown(*track->PBuffer()), 5);
    track->finishPlayback();
    EXPECT_FALSE(first->playbackPrepared());
}
