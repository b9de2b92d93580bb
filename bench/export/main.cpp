// The movie export at 1920x1080 and 25 fps: 1 and 4 video tracks, each a clip of a generated
// 1920x1080 H.264 movie turned a few degrees and at opacity 0.8, exported through the whole
// path (the sources decoded, each frame drawn offscreen, read back, converted, encoded and
// written) in each codec at the middle quality. Beside it, doing the same work: the ffmpeg
// tool's overlay graph decoding the same sources, compositing them in RGBA the same way and
// encoding the result with the same encoder and settings, and melt rendering the same tracks
// (same layout, opacity and rotation) to the same codec and settings. The codecs that keep
// alpha are composited over a transparent background by all three, as the export does.
//
// All in steady state: the time of a short run is taken from a long one. Figures are the
// median and range of several runs in this one run (`bench_export [runs] [pictures folder]
// [alone|all] [tracks]`, 3 runs by default; with a folder, the middle frame of each program's
// first movie goes there as PNG, to see that the three made the same picture, "-" for none;
// `alone` leaves out the peers, to profile or compare builds of the export; a track count
// measures only that many). Run it under a display (Xvfb) with Mesa's rasteriser on every
// core, as the editor runs (`LP_NUM_THREADS=$(nproc) scripts/test-env build/release ...`: the
// tests' world keeps it on the calling thread); bench/compositor/setup installs melt. Prints
// figures; never fails on a time.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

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
#include "shell/MRExport.h"

namespace {

using mirelo::media::VideoCodec;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kFrames = 40, kWarmUp = 8;

struct Prefs : MRPlainPrefs {
    Prefs() {
        mWidth = kWidth;
        mHeight = kHeight;
        mFps = kFps;
        mQuality = 2;
    }
};

struct Monitor : MRMonitorService {
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return true; }
    void playNPause() override {}
};

struct Codec {
    VideoCodec codec;
    const char* name;
    const char* file;    // a short name for the pictures
    bool alpha;          // composited over a transparent background
    QStringList ffmpeg;  // the export's encoder and settings at the middle quality
    QStringList melt;    // the same for melt's avformat consumer
};

const std::vector<Codec>& codecs() {
    static const std::vector<Codec> list = {
        {VideoCodec::H264,
         "H.264",
         "h264",
         false,
         {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-g", "12", "-pix_fmt", "yuv420p",
          "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
         {"vcodec=libx264", "preset=medium", "crf=23", "g=12", "pix_fmt=yuv420p"}},
        {VideoCodec::ProRes,
         "ProRes 422",
         "prores422",
         false,
         {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-colorspace",
          "bt709"},
         {"vcodec=prores_ks", "vprofile=2", "pix_fmt=yuv422p10le"}},
        {VideoCodec::ProRes4444,
         "ProRes 4444",
         "prores4444",
         true,
         {"-c:v", "prores_ks", "-profile:v", "4444", "-alpha_bits", "16", "-pix_fmt",
          "yuva444p10le", "-colorspace", "bt709"},
         {"vcodec=prores_ks", "vprofile=4444", "alpha_bits=16", "pix_fmt=yuva444p10le",
          "mlt_image_format=rgba"}},
        {VideoCodec::Animation,
         "Animation",
         "animation",
         true,
         {"-c:v", "qtrle", "-g", "12", "-pix_fmt", "argb"},
         {"vcodec=qtrle", "g=12", "pix_fmt=argb", "mlt_image_format=rgba"}},
        {VideoCodec::MJPEG,
         "Photo-JPEG",
         "photojpeg",
         false,
         {"-c:v", "mjpeg", "-q:v", "8", "-pix_fmt", "yuvj420p", "-colorspace", "bt470bg"},
         {"vcodec=mjpeg", "qscale=8", "pix_fmt=yuvj420p"}},
    };
    return list;
}

// `trackCount` tracks of the source movie lasting `frames` frames at 25 fps. The first track
// is the top layer: the layers from the bottom up are turned 3, 6, 9... degrees, as the
// peers' inputs in their order.
std::shared_ptr<MRTracksArray> composition(const std::string& source, int trackCount, int frames) {
    auto tracks = std::make_shared<MRTracksArray>();
    for (int i = 0; i < trackCount; ++i) {
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(source));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(double(frames - 1) / kFps);
        clip->setSize({kWidth, kHeight});
        clip->setRotation({float(3 * (trackCount - i)), 0, 0});
        clip->setOpacity(0.8f);
        track->addClip(clip);
        tracks->push_back(track);
    }
    return tracks;
}

