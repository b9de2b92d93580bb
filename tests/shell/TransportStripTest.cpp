// The transport strip under Xvfb: its pixels, the arrow's scrubbing in both modes, the marks.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "MonitorFixtures.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRCanvas.h"
#include "shell/MRMCView.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"
#include "shell/MRPrefs.h"
#include "tests/render/TestTrack.h"

using namespace monitor_test;

namespace {

// Fixture for a strip of its own that shares the monitor's viewer and canvas, apart from the
// monitor's own `mcView()`. At 415 pixels wide the bar starts at x 95 and is 300 wide, and the
// movie lasts 600 units, so a pixel of the bar is two units. A playhead at bar pixel p puts the
// arrow's tip at x 95 + p, which the x values in the tests are built from.
class TransportStrip : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        MRPrefs::sharedPrefs()->setFpsF(25);
        MRPrefs::sharedPrefs()->outlets().colorSchemePopUp->setCurrentIndex(0);
        // Both fakes write to one log, so a test can check the order of calls across the two.
        timeline.log = inspector.log = &log;
        MRServices::setTimeline(&timeline);
        MRServices::setInspector(&inspector);
        monitor = MRMonitor::sharedMonitor();
        viewer = monitor->viewer();
        strip = std::make_unique<MRMCView>(viewer, monitor->canvas());
        // The width fixes the bar at 300 pixels; every coordinate below depends on it.
        strip->resize(415, 24);
        // One second of 25 frames: 600 movie units.
        const std::string path = dir.filePath("a.mov").toStdString();
        ASSERT_TRUE(writeToneMovie(path, 25, 25, 440, 0));
        monitor->loadInViewer(path);
        // Fatal checks, since the pixel and time values in the tests hold only for 600 units at
        // 600 a second.
        ASSERT_EQ(viewer->timeScale(), 600);
        ASSERT_EQ(viewer->durationValue(), 600);
    }
    void TearDown() override {
        // The strip was built on the monitor's viewer and canvas, so it goes before the monitor is
        // released.
        strip.reset();
        MRMonitor::releaseSharedMonitor();
        MRServices::setTimeline(nullptr);
        MRServices::setInspector(nullptr);
        // An override left by a test, even one that stopped early, must not reach the next.
        mirelo::setModifierOverride(std::nullopt);
    }
    // Grabs the strip anew on each call, so it shows the state of the moment, such as the arrow
    // during a drag.
    QColor at(int x, int y) { return strip->grab().toImage().pixelColor(x, y); }
    void press(int x, int y = 9, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(strip.get(), Qt::LeftButton, mods, QPoint(x, y));
    }
    void drag(int x, Qt::KeyboardModifiers mods = {}) {
        // Built by hand to carry the held left button and the modifiers: no button changes during
        // a move, so the event's own button is none and only the button state says left.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 9), strip->mapToGlobal(QPointF(x, 9)),
                         Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(strip.get(), &move);
    }
    void release(int x) { QTest::mouseRelease(strip.get(), Qt::LeftButton, {}, QPoint(x, 9)); }
    // Puts one video track of the given length on the canvas. The strip is switched to preview
    // separately because it is not the monitor's own.
    void previewComposition(double duration) {
        auto track = std::make_shared<TestTrack>(MRTrackTypeVideo, duration, &log);
        monitor->canvas()->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{track}));
        monitor->switchToPreviewMode();
        strip->enablePreviewMode(true);
    }

    QTemporaryDir dir;
    std::vector<std::string> log;
    FakeTimeline timeline;
    FakeInspector inspector;
    MRMonitor* monitor = nullptr;
    MRMovieView* viewer = nullptr;
    std::unique_ptr<MRMCView> strip;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scopedUi{&ui};
};

const QColor kBlack(0, 0, 0), kBlue(0, 0, 255), kGrey(Qt::lightGray);
// The schemes' backgrounds at 8 bits a channel.
QColor eightBit(double r, double g, double b) {
    return QColor(qRound(r * 255), qRound(g * 255), qRound(b * 255));
}
// Rounded to 240, 247, 222: for example 0.94 * 255 = 239.7 gives 240.
const QColor kBackground = eightBit(0.94, 0.97, 0.87);
const QColor kPastel = eightBit(0.83, 0.97, 0.83);

