// The movie export at 1920x1080 and 25 fps: 1 and 4 video tracks, each a clip of a generated
// 1920x1080 H.264 movie turned a few degrees and at opacity 0.8, exported through the whole
// path (the sources decoded, each frame drawn offscreen, read back, converted, encoded and
// written) in each codec at the middle quality. Beside it, doing the same work: the ffmpeg
// tool's overlay graph decoding the same sources, compositing them in RGBA the same way and
// encoding the result with the same encoder and settings, and melt rendering the same tracks
// (same layout, opacity and rotation) to the same codec and settings. The codecs that keep
// alpha are composited over a transparent background by all three, as the export does.
//
// All in steady state: the time and CPU time of a short run are taken from a long one's. The CPU
// milliseconds a frame come first (the work each program does, which the machine's other load
// changes far less than the rates; "x" is ours over the peer's, below 1 the export does less
// work), then the frames a second ("x" ours over the peer's, above 1 the export is faster).
// Figures are the median and range of several runs in this one run (`bench_export [runs]
// [pictures folder] [alone|all] [tracks|all] [codec]`, 3 runs by default; with a folder, the
// middle frame of each program's first movie goes there as PNG, to see that the three made the
// same picture, "-" for none; `alone` leaves out the peers, to profile or compare builds of the
// export; a track count measures only that many, "all" both; a codec's short name, as the
// pictures', only that codec). Every run that gives no figure (a program failed, or its long run
// took no longer than its short one on a loaded machine) is said as it happens and counted at
// the end; a movie's encoding and picture are read from the first run that wrote it. Beside the
// three, the ceiling: ffmpeg encoding the export's own frames, kept raw, with the same encoder
// and settings. After the tables, how each program's movie was encoded (ffprobe, x264's own
// options, which ProRes encoder), to see that they encode alike, and libavcodec's two ProRes
// encoders each coding the export's own frames at the 422 and 4444 profiles (bit rate, PSNR of
// each plane, CPU a frame; at 4444 prores_ks also with the fixed quantiser the export and its
// peers here ask for, beside its own search for one). From the export's work a frame comes the
// highest rate it could reach on every core, printed beside 1.5 times melt's rate. The machine's
// load is printed before and after. Run it under a display (Xvfb) with Mesa's rasteriser on every
// core, as the editor runs
// (`LP_NUM_THREADS=$(nproc) scripts/test-env build/release ...`: the tests' world keeps it on the
// calling thread); bench/compositor/setup installs melt. Prints figures; never fails on a time.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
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
         {"-c:v", "prores_aw", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-colorspace",
          "bt709"},
         {"vcodec=prores_aw", "vprofile=2", "pix_fmt=yuv422p10le"}},
        {VideoCodec::ProRes4444,
         "ProRes 4444",
         "prores4444",
         true,
         {"-c:v", "prores_ks", "-profile:v", "4444", "-alpha_bits", "16", "-q:v", "1", "-pix_fmt",
          "yuva444p10le", "-colorspace", "bt709"},
         {"vcodec=prores_ks", "vprofile=4444", "alpha_bits=16", "qscale=1", "pix_fmt=yuva444p10le",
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

// CPU seconds used so far by `who` (RUSAGE_SELF: this process's threads, RUSAGE_CHILDREN: the
// programs run and waited for).
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Frames per second and CPU milliseconds per frame in steady state, from a full run and a
// warm-up run each giving (seconds, CPU seconds); each figure negative when it cannot be had,
// which is reported as a failed run of `what`. The two are kept apart: a long run slowed by the
// machine's other load to no longer than the short one still gives its work a frame.
struct Steady {
    double fps = -1, cpuMs = -1;
};

Steady steady(const std::string& what, std::pair<double, double> full,
              std::pair<double, double> warm) {
    if (full.first < 0 || warm.first < 0) {
        bench::reportFailedRun(what,
                               full.first < 0 ? "its long run failed" : "its short run failed");
        return {};
    }
    // The figure a frame from the long run's amount over the short run's, or -1, said.
    const auto perFrame = [&](double longRun, double shortRun, const char* figure,
                              const char* unit) {
        if (longRun > shortRun) return (longRun - shortRun) / (kFrames - kWarmUp);
        char why[160];
        std::snprintf(why, sizeof why,
                      "no %s: its %d-frame run (%.2f %s) was no more than its %d-frame run (%.2f "
                      "%s)",
                      figure, kFrames, longRun, unit, kWarmUp, shortRun, unit);
        bench::reportFailedRun(what, why);
        return -1.0;
    };
    Steady s;
    const double seconds = perFrame(full.first, warm.first, "rate", "s");
    if (seconds > 0) s.fps = 1 / seconds;
    const double cpu = perFrame(full.second, warm.second, "CPU a frame", "CPU-s");
    if (cpu > 0) s.cpuMs = 1000 * cpu;
    return s;
}

// An outside program's steady figures: `arguments(frames)` runs it over that many frames. The
// short run goes first, so the movie left behind is the long run's; `wrote` says it finished.
Steady steadyPeer(const std::string& what, const QString& program,
                  const std::function<QStringList(int)>& arguments, bool* wrote) {
    QByteArray errors;
    const auto run = [&](int frames) -> std::pair<double, double> {
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        const double seconds = bench::runSeconds(program, arguments(frames), &errors);
        if (seconds < 0)
            std::fprintf(stderr, "%s (%d frames): %s\n", what.c_str(), frames, errors.constData());
        return {seconds, cpuSeconds(RUSAGE_CHILDREN) - cpu};
    };
    const auto warm = run(kWarmUp);
    const auto full = warm.first < 0 ? std::pair{-1.0, 0.0} : run(kFrames);
    *wrote = full.first >= 0;
    return steady(what, full, warm);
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

// The standard output of `program`, empty when it fails.
QByteArray outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
}

// What a movie's video was encoded as: codec, profile, pixels, bit rate, B-frames and colour
// tags as ffprobe reads them, and for H.264 the encoder's own options (x264 writes them into
// the stream), so that the three programs are seen to encode alike.
struct Encoding {
    std::string stream;   // "codec_name=h264|profile=High|..."
    std::string options;  // x264's "cabac=1 ref=3 ...", empty for other encoders
};

// Which of libavcodec's ProRes encoders wrote a movie, from the maker's tag in its first
// frame's header ("fmpg" for prores_aw, "Lavc" for prores_ks); empty for other codecs.
std::string proresEncoder(const QByteArray& bytes) {
    const int at = bytes.indexOf("icpf");
    if (at < 0 || at + 12 > bytes.size()) return {};
    const QByteArray vendor = bytes.mid(at + 8, 4);
    if (vendor == "fmpg") return "prores_aw";
    if (vendor == "Lavc") return "prores_ks";
    return "vendor " + vendor.toStdString();
}

Encoding encodingOf(const QString& ffprobe, const std::string& movie) {
    Encoding e;
    if (!ffprobe.isEmpty()) {
        QByteArray line = outputOf(
            ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,profile,pix_fmt,bit_rate,has_b_frames,color_range,"
                      "color_space,color_transfer,color_primaries",
                      "-of", "compact=nokey=0:print_section=0", QString::fromStdString(movie)});
        e.stream = line.trimmed().toStdString();
    }
    QFile file(QString::fromStdString(movie));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(4 << 20);
        if (const std::string prores = proresEncoder(bytes); !prores.empty())
            e.stream += "|encoder=" + prores;
        const int at = bytes.indexOf("x264 - core");
        const int options = at < 0 ? -1 : bytes.indexOf("options: ", at);
        if (options >= 0) {
            const int end = bytes.indexOf('\0', options);
            e.options = bytes.mid(options + 9, end < 0 ? 2000 : end - options - 9).toStdString();
        }
    }
    return e;
}

