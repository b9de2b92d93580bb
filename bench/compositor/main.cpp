// The compositor off screen at 1920x1080: 1, 4 and 10 video tracks, each a clip of a generated
// 1920x1080 H.264 movie turned a few degrees and at opacity 0.8, played forward as playback
// plays it (the clips' decodes of a tick in one batch, decoders opened and positioned before the
// timing starts, each frame finished on the GPU) and with motion blur of 4 sub-frames; beside
// the same compositor sending its pictures as 32-bit pixels instead of Y, Cb, Cr planes, the
// ffmpeg tool's overlay graph in RGBA and melt compositing the same sources, both in steady
// state (the time of a short run taken out). Every figure is the median and range of several
// runs in this one run (`bench_compositor [runs] [alone] [tracks]`, 3 runs by default; `alone`
// leaves out the peers and the blur, to compare builds of the compositor run after run; a
// track count measures only that many). Run it under a
// display (Xvfb); bench/compositor/setup installs melt. Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/gl/GL.h"
#include "render/MRCanvas.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kFrames = 50, kBlurFrames = 12;

struct Prefs : MRPlainPrefs {
    Prefs() {
        mWidth = kWidth;
        mHeight = kHeight;
        mFps = kFps;
        mQuality = 2;
        mMotionBlur = 4;
        mMotionBlurStep = 0.5f;
    }
};

struct Monitor : MRMonitorService {
    bool exporting = false;
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return exporting; }
    void playNPause() override {}
};

// One tick of playback at t: the clips' frames decoded side by side, then the draw, finished.
void playFrame(MRCanvas& canvas, double t) {
    canvas.transport().setDrawTime(t);
    {
        MRDecodeBatch batch;
        canvas.kapTask();
    }
    canvas.drawFrame();
    canvas.makeContextCurrent();
    glFinish();
}

// Frames per second of `trackCount` tracks played from 0 over `frames` frames. Blurred when
// asked (drawn as an export draws); `planar` off sends the pictures as 32-bit pixels.
double compositorFps(const std::string& path, int trackCount, bool blur, int frames,
                     Monitor& monitor, bool planar = true) {
    MRCanvas canvas;
    canvas.resize(kWidth, kHeight);
    canvas.setPlanarPicturesEnabled(planar);
    auto tracks = std::make_shared<MRTracksArray>();
    for (int i = 0; i < trackCount; ++i) {
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(double(kFrames + 2) / kFps);
        clip->setSize({kWidth, kHeight});
        clip->setRotation({float(3 * (i + 1)), 0, 0});
        clip->setOpacity(0.8f);
        track->addClip(clip);
        tracks->push_back(track);
    }
    tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
    canvas.p_setTracksArray(tracks);
    canvas.setMotionBlur(blur);
    monitor.exporting = blur;
    canvas.drawFrame();  // the one-time set-up
    canvas.setInScrubMode(false);
    for (const auto& track : *tracks) track->setInScrubMode(false);
    // Decoders opened and positioned, every buffer and texture made: the first frame.
    playFrame(canvas, 0);
    QElapsedTimer timer;
    timer.start();
    for (int f = 1; f <= frames; ++f) playFrame(canvas, double(f) / kFps);
    const double fps = frames / (timer.nsecsElapsed() / 1e9);
    for (const auto& track : *tracks) track->finishPlayback();
    return fps;
}

QStringList ffmpegArguments(const QString& file, int tracks, int frames) {
    QStringList args{"-v", "error", "-nostdin"};
    for (int i = 0; i < tracks; ++i) args << "-i" << file;
    // Every picture composited in RGBA, as the compositor does, not in the default YUV.
    QString graph =
        QString("color=c=black:s=%1x%2:r=%3,format=rgba[base];").arg(kWidth).arg(kHeight).arg(kFps);
    QString last = "base";
    for (int i = 0; i < tracks; ++i) {
        graph += QString(
                     "[%1:v]format=rgba,colorchannelmixer=aa=0.8,rotate=%2*PI/180:c=none[v%1];"
                     "[%3][v%1]overlay=shortest=1:format=rgb[o%1];")
                     .arg(i)
                     .arg(3 * (i + 1))
                     .arg(last);
        last = QString("o%1").arg(i);
    }
    graph.chop(1);
    args << "-filter_complex" << graph << "-map" << QString("[%1]").arg(last) << "-frames:v"
         << QString::number(frames) << "-f"
         << "null"
         << "-";
    return args;
}

