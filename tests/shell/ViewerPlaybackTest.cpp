// The source viewer playing for real: pictures paced by the sound clock, the movie's tone
// heard from the private sound server's null sink at the volume slider's level.

#include <gtest/gtest.h>

#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>

#include "MonitorFixtures.h"
#include "MonitorRecorder.h"
#include "TestSources.h"
#include "platform/audio/AudioPlayback.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"
#include "tests/support/Waits.h"

using namespace monitor_test;
using namespace mirelo::test;

namespace {

TEST(ViewerPlayback, PicturesFollowTheClockAndTheToneIsHeardAtTheSliderLevel) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test";
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    ASSERT_TRUE(eventually([] { return mirelo::AudioPlayback::shared().isAudible(); }));
    ASSERT_TRUE(recorder.untilSilent());

    QTemporaryDir dir;
    const std::string path = dir.filePath("tone.mov").toStdString();
    ASSERT_TRUE(writeToneMovie(path, 100, 25, 440, 0.5f));  // 4 s
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    MRMovieView* viewer = monitor->viewer();
    monitor->resize(400, 366);
    monitor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor, mirelo::test::kWaitMs));
    monitor->volumeSlider()->setValue(50);
    monitor->loadInViewer(path);
    ASSERT_TRUE(viewer->hasMovie());
    EXPECT_DOUBLE_EQ(viewer->volume(), 0.5);

    // The picture shown is the frame of the viewer's time, and the time runs at rate 1 once
    // the sound has begun.
    monitor->playNPause();
    ASSERT_EQ(viewer->rate(), 1.0);
    ASSERT_TRUE(monitor_test::eventually([&] { return viewer->currentTimeValue() > 0; }));
    const auto wallStart = std::chrono::steady_clock::now();
    const double movieStart = double(viewer->currentTimeValue()) / viewer->timeScale();
    for (int sample = 0; sample < 5; ++sample) {
        settle(8);
        const QImage image = viewer->grab().toImage();
        const double t = double(viewer->currentTimeValue()) / viewer->timeScale();
        const int expected = int(t * 25) % 16;
        EXPECT_EQ(paletteIndexAt(image, image.width() / 2, image.height() / 2), expected)
            << "at " << t << " s";
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double moved = double(viewer->currentTimeValue()) / viewer->timeScale() - movieStart;
    EXPECT_NEAR(moved, wall, 0.1);
    EXPECT_GT(viewer->framesShownWhilePlaying(), 3);

    // The tone at half volume.
    const std::vector<float> heard = recorder.steadySound(5);
    ASSERT_FALSE(heard.empty()) << "never heard";
    EXPECT_NEAR(rms(heard), 0.5 * 0.5 / std::sqrt(2.0), 0.05 * 0.25);
    EXPECT_NEAR(zeroCrossingHz(heard), 440, 9);

    // Paused: silence, and the picture stays.
    monitor->playNPause();
    EXPECT_EQ(viewer->rate(), 0);
    EXPECT_EQ(monitor->playImageName(), "Play");
    EXPECT_TRUE(recorder.untilSilent());

    // Played to the end: it stops there by itself.
    viewer->setCurrentTimeValue(viewer->durationValue() - viewer->timeScale() / 5);
    monitor->playNPause();
    EXPECT_TRUE(monitor_test::eventually([&] { return viewer->rate() == 0; }));
    EXPECT_EQ(viewer->currentTimeValue(), viewer->durationValue());
    EXPECT_EQ(monitor->playImageName(), "Play");
    MRMonitor::releaseSharedMonitor();
}

}  // namespace