// Seconds of one export of `frames` frames, or -1 when it fails.
double exportSeconds(MRCanvas& canvas, const std::string& source, int trackCount, int frames,
                     VideoCodec codec, const std::string& out) {
    canvas.p_setTracksArray(composition(source, trackCount, frames));
    canvas.drawFrame();  // the canvas set up, as in the editor before an export
    MRExportSettings settings;
    settings.codec = codec;
    settings.width = kWidth;
    settings.height = kHeight;
    std::string error;
    QElapsedTimer timer;
    timer.start();
    const bool ok = MRExport::exportMovie(canvas, out, settings, kFps, {}, &error);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!ok) std::fprintf(stderr, "export failed: %s\n", error.c_str());
    return ok ? seconds : -1;
}

// The ffmpeg tool's graph: the sources decoded, each turned to RGBA at opacity 0.8, rotated
// and laid over the ones below, the result encoded to `out`.
QStringList ffmpegArguments(const QString& file, int tracks, int frames, const Codec& codec,
                            const QString& out) {
    QStringList args{"-v", "error", "-nostdin"};
    for (int i = 0; i < tracks; ++i) args << "-i" << file;
    QString graph = QString("color=c=%1:s=%2x%3:r=%4,format=rgba[base];")
                        .arg(codec.alpha ? "black@0.0" : "black")
                        .arg(kWidth)
                        .arg(kHeight)
                        .arg(kFps);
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
    return args << "-filter_complex" << graph << "-map" << QString("[%1]").arg(last) << "-frames:v"
                << QString::number(frames) << "-an" << codec.ffmpeg << "-y" << out;
}

// melt's render of the same tracks to `out`, without dropping frames, on every core.
QStringList meltArguments(const QString& file, int tracks, int frames, const Codec& codec,
                          const QString& out) {
    return bench::meltComposition(file, tracks, frames, codec.alpha ? "0x00000000" : "black")
           << "-consumer"
           << "avformat:" + out << codec.melt << "an=1"
           << "real_time=-8"
           << "terminate_on_pause=1";
}