// The x264 options of `other` that differ from `ours` ("same" when none do).
std::string optionsAgainst(const std::string& ours, const std::string& other) {
    const auto split = [](const std::string& text) {
        std::map<std::string, std::string> options;
        for (const QString& word : QString::fromStdString(text).split(' ', Qt::SkipEmptyParts)) {
            const qsizetype eq = word.indexOf('=');
            options[word.left(eq).toStdString()] = eq < 0 ? "" : word.mid(eq + 1).toStdString();
        }
        return options;
    };
    const auto a = split(ours), b = split(other);
    std::string differences;
    for (const auto& [key, value] : b) {
        const auto it = a.find(key);
        if (it == a.end() || it->second != value)
            differences +=
                " " + key + "=" + value + (it == a.end() ? "" : " (ours " + it->second + ")");
    }
    return differences.empty() ? "same" : differences.substr(1);
}

// The three movies' encodings as lines to print.
std::string encodingLines(const Codec& codec, int tracks, const Encoding& ours,
                          const Encoding& graph, const Encoding& peer) {
    std::string text = "  " + std::to_string(tracks) + " track(s) " + codec.name + ":\n";
    const auto line = [&](const char* who, const Encoding& e) {
        if (e.stream.empty()) return;
        char head[32];
        std::snprintf(head, sizeof head, "    %-13s", who);
        text += head + e.stream + "\n";
        if (!e.options.empty())
            text +=
                std::string(17, ' ') + "x264 " +
                (&e == &ours ? e.options
                             : "against the export's: " + optionsAgainst(ours.options, e.options)) +
                "\n";
    };
    line("export", ours);
    line("ffmpeg graph", graph);
    line("melt", peer);
    return text;
}

