// The playback clock driven by hand: a manual clock and a ticker fired by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <mutex>

#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRFrameBuffer.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRTransport.h"
#include "tests/model/ClipFixtures.h"
#include "tests/render/TestTrack.h"
#include "tests/support/HandClock.h"

namespace {

struct Host : MRTransportHost {
    std::vector<std::string>* log = nullptr;
    int displays = 0, needs = 0;
    std::function<void()> onDisplay;
    void display() override {
        ++displays;
        if (log) log->push_back("display");
        if (onDisplay) onDisplay();
    }
    void setNeedsDisplay() override {
        ++needs;
        if (log) log->push_back("setNeedsDisplay");
    }
};

struct RecordingTimeline : MRTimelineService {
    std::shared_ptr<MRClip> selected;
    std::vector<std::shared_ptr<MRTracksArray>> received;
    std::vector<long> oldUseCounts;  // holders of the previous array at each call
    std::weak_ptr<MRTracksArray> previous;
    std::shared_ptr<MRClip> selectedClip() override { return selected; }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) override {
        received.push_back(tracks);
        oldUseCounts.push_back(previous.use_count());
    }
    bool tmpKAPCFlag() const override { return false; }
    void setTmpKAPCFlag(bool) override {}
};

class TransportTest : public testing::Test {
  protected:
    void SetUp() override {
        MRServices::setPrefs(&prefs);
        host.log = &log;
        transport = std::make_unique<MRTransport>(host, this, &clock, &ticker);
        for (const char* name :
             {"RefreshMCViewNotif", "SelectionChangedNotif", "PlayheadPositionChangedNotif"})
            observations.push_back(mirelo::NotificationCenter::defaultCenter().observe(
                name, this, [this](const mirelo::Notification& n) { log.push_back(n.name); }));
    }
    void TearDown() override {
        transport.reset();
        MRServices::setPrefs(nullptr);
        MRServices::setTimeline(nullptr);
    }

    // Video, video, audio tracks of the given durations.
    void makeTracks(std::vector<std::pair<int32_t, double>> spec) {
        auto array = std::make_shared<MRTracksArray>();
        tracks.clear();
        int i = 0;
        for (auto [type, d] : spec) {
            std::string name = "t";  // appended: GCC 12 misreports "literal" + string
            name += std::to_string(i++);
            auto t = std::make_shared<TestTrack>(type, d, &log, name);
            tracks.push_back(t);
            array->push_back(t);
        }
        transport->p_setTracksArray(array);
    }
    void scrubTo(double t) {
        transport->setInScrubMode(true);
        transport->setTime(t);
    }
    size_t count(const std::string& what) const {
        return size_t(std::count(log.begin(), log.end(), what));
    }

    MRPlainPrefs prefs;
    HandClock clock{1000.0};
    HandTicker ticker;
    Host host;
    std::vector<std::string> log;
    std::unique_ptr<MRTransport> transport;
    std::vector<std::shared_ptr<TestTrack>> tracks;
    std::vector<mirelo::Observation> observations;
};

TEST_F(TransportTest, PlayheadFollowsTheWallClockNotTheTicks) {
    makeTracks({{MRTrackTypeVideo, 10.0}});
    for (int ticksBefore : {0, 1, 7}) {
        scrubTo(3.0);
        transport->start();
        ASSERT_TRUE(transport->isPlaying());
        EXPECT_DOUBLE_EQ(ticker.interval, double(1.0f / 25.0f));
        for (int i = 0; i < ticksBefore; ++i) {
            clock.t += 0.01;
            ticker.fire();
        }
        clock.t += 0.5 - 0.01 * ticksBefore;
        ticker.fire();
        EXPECT_NEAR(transport->time(), 3.5, 1e-9) << ticksBefore << " ticks before";
        EXPECT_NEAR(tracks[0]->tasks.back(), 3.5, 1e-9);
        transport->stop();
    }
}

TEST_F(TransportTest, StartingAtTheEndRewindsWithABeep) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    makeTracks({{MRTrackTypeVideo, 12.0}});
    scrubTo(12.0);
    transport->start();
    EXPECT_EQ(transport->time(), 0.0);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    transport->stop();
    scrubTo(11.9);
    transport->start();
    EXPECT_EQ(transport->time(), 11.9);
    EXPECT_EQ(ui.sounds.size(), 1u);
}