TEST_F(TransportStrip, Pixels) {
    EXPECT_EQ(strip->barWidth(), 300);
    viewer->setCurrentTimeValue(300);  // half the duration
    // 300 of 600 units is half of the 300 pixel bar, so the arrow's tip stands at x 245.
    EXPECT_EQ(strip->playheadPx(false), 150);
    // Start 240 and length 120 in units become 120 and 60 pixels: x 215 up to but not including
    // 275, hence the checks at 274 and 276.
    viewer->setSelection(240, 120);  // 0.4 s for 0.2 s: x 215 to 275
    // Marks are in seconds: 0.2 of the one second is 60 pixels, x 155, and 0.8 is 240 pixels, x
    // 335.
    strip->setInPt(0.2);             // x 155
    strip->setOutPt(0.8);            // x 335
    const QImage image = strip->grab().toImage();
    auto px = [&](int x, int y) { return image.pixelColor(x, y); };
    image.save(screenshotPath("transport-strip.png"));
    // Points on both sides of each edge. The arrow is 15 pixels wide, 238 to 252 around its tip at
    // 245. The in flag grows to the left of its line and the out flag to the right, each taller
    // the further it is from the line, so x 154 is still background at y 10 while x 153 is already
    // blue there.
    struct Case {
        const char* what;
        int x, y;
        QColor colour;
    } cases[] = {
        {"background", 5, 20, kBackground},
        {"bar top left", 95, 8, kBlack},
        {"bar top right", 394, 8, kBlack},
        {"bar bottom", 300, 15, kBlack},
        {"bar right", 394, 12, kBlack},
        {"past the bar", 395, 12, kBackground},
        {"inside the bar", 120, 12, kBackground},
        {"selection", 230, 12, kGrey},
        {"selection's last column", 274, 10, kGrey},
        {"after the selection", 276, 12, kBackground},
        {"arrow's left edge", 238, 5, kBlack},
        {"left of the arrow", 237, 5, kBackground},
        {"arrow's right edge", 252, 5, kBlack},
        {"arrow's tip", 245, 12, kBlack},
        {"in flag line", 155, 7, kBlue},
        {"in flag line bottom", 155, 16, kBlue},
        {"in flag 1", 154, 11, kBlue},
        {"in flag 1 edge", 154, 10, kBackground},
        {"in flag 2", 153, 10, kBlue},
        {"in flag 3", 152, 9, kBlue},
        {"in flag 3 bottom", 152, 14, kBlue},
        {"out flag line", 335, 7, kBlue},
        {"out flag 1", 336, 12, kBlue},
        {"out flag 2", 337, 13, kBlue},
        {"out flag 3", 338, 9, kBlue},
        {"out flag 3 edge", 339, 9, kBackground},
    };
    for (const Case& c : cases) EXPECT_EQ(px(c.x, c.y), c.colour) << c.what;
    // Some timecode text in the left part.
    int dark = 0;
    // Counts dark pixels in a 70 by 11 area rather than comparing shapes, so the check does not
    // depend on the font.
    for (int y = 5; y < 16; ++y)
        for (int x = 20; x < 90; ++x) dark += px(x, y).lightness() < 100;
    EXPECT_GT(dark, 20);

    // Half opacity while the arrow is dragged: its tip over the selection's grey.
    press(245 - 4);
    // Without a drag the arrow is drawn opaque and the half tones below would mean nothing.
    ASSERT_TRUE(strip->sliderDrag());
    const QColor half = at(245, 12);
    EXPECT_NEAR(half.red(), kGrey.red() / 2, 2);
    EXPECT_NEAR(half.green(), kGrey.green() / 2, 2);
    const QColor halfOnBar = at(238, 8);  // the arrow's top-left corner over the bar's line
    // Black at half opacity over the black line is still black; over the background it halves the
    // channels, as the next check shows.
    EXPECT_EQ(halfOnBar, kBlack);
    const QColor halfOnBackground = at(240, 6);
    EXPECT_NEAR(halfOnBackground.red(), kBackground.red() / 2, 2);
    release(245 - 4);

    // The other scheme's background; preview mode draws neither selection nor marks.
    MRPrefs::sharedPrefs()->outlets().colorSchemePopUp->setCurrentIndex(2);
    EXPECT_EQ(at(5, 20), kPastel);
    MRPrefs::sharedPrefs()->outlets().colorSchemePopUp->setCurrentIndex(0);
    // The selection and marks are still set; the two points were grey and blue in editing mode.
    strip->enablePreviewMode(true);
    EXPECT_EQ(at(230, 12), kBackground);
    EXPECT_EQ(at(155, 7), kBackground);
}

