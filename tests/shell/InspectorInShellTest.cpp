// The inspector as the editor runs it: made by the launch beside the monitor and the timeline,
// with nothing pinned. A clip selected in the timeline right after the launch, before the
// canvas has ever drawn, shows every group of its kind; the wheel passing over the panel's
// sliders, popups and steppers scrolls the panel and edits nothing until the user clicks one.
// A hue moved with the keyboard on the inspector's slider shows on the monitor at once.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "MediaFixtures.h"
#include "editing/MRInspector.h"
#include "editing/MRTimeline.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRCanvas.h"
#include "render/MRFilterChain.h"
#include "shell/MRAppController.h"
#include "shell/MRMCView.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"
#include "tests/support/Waits.h"

namespace fs = std::filesystem;

namespace {

class InspectorInShell : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        mirelo::UserInteraction::install(&ui);
        // Nothing answers for the filters but the launch itself.
        mirelo::setFilterLayerProbe(nullptr);
        mirelo::resetSystemQueriesForTesting();
        // Not the first run: no welcome window.
        const std::string support = mirelo::paths::applicationSupport();
        fs::create_directories(support);
        std::ofstream(support + "/.mrfr") << "";

        MRAppController::Makers makers;
        makers.timeline = [] {
            return static_cast<MRTimelineService*>(MRTimeline::sharedTimeline());
        };
        makers.inspector = [] {
            return static_cast<MRInspectorService*>(MRInspector::sharedInspector());
        };
        controller = std::make_unique<MRAppController>(makers);
        controller->applicationWillFinishLaunching();
        controller->applicationDidFinishLaunching();
        inspector = MRInspector::sharedInspector();
        inspector->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector, mirelo::test::kWaitMs));

        movie = dir.filePath("m.mov").toStdString();
        mirelo::testing::ColorMovieOptions options;
        options.frames = 100;
        ASSERT_TRUE(mirelo::testing::writeColorMovie(movie, options));
    }
    void TearDown() override {
        controller.reset();
        MRInspector::releaseSharedInspector();
        MRTimeline::releaseSharedTimeline();
        MRMenus::releaseShared();
        mirelo::UserInteraction::install(nullptr);
    }

    // A movie clip on the composition's first video track, selected as a click would.
    std::shared_ptr<MRClip> selectNewClip() {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(movie));
        EXPECT_TRUE(clip);
        if (!clip) return nullptr;
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(4);
        auto tracks = MRMonitor::sharedMonitor()->canvas()->p_tracksArray();
        EXPECT_TRUE(tracks && !tracks->empty());
        if (!tracks || tracks->empty()) return nullptr;
        EXPECT_TRUE((*tracks)[0]->addClip(clip));
        clip->select();
        QApplication::processEvents();
        return clip;
    }
    bool placed(MRInspectorGroup group) const {
        const auto& groups = inspector->placedGroups();
        return std::find(groups.begin(), groups.end(), group) != groups.end();
    }
    // One notch of the wheel over the middle of a control, delivered as the window system
    // would: to the widget under the pointer.
    void wheel(QWidget* control, int notches) {
        const QPoint local = control->rect().center();
        QWidget* target = control->childAt(local) ? control->childAt(local) : control;
        const QPointF at = target->mapFrom(control, local);
        QWheelEvent event(at, target->mapToGlobal(at), {}, {0, 120 * notches}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        QApplication::processEvents();
    }
    // Scrolls the panel so that `control` is on screen.
    void bringIntoView(QWidget* control) {
        auto* area = inspector->findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        area->ensureWidgetVisible(control, 0, 60);
        QApplication::processEvents();
    }
    int panelScroll() const {
        return inspector->findChild<QScrollArea*>()->verticalScrollBar()->value();
    }

    QTemporaryDir dir;
    std::string movie;
    mirelo::ScriptedInteraction ui;
    std::unique_ptr<MRAppController> controller;
    MRInspector* inspector = nullptr;
};

