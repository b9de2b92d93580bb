// Playback of bundles made with the bundle library: the picture of the slot due now on a clock
// the test drives (one slot a tick when ticks come on time, slots passed over when one comes
// late), the recording's sounds heard from the private sound server's monitor with the picture
// following them, and the jumps to key images and whole frames.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>
#include <thread>

#include "platform/foundation/Modifiers.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/MovieFileWriter.h"
#include "player/MyController.h"
#include "player/kapView.h"
#include "tests/platform/audio/MonitorRecorder.h"
#include "tests/support/KapFixture.h"

namespace kap = mirelo::kap;
using namespace kapfixture;
using namespace mirelo::test;

namespace {

// A tick the test gives by hand, on a clock that moves one interval a tick (and more when the
// test makes a tick late).
class ManualTicker : public PlayerTicker {
  public:
    void start(double intervalSeconds, std::function<void()> onTick) override {
        interval = intervalSeconds;
        mOnTick = std::move(onTick);
        active = true;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    double seconds() const override { return now; }
    void tick(double lateSeconds = 0) {
        now += interval + lateSeconds;
        if (active) mOnTick();
    }

    double interval = 0;
    bool active = false;
    double now = 1000;

  private:
    std::function<void()> mOnTick;
};

// An AAC sound of `hz` until `switchSeconds`, then `laterHz`.
bool writeSound(const std::string& path, double seconds, double hz, double laterHz,
                double switchSeconds) {
    using namespace mirelo::media;
    AudioSettings audio;
    audio.codec = AudioCodec::AAC;
    auto writer = MovieFileWriter::create(path, nullptr, &audio);
    if (!writer) return false;
    const int frames = int(seconds * audio.sampleRate);
    std::vector<float> samples(size_t(frames) * 2);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        const double f = i < switchSeconds * audio.sampleRate ? hz : laterHz;
        const float v = 0.5f * float(std::sin(phase));
        phase += 2 * std::numbers::pi * f / audio.sampleRate;
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = v;
    }
    return writer->writeAudio(samples.data(), frames) == MediaError::None &&
           writer->finish() == MediaError::None;
}

class PlayerPlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        controller.applicationWillFinishLaunching();
        view().setTicker(&ticker);
    }
    void TearDown() override {
        view().setTicker(nullptr);
        mirelo::setModifierOverride(std::nullopt);
        controller.window()->hide();
    }

    kapView& view() { return *controller.view(); }
    std::string base() const { return dir.path().toStdString(); }
    QAbstractButton& playButton() {
        for (auto* b : controller.window()->findChildren<QAbstractButton*>())
            if (b->text() == "Play" || b->text() == "Stop") return *b;
        throw std::runtime_error("no Play button");
    }
    void draw() {
        QCoreApplication::processEvents();
        view().grabFramebuffer();
    }

    QTemporaryDir dir;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    MyController controller;
    ManualTicker ticker;
};

TEST_F(PlayerPlaybackTest, PlaysOneSlotATickAndStopsAtTheEnd) {
    // Four slots in 0.16 s: a tick every 0.04 s; at 0.08 s (the end less two slots) it stops
    // at the end.
    Recording rec;
    rec.seconds = 0.16;
    rec.bySlot = {{{{0, 0, 64, 48}, c555(3, 3, 3)}},
                  {{{0, 0, 32, 24}, c555(31, 0, 0)}},
                  {},
                  {{{32, 24, 32, 24}, c555(0, 31, 0)}}};
    ASSERT_TRUE(controller.application_openFile(writeBundle(base(), "four", rec, true)));
    draw();
    playButton().click();
    EXPECT_TRUE(view().isPlaying());
    EXPECT_EQ(playButton().text(), "Stop");
    EXPECT_DOUBLE_EQ(ticker.interval, 0.04);

    ticker.tick();
    EXPECT_DOUBLE_EQ(view().playhead(), 0.04);
    draw();
    EXPECT_EQ(view().frame().shownSlot(), 2);
    EXPECT_EQ(differences(view().frame().buffer(), pictureOf(rec, 2, true)), 0);
    ticker.tick();
    EXPECT_FALSE(view().isPlaying());
    EXPECT_DOUBLE_EQ(view().playhead(), 0.16);
    EXPECT_EQ(playButton().text(), "Play");
    draw();
    EXPECT_EQ(differences(view().frame().buffer(), pictureOf(rec, 4, true)), 0);

    // Play at the end starts again at 0; so does Play with Shift.
    view().play();
    EXPECT_TRUE(view().isPlaying());
    EXPECT_DOUBLE_EQ(view().playhead(), 0);
    view().play();
    view().setPlayhead(0.04);
    mirelo::setModifierOverride(mirelo::ModShift);
    view().play();
    EXPECT_DOUBLE_EQ(view().playhead(), 0);
    mirelo::setModifierOverride(std::nullopt);

    // The space key is the Play button.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(&view(), &space);
    EXPECT_FALSE(view().isPlaying());
    EXPECT_EQ(playButton().text(), "Play");
}