// The same composition in melt, to its null consumer without dropping frames, on every core.
QStringList meltArguments(const QString& file, int tracks, int frames) {
    return bench::meltComposition(file, tracks, frames) << "-consumer"
                                                        << "null"
                                                        << "real_time=-8"
                                                        << "terminate_on_pause=1";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool alone = argc > 2 && std::string(argv[2]) == "alone";
    QTemporaryDir dir;
    const std::string path = dir.filePath("source.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d frames...\n", kWidth, kHeight, kFrames + 2);
    if (!bench::writeMovie(path, {.width = kWidth,
                                  .height = kHeight,
                                  .fps = kFps,
                                  .frames = kFrames + 2,
                                  .movingSquare = false})) {
        std::fprintf(stderr, "could not write the source movie\n");
        return 1;
    }
    Prefs prefs;
    Monitor monitor;
    MRServices::setPrefs(&prefs);
    MRServices::setMonitor(&monitor);
    const QString ffmpeg = alone ? QString() : QStandardPaths::findExecutable("ffmpeg");
    const QString melt = alone ? QString() : QStandardPaths::findExecutable("melt");
    const QString file = QString::fromStdString(path);
    if (melt.isEmpty() && !alone)
        std::printf("melt is missing: run bench/compositor/setup first\n");

    std::printf("\n%d runs each; figures are frames per second, median [range]\n", runs);
    std::printf("%-7s %-20s %-20s %9s %-20s %-20s %-20s %9s %9s\n", "tracks", "planes",
                "32-bit pixels", "x 32-bit", "compositor blur-4", "ffmpeg overlay rgba",
                "melt", "x ffmpeg", "x melt");
    std::vector<int> counts{1, 4, 10};
    if (argc > 3) counts = {std::max(1, std::atoi(argv[3]))};
    for (int tracks : counts) {
        std::vector<double> play, pixels, blur, tool, peer;
        for (int r = 0; r < runs; ++r) {
            play.push_back(compositorFps(path, tracks, false, kFrames, monitor));
            pixels.push_back(compositorFps(path, tracks, false, kFrames, monitor, false));
            if (r == 0 && !alone)
                blur.push_back(compositorFps(path, tracks, true, kBlurFrames, monitor));
            if (!ffmpeg.isEmpty())
                tool.push_back(bench::steadyFps(
                    ffmpeg, [&](int n) { return ffmpegArguments(file, tracks, n); }, kFrames));
            if (!melt.isEmpty())
                peer.push_back(bench::steadyFps(
                    melt, [&](int n) { return meltArguments(file, tracks, n); }, kFrames));
        }
        const bench::Spread p = bench::spread(play), t = bench::spread(tool),
                            m = bench::spread(peer), x = bench::spread(pixels);
        const double best = std::max(p.median, x.median);  // the peers against the faster path
        std::printf("%-7d %-20s %-20s %9.2f %-20s %-20s %-20s %9.2f %9.2f\n", tracks,
                    bench::describe(p).c_str(), bench::describe(x).c_str(),
                    x.median > 0 ? p.median / x.median : -1.0,
                    bench::describe(bench::spread(blur)).c_str(),
                    bench::describe(t).c_str(), bench::describe(m).c_str(),
                    t.median > 0 ? best / t.median : -1.0, m.median > 0 ? best / m.median : -1.0);
        std::fflush(stdout);
    }
    std::printf(
        "\n%d frames at %dx%d (blur: %d frames, one run); compositor: batched decode + "
        "draw + glFinish per frame, after a first frame that opens the decoders; planes: "
        "pictures sent as Y, Cb, Cr planes, 32-bit pixels: converted on the processor; "
        "x ffmpeg, x melt: the faster of the two; the tools: steady state, a 10-frame run's "
        "time taken out\n",
        kFrames, kWidth, kHeight, kBlurFrames);
    MRServices::setPrefs(nullptr);
    MRServices::setMonitor(nullptr);
    return 0;
}
