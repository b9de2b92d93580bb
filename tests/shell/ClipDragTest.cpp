// Real drags through the window system, pressed and moved by xdotool: the marked clip of the
// monitor's source viewer, and a row of the media browser, dropped on a timeline row.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "MonitorFixtures.h"
#include "editing/MRTimelineController.h"
#include "editing/MRTimelineView.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/UserInteraction.h"
#include "shell/MRBrowser.h"
#include "shell/MRMCView.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"
#include "shell/MRPrefs.h"
#include "tests/support/Waits.h"
#include "tests/support/XdotoolDrag.h"

using namespace monitor_test;

namespace {

class ClipDrag : public ::testing::Test {
  protected:
    static constexpr int kScale = 40;  // pixels per second

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        MRPrefs* prefs = MRPrefs::sharedPrefs();
        prefs->setFpsF(25);
        prefs->setProjectPath(dir.filePath("Project.mrlo").toStdString());
        prefs->outlets().autoShowInspector->setChecked(false);
        monitor = MRMonitor::sharedMonitor();
        monitor->setGeometry(20, 20, 640, 546);
        monitor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor, mirelo::test::kWaitMs));

        tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
        timeline.p_sendTracksArray(tracks);
        timeline.setScaleFactor(kScale);
        view = std::make_unique<MRTimelineView>(timeline);
        timeline.setChangeHandler([this](unsigned c) {
            if (view) view->timelineChanged(c);
        });
        view->setGeometry(20, 640, 900, 200);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirelo::test::kWaitMs));
    }
    void TearDown() override {
        timeline.setChangeHandler(nullptr);
        view.reset();
        MRMonitor::releaseSharedMonitor();
    }

    // 50 colour frames at 25 fps with a tone: a picture for the video row, sound for the audio.
    std::string movie(const char* name) {
        const std::string path = dir.filePath(name).toStdString();
        EXPECT_TRUE(writeToneMovie(path, 50, 25, 440, 0.3f));
        return path;
    }
    // Where the pointer lets go over the timeline: x pixels in, on the first row.
    QPoint onVideoRow(int x) const { return view->viewport()->mapToGlobal(QPoint(x, 30)); }
    std::shared_ptr<MRClip> dropped() const { return (*tracks)[0]->clipAtIndex(0); }

    QTemporaryDir dir;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    MRMonitor* monitor = nullptr;
    std::shared_ptr<MRTracksArray> tracks = std::make_shared<MRTracksArray>();
    MRTimelineController timeline;
    std::unique_ptr<MRTimelineView> view;
};

TEST_F(ClipDrag, TheViewersMarkedClipDroppedOnTheTimeline) {
    const std::string file = movie("source.mov");
    monitor->loadInViewer(file);
    ASSERT_TRUE(monitor->viewer()->hasMovie());
    monitor->mcView()->setInPt(0.4);
    monitor->mcView()->setOutPt(1.2);
    const QPoint from = monitor->viewer()->mapToGlobal(monitor->viewer()->rect().center());

    xdotool_drag::drag(from, onVideoRow(122));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (*tracks)[0]->clipCount() == 1; }, 5000));
    const auto clip = dropped();
    EXPECT_EQ(clip->movie()->path(), file);
    EXPECT_EQ(clip->type(), MRClipTypeVideo);
    EXPECT_DOUBLE_EQ(clip->inPt(), 0.4);
    EXPECT_DOUBLE_EQ(clip->outPt(), 1.2);
    EXPECT_NEAR(clip->startPt(), (122 - 2) / double(kScale), 1e-6);  // where the pointer let go
    EXPECT_TRUE(clip->isSelected());
    EXPECT_EQ((*tracks)[1]->clipCount(), 0);
    EXPECT_TRUE(ui.sounds.empty());

    timeline.undo();
    EXPECT_EQ((*tracks)[0]->clipCount(), 0);
    timeline.redo();
    ASSERT_EQ((*tracks)[0]->clipCount(), 1);
    EXPECT_EQ(dropped()->movie()->path(), file);
}

// A browser row dragged out: the drop carries that row's file, whatever was shown before.
TEST_F(ClipDrag, ABrowserRowDroppedOnTheTimeline) {
    MRBrowser browser;
    browser.setGeometry(700, 20, 300, 300);
    browser.importA({movie("first.mov"), movie("second.mov")});
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser, mirelo::test::kWaitMs));
    const std::string second = monitor->viewer()->mrMovie()->path();
    ASSERT_NE(second.find("/src/second.mov"), std::string::npos);  // the last import is shown

    QWidget* rows = browser.table()->viewport();
    xdotool_drag::drag(rows->mapToGlobal(QPoint(100, 20)), onVideoRow(82));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (*tracks)[0]->clipCount() == 1; }, 5000));
    const auto clip = dropped();
    EXPECT_EQ(clip->movie()->path(), browser.file(0));
    EXPECT_NE(browser.file(0).find("/src/first.mov"), std::string::npos);
    EXPECT_DOUBLE_EQ(clip->inPt(), -1);  // a browser file comes unmarked
    EXPECT_NEAR(clip->startPt(), (82 - 2) / double(kScale), 1e-6);
    browser.waitForWorkers();
}

}  // namespace
