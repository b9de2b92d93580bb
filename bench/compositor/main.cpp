// The compositor at 1920x1080: 1, 4 and 10 video tracks, each a clip of a generated 1920x1080
// H.264 movie turned a few degrees and at opacity 0.8, played forward (decoding included) and
// with motion blur of 4 sub-frames; beside the ffmpeg tool compositing the same sources with
// its overlay filter (rotate, alpha) into a null output, in the same run. Windowless; run it
// under a display (Xvfb). Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "render/MRCanvas.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kFrames = 50;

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

// Frames per second of `tracks` tracks played from 0 for kFrames frames, each drawn and
// read back. Blurred when asked (drawn as an export draws).
double compositorFps(const std::string& path, int trackCount, bool blur, Monitor& monitor) {
    MRCanvas canvas;
    canvas.resize(kWidth, kHeight);
    auto tracks = std::make_shared<MRTracksArray>();
    for (int i = 0; i < trackCount; ++i) {
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(double(kFrames) / kFps);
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
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < kFrames; ++f) {
        const double t = double(f) / kFps;
        canvas.transport().setDrawTime(t);
        canvas.kapTask();  // every clip brings its frame at t into its track's buffer
        canvas.drawFrame();
        canvas.readTarget();  // the frame is finished once it is read back
    }
    const double fps = kFrames / (timer.nsecsElapsed() / 1e9);
    for (const auto& track : *tracks) track->finishPlayback();
    return fps;
}

double ffmpegFps(const QString& ffmpeg, const QString& file, int tracks) {
    QStringList args{"-v", "error", "-nostdin"};
    for (int i = 0; i < tracks; ++i) args << "-i" << file;
    QString graph = QString("color=c=black:s=%1x%2:r=%3:d=%4[base];")
                        .arg(kWidth)
                        .arg(kHeight)
                        .arg(kFps)
                        .arg(double(kFrames) / kFps);
    QString last = "base";
    for (int i = 0; i < tracks; ++i) {
        graph += QString(
                     "[%1:v]format=rgba,colorchannelmixer=aa=0.8,rotate=%2*PI/180:c=none[v%1];"
                     "[%3][v%1]overlay=shortest=1[o%1];")
                     .arg(i)
                     .arg(3 * (i + 1))
                     .arg(last);
        last = QString("o%1").arg(i);
    }
    graph.chop(1);
    args << "-filter_complex" << graph << "-map" << QString("[%1]").arg(last) << "-frames:v"
         << QString::number(kFrames) << "-f"
         << "null"
         << "-";
    QByteArray errors;
    const double seconds = bench::runSeconds(ffmpeg, args, &errors);
    if (seconds < 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", errors.constData());
        return -1;
    }
    return kFrames / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string path = dir.filePath("source.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d frames...\n", kWidth, kHeight, kFrames);
    if (!bench::writeMovie(path, {.width = kWidth,
                                  .height = kHeight,
                                  .fps = kFps,
                                  .frames = kFrames,
                                  .movingSquare = false})) {
        std::fprintf(stderr, "could not write the source movie\n");
        return 1;
    }
    Prefs prefs;
    Monitor monitor;
    MRServices::setPrefs(&prefs);
    MRServices::setMonitor(&monitor);
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");

    std::printf("\n%-8s %18s %22s %18s\n", "tracks", "compositor fps", "compositor blur-4 fps",
                "ffmpeg overlay fps");
    for (int tracks : {1, 4, 10}) {
        const double play = compositorFps(path, tracks, false, monitor);
        const double blur = compositorFps(path, tracks, true, monitor);
        const double tool =
            ffmpeg.isEmpty() ? -1 : ffmpegFps(ffmpeg, QString::fromStdString(path), tracks);
        std::printf("%-8d %18.1f %22.1f %18.1f\n", tracks, play, blur, tool);
    }
    std::printf("\nframes %d at %dx%d; compositor: decode + draw + read-back per frame\n", kFrames,
                kWidth, kHeight);
    MRServices::setPrefs(nullptr);
    MRServices::setMonitor(nullptr);
    return 0;
}