TEST_F(InspectorInShell, TheFilterGroupsShowFromTheFirstSelection) {
    auto clip = selectNewClip();
    ASSERT_TRUE(clip);
    ASSERT_EQ(MRTimeline::sharedTimeline()->selectedClip(), clip);
    EXPECT_TRUE(placed(MRInspectorGroup::Geometry));
    for (MRInspectorGroup g :
         {MRInspectorGroup::Mask, MRInspectorGroup::Filters, MRInspectorGroup::Keying})
        EXPECT_TRUE(placed(g)) << MRInspectorGroupName(g);
    const MRInspectorOutlets& o = inspector->outlets();
    EXPECT_TRUE(o.mHueSlider->isEnabled());
    EXPECT_TRUE(o.mMaskSetButton->isEnabled());
    EXPECT_TRUE(o.mKeyingEnabledCheckBox->isEnabled());
}

// After the launch the timeline's playhead mark stands where the canvas is.
TEST_F(InspectorInShell, TheTimelinesPlayheadStandsAtTheCanvasTimeAfterLaunch) {
    MRTimeline* timeline = MRTimeline::sharedTimeline();
    const double t = MRMonitor::sharedMonitor()->canvasTime();
    EXPECT_EQ(timeline->controller().playheadPosition(),
              int32_t(std::lround(t * timeline->controller().scaleFactor())));
}

TEST_F(InspectorInShell, TheWheelOverAnUnfocusedControlScrollsThePanelAndEditsNothing) {
    auto clip = selectNewClip();
    ASSERT_TRUE(clip);
    const MRInspectorOutlets& o = inspector->outlets();
    clip->setTransition({0, 0});
    inspector->get();

    struct Case {
        const char* name;
        QWidget* control;
        std::function<std::string()> value;  // what the clip holds that the control edits
    };
    const Case cases[] = {
        {"opacity slider", o.mOpacitySlider, [clip] { return std::to_string(clip->opacity()); }},
        {"rate slider", o.mRateSlider,
         [clip] { return std::to_string(clip->rate()) + " " + std::to_string(clip->outPt()); }},
        {"transition popup", o.mTransitionTypePopUp,
         [clip] { return std::to_string(clip->transition().type); }},
        {"hue slider", o.mHueSlider, [clip] { return std::to_string(clip->filters().hue); }},
        {"special effect popup", o.mSpecialEffectPopUp,
         [clip] { return std::to_string(clip->specialEffect()); }},
    };
    for (const Case& c : cases) {
        bringIntoView(c.control);
        ASSERT_FALSE(c.control->hasFocus()) << c.name;
        const std::string before = c.value();
        // Towards whichever end of the panel is further.
        const int scroll = panelScroll();
        const QScrollBar* bar = inspector->findChild<QScrollArea*>()->verticalScrollBar();
        const bool down = bar->maximum() - scroll > scroll - bar->minimum();
        wheel(c.control, down ? -3 : 3);
        EXPECT_EQ(c.value(), before) << c.name;
        EXPECT_FALSE(c.control->hasFocus()) << c.name;
        EXPECT_NE(panelScroll(), scroll) << c.name << ": the panel scrolls instead";
        EXPECT_EQ(panelScroll() > scroll, down) << c.name;
    }

    // Clicked, the slider is the user's: the wheel moves it and edits the clip.
    bringIntoView(o.mOpacitySlider);
    inspector->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(inspector, mirelo::test::kWaitMs));
    o.mOpacitySlider->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(o.mOpacitySlider->hasFocus());
    const int32_t opacity = clip->opacity();
    wheel(o.mOpacitySlider, -1);
    EXPECT_LT(clip->opacity(), opacity);
}