TEST_F(TransportTest, LastTickDrawsThenStops) {
    makeTracks({{MRTrackTypeVideo, 10.0}});
    scrubTo(9.5);
    transport->start();
    clock.t += 0.25;
    ticker.fire();
    EXPECT_TRUE(transport->isPlaying());
    log.clear();
    clock.t += 0.25;
    ticker.fire();
    EXPECT_FALSE(transport->isPlaying());
    EXPECT_NEAR(transport->time(), 10.0, 1e-9);
    // The tick draws and posts first; the stop posts its two notifications after.
    std::vector<std::string> order;
    for (const auto& e : log)
        if (e == "display" || e.find("Notif") != std::string::npos) order.push_back(e);
    EXPECT_EQ(order,
              (std::vector<std::string>{"display", "RefreshMCViewNotif", "SelectionChangedNotif",
                                        "PlayheadPositionChangedNotif"}));
}

TEST_F(TransportTest, StartPositionsTheDecodersBeforeTheClockRuns) {
    makeTracks({{MRTrackTypeVideo, 10.0}, {MRTrackTypeAudio, 4.0}});
    scrubTo(2.5);
    log.clear();
    clock.t = 7.0;
    transport->start();
    // A scrub tick at the playhead (decoders opened and positioned, no sound started) and its
    // frame drawn, then playback; the clock starts only after it, so that work makes no frame
    // late.
    EXPECT_EQ(log, (std::vector<std::string>{"t0:calcDuration", "t1:calcDuration", "t0:scrub",
                                             "t0:trackTask", "t1:scrub", "t1:trackTask", "display",
                                             "t0:noscrub", "t1:noscrub"}));
    EXPECT_DOUBLE_EQ(tracks[0]->tasks.back(), 2.5);
    clock.t += 0.04;
    ticker.fire();
    EXPECT_NEAR(transport->time(), 2.54, 1e-9);
    transport->stop();
}

TEST_F(TransportTest, StopRunsItsEffectsInOrder) {
    makeTracks({{MRTrackTypeVideo, 10.0}, {MRTrackTypeAudio, 4.0}});
    scrubTo(1.0);
    transport->start();
    clock.t += 1.0;
    ticker.fire();
    log.clear();
    transport->stop();
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "t0:finishPlayback", "t1:finishPlayback",    // clips let go of buffers
                  "t0:calcDuration", "t1:calcDuration",        // scrub mode: duration
                  "t0:scrub", "t1:scrub",                      // every track scrubs
                  "t0:preparePlayback", "t1:preparePlayback",  // clips bound again
                  "t0:trackTask", "t1:trackTask",              // the playhead's frame
                  "setNeedsDisplay", "SelectionChangedNotif", "PlayheadPositionChangedNotif"}));
    EXPECT_TRUE(transport->inScrubMode());
    EXPECT_DOUBLE_EQ(tracks[0]->tasks.back(), 2.0);
    log.clear();
    transport->stop();  // not playing: nothing
    EXPECT_TRUE(log.empty());
}

TEST_F(TransportTest, LoopsOverTheSelectedClipOrTheComposition) {
    struct Case {
        const char* name;
        std::optional<std::pair<double, double>> span;
        double jumpAt, jumpTo;
    };
    const Case cases[] = {{"selected clip 2..5", std::pair{2.0, 5.0}, 5.0, 2.0},
                          {"no selection", std::nullopt, 10.0, 0.0}};
    for (const Case& c : cases) {
        makeTracks({{MRTrackTypeVideo, 10.0}});
        transport->setSelectedSpanProvider([&c] { return c.span; });
        transport->setLoopMode(true);
        scrubTo(0.0);
        transport->start();
        const int starts = ticker.starts;
        clock.t += c.jumpAt - 0.1;
        ticker.fire();
        EXPECT_NEAR(transport->time(), c.jumpAt - 0.1, 1e-9) << c.name;
        clock.t += 0.1;
        log.clear();
        ticker.fire();
        EXPECT_DOUBLE_EQ(transport->time(), c.jumpTo) << c.name;
        EXPECT_EQ(count("display"), 1u) << c.name;  // the loop's start drawn once
        EXPECT_TRUE(transport->isPlaying()) << c.name;
        EXPECT_EQ(ticker.starts, starts + 1) << c.name;
        EXPECT_DOUBLE_EQ(tracks[0]->tasks.back(), c.jumpTo) << c.name;
        // The clock restarted from the loop start.
        clock.t += 0.25;
        ticker.fire();
        EXPECT_NEAR(transport->time(), c.jumpTo + 0.25, 1e-9) << c.name;
        transport->stop();
    }
}

