// The movie export at 1920x1080 and 25 fps: 1 and 4 video tracks, each a clip of a generated
// 1920x1080 H.264 movie turned a few degrees and at opacity 0.8, exported through the whole
// path (each frame drawn offscreen, read back, encoded and written) in each codec at the middle
// quality; beside the ffmpeg tool encoding the same frames, kept once as raw ARGB, with the same
// codec and settings. Both in steady state: the time of a short run is taken from a long one.
// Figures are the median and range of several runs in this one run (`bench_export [runs]`,
// 3 by default). Run it under a display (Xvfb). Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "render/MRCanvas.h"
#include "render/MRExportImage.h"
#include "shell/MRExport.h"

namespace {

using mirelo::media::VideoCodec;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kFrames = 30, kWarmUp = 6;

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
    QStringList ffmpeg;  // the same encoder and settings as the export's middle quality
};

const std::vector<Codec>& codecs() {
    static const std::vector<Codec> list = {
        {VideoCodec::H264, "H.264",
         {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-g", "12", "-pix_fmt", "yuv420p",
          "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}},
        {VideoCodec::ProRes, "ProRes 422",
         {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-colorspace",
          "bt709"}},
        {VideoCodec::ProRes4444, "ProRes 4444",
         {"-c:v", "prores_ks", "-profile:v", "4444", "-alpha_bits", "16", "-pix_fmt",
          "yuva444p10le", "-colorspace", "bt709"}},
        {VideoCodec::Animation, "Animation", {"-c:v", "qtrle", "-pix_fmt", "argb"}},
        {VideoCodec::MJPEG, "Photo-JPEG",
         {"-c:v", "mjpeg", "-q:v", "8", "-pix_fmt", "yuvj420p", "-colorspace", "bt709"}},
    };
    return list;
}

// `trackCount` tracks of the source movie lasting `frames` frames at 25 fps.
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
        clip->setRotation({float(3 * (i + 1)), 0, 0});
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

// The composition's frames as the export draws them, top row first, into one raw ARGB file.
bool keepFrames(MRCanvas& canvas, const std::string& source, int trackCount,
                const std::string& raw) {
    canvas.p_setTracksArray(composition(source, trackCount, kFrames));
    canvas.drawFrame();
    canvas.p_setExportSize(kWidth, kHeight);
    std::ofstream file(raw, std::ios::binary);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    const mirelo::media::FrameBuffer frame{pixels.data(), kWidth, kHeight, kWidth * 4,
                                           mirelo::media::PixelFormat::ARGB};
    for (int f = 0; f < kFrames; ++f) {
        canvas.setTime(double(f) / kFps);
        const MRExportImage* image = canvas.p_currentImage(false);
        if (!image || !image->copyTopDown(frame)) return false;
        file.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    }
    canvas.p_currentImage(true);
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    const std::string source = dir.filePath("source.mov").toStdString();
    const std::string raw = dir.filePath("frames.argb").toStdString();
    std::printf("making a %dx%d H.264 movie of %d frames...\n", kWidth, kHeight, kFrames + 2);
    if (!bench::writeMovie(source, {.width = kWidth,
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
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) std::printf("ffmpeg is missing: run bench/compositor/setup first\n");

    MRCanvas canvas;
    canvas.resize(640, 360);
    std::printf("\n%d runs each; figures are frames per second, median [range]\n", runs);
    std::printf("%-7s %-12s %-20s %-20s %9s\n", "tracks", "codec", "export", "ffmpeg encode",
                "x ffmpeg");
    for (int tracks : {1, 4}) {
        if (!ffmpeg.isEmpty() && !keepFrames(canvas, source, tracks, raw)) {
            std::fprintf(stderr, "could not keep the frames\n");
            return 1;
        }
        for (const Codec& codec : codecs()) {
            std::vector<double> ours, tool;
            const std::string out = dir.filePath("export.mov").toStdString();
            for (int r = 0; r < runs; ++r) {
                const double full = exportSeconds(canvas, source, tracks, kFrames, codec.codec, out);
                const double warm = exportSeconds(canvas, source, tracks, kWarmUp, codec.codec, out);
                if (full > 0 && warm > 0 && full > warm)
                    ours.push_back((kFrames - kWarmUp) / (full - warm));
                if (ffmpeg.isEmpty()) continue;
                QByteArray errors;
                tool.push_back(bench::steadyFps(
                    ffmpeg,
                    [&](int n) {
                        return QStringList{"-v", "error", "-nostdin", "-f", "rawvideo",
                                           "-pix_fmt", "argb", "-s",
                                           QString("%1x%2").arg(kWidth).arg(kHeight), "-r",
                                           QString::number(kFps), "-i",
                                           QString::fromStdString(raw), "-frames:v",
                                           QString::number(n)}
                               << codec.ffmpeg << "-y"
                               << QString::fromStdString(dir.filePath("tool.mov").toStdString());
                    },
                    kFrames, kWarmUp, &errors));
                if (tool.back() < 0) std::fprintf(stderr, "ffmpeg: %s\n", errors.constData());
            }
            const bench::Spread o = bench::spread(ours), t = bench::spread(tool);
            std::printf("%-7d %-12s %-20s %-20s %9.2f\n", tracks, codec.name,
                        bench::describe(o).c_str(), bench::describe(t).c_str(),
                        t.median > 0 ? o.median / t.median : -1.0);
            std::fflush(stdout);
        }
    }
    std::printf(
        "\n%d frames at %dx%d, middle quality; export: draw + read-back + encode + write, a "
        "%d-frame export's time taken out; ffmpeg: encoding the kept raw frames, a %d-frame "
        "run's time taken out\n",
        kFrames, kWidth, kHeight, kWarmUp, kWarmUp);
    MRServices::setPrefs(nullptr);
    MRServices::setMonitor(nullptr);
    return 0;
}
