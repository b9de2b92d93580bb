// The monitor window as a user sees it: a window holding the canvas widget at 1920x1080 plays a
// project of 1, 4 and 10 layers of a generated 1080p H.264 movie (each turned a few degrees, at
// opacity 0.8) for 10 s on the canvas's own clock, display included. Counts the frames the
// widget actually presented (swapped) and the frames of the 25 fps timeline it dropped, at full
// quality and with adaptive quality (which then reports the quality each track fell to), and at
// full quality with the pictures sent as 32-bit pixels instead of Y, Cb, Cr planes.
// Beside it melt plays the same composition to its SDL window, without dropping, in steady
// state over its first 2 s: the frames per second it can present. Medians and ranges of
// `runs` runs (`bench_monitor_playback [runs]`, 3 by default).
//
// Run it under a display big enough for the window, e.g.
//   xvfb-run -s "-screen 0 1920x1080x24" build/release/bin/bench_monitor_playback
// bench/compositor/setup installs melt. Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "render/MRCanvas.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kSeconds = 10;
constexpr int kTimelineFrames = kFps * kSeconds;
constexpr int kMeltFrames = 50;  // melt's steady state over the first 2 s of the timeline

struct Prefs : MRPlainPrefs {
    Prefs() {
        mWidth = kWidth;
        mHeight = kHeight;
        mFps = kFps;
    }
    void setQuality(int32_t q) { mQuality = q; }
};

struct Playback {
    int presented = 0;
    int dropped = 0;
    double seconds = 0;
    std::string qualities;  // each video track's quality after playing, top first
};

Playback play(const std::string& path, int layers, bool planar = true) {
    QWidget window;
    window.setWindowTitle("monitor");
    window.resize(kWidth, kHeight);
    auto* canvas = new MRCanvas(&window);
    canvas->setGeometry(0, 0, kWidth, kHeight);
    canvas->setPlanarPicturesEnabled(planar);
    auto tracks = std::make_shared<MRTracksArray>();
    for (int i = 0; i < layers; ++i) {
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(kSeconds);
        clip->setSize({kWidth, kHeight});
        clip->setRotation({float(3 * (i + 1)), 0, 0});
        clip->setOpacity(0.8f);
        track->addClip(clip);
        tracks->insert(tracks->begin(), track);
    }
    tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
    canvas->p_setTracksArray(tracks);
    window.show();
    // The window up and showing the first frame before the clock starts.
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    canvas->setInScrubMode(true);
    canvas->setTime(0);

    Playback result;
    QObject::connect(canvas, &QOpenGLWidget::frameSwapped, [&] { ++result.presented; });
    QElapsedTimer timer;
    timer.start();
    canvas->start();
    while (canvas->isPlaying() && timer.elapsed() < (kSeconds + 5) * 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    result.seconds = timer.nsecsElapsed() / 1e9;
    canvas->stop();
    // The stop's redraw of the playhead is not a frame of the playback.
    result.dropped = std::max(0, kTimelineFrames - result.presented);
    for (const auto& track : *tracks)
        if (track->type() == MRTrackTypeVideo)
            result.qualities += std::to_string(track->quality()) + " ";
    return result;
}

// melt playing the composition to its SDL window without dropping frames (all cores).
QStringList meltArguments(const QString& file, int layers, int frames) {
    return bench::meltComposition(file, layers, frames)
           << "-consumer"
           << "sdl2"
           << "real_time=-8"
           << "terminate_on_pause=1"
           << "audio_off=1" << QString("width=%1").arg(kWidth) << QString("height=%1").arg(kHeight);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    const std::string path = dir.filePath("source.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d s...\n", kWidth, kHeight, kSeconds);
    if (!bench::writeMovie(
            path,
            {.width = kWidth, .height = kHeight, .fps = kFps, .frames = kTimelineFrames + kFps})) {
        std::fprintf(stderr, "could not write the source movie\n");
        return 1;
    }
    Prefs prefs;
    MRServices::setPrefs(&prefs);
    const QString melt = QStandardPaths::findExecutable("melt");
    const QString file = QString::fromStdString(path);
    if (melt.isEmpty()) std::printf("melt is missing: run bench/compositor/setup first\n");

    std::printf("\n%d runs each, %d s of a %d fps timeline (%d frames); median [range]\n", runs,
                kSeconds, kFps, kTimelineFrames);
    std::printf("%-7s %-22s %-22s %-22s %-22s %8s %-20s %8s\n", "layers", "presented fps",
                "dropped frames", "adaptive presented", "32-bit presented", "x 32-bit",
                "melt fps", "x melt");
    for (int layers : {1, 4, 10}) {
        std::vector<double> fps, dropped, adaptiveFps, pixelsFps, peer;
        std::string qualities;
        for (int r = 0; r < runs; ++r) {
            prefs.setQuality(MRQualityFullSize);
            const Playback full = play(path, layers);
            fps.push_back(full.presented / full.seconds);
            dropped.push_back(full.dropped);
            prefs.setQuality(MRQualityAdaptive);
            const Playback adaptive = play(path, layers);
            adaptiveFps.push_back(adaptive.presented / adaptive.seconds);
            qualities += "[" + adaptive.qualities + "] ";
            const Playback pixels = play(path, layers, false);
            pixelsFps.push_back(pixels.presented / pixels.seconds);
            if (!melt.isEmpty())
                peer.push_back(bench::steadyFps(
                    melt, [&](int n) { return meltArguments(file, layers, n); }, kMeltFrames, 10));
        }
        const bench::Spread f = bench::spread(fps), m = bench::spread(peer),
                            x = bench::spread(pixelsFps);
        std::printf("%-7d %-22s %-22s %-22s %-22s %8.2f %-20s %8.2f\n", layers,
                    bench::describe(f).c_str(), bench::describe(bench::spread(dropped)).c_str(),
                    bench::describe(bench::spread(adaptiveFps)).c_str(),
                    bench::describe(x).c_str(), x.median > 0 ? f.median / x.median : -1.0,
                    bench::describe(m).c_str(), m.median > 0 ? f.median / m.median : -1.0);
        std::printf("        adaptive quality after playing (11 half, 12 full): %s\n",
                    qualities.c_str());
        std::fflush(stdout);
    }
    std::printf(
        "\npresented: frames the widget swapped while playing; dropped: timeline frames "
        "never shown; melt: steady state over 50 frames, a 10-frame run's time taken out\n");
    MRServices::setPrefs(nullptr);
    return 0;
}