TEST_F(TransportStrip, PressAndDragInEditingMode) {
    viewer->setCurrentTimeValue(200);  // px 100: the arrow from x 188
    ASSERT_EQ(strip->playheadPx(true), 100);
    // x 191 is the fourth pixel of the arrow and 4 left of its tip at 195, hence the offset of -4.
    // The start is the playhead's pixel, not the pressed one.
    press(188 + 3);
    EXPECT_TRUE(strip->sliderDrag());
    EXPECT_EQ(strip->dragOffset(), -4.0f);
    EXPECT_EQ(strip->dragStartPt(), 100);
    release(191);
    EXPECT_FALSE(strip->sliderDrag());
    // Beside the arrow, or on the bar: nothing, the time stays.
    for (int x : {187, 203, 120, 300}) {
        // 187 and 203 are the first pixels outside the arrow, which covers 188 to 202; 120 and 300
        // are on the bar away from it.
        press(x);
        EXPECT_FALSE(strip->sliderDrag()) << x;
        release(x);
    }
    EXPECT_EQ(viewer->currentTimeValue(), 200);

    // Dragging past either end holds the playhead at 0 or at W.
    press(195);
    // The press was on the tip, so the offset is 0 and the playhead would follow the mouse
    // exactly, here to -145, if it were not held at 0.
    drag(-50);
    EXPECT_EQ(strip->dragEndPt(), 0);
    EXPECT_EQ(viewer->currentTimeValue(), 0);
    drag(900);
    EXPECT_EQ(strip->dragEndPt(), 300);
    EXPECT_EQ(viewer->currentTimeValue(), 600);
    release(900);

    // A Shift-drag from 100 back to 40 selects (80, 120) and moves the movie to 80.
    viewer->setCurrentTimeValue(200);
    // Emptied first, so the selection checked below can come only from the Shift-drag.
    viewer->setSelection(0, 0);
    press(195);
    // Bar pixel 40 is unit 80 and the drag began at unit 200, so the selection starts at 80 and is
    // 120 long. Dragging backwards still gives a positive length.
    drag(95 + 40, Qt::ShiftModifier);
    EXPECT_EQ(viewer->selection(), (MRMovieView::Selection{80, 120}));
    EXPECT_EQ(viewer->currentTimeValue(), 80);
    release(135);
}

TEST_F(TransportStrip, DragInPreviewMode) {
    previewComposition(10.0);
    monitor->canvas()->setTime(5.0);
    // 5 of 10 seconds is the middle of the bar, so the press at x 245 lands on the arrow's tip.
    ASSERT_EQ(strip->playheadPx(true), 150);
    monitor->canvas()->start();
    press(245);
    EXPECT_TRUE(strip->sliderDrag());
    EXPECT_FALSE(monitor->canvas()->isPlaying());  // a press stops the canvas
    int posts = 0;
    auto counting = mirelo::NotificationCenter::defaultCenter().observe(
        "PlayheadPositionChangedNotif", strip.get(), [&](const auto&) { ++posts; });
    drag(95 + 60);
    EXPECT_DOUBLE_EQ(monitor->canvas()->time(), 60.0 / 300 * 10);
    drag(95 + 61);
    // 61 pixels is 2.033 s, which lies between two frames at 25 a second; a rounded time would
    // differ.
    EXPECT_DOUBLE_EQ(monitor->canvas()->time(), 61.0 / 300 * 10);  // not rounded to a frame
    EXPECT_EQ(posts, 2);
    // Cleared so that the log holds only what the release causes.
    log.clear();
    release(95 + 61);
    EXPECT_EQ(log, (std::vector<std::string>{"flag", "t:trackTask", "get"}));
    EXPECT_FALSE(strip->sliderDrag());
}

