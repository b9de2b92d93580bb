// Clip playback: the time tests, the time mapping and the fitted box, then real movies played
// through ticks into frame buffers made here (as a track would make them).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>

#include "ClipFixtures.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/audio/AudioMixer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"

namespace {

std::shared_ptr<MRClip> clipWithoutMovie() {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    return MRClip::init();
}

// Preferences of a given frame size for the length of a test.
class ScopedPrefs {
  public:
    ScopedPrefs(int w, int h) {
        mPrefs.mWidth = w;
        mPrefs.mHeight = h;
        MRServices::setPrefs(&mPrefs);
    }
    ~ScopedPrefs() { MRServices::setPrefs(nullptr); }
    MRPlainPrefs mPrefs;
};

}  // namespace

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
        if (c.kind == MRClipTypeTransition) clip->setOldDuration(3.0);
        clip->setTransition({c.transition, 0});
        ASSERT_DOUBLE_EQ(clip->endPt(), 5.0);
        EXPECT_EQ(clip->scrubOver(c.t), c.over);
        EXPECT_EQ(clip->scrubOver_T(c.t), c.overT);
        EXPECT_EQ(clip->scrubOver_T_o(c.t), c.overTo);
        EXPECT_EQ(clip->scrubOver_TZone(c.t), c.zone);
    }
}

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
    // Far out of range values saturate instead of wrapping.
    EXPECT_EQ(MRClip::unclampedTimeValueFor(1e12, 600), INT32_MAX);
    EXPECT_EQ(MRClip::unclampedTimeValueFor(-1e12, 600), INT32_MIN);
    EXPECT_EQ(MRClip::timeValueFor(1e12, 600, 6000), 6000);
    EXPECT_EQ(MRClip::unclampedTimeValueFor(-2.5, 2), -5);
}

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
        ScopedPrefs prefs(c.projectW, c.projectH);
        const auto box = c.screenMovie ? MRClip::fittedScreenMovieBox(c.w, c.h, c.quality)
                                       : MRClip::fittedBox(c.w, c.h, c.quality);
        EXPECT_EQ(box, (mirelo::media::Box{0, 0, c.boxW, c.boxH}));
    }
}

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