// Drawing that cannot keep up with the recording's rate does not slow it down: a late tick
// shows the slot due at its time, the slots between laid into the picture unseen.
TEST_F(PlayerPlaybackTest, ALateTickShowsTheSlotDueNowWithTheSlotsBetweenLaidIn) {
    const Recording rec = busyRecording(40, {1, 30});
    ASSERT_TRUE(controller.application_openFile(writeBundle(base(), "busy", rec, true)));
    draw();
    view().play();
    ticker.tick();
    EXPECT_DOUBLE_EQ(view().playhead(), view().k2time(2));
    // This tick comes three slots late: slot 6 is due, 3 to 5 are passed over.
    ticker.tick(3 * ticker.interval);
    EXPECT_DOUBLE_EQ(view().playhead(), view().k2time(6));
    draw();
    EXPECT_EQ(view().frame().shownSlot(), 6);
    EXPECT_EQ(differences(view().frame().buffer(), pictureOf(rec, 6, true)), 0);
    EXPECT_EQ(view().presentedSlots(), 2);
    EXPECT_EQ(view().skippedSlots(), 3);
    // A tick a little early shows the slot it was meant for; one far too early shows nothing new.
    ticker.tick(-0.2 * ticker.interval);
    EXPECT_DOUBLE_EQ(view().playhead(), view().k2time(7));
    ticker.tick(-0.9 * ticker.interval);
    EXPECT_DOUBLE_EQ(view().playhead(), view().k2time(7));
    EXPECT_EQ(view().presentedSlots(), 3);
    // Late past the end: the last picture, and playback ends.
    ticker.tick(10);
    EXPECT_FALSE(view().isPlaying());
    EXPECT_DOUBLE_EQ(view().playhead(), view().elapsedTime());
    draw();
    EXPECT_EQ(differences(view().frame().buffer(), pictureOf(rec, 40, true)), 0);
}

TEST_F(PlayerPlaybackTest, ThePictureFollowsTheSound) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test-env";
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok()) << recorder.error();

    // Ten seconds at 25 slots a second; the microphone 500 Hz, from 2 s 1000 Hz.
    Recording rec;
    rec.seconds = 10;
    rec.bySlot.resize(250);
    rec.bySlot[0] = {{{0, 0, 64, 48}, c555(3, 3, 3)}};
    const std::string path = writeBundle(base(), "sound", rec, true);
    ASSERT_TRUE(writeSound(base() + "/sound [mic].m4a", 10, 500, 1000, 2.0));
    ASSERT_TRUE(writeSound(base() + "/sound [mac].m4a", 10, 700, 700, 10));
    ASSERT_TRUE(kap::KapBundle(path).linkSounds());
    ASSERT_TRUE(controller.application_openFile(path));

    view().play();
    ASSERT_TRUE(view().microphoneSound());
    ASSERT_TRUE(view().systemSound());
    // Both sounds are heard.
    const std::vector<float> heard = recorder.steadySound(3);
    ASSERT_FALSE(heard.empty());
    EXPECT_GT(toneAmplitude(heard, 500), 0.2);
    EXPECT_GT(toneAmplitude(heard, 700), 0.2);

    // The ticker's clock stands nearly still; the sound goes on, and the picture with it: at
    // each tick it shows the slot of what is heard, not the next slot of the ticks.
    const PlayerSound& mic = *view().microphoneSound();
    ASSERT_TRUE(eventually([&] { return mic.currentSeconds() > 2.2; }));
    ticker.tick();
    const double picture = view().playhead();
    EXPECT_GT(picture, 2.1);
    EXPECT_NEAR(picture, mic.currentSeconds(), 0.1);
    EXPECT_GE(view().skippedSlots(), 50);
    // And the microphone's 1000 Hz of its third second is what is heard with that picture.
    EXPECT_TRUE(recorder.until([&](const auto& b) { return toneAmplitude(b, 1000) > 0.2; }));
    // The sounds keep step with each other (one mixer plays both; they may start one mixer
    // period or two apart).
    const PlayerSound& system = *view().systemSound();
    const double apart = mic.currentSeconds() - system.currentSeconds();
    EXPECT_LE(std::abs(apart), 0.1);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_NEAR(mic.currentSeconds() - system.currentSeconds(), apart, 0.011);

    view().play();
    EXPECT_FALSE(view().microphoneSound()->isPlaying());
    EXPECT_FALSE(view().systemSound()->isPlaying());
    EXPECT_TRUE(recorder.untilSilent());
}