// The ceiling: the ffmpeg tool encoding, with the export's encoder and settings, frames
// already decoded and composited (the export's own, kept raw), so only the conversion to
// the encoder's pixels and the encoding are timed.
QStringList encoderAloneArguments(const QString& raw, int frames, const Codec& codec,
                                  const QString& out) {
    return QStringList{"-v",
                       "error",
                       "-nostdin",
                       "-f",
                       "rawvideo",
                       "-pix_fmt",
                       "rgba",
                       "-s",
                       QString("%1x%2").arg(kWidth).arg(kHeight),
                       "-r",
                       QString::number(kFps),
                       "-i",
                       raw,
                       "-frames:v",
                       QString::number(frames),
                       "-an"}
           << codec.ffmpeg << "-y" << out;
}

// One ProRes encoder with its options: the name printed, the encoder, its options.
struct ProResEncoder {
    const char* label;
    const char* encoder;
    QStringList options;
};

// libavcodec's ProRes encoders, each encoding the export's own frames (kept raw) at one
// profile, with the options given: bit rate, PSNR of each plane against those frames (alpha
// too where the profile keeps it) and CPU milliseconds a frame, to see which gives the better
// pictures for its size and work.
std::string proresEncoders(const QString& ffmpeg, const QString& ffprobe, const QString& raw,
                           const QString& out, const char* profile,
                           const std::vector<ProResEncoder>& encoders, const QString& pixels) {
    std::string text = std::string("  ProRes encoders on the export's own frames, profile ") +
                       profile + " (" + pixels.toStdString() + "):\n";
    const QStringList input{"-f",       "rawvideo",
                            "-pix_fmt", "rgba",
                            "-s",       QString("%1x%2").arg(kWidth).arg(kHeight),
                            "-r",       QString::number(kFps),
                            "-i",       raw};
    for (const ProResEncoder& e : encoders) {
        const char* encoder = e.label;
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        QByteArray errors;
        if (bench::runSeconds(ffmpeg,
                              QStringList{"-v", "error", "-nostdin"} << input << "-c:v" << e.encoder
                                                                     << e.options << "-pix_fmt"
                                                                     << pixels << "-an"
                                                                     << "-y" << out,
                              &errors) < 0) {
            text += std::string("    ") + encoder + ": " + errors.toStdString() + "\n";
            continue;
        }
        const double ms = 1000 * (cpuSeconds(RUSAGE_CHILDREN) - cpu) / kFrames;
        const QByteArray rate =
            outputOf(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=bit_rate", "-of", "csv=p=0", out})
                .trimmed();
        QProcess psnr;
        psnr.start(ffmpeg,
                   QStringList{"-v", "info", "-nostdin", "-i", out}
                       << input << "-lavfi"
                       << QString("[0:v]format=%1[a];[1:v]format=%1[b];[a][b]psnr").arg(pixels)
                       << "-f"
                       << "null"
                       << "-");
        psnr.waitForFinished(120000);
        const QByteArray log = psnr.readAllStandardError();
        const int at = log.lastIndexOf("PSNR ");
        const QByteArray planes =
            at < 0 ? "?" : log.mid(at + 5, log.indexOf(" average", at) - at - 5);
        char line[240];
        std::snprintf(line, sizeof line,
                      "    %-16s %6.1f Mb/s  PSNR (dB) %s  %4.0f CPU ms a frame\n", encoder,
                      rate.toDouble() / 1e6, planes.constData(), ms);
        text += line;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString pictures =
        argc > 2 && std::string(argv[2]) != "-" ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool alone = argc > 3 && std::string(argv[3]) == "alone";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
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
    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    const std::string only = argc > 5 ? argv[5] : "";
    std::printf("%s\n", bench::loadAverage().c_str());
    std::printf(
        "\n%d runs each; CPU milliseconds a frame (all threads), median [range]: the work each "
        "does, which the machine's other load changes far less than the rates; \"x\": the "
        "export's over the peer's (below 1: the export does less work); \"at most\": the frames "
        "a second the export's work allows on all %u cores; \"1.5x melt\": 1.5 times melt's "
        "median rate\n",
        runs, cores);
    std::printf("%-7s %-12s %-16s %-16s %-16s %-16s %9s %9s %9s %9s\n", "tracks", "codec", "export",
                "ffmpeg graph", "melt", "encoder alone", "x ffmpeg", "x melt", "at most",
                "1.5x melt");
    std::vector<int> counts{1, 4};
    if (argc > 4 && std::string(argv[4]) != "all") counts = {std::max(1, std::atoi(argv[4]))};
    std::vector<std::string> settings;  // what each program's movie was encoded as
    std::string rateLines;              // frames a second, each program
    std::string proresLines;            // the two ProRes encoders on the same frames
    for (int tracks : counts) {
        for (const Codec& codec : codecs()) {
            if (!only.empty() && only != codec.file) continue;
            std::vector<double> ours, graph, peer, ceiling;
            std::vector<double> oursCpu, graphCpu, peerCpu, ceilingCpu;  // ms a frame
            const std::string out = dir.filePath("export.mov").toStdString();
            const std::string graphOut = dir.filePath("graph.mov").toStdString();
            const std::string meltOut = dir.filePath("melt.mov").toStdString();
            const QString raw = dir.filePath("frames.rgba");
            const std::string row = std::to_string(tracks) + "-track " + codec.name;
            Encoding ourEncoding, graphEncoding, meltEncoding;
            // Each movie's encoding and picture are read from the first run that wrote it.
            bool oursSeen = false, graphSeen = false, meltSeen = false;
            for (int r = 0; r < runs; ++r) {
                double cpu = cpuSeconds(RUSAGE_SELF);
                const double full =
                    exportSeconds(canvas, source, tracks, kFrames, codec.codec, out);
                const double fullCpu = cpuSeconds(RUSAGE_SELF) - cpu;
                if (full >= 0 && !oursSeen) {
                    oursSeen = true;
                    if (!pictures.isEmpty() && !ffmpeg.isEmpty())
                        keepPicture(ffmpeg, out,
                                    QString("%1/%2-%3-export.png")
                                        .arg(pictures)
                                        .arg(tracks)
                                        .arg(codec.file));
                    ourEncoding = encodingOf(ffprobe, out);
                    // The export's frames, kept raw for the encoder alone.
                    if (!ffmpeg.isEmpty() && !alone &&
                        bench::runSeconds(
                            ffmpeg, {"-v", "error", "-nostdin", "-i", QString::fromStdString(out),
                                     "-f", "rawvideo", "-pix_fmt", "rgba", "-y", raw}) < 0)
                        std::fprintf(stderr, "the export's frames could not be kept\n");
                    else if (!ffmpeg.isEmpty() && !ffprobe.isEmpty() && !alone &&
                             tracks == counts.front()) {
                        if (codec.codec == VideoCodec::ProRes)
                            proresLines += proresEncoders(
                                ffmpeg, ffprobe, raw, dir.filePath("encoders.mov"), "Standard",
                                {{"prores_aw", "prores_aw", {"-profile:v", "2"}},
                                 {"prores_ks", "prores_ks", {"-profile:v", "2"}}},
                                "yuv422p10le");
                        else if (codec.codec == VideoCodec::ProRes4444)
                            proresLines += proresEncoders(
                                ffmpeg, ffprobe, raw, dir.filePath("encoders.mov"), "4444",
                                {{"prores_aw", "prores_aw", {"-profile:v", "4"}},
                                 {"prores_ks",
                                  "prores_ks",
                                  {"-profile:v", "4444", "-alpha_bits", "16"}},
                                 {"prores_ks -q:v 1",
                                  "prores_ks",
                                  {"-profile:v", "4444", "-alpha_bits", "16", "-q:v", "1"}}},
                                "yuva444p10le");
                    }
                }
                cpu = cpuSeconds(RUSAGE_SELF);
                const double warm =
                    exportSeconds(canvas, source, tracks, kWarmUp, codec.codec, out);
                const Steady o = steady("export, " + row, {full, fullCpu},
                                        {warm, cpuSeconds(RUSAGE_SELF) - cpu});
                ours.push_back(o.fps);
                oursCpu.push_back(o.cpuMs);
                bool wrote = false;
                if (!ffmpeg.isEmpty() && !alone) {
                    const QString to = QString::fromStdString(graphOut);
                    const Steady g = steadyPeer(
                        "ffmpeg graph, " + row, ffmpeg,
                        [&](int n) { return ffmpegArguments(file, tracks, n, codec, to); }, &wrote);
                    graph.push_back(g.fps);
                    graphCpu.push_back(g.cpuMs);
                    if (wrote && !graphSeen) {
                        graphSeen = true;
                        graphEncoding = encodingOf(ffprobe, graphOut);
                        if (!pictures.isEmpty())
                            keepPicture(ffmpeg, graphOut,
                                        QString("%1/%2-%3-ffmpeg.png")
                                            .arg(pictures)
                                            .arg(tracks)
                                            .arg(codec.file));
                    }
                    if (oursSeen) {
                        const Steady c = steadyPeer(
                            "encoder alone, " + row, ffmpeg,
                            [&](int n) { return encoderAloneArguments(raw, n, codec, to); },
                            &wrote);
                        ceiling.push_back(c.fps);
                        ceilingCpu.push_back(c.cpuMs);
                    }
                }
                if (!melt.isEmpty()) {
                    const QString to = QString::fromStdString(meltOut);
                    const Steady m = steadyPeer(
                        "melt, " + row, melt,
                        [&](int n) { return meltArguments(file, tracks, n, codec, to); }, &wrote);
                    peer.push_back(m.fps);
                    peerCpu.push_back(m.cpuMs);
                    if (wrote && !meltSeen) {
                        meltSeen = true;
                        meltEncoding = encodingOf(ffprobe, meltOut);
                        if (!pictures.isEmpty() && !ffmpeg.isEmpty())
                            keepPicture(ffmpeg, meltOut,
                                        QString("%1/%2-%3-melt.png")
                                            .arg(pictures)
                                            .arg(tracks)
                                            .arg(codec.file));
                    }
                }
            }
            QFile::remove(raw);
            const bench::Spread o = bench::spread(ours), g = bench::spread(graph),
                                m = bench::spread(peer);
            {
                const bench::Spread oc = bench::spread(oursCpu), gc = bench::spread(graphCpu),
                                    mc = bench::spread(peerCpu), cc = bench::spread(ceilingCpu);
                const auto over = [&](const bench::Spread& peer) {
                    return oc.median > 0 && peer.median > 0 ? oc.median / peer.median : -1.0;
                };
                // The highest rate the export's work a frame allows on every core of this
                // machine, against the rate 1.5 times melt's: where the first is the lower, no
                // better use of the cores could reach the second without less work a frame.
                const double most = oc.median > 0 ? cores * 1000 / oc.median : -1.0;
                std::printf("%-7d %-12s %-16s %-16s %-16s %-16s %9.2f %9.2f %9.1f %9.1f\n", tracks,
                            codec.name, bench::describe(oc, 0).c_str(),
                            bench::describe(gc, 0).c_str(), bench::describe(mc, 0).c_str(),
                            bench::describe(cc, 0).c_str(), over(gc), over(mc), most,
                            m.median > 0 ? 1.5 * m.median : -1.0);
                std::fflush(stdout);
            }
            // A rate whose work would take more cores than the machine has cannot be right:
            // its short run was slowed by other load more than its long one. Marked "!".
            const auto rate = [cores](const std::vector<double>& fps,
                                      const std::vector<double>& cpuMs) {
                bool impossible = false;
                for (size_t i = 0; i < fps.size() && i < cpuMs.size(); ++i)
                    impossible |=
                        fps[i] > 0 && cpuMs[i] > 0 && fps[i] * cpuMs[i] / 1000 > 1.1 * cores;
                return bench::describe(bench::spread(fps)) + (impossible ? " !" : "");
            };
            char line[320];
            std::snprintf(line, sizeof line, "%-7d %-12s %-20s %-20s %-20s %-20s %9.2f %9.2f\n",
                          tracks, codec.name, rate(ours, oursCpu).c_str(),
                          rate(graph, graphCpu).c_str(), rate(peer, peerCpu).c_str(),
                          rate(ceiling, ceilingCpu).c_str(),
                          g.median > 0 ? o.median / g.median : -1.0,
                          m.median > 0 ? o.median / m.median : -1.0);
            rateLines += line;
            if (tracks == counts.front())
                settings.push_back(
                    encodingLines(codec, tracks, ourEncoding, graphEncoding, meltEncoding));
        }
    }
    std::printf(
        "\nFrames a second, median [range]; \"x\": the export's rate over the peer's (above 1: "
        "the export is faster)\n%-7s %-12s %-20s %-20s %-20s %-20s %9s %9s\n%s",
        "tracks", "codec", "export", "ffmpeg graph", "melt", "encoder alone", "x ffmpeg", "x melt",
        rateLines.c_str());
    if (!settings.empty()) std::printf("\nEach program's movie, as encoded:\n");
    for (const std::string& s : settings) std::fputs(s.c_str(), stdout);
    std::fputs(proresLines.c_str(), stdout);
    std::printf(
        "\n\"!\": a run whose rate times its CPU time a frame needs more cores than the machine "
        "has, so its short run was slowed by other load and the rate is too high\n");
    std::printf(
        "\n%d frames at %dx%d, middle quality; each program decodes the sources, composites, "
        "encodes and writes a movie; steady state: a %d-frame run's time taken out\n",
        kFrames, kWidth, kHeight, kWarmUp);
    std::printf("failed runs (each said above as it came): %d\n%s at the end\n",
                bench::failedRuns(), bench::loadAverage().c_str());
    MRServices::setPrefs(nullptr);
    MRServices::setMonitor(nullptr);
    return 0;
}