TEST_F(TransportTest, LoopSpanIsTheTimelinesSelectedClip) {
    mirelo::ScriptedInteraction ui;  // the clip asks for a movie: cancelled
    mirelo::ScopedInteraction scope(&ui);
    RecordingTimeline timeline;
    MRServices::setTimeline(&timeline);
    timeline.selected = MRClip::init();
    ASSERT_NE(timeline.selected, nullptr);
    timeline.selected->setStartPt(2.0);
    const double end = timeline.selected->endPt();
    makeTracks({{MRTrackTypeVideo, 100.0}});
    transport->setLoopMode(true);
    scrubTo(2.0);
    transport->start();
    clock.t += end - 2.0 + 0.5;
    ticker.fire();
    EXPECT_DOUBLE_EQ(transport->time(), 2.0);
    transport->stop();
}

TEST_F(TransportTest, AdaptiveQualityFollowsTheThresholds) {
    struct Case {
        const char* name;
        float fps;
        int ticks;  // ticks in the measured second, the checking tick included
        std::vector<int32_t> before, after;  // qualities of video, video, audio
    };
    const Case cases[] = {
        {"25: 7 ticks lower the first", 25, 7, {3, 3, 3}, {11, 3, 3}},
        {"25: 7 ticks skip a lowered one", 25, 7, {11, 12, 3}, {11, 11, 3}},
        {"25: 7 ticks lower a full-size one", 25, 7, {2, 3, 3}, {11, 3, 3}},
        {"25: 8 ticks change nothing", 25, 8, {3, 3, 3}, {3, 3, 3}},
        {"25: 16 ticks change nothing", 25, 16, {11, 3, 3}, {11, 3, 3}},
        {"25: 17 ticks raise the first half", 25, 17, {12, 11, 3}, {12, 12, 3}},
        {"25: 17 ticks raise half size", 25, 17, {1, 11, 3}, {12, 11, 3}},
        {"30: 9 ticks lower", 30, 9, {3, 3, 3}, {11, 3, 3}},
        {"30: 10 ticks keep", 30, 10, {3, 3, 3}, {3, 3, 3}},
        {"30: 20 ticks raise", 30, 20, {11, 3, 3}, {12, 3, 3}},
        {"23.98: 8 ticks keep", 23.98f, 8, {3, 3, 3}, {3, 3, 3}},
        {"23.98: 7 ticks lower", 23.98f, 7, {3, 3, 3}, {11, 3, 3}},
    };
    for (const Case& c : cases) {
        prefs.mFps = c.fps;
        makeTracks(
            {{MRTrackTypeVideo, 100.0}, {MRTrackTypeVideo, 100.0}, {MRTrackTypeAudio, 100.0}});
        for (size_t i = 0; i < 3; ++i) tracks[i]->setQualityDirect(c.before[i]);
        scrubTo(0.0);
        transport->start();
        // A few ticks of an earlier second reset the counter at its check.
        for (int i = 0; i < 8; ++i) {
            clock.t += 0.125;
            ticker.fire();
        }
        for (size_t i = 0; i < 3; ++i) tracks[i]->setQualityDirect(c.before[i]);
        const double secondStart = clock.t;
        for (int i = 0; i < c.ticks - 1; ++i) {
            clock.t += 0.9 / c.ticks;
            ticker.fire();
        }
        std::vector<int32_t> mid = {tracks[0]->quality(), tracks[1]->quality(),
                                    tracks[2]->quality()};
        EXPECT_EQ(mid, c.before) << c.name << ": changed before the second was over";
        clock.t = secondStart + 1.0;
        ticker.fire();
        std::vector<int32_t> got = {tracks[0]->quality(), tracks[1]->quality(),
                                    tracks[2]->quality()};
        EXPECT_EQ(got, c.after) << c.name;
        EXPECT_EQ(transport->tickCounter(), 0) << c.name;
        transport->stop();
    }
}

TEST_F(TransportTest, FixedQualityNeverCountsTicks) {
    for (int32_t q : {MRQualityHalfSize, MRQualityFullSize}) {
        prefs.mQuality = q;
        makeTracks({{MRTrackTypeVideo, 100.0}});
        tracks[0]->setQualityDirect(MRQualityFullSize);
        scrubTo(0.0);
        transport->start();
        for (int i = 0; i < 5; ++i) {
            clock.t += 0.5;
            ticker.fire();
            EXPECT_EQ(transport->tickCounter(), 0);
        }
        EXPECT_EQ(tracks[0]->quality(), MRQualityFullSize);
        EXPECT_EQ(count("t0:setQuality 11"), 0u);
        transport->stop();
    }
}

