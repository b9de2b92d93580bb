// The start of the monitor: the shared monitor as the model's monitor service, its canvas,
// the export flag and the play command.

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>

#include "render/MRCanvas.h"
#include "shell/MRMonitor.h"
#include "tests/render/TestTrack.h"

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
    EXPECT_EQ(monitor->playButton()->text(), "Play");
    MRServices::monitor()->playNPause();
    EXPECT_TRUE(canvas->isPlaying());
    EXPECT_EQ(monitor->playButton()->text(), "Stop");
    monitor->playButton()->click();
    EXPECT_FALSE(canvas->isPlaying());
    EXPECT_EQ(monitor->playButton()->text(), "Play");

    // The canvas is fitted below the transport strip.
    monitor->show();
    monitor->resize(1000, 666);
    QApplication::processEvents();
    EXPECT_EQ(canvas->geometry(), QRect(100, 0, 800, 600));

    MRMonitor::releaseSharedMonitor();
    EXPECT_EQ(MRServices::monitor(), nullptr);
}

}  // namespace
