// The start of the monitor: the shared monitor as the model's monitor service, its canvas,
// the export flag and the play command.

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMenuBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

#include <functional>
#include <thread>

#include "render/MRCanvas.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"
#include "tests/render/TestTrack.h"
#include "tests/support/Waits.h"

namespace {

TEST(MRMonitor, SharedMonitorServesTheModel) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(MRMonitor::sharedMonitor(), monitor);
    EXPECT_EQ(MRServices::monitor(), monitor);
    ASSERT_NE(monitor->canvas(), nullptr);
    EXPECT_FALSE(monitor->inExport());
    monitor->setInExport(true);
    EXPECT_TRUE(MRServices::monitor()->inExport());
    monitor->setInExport(false);

    MRCanvas* canvas = monitor->canvas();
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{std::make_shared<TestTrack>(MRTrackTypeVideo, 10.0)}));
    monitor->switchToPreviewMode();  // the play command acts on the canvas in preview mode
    EXPECT_EQ(monitor->playImageName(), "Play");
    MRServices::monitor()->playNPause();
    EXPECT_TRUE(canvas->isPlaying());
    EXPECT_EQ(monitor->playImageName(), "Stop");
    monitor->playButton()->click();
    EXPECT_FALSE(canvas->isPlaying());
    EXPECT_EQ(monitor->playImageName(), "Play");

    // The canvas is fitted below the transport strip.
    monitor->show();
    monitor->resize(1000, 666);
    QApplication::processEvents();
    EXPECT_EQ(canvas->geometry(), QRect(100, 0, 800, 600));

    MRMonitor::releaseSharedMonitor();
    EXPECT_EQ(MRServices::monitor(), nullptr);
}

// Notes the time of every frame the canvas draws.
struct TimesPainter : MRFramePainter {
    std::vector<double> times;
    void paintFrame(MRCanvas&, double time) override { times.push_back(time); }
};

bool eventually(const std::function<bool()>& done) {
    QDeadlineTimer deadline(mirelo::test::kWaitMs);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// Lets every pending event and paint run.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

TEST(MRMonitor, CanvasNeedsDisplayRedrawsAtTheCurrentTime) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    MRCanvas* canvas = monitor->canvas();
    TimesPainter painter;
    canvas->setFramePainter(&painter);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{std::make_shared<TestTrack>(MRTrackTypeVideo, 10.0)}));
    monitor->show();
    monitor->switchToPreviewMode();                                   // the canvas page shows
    ASSERT_TRUE(eventually([&] { return !painter.times.empty(); }));  // the first draw
    canvas->setInScrubMode(true);  // the playhead was dragged to 3.5 s
    canvas->setTime(3.5);

    // Asked on the main thread (the completion worker's result arrives there), and from
    // another thread: either way the canvas draws again, at its own time.
    const std::function<void()> asks[] = {
        [] { MRServices::monitor()->canvasNeedsDisplay(); },
        [] { std::thread([] { MRServices::monitor()->canvasNeedsDisplay(); }).join(); },
    };
    for (const auto& ask : asks) {
        settle();
        painter.times.clear();
        ask();
        ASSERT_TRUE(eventually([&] { return !painter.times.empty(); }));
        EXPECT_EQ(painter.times.back(), 3.5);
    }

    canvas->setFramePainter(nullptr);
    MRMonitor::releaseSharedMonitor();
}

// The monitor as the editor builds it, with the application's menu bar along its top: both
// pages start below the bar, and the canvas keeps its aspect below it.
TEST(MRMonitor, PagesStartBelowTheMenuBar) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    MRCanvas* canvas = monitor->canvas();
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{std::make_shared<TestTrack>(MRTrackTypeVideo, 10.0)}));
    monitor->show();
    monitor->resize(800, 666);
    MRMenus::shared().addCommand("File", {"close", "Close"});
    QMenuBar* bar = MRMenus::shared().installMenuBar(monitor);
    ASSERT_NE(bar, nullptr);
    settle();
    const int below = bar->geometry().bottom() + 1;
    ASSERT_GT(below, 1);
    EXPECT_EQ(monitor->viewer()->mapTo(monitor, QPoint(0, 0)).y(), below);
    monitor->switchToPreviewMode();
    settle();
    const QRect shown(canvas->mapTo(monitor, QPoint(0, 0)), canvas->size());
    EXPECT_GE(shown.top(), below);
    // 4:3 in the room between the bar and the strip, all of its height.
    EXPECT_EQ(shown.height(), 666 - 66 - below);
    EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0 / 3.0, 0.01);
    MRMonitor::releaseSharedMonitor();
    MRMenus::releaseShared();
}

// A loop that starts over keeps playing, and the Play/Stop button says so.
TEST(MRMonitor, PlayStopShowsStopAfterTheLoopStartsOver) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    MRCanvas* canvas = monitor->canvas();
    TimesPainter painter;
    canvas->setFramePainter(&painter);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{std::make_shared<TestTrack>(MRTrackTypeVideo, 0.3)}));
    monitor->show();
    monitor->switchToPreviewMode();
    canvas->setLoopMode(true);
    monitor->playNPause();
    ASSERT_TRUE(canvas->isPlaying());
    const auto wrapped = [&] {
        for (size_t i = 1; i < painter.times.size(); ++i)
            if (painter.times[i] < painter.times[i - 1]) return true;
        return false;
    };
    ASSERT_TRUE(eventually(wrapped));
    EXPECT_TRUE(canvas->isPlaying());
    EXPECT_EQ(monitor->playImageName(), "Stop");
    monitor->playNPause();
    EXPECT_EQ(monitor->playImageName(), "Play");
    canvas->setLoopMode(false);
    canvas->setFramePainter(nullptr);
    MRMonitor::releaseSharedMonitor();
}

}  // namespace