TEST_F(TransportTest, SetTimeOnlyWhileScrubbing) {
    makeTracks({{MRTrackTypeVideo, 10.0}});
    scrubTo(1.0);
    transport->start();
    clock.t += 0.5;
    ticker.fire();
    const int needs = host.needs;
    transport->setTime(4.0);
    EXPECT_DOUBLE_EQ(transport->time(), 1.5);
    EXPECT_EQ(host.needs, needs);
    transport->stop();
    transport->setTime(4.0);
    EXPECT_DOUBLE_EQ(transport->time(), 4.0);
    EXPECT_DOUBLE_EQ(tracks[0]->tasks.back(), 4.0);
    EXPECT_GT(host.needs, needs);

    // Editing mode (scrub off): ignored.
    transport->enablePreviewMode(true);
    transport->enablePreviewMode(false);
    transport->setTime(7.0);
    EXPECT_DOUBLE_EQ(transport->time(), 4.0);
}

TEST_F(TransportTest, DurationIsFrozenWhilePlaying) {
    makeTracks({{MRTrackTypeVideo, 10.0}, {MRTrackTypeVideo, 6.0}});
    EXPECT_DOUBLE_EQ(transport->duration(true), 10.0);
    scrubTo(0.0);
    transport->start();
    tracks[1]->setDuration(20.0);
    EXPECT_DOUBLE_EQ(transport->duration(true), 10.0);
    transport->stop();
    EXPECT_DOUBLE_EQ(transport->duration(false), 20.0);  // stop scrubs, which recomputes
    tracks[0]->setDuration(-3.0);
    tracks[1]->setDuration(-1.0);
    EXPECT_DOUBLE_EQ(transport->duration(true), 0.0);
}

TEST_F(TransportTest, VolumeKeepsOnlyValuesInRange) {
    const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {1.5f, 0.5f}, {-0.1f, 0.5f},
                                             {0.0f, 0.0f}, {1.0f, 1.0f}, {NAN, 1.0f}};
    for (auto [in, out] : cases) {
        transport->setVolume(in);
        EXPECT_EQ(transport->volume(), out) << in;
    }
}

TEST_F(TransportTest, FirstPreviewCallPreparesTracksEvenWhenLeaving) {
    makeTracks({{MRTrackTypeVideo, 10.0}, {MRTrackTypeAudio, 10.0}});
    transport->enablePreviewMode(false);
    EXPECT_EQ(tracks[0]->prepared, 1);
    EXPECT_EQ(tracks[1]->prepared, 1);
    EXPECT_TRUE(tracks[0]->tasks.empty());  // setTime did nothing: not scrubbing
    transport->enablePreviewMode(true);
    EXPECT_EQ(tracks[0]->prepared, 1);  // only the first call of all prepares
    EXPECT_TRUE(transport->inScrubMode());
    EXPECT_TRUE(tracks[0]->inScrub);
}

TEST_F(TransportTest, FirstPreviewCallPositionsClipsWhenScrubbing) {
    makeTracks({{MRTrackTypeVideo, 10.0}});
    transport->enablePreviewMode(true);
    EXPECT_EQ(tracks[0]->prepared, 1);
    ASSERT_FALSE(tracks[0]->tasks.empty());
    EXPECT_DOUBLE_EQ(tracks[0]->tasks.back(), 0.0);
}

TEST_F(TransportTest, ReturningToPreviewBringsClipsToThePlayhead) {
    // What was inserted or changed in editing mode (where setTime is ignored) holds no frame
    // at the playhead: turning preview on again must position every clip there and redraw.
    makeTracks({{MRTrackTypeVideo, 10.0}, {MRTrackTypeVideo, 10.0}});
    transport->enablePreviewMode(true);
    scrubTo(3.5);
    transport->enablePreviewMode(false);
    transport->setTime(6.0);  // ignored: editing mode
    for (auto& t : tracks) t->tasks.clear();
    const int needs = host.needs;
    transport->enablePreviewMode(true);
    for (auto& t : tracks) {
        ASSERT_EQ(t->tasks.size(), 1u);
        EXPECT_DOUBLE_EQ(t->tasks.back(), 3.5);
    }
    EXPECT_GT(host.needs, needs);
    // Already in preview: nothing more to position.
    transport->enablePreviewMode(true);
    EXPECT_EQ(tracks[0]->tasks.size(), 1u);
}