// The middle frame of `movie` as a PNG at `picture` (with its alpha where it has one).
void keepPicture(const QString& ffmpeg, const std::string& movie, const QString& picture) {
    QByteArray errors;
    if (bench::runSeconds(ffmpeg,
                          {"-v", "error", "-nostdin", "-i", QString::fromStdString(movie), "-vf",
                           QString("select=eq(n\\,%1)").arg(kFrames / 2), "-frames:v", "1",
                           "-pix_fmt", "rgba", "-y", picture},
                          &errors) < 0)
        std::fprintf(stderr, "no picture of %s: %s\n", movie.c_str(), errors.constData());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString pictures =
        argc > 2 && std::string(argv[2]) != "-" ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool alone = argc > 3 && std::string(argv[3]) == "alone";
    if (!pictures.isEmpty()) QDir().mkpath(pictures);
    QTemporaryDir dir;
    const std::string source = dir.filePath("source.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d frames...\n", kWidth, kHeight, kFrames + 2);
    if (!bench::writeMovie(source, {.width = kWidth,
                                    .height = kHeight,
                                    .fps = kFps,
                                    .frames = kFrames + 2,
                                    .movingSquare = true})) {
        std::fprintf(stderr, "could not write the source movie\n");
        return 1;
    }
    Prefs prefs;
    Monitor monitor;
    MRServices::setPrefs(&prefs);
    MRServices::setMonitor(&monitor);
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString melt = alone ? QString() : QStandardPaths::findExecutable("melt");
    if (ffmpeg.isEmpty()) std::printf("ffmpeg is missing: its figures are left out\n");
    if (melt.isEmpty() && !alone)
        std::printf(
            "melt is missing (bench/compositor/setup installs it): its figures are left "
            "out\n");
    const QString file = QString::fromStdString(source);

    MRCanvas canvas;
    canvas.resize(640, 360);
    std::printf("\n%d runs each; figures are frames per second, median [range]\n", runs);
    std::printf("%-7s %-12s %-20s %-20s %-20s %9s %9s\n", "tracks", "codec", "export",
                "ffmpeg graph", "melt", "x ffmpeg", "x melt");
    std::vector<int> counts{1, 4};
    if (argc > 4) counts = {std::max(1, std::atoi(argv[4]))};
    for (int tracks : counts) {
        for (const Codec& codec : codecs()) {
            std::vector<double> ours, graph, peer;
            const std::string out = dir.filePath("export.mov").toStdString();
            const std::string graphOut = dir.filePath("graph.mov").toStdString();
            const std::string meltOut = dir.filePath("melt.mov").toStdString();
            for (int r = 0; r < runs; ++r) {
                const double full =
                    exportSeconds(canvas, source, tracks, kFrames, codec.codec, out);
                if (r == 0 && !pictures.isEmpty() && !ffmpeg.isEmpty())
                    keepPicture(
                        ffmpeg, out,
                        QString("%1/%2-%3-export.png").arg(pictures).arg(tracks).arg(codec.file));
                const double warm =
                    exportSeconds(canvas, source, tracks, kWarmUp, codec.codec, out);
                if (full > 0 && warm > 0 && full > warm)
                    ours.push_back((kFrames - kWarmUp) / (full - warm));
                QByteArray errors;
                if (!ffmpeg.isEmpty() && !alone) {
                    const QString to = QString::fromStdString(graphOut);
                    graph.push_back(bench::steadyFps(
                        ffmpeg, [&](int n) { return ffmpegArguments(file, tracks, n, codec, to); },
                        kFrames, kWarmUp, &errors));
                    if (graph.back() < 0)
                        std::fprintf(stderr, "ffmpeg: %s\n", errors.constData());
                    else if (r == 0 && !pictures.isEmpty())
                        keepPicture(ffmpeg, graphOut,
                                    QString("%1/%2-%3-ffmpeg.png")
                                        .arg(pictures)
                                        .arg(tracks)
                                        .arg(codec.file));
                }
                if (!melt.isEmpty()) {
                    const QString to = QString::fromStdString(meltOut);
                    peer.push_back(bench::steadyFps(
                        melt, [&](int n) { return meltArguments(file, tracks, n, codec, to); },
                        kFrames, kWarmUp, &errors));
                    if (peer.back() < 0)
                        std::fprintf(stderr, "melt: %s\n", errors.constData());
                    else if (r == 0 && !pictures.isEmpty() && !ffmpeg.isEmpty())
                        keepPicture(
                            ffmpeg, meltOut,
                            QString("%1/%2-%3-melt.png").arg(pictures).arg(tracks).arg(codec.file));
                }
            }
            const bench::Spread o = bench::spread(ours), g = bench::spread(graph),
                                m = bench::spread(peer);
            std::printf("%-7d %-12s %-20s %-20s %-20s %9.2f %9.2f\n", tracks, codec.name,
                        bench::describe(o).c_str(), bench::describe(g).c_str(),
                        bench::describe(m).c_str(), g.median > 0 ? o.median / g.median : -1.0,
                        m.median > 0 ? o.median / m.median : -1.0);
            std::fflush(stdout);
        }
    }
    std::printf(
        "\n%d frames at %dx%d, middle quality; each program decodes the sources, composites, "
        "encodes and writes a movie; steady state: a %d-frame run's time taken out\n",
        kFrames, kWidth, kHeight, kWarmUp);
    MRServices::setPrefs(nullptr);
    MRServices::setMonitor(nullptr);
    return 0;
}