// A sound shorter than the picture: past its end the picture goes on on the ticker's clock.
TEST_F(PlayerPlaybackTest, PastTheEndOfItsSoundThePictureGoesOn) {
    Recording rec;
    rec.seconds = 4;
    rec.bySlot.resize(100);
    rec.bySlot[0] = {{{0, 0, 64, 48}, c555(3, 3, 3)}};
    const std::string path = writeBundle(base(), "short", rec, true);
    ASSERT_TRUE(writeSound(base() + "/short [mic].m4a", 0.3, 500, 500, 1));
    ASSERT_TRUE(kap::KapBundle(path).linkSounds());
    ASSERT_TRUE(controller.application_openFile(path));
    view().play();
    ASSERT_TRUE(view().microphoneSound());
    const PlayerSound& mic = *view().microphoneSound();
    // Ticks as the timer gives them while the sound plays, then past its end.
    for (int i = 0; i < 100 && mic.currentSeconds() < mic.durationSeconds(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ticker.tick();
    }
    ASSERT_GE(mic.currentSeconds(), mic.durationSeconds());
    ticker.tick();
    const double after = view().playhead();
    EXPECT_GT(after, 0.2);
    ticker.tick();
    ticker.tick();
    EXPECT_NEAR(view().playhead(), after + 2 * ticker.interval, ticker.interval + 1e-9);
    EXPECT_TRUE(view().isPlaying());
    view().play();
}

TEST_F(PlayerPlaybackTest, APlayerWithoutSoundFilesPlaysInSilence) {
    Recording rec = busyRecording(10, {});
    const std::string path = writeBundle(base(), "quiet", rec, true);
    // A link whose file has gone.
    std::filesystem::create_symlink(base() + "/gone [mic].m4a", path + "/a.m4a");
    ASSERT_TRUE(controller.application_openFile(path));
    view().play();
    EXPECT_TRUE(view().isPlaying());
    EXPECT_FALSE(view().microphoneSound());
    EXPECT_FALSE(view().systemSound());
    ticker.tick();
    EXPECT_DOUBLE_EQ(view().playhead(), view().k2time(2));
}

TEST_F(PlayerPlaybackTest, JumpsFindKeyImagesAndWholeFrames) {
    // 2000 slots; whole frames at 1, 700 and 1500; key images at 300, 600 and 1800.
    Recording rec;
    rec.seconds = 80;
    rec.bySlot.resize(2000);
    rec.bySlot[0] = {{{0, 0, 64, 48}, c555(3, 3, 3)}};
    rec.bySlot[699] = {{{0, 0, 64, 48}, c555(9, 9, 9)}};
    rec.bySlot[1499] = {{{0, 0, 64, 48}, c555(20, 9, 9)}};
    rec.bySlot[1000] = {{{8, 8, 8, 8}, c555(31, 9, 9)}};
    const std::string path = writeBundle(base(), "jumps", rec, true);
    for (uint32_t k : {300u, 600u, 1800u}) writeKeyImage(path, rec, k, true);
    ASSERT_TRUE(controller.application_openFile(path));
    auto slot = [&] { return view().time2k(view().playhead()); };

    struct Step {
        unsigned modifiers;
        bool forward;
        int expected;
    };
    const Step steps[] = {
        {0, true, 300},
        {0, true, 600},
        {0, true, 1800},
        {0, true, 300},    // round from the start
        {0, false, 1800},  // backward, round from the end
        {0, false, 600},
        {mirelo::ModShift, false, 300},  // step over 100: 600 - 101 down to 1
        {mirelo::ModCommand, true, 700},
        {mirelo::ModCommand, true, 1500},
        {mirelo::ModCommand, true, 1},                          // round: 1 up to N - 1
        {mirelo::ModOption | mirelo::ModCommand, false, 1500},  // from N down: 1 - 501 < 1
    };
    view().setPlayhead(view().k2time(10));
    for (const Step& s : steps) {
        mirelo::setModifierOverride(s.modifiers);
        s.forward ? view().jumpToKey() : view().jumpToPrevKey();
        EXPECT_EQ(slot(), s.expected) << "modifiers " << s.modifiers << " forward " << s.forward;
    }
    // Alt from slot 10 starts looking at slot 511: the key image at 300 is stepped over.
    mirelo::setModifierOverride(mirelo::ModOption);
    view().setPlayhead(view().k2time(10));
    view().jumpToKey();
    EXPECT_EQ(slot(), 600);
    // The picture after the jump is that slot's whole picture.
    draw();
    EXPECT_EQ(differences(view().frame().buffer(), pictureOf(rec, 600, true)), 0);
    EXPECT_TRUE(ui.sounds.empty());

    // No key image at all: "Tink", and the playhead stays.
    for (uint32_t k : {300u, 600u, 1800u})
        std::filesystem::remove(kap::KapBundle(path).keyImagePath(k));
    mirelo::setModifierOverride(0);
    view().jumpToKey();
    EXPECT_EQ(slot(), 600);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Tink"});

    view().gotoBeginning();
    EXPECT_EQ(view().playhead(), 0);
}

}  // namespace