TEST_F(TransportTest, PreviewModeOffStopsAndLeavesScrubbing) {
    makeTracks({{MRTrackTypeVideo, 10.0}});
    transport->enablePreviewMode(true);
    transport->start();
    EXPECT_FALSE(transport->inScrubMode());
    transport->enablePreviewMode(false);
    EXPECT_FALSE(transport->isPlaying());
    EXPECT_FALSE(transport->inScrubMode());
    EXPECT_FALSE(tracks[0]->inScrub);
}

TEST_F(TransportTest, NewCompositionIsHandedOnBeforeTheOldIsLetGo) {
    RecordingTimeline timeline;
    MRServices::setTimeline(&timeline);
    auto first = std::make_shared<MRTracksArray>();
    transport->p_setTracksArray(first);
    timeline.received.clear();
    timeline.oldUseCounts.clear();
    std::weak_ptr<MRTracksArray> weakFirst = first;
    timeline.previous = weakFirst;
    first.reset();

    auto second = std::make_shared<MRTracksArray>();
    transport->p_setTracksArray(second);
    ASSERT_EQ(timeline.received.size(), 2u);
    EXPECT_EQ(timeline.received[0], nullptr);  // the timeline forgets the old one first
    EXPECT_EQ(timeline.received[1], second);
    // The old array was still alive at both calls, and is gone after.
    EXPECT_EQ(timeline.oldUseCounts, (std::vector<long>{1, 1}));
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_EQ(transport->p_tracksArray(), second);

    transport->p_setTracksArray(nullptr);  // ignored
    EXPECT_EQ(transport->p_tracksArray(), second);
    EXPECT_EQ(timeline.received.size(), 2u);
}

// A playing tick names the next one, for the clips to read their next frames ahead: the
// clock's next grid point, which no later tick comes before (one a little early counts as on
// its own point; one late by nearly an interval names the point right after its own). A tick
// that comes after grid points were skipped names none: ticks are falling behind, and the next
// one will come later than that. Scrubs, the start's positioning tick and the stop's name none.
TEST_F(TransportTest, APlayingTickNamesTheNextTickOfTheClock) {
    makeTracks({{MRTrackTypeVideo, 10.0}});
    scrubTo(2.5);
    transport->start();
    const double interval = double(1.0f / 25.0f);
    const struct {
        double at;                // clock seconds since the start
        std::optional<int> next;  // the grid point named
    } ticks[] = {
        {interval, 2},                        // on time
        {0.09, 3},                            // late
        {3 * interval - 0.0005, 4},           // half a millisecond early
        {4 * interval + 0.95 * interval, 5},  // late by nearly an interval
        {0.53, std::nullopt},                 // after points 5 to 12 were skipped
        {14 * interval + 0.001, 15},          // keeping up again
    };
    const size_t before = tracks[0]->nextTicks.size();
    ASSERT_GE(before, 2u);
    for (size_t i = 0; i < before; ++i) EXPECT_FALSE(tracks[0]->nextTicks[i]) << "tick " << i;
    const double started = clock.t;
    for (const auto& tick : ticks) {
        clock.t = started + tick.at;
        ticker.fire();
        const std::optional<double> named = tracks[0]->nextTicks.back();
        ASSERT_EQ(named.has_value(), tick.next.has_value()) << "tick at " << tick.at;
        if (named) {
            EXPECT_NEAR(*named, 2.5 + *tick.next * interval, 1e-6) << "tick at " << tick.at;
        }
    }
    transport->stop();
    EXPECT_FALSE(tracks[0]->nextTicks.back());
    scrubTo(4.0);
    EXPECT_FALSE(tracks[0]->nextTicks.back());
}

