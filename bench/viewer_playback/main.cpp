// The monitor's source viewer playing a generated 1920x1080 H.264 movie at rate 1 in a window:
// frames shown per second and frames dropped, over three runs (median), beside the ffmpeg
// tool decoding the same file as fast as it can. Needs a display (run it under scripts/test-env
// or xvfb-run). Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"

namespace {

// These give a 150-frame movie. An odd run count leaves a true middle value for median().
constexpr int kFps = 25, kSeconds = 6, kRuns = 3;

// Sorts its own copy, so the caller's order stays. The list must not be empty, and an even count
// yields the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.mov").toStdString();
    const int frames = kFps * kSeconds;
    std::printf("making a 1920x1080 H.264 movie of %d s at %d fps...\n", kSeconds, kFps);
    if (!bench::writeMovie(path, {.width = 1920,
                                  .height = 1080,
                                  .fps = kFps,
                                  .frames = frames,
                                  .keyFrameInterval = 50})) {
        std::printf("could not write the movie\n");
        return 1;
    }
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    MRMovieView* viewer = monitor->viewer();
    monitor->resize(800, 516);  // a 800 x 450 picture
    monitor->show();
    monitor->loadInViewer(path);
    if (!viewer->hasMovie()) {
        std::printf("could not open the movie\n");
        return 1;
    }
    std::vector<double> shownFps, dropped;
    for (int run = 0; run < kRuns; ++run) {
        viewer->gotoBeginning();
        // Handles events already pending after the rewind before the clock starts, so they are not
        // charged to playback.
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        viewer->play();
        // No app.exec() runs here, so events are handled by hand while the movie plays; the loop
        // ends when the viewer's rate reads 0.
        while (viewer->rate() != 0) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double shown = double(viewer->framesShownWhilePlaying());
        shownFps.push_back(shown / seconds);
        // Clamped at zero in case more frames are counted than the movie holds. Showing 147 of 150
        // in 6.0 s gives 24.5 per second and 3 dropped.
        dropped.push_back(std::max(0.0, frames - shown));
    }

    // Stays -1 when ffmpeg is not found or each of its runs fails; the table then prints -1.0 and
    // leaves out the ratio row.
    double toolFps = -1;
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (!ffmpeg.isEmpty()) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) {
            // Decoded frames are converted to ARGB and discarded by the null output, so no file
            // writing is timed. The tool's start-up is included.
            const double s = bench::runSeconds(
                ffmpeg, {"-v", "error", "-nostdin", "-threads", "0", "-i",
                         QString::fromStdString(path), "-pix_fmt", "argb", "-f", "null", "-"});
            if (s > 0) runs.push_back(frames / s);
        }
        if (!runs.empty()) toolFps = median(runs);
    }
    const double fps = median(shownFps);
    std::printf("\n%-44s %10s\n", "", "median");
    std::printf("%-44s %10.1f (of %d)\n", "viewer: frames shown per second", fps, kFps);
    std::printf("%-44s %10.0f (of %d)\n", "viewer: frames dropped per playback", median(dropped),
                frames);
    std::printf("%-44s %10.1f\n", "ffmpeg tool: frames decoded per second", toolFps);
    // The share of the tool's speed that real-time playback needs: at 500 decoded frames per
    // second, 25 / 500 = 0.05.
    if (toolFps > 0)
        std::printf("%-44s %10.2f\n", "movie rate / tool's decoding rate", kFps / toolFps);
    // Done before main returns, while the application object and the temporary directory holding
    // the movie still exist.
    MRMonitor::releaseSharedMonitor();
    return 0;
}