// A still clip's seconds typed digit by digit into the stepper make one edit, when the value
// is complete; the arrows still edit at once.
TEST_F(InspectorInShell, AValueTypedIntoAStepperIsOneEdit) {
    const std::string still = dir.filePath("s.png").toStdString();
    ASSERT_TRUE(mirelo::testing::writeStill(still, 64, 48, {200, 10, 10}));
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(still));
    ASSERT_TRUE(clip);
    clip->setType(MRClipTypeStill);
    clip->setStillImageDurationF(4);
    auto tracks = MRMonitor::sharedMonitor()->canvas()->p_tracksArray();
    ASSERT_TRUE((*tracks)[0]->addClip(clip));
    clip->select();
    QApplication::processEvents();
    QSpinBox* seconds = inspector->outlets().mDurationSStepper;
    ASSERT_TRUE(seconds->isEnabled());
    bringIntoView(seconds);

    std::vector<double> durations;
    seconds->setFocus(Qt::MouseFocusReason);
    seconds->selectAll();
    QObject::connect(seconds, &QSpinBox::valueChanged,
                     [&] { durations.push_back(clip->stillImageDuration()); });
    const double before = clip->stillImageDuration();
    QTest::keyClicks(seconds, "12");
    EXPECT_DOUBLE_EQ(clip->stillImageDuration(), before) << "no edit while typing";
    QTest::keyClick(seconds, Qt::Key_Return);
    EXPECT_NEAR(clip->stillImageDuration(), 12.0, 1e-6);
    EXPECT_EQ(durations.size(), 1u) << "one edit for the typed value";
}

// An undone move puts the clip's keyframes back under the playhead: the panel shows the
// keyframe and the values there, where its next edit lands.
TEST_F(InspectorInShell, ThePanelFollowsTheUndo) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    monitor->switchToPreviewMode();
    auto clip = selectNewClip();
    ASSERT_TRUE(clip);
    clip->enableMotion();
    clip->setKeyframeAtTime(1.0);
    clip->keyframeAtIndex(0)->setPosition({10, 0, 0});
    clip->setKeyframeAtTime(3.0);
    clip->keyframeAtIndex(1)->setPosition({30, 0, 0});
    // The clips the timeline keeps undo records for: those of the tracks it was handed.
    MRCanvas* canvas = monitor->canvas();
    canvas->p_setTracksArray(canvas->p_tracksArray());
    clip->select();
    monitor->setCanvasTime(1.0);
    inspector->get();
    const MRInspectorOutlets& o = inspector->outlets();
    ASSERT_EQ(o.mKeyframePopUp->currentIndex(), 1);
    ASSERT_EQ(o.mPositionXField->intValue(), 10);

    // Moved by 2 s as one step: no keyframe at 1 s any more.
    auto& center = mirelo::NotificationCenter::defaultCenter();
    center.post("TakeSnapshotNotif", this);
    clip->setStartPt(2.0);
    center.post("CheckSnapshotNotif", this);
    inspector->get();
    ASSERT_EQ(o.mKeyframePopUp->currentIndex(), 0);

    QAction* undo = MRTimeline::sharedTimeline()->action(MRTimelineCommand::Undo);
    MRTimeline::sharedTimeline()->updateActions();
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    ASSERT_EQ(clip->startPt(), 0.0);
    EXPECT_EQ(o.mKeyframePopUp->currentIndex(), 1);
    EXPECT_EQ(o.mPositionXField->intValue(), 10);
    EXPECT_TRUE(o.mKeyframeActionMenu->isEnabled());
}