TEST_F(TransportStrip, EmptyCompositionAndNarrowStrip) {
    // A length of 0 leaves nothing to divide the time by: the playhead must stay at pixel 0 and
    // the time at 0.
    previewComposition(0.0);
    // At a width of 100 only five pixels lie to the right of x 95, so there is no room for the
    // usual bar.
    for (int width : {415, 100}) {
        SCOPED_TRACE(width);
        strip->resize(width, 24);
        (void)strip->grab();
        // x 91 would be on an arrow standing at pixel 0, which covers 88 to 102, so the refused
        // drag is not just a missed press.
        press(95 - 7 + 3);
        EXPECT_FALSE(strip->sliderDrag());
        drag(150);
        release(150);
        EXPECT_EQ(monitor->canvas()->time(), 0.0);
        EXPECT_EQ(strip->playheadPx(false), 0);
    }
    // Editing mode, narrow, with and without a movie.
    strip->enablePreviewMode(false);
    // Gives the narrow strip a mark to deal with when it is grabbed.
    strip->setInPt(0.2);
    (void)strip->grab();
    press(95 - 4);
    EXPECT_FALSE(strip->sliderDrag());
    monitor->loadInViewer(dir.filePath("missing.mov").toStdString());
    // Back to full width, so the refusal below is due to the missing movie and not to the lack of
    // room.
    strip->resize(415, 24);
    (void)strip->grab();
    press(95 - 4);
    EXPECT_FALSE(strip->sliderDrag());
}