// Playback of real movies on real tracks, each tick reading the clips' next frames ahead:
// every draw shows each clip's frame at the tick's time, whether ticks come on time, late
// (frames skipped) or a little early, while read-aheads are done or still running, after a
// scrub right behind a tick, and with a clip removed while its read-ahead runs.
TEST(PlaybackReadAhead, EveryDrawShowsTheFramesOfItsTime) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("colours.mov").toStdString();
    ASSERT_TRUE(fixtures::writeColourMovie(path, 40, 10, 64, 48));
    struct Prefs : MRPlainPrefs {
        Prefs() {
            mWidth = 64;
            mHeight = 48;
            mFps = 10;
        }
    } prefs;
    MRServices::setPrefs(&prefs);
    HandClock clock{1000.0};
    HandTicker ticker;
    Host host;
    auto tracks = std::make_shared<MRTracksArray>();
    const auto addTrack = [&](double start, double in) {
        auto track = std::make_shared<MRTrack>(MRTrackTypeVideo);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(start);
        clip->setInPt(in);
        clip->setOutPt(in + 3.5);
        EXPECT_TRUE(track->addClip(clip));
        tracks->push_back(track);
    };
    addTrack(0.0, 0.0);
    addTrack(0.5, 1.0);
    MRTransport transport(host, &host, &clock, &ticker);
    transport.p_setTracksArray(tracks);

    // Each clip's frame at t, as the colour of its track's buffer tells it and as the clip's
    // own mapping of time to frames says it must be.
    int checked = 0;
    const auto expectFramesAt = [&](double t) {
        for (const auto& track : *tracks) {
            const std::shared_ptr<MRClip> clip = track->clipAtIndex(0);
            if (!clip || !clip->scrubOver_T_o(t)) continue;
            const mirelo::media::Movie& m = clip->movie()->QTMovie();
            const int64_t value =
                MRClip::timeValueFor(clip->mediaTime(t), m.timeScale(), m.durationValue());
            const int wanted = std::min(39, int(value * 10 / m.timeScale()));
            const MRFrameBuffer& buffer = *track->PBuffer();
            std::lock_guard lock(buffer.mutex());
            const uint8_t* p = buffer.row(1) + 4;
            EXPECT_EQ(p[1], fixtures::frameRed(wanted)) << "at " << t << ", frame " << wanted;
            EXPECT_EQ(p[2], fixtures::frameGreen(wanted)) << "at " << t << ", frame " << wanted;
            ++checked;
        }
    };
    host.onDisplay = [&] { expectFramesAt(transport.time()); };

    transport.setInScrubMode(true);
    transport.setTime(0);
    transport.start();
    double started = clock.t;
    const auto playTo = [&](std::initializer_list<double> offsets, bool waitEach) {
        for (double at : offsets) {
            clock.t = started + at;
            ticker.fire();
            if (waitEach) MRDecodeBatch::waitForReadAheads();
        }
    };
    // On time, late (0.6 skips two frames), 3 ms early (a frame back from the one read ahead).
    playTo({0.1, 0.2, 0.3, 0.6, 0.7, 0.797, 0.9, 1.0}, true);
    playTo({1.1, 1.2, 1.5, 1.6, 1.697, 1.8}, false);
    // A scrub right behind a tick, its read-aheads holding their decoders.
    MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(5000));
    playTo({1.9}, false);
    transport.setInScrubMode(true);
    transport.setTime(3.05);
    expectFramesAt(3.05);
    transport.setTime(0.35);
    expectFramesAt(0.35);
    transport.start();
    started = clock.t - 0.35;
    playTo({0.45, 0.55, 0.65}, false);
    // The second track's clip removed and let go while its read-ahead runs.
    (*tracks)[1]->removeClipAtIndex(0);
    playTo({0.75, 0.85, 1.2, 1.3}, false);
    transport.stop();
    MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds(0));
    MRDecodeBatch::waitForReadAheads();
    EXPECT_GE(checked, 40);
    MRServices::setPrefs(nullptr);
}

TEST(TickDeadline, HoldsTheRateWithoutDrift) {
    for (float fps : {23.98f, 29.95f, 25.0f}) {
        const double interval = double(1.0f / fps), origin = 500.0;
        long long index = 0;
        double deadline = origin;
        // Every tick wakes up 3 ms late; the grid does not move.
        for (int i = 0; i < 2398; ++i) {
            MRTickDeadline next = nextTickDeadline(origin, interval, deadline + 0.003, index);
            EXPECT_EQ(next.index, index + 1);
            index = next.index;
            deadline = next.time;
        }
        EXPECT_NEAR(deadline, origin + 2398 * interval, 1e-9) << fps;
    }
}

TEST(TickDeadline, LateTicksAreSkippedNotBunched) {
    const double interval = 0.04, origin = 0.0;
    // Woken at 0.21 after tick 1: ticks 2 to 4 are gone; tick 5, due at 0.2, runs at once.
    MRTickDeadline next = nextTickDeadline(origin, interval, 0.21, 1);
    EXPECT_EQ(next.index, 5);
    EXPECT_NEAR(next.time, 0.2, 1e-12);
    next = nextTickDeadline(origin, interval, 0.05, 1);
    EXPECT_EQ(next.index, 2);
    EXPECT_NEAR(next.time, 0.08, 1e-12);
}

}  // namespace