// Choosing a keyframe in the inspector moves the playhead there, and the transport strip's
// timecode on the screen says so at once.
TEST_F(InspectorInShell, ChoosingAKeyframeRedrawsTheTransportStrip) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    monitor->switchToPreviewMode();
    monitor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor, mirelo::test::kWaitMs));
    auto clip = selectNewClip();
    ASSERT_TRUE(clip);
    clip->enableMotion();
    clip->setKeyframeAtTime(1.0);
    clip->setKeyframeAtTime(3.0);
    inspector->get();
    QApplication::processEvents();

    QWidget* strip = monitor->mcView();
    // The strip as the screen shows it: what it last painted, not a fresh rendering.
    auto onScreen = [strip] {
        QApplication::processEvents();
        QApplication::sync();
        const QPoint at = strip->mapToGlobal(QPoint(0, 0));
        return strip->screen()
            ->grabWindow(0, at.x(), at.y(), strip->width(), strip->height())
            .toImage();
    };
    const QImage before = onScreen();
    QComboBox* popUp = inspector->outlets().mKeyframePopUp;
    ASSERT_EQ(popUp->count(), 3);
    popUp->setCurrentIndex(2);
    emit popUp->activated(2);
    EXPECT_DOUBLE_EQ(monitor->canvasTime(), 3.0);
    const QImage shown = onScreen();
    strip->repaint();
    const QImage fresh = onScreen();
    EXPECT_TRUE(before != fresh) << "the timecode changes";
    EXPECT_TRUE(shown == fresh) << "the strip shows the new time without another redraw";
}

}  // namespace

// The hue slider moved with the keyboard turns the clip's colours on the monitor at once,
// drawn within the clip's own draw (no pass of its own) and as the pass would draw it.
TEST_F(InspectorInShell, AHueMovedOnTheSliderShowsOnTheMonitor) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    monitor->switchToPreviewMode();
    monitor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor, mirelo::test::kWaitMs));
    MRCanvas* canvas = monitor->canvas();
    auto* chain = dynamic_cast<MRImagingFilterChain*>(canvas->filterChain());
    ASSERT_TRUE(chain);
    // The clip alone on its track, the monitor at a frame of a strong colour (magenta).
    auto tracks = canvas->p_tracksArray();
    ASSERT_TRUE(tracks && !tracks->empty());
    while ((*tracks)[0]->clipCount() > 0) (*tracks)[0]->removeClipAtIndex(0);
    monitor->gotoTimeCanvas(0.5);
    auto clip = selectNewClip();
    ASSERT_TRUE(clip);
    clip->setSize({MRPrefs::sharedPrefs()->width(), MRPrefs::sharedPrefs()->height()});
    clip->setPosition({0, 0, 0});
    // The middle of the canvas as the X server shows it (it presents through a native window).
    auto middle = [canvas] {
        canvas->display();
        QApplication::processEvents();
        QApplication::sync();
        const QPoint at = canvas->mapToGlobal(canvas->rect().center());
        return canvas->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
    };
    const QRgb plain = middle();
    ASSERT_EQ(mirelo::testing::paletteIndexOf(
                  {uint8_t(qRed(plain)), uint8_t(qGreen(plain)), uint8_t(qBlue(plain))}),
              5)
        << std::hex << plain << " at " << monitor->canvasTime();

    QSlider* hue = inspector->outlets().mHueSlider;
    bringIntoView(hue);
    inspector->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(inspector, mirelo::test::kWaitMs));
    hue->setFocus(Qt::MouseFocusReason);
    const size_t programs = chain->foldedProgramCount();
    for (int i = 0; i < 6; ++i) QTest::keyClick(hue, Qt::Key_PageUp);
    QApplication::processEvents();
    ASSERT_NE(clip->filters().hue, 0) << "the slider edits the clip";

    const QRgb turned = middle();
    EXPECT_GT(chain->foldedProgramCount(), programs) << "drawn within the clip's draw";
    EXPECT_GT(std::abs(qRed(turned) - qRed(plain)) + std::abs(qGreen(turned) - qGreen(plain)) +
                  std::abs(qBlue(turned) - qBlue(plain)),
              60)
        << std::hex << plain << " -> " << turned;
    chain->setFoldingEnabled(false);
    const QRgb passed = middle();
    chain->setFoldingEnabled(true);
    EXPECT_LE(std::abs(qRed(turned) - qRed(passed)), 2) << std::hex << turned << " " << passed;
    EXPECT_LE(std::abs(qGreen(turned) - qGreen(passed)), 2) << std::hex << turned << " " << passed;
    EXPECT_LE(std::abs(qBlue(turned) - qBlue(passed)), 2) << std::hex << turned << " " << passed;
}