TEST_F(TransportStrip, MarkRules) {
    // The monitor sets marks on its own strip, so this test reads that one and not the fixture's.
    MRMCView* marks = monitor->mcView();
    auto markAt = [&](double seconds, bool in) {
        // Rounded, not cut: a product such as 0.7 * 600 may fall just below the whole number and
        // lose a unit.
        viewer->setCurrentTimeValue(int64_t(std::llround(seconds * 600)));
        ui.sounds.clear();
        if (in)
            monitor->setInPt();
        else
            monitor->setOutPt();
        // A refusal is known by its sound, so the list is emptied before each attempt.
        return ui.sounds.empty();  // accepted
    };
    struct Case {
        const char* what;
        // -1 stands for an unset mark.
        double in, out;  // marks before
        bool markIn;
        double t;
        bool accepted;
    };
    // The rules are not symmetrical: with only an in mark set, a second in is refused, while with
    // only an out mark set, a second out replaces it. With both set, either may move as long as in
    // stays before out; equal marks are refused.
    const Case cases[] = {
        {"none set, in", -1, -1, true, 0.4, true},
        {"none set, out", -1, -1, false, 0.4, true},
        {"in set, in again", 0.4, -1, true, 0.5, false},
        {"in set, out after it", 0.4, -1, false, 0.6, true},
        {"in set, out before it (refused now)", 0.4, -1, false, 0.2, false},
        {"in set, out at it (refused now)", 0.4, -1, false, 0.4, false},
        {"out set, in before it", -1, 0.6, true, 0.3, true},
        {"out set, in after it (refused now)", -1, 0.6, true, 0.8, false},
        {"out set, out again", -1, 0.6, false, 0.3, true},
        {"both, in before out", 0.3, 0.6, true, 0.5, true},
        {"both, in at out", 0.3, 0.6, true, 0.6, false},
        {"both, out after in", 0.3, 0.6, false, 0.7, true},
        {"both, out at in", 0.3, 0.6, false, 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        marks->setInPt(c.in);
        marks->setOutPt(c.out);
        EXPECT_EQ(markAt(c.t, c.markIn), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(ui.sounds, std::vector<std::string>{"Sosumi"});
        }
        // The time as the viewer holds it, whole units over 600, so the marks can be compared
        // exactly.
        const double t = double(std::llround(c.t * 600)) / 600;
        // A refused mark changes nothing, and an accepted one leaves the other mark alone.
        EXPECT_EQ(marks->inPt(), c.markIn && c.accepted ? t : c.in);
        EXPECT_EQ(marks->outPt(), !c.markIn && c.accepted ? t : c.out);
    }
    // Shift goes to a set mark; with an unset mark it does nothing.
    mirelo::setModifierOverride(mirelo::ModShift);
    marks->setInPt(0.5);
    marks->setOutPt(-1);
    viewer->setCurrentTimeValue(100);
    monitor->setInPt();
    // 0.5 s is unit 300; the mark itself is not moved by going to it.
    EXPECT_EQ(viewer->currentTimeValue(), 300);
    EXPECT_EQ(marks->inPt(), 0.5);
    monitor->setOutPt();
    // The out mark is unset, so the time stays where the in mark put it.
    EXPECT_EQ(viewer->currentTimeValue(), 300);
    // Clearing.
    mirelo::setModifierOverride(std::nullopt);
    monitor->deleteInNOutPt();
    EXPECT_EQ(marks->inPt(), -1);
    EXPECT_EQ(marks->outPt(), -1);
}

TEST_F(TransportStrip, MarkingATimelineClipIsOneUndoStep) {
    const std::string path = dir.filePath("long.mov").toStdString();
    ASSERT_TRUE(writeToneMovie(path, 75, 25, 440, 0));  // 3 s
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
    monitor->loadClipInViewer(clip);
    MRMCView* marks = monitor->mcView();
    std::vector<std::string> posted;
    auto& center = mirelo::NotificationCenter::defaultCenter();
    // Declared after `posted` and `clip`, which the observers refer to, and so destroyed before
    // them.
    std::vector<mirelo::Observation> observations;
    for (const char* name : {"TakeSnapshotNotif", "CheckSnapshotNotif", "NeedRefreshedTimeline",
                             "NeedSizeToFitTimeline"})
        observations.push_back(center.observe(name, marks, [&, name](const auto&) {
            posted.push_back(name);
            // The timeline's undo: a step opened and closed around the change.
            if (std::string(name) == "TakeSnapshotNotif") clip->takeSnapshot();
            if (std::string(name) == "CheckSnapshotNotif") {
                EXPECT_FALSE(clip->checkSnapshot());
            }
        }));
    // Multiplied before dividing to stay in whole units: 600 * 6 / 5 is 720, while 6 / 5 first
    // would give 1.
    viewer->setCurrentTimeValue(viewer->timeScale() * 6 / 5);  // 1.2 s
    monitor->setInPt();
    EXPECT_EQ(posted, (std::vector<std::string>{"TakeSnapshotNotif", "CheckSnapshotNotif",
                                                "NeedRefreshedTimeline", "NeedSizeToFitTimeline"}));
    EXPECT_DOUBLE_EQ(clip->inPt(), 1.2);
    EXPECT_DOUBLE_EQ(marks->inPt(), 1.2);
    // Getting -1 back shows that the snapshot was taken before the mark was written to the clip.
    clip->restoreSnapshot();
    EXPECT_EQ(clip->inPt(), -1);

    // Clearing posts only the two timeline notifications: not undoable.
    clip->setInPt(1.2);
    // Drops the names from the marking above, so that only those from clearing are compared.
    posted.clear();
    monitor->deleteInNOutPt();
    EXPECT_EQ(posted, (std::vector<std::string>{"NeedRefreshedTimeline", "NeedSizeToFitTimeline"}));
    EXPECT_EQ(clip->inPt(), -1);
    EXPECT_EQ(clip->outPt(), -1);
}

}  // namespace
