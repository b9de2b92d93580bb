// Decoding speed of the media layer beside the ffmpeg command-line tool on the same file:
// a generated 1920x1080 H.264 movie played forward into a 1920x1080 and a 640x360 box, on all
// cores and on one core, and a random seek plus one frame. Both sides do the same work (every
// frame decoded and converted to 32-bit ARGB at the box size) as whole processes of their own,
// the one-core runs both pinned to the same core with taskset, so each sizes its threads for
// what it may use; the runs alternate, five rounds, and the medians are compared. Both sides
// in steady state, past their first 10 frames (the file opened, the decoder positioned, its
// threads started): ours timed from the 11th frame, the tool's with the time of a 10-frame run
// taken out. A last row hands the pictures on as the codec's Y, Cb, Cr planes, as the renderer
// takes them where it converts while drawing, beside the tool decoding without any conversion.
// The seeks' processor time (every thread, the tool's start-up taken out) holds on a busy
// machine where their time by the clock does not. Prints figures; never fails on a time.
#include <sched.h>
#include <sys/resource.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/PlanarPicture.h"

using namespace mirelo::media;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30, kSeconds = 10;
constexpr int kRounds = 5;
// Frames left out of each side's timing: ours are drawn before the clock starts, the tool's
// steady figure takes out a run of this many.
constexpr int kWarmUpFrames = 10;

// Frames a second played forward into a box of that size: as 32-bit pixels, or with `planes`
// as the Y, Cb, Cr planes the renderer converts while drawing.
double ourForwardFps(const Movie& movie, int boxWidth, int boxHeight, bool planes) {
    std::vector<uint8_t> pixels(size_t(boxWidth) * boxHeight * 4);
    FrameBuffer buffer{pixels.data(), boxWidth, boxHeight, boxWidth * 4, PixelFormat::ARGB};
    PlanarPicture planar;
    PlanarPicture* into = planes ? &planar : nullptr;
    FrameDecoder decoder(movie);
    const int frames = kFps * kSeconds;
    const auto timeOf = [&](int i) { return int64_t(i) * movie.timeScale() / kFps; };
    // The first frames untimed, as the tool's are: the codec's threads each make their
    // buffers as they take their first picture.
    for (int i = 0; i < kWarmUpFrames; ++i)
        decoder.drawFrame(timeOf(i), buffer, {0, 0, boxWidth, boxHeight}, into);
    QElapsedTimer timer;
    timer.start();
    for (int i = kWarmUpFrames; i < frames; ++i)
        decoder.drawFrame(timeOf(i), buffer, {0, 0, boxWidth, boxHeight}, into);
    const double fps = (frames - kWarmUpFrames) / (timer.nsecsElapsed() / 1e9);
    // A figure for planes only counts when the frames really went that way.
    return !planes || decoder.lastFrameInPlanes() ? fps : -1;
}

// Our forward figure from a process of its own (this program with --forward), started
// through `launcher` (taskset) when given; -1 when it fails.
double ourForwardFpsApart(const QString& path, int boxWidth, int boxHeight,
                          const QStringList& launcher = {}, bool planes = false) {
    const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe"));
    QStringList arguments = launcher;
    arguments << self << "--forward" << path << QString::number(boxWidth)
              << QString::number(boxHeight);
    if (planes) arguments << "planes";
    QProcess process;
    process.start(arguments.takeFirst(), arguments);
    const std::string what = "media layer into " + std::to_string(boxWidth) + "x" +
                             std::to_string(boxHeight) + (planes ? " as planes" : "");
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        bench::reportFailedRun(what, "its process failed");
        return -1;
    }
    bool ok = false;
    const double fps = QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok || fps < 0) bench::reportFailedRun(what, "no figure (planes not used?)");
    return ok ? fps : -1;
}

double processSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Per seek: the time by the clock and the processor time of every thread (ms), and the frames
// that came out of the codec.
struct SeekCost {
    double ms = 0, processorMs = 0, frames = 0;
};

SeekCost ourSeek(const Movie& movie, const std::vector<double>& times) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    FrameBuffer buffer{pixels.data(), kWidth, kHeight, kWidth * 4, PixelFormat::ARGB};
    FrameDecoder decoder(movie);
    QElapsedTimer timer;
    const double processor = processSeconds(RUSAGE_SELF);
    timer.start();
    for (double seconds : times)
        decoder.drawFrame(int64_t(seconds * movie.timeScale()), buffer, {0, 0, kWidth, kHeight});
    const double n = double(times.size());
    return {timer.nsecsElapsed() / 1e6 / n, (processSeconds(RUSAGE_SELF) - processor) * 1e3 / n,
            double(decoder.stats().framesDecoded) / n};
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--forward") == 0) {
        Movie movie;
        if (Movie::open(argv[2], movie) != MediaError::None) return 1;
        std::printf("%.3f\n",
                    ourForwardFps(movie, std::atoi(argv[3]), std::atoi(argv[4]), argc == 6));
        return 0;
    }
    QTemporaryDir dir;
    std::string path = dir.filePath("bench.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d s at %d fps...\n", kWidth, kHeight, kSeconds,
                kFps);
    if (!bench::writeMovie(path, {.width = kWidth,
                                  .height = kHeight,
                                  .fps = kFps,
                                  .frames = kFps * kSeconds,
                                  .keyFrameInterval = 60})) {
        std::printf("could not write the movie\n");
        return 1;
    }
    Movie movie;
    if (Movie::open(path, movie) != MediaError::None) {
        std::printf("could not open the movie\n");
        return 1;
    }
    std::mt19937 random(42);
    std::uniform_real_distribution<double> anyTime(0.0, kSeconds - 0.1);
    std::vector<double> times(20);
    for (double& t : times) t = anyTime(random);

    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString taskset = QStandardPaths::findExecutable("taskset");
    const QString file = QString::fromStdString(path);
    const int frames = kFps * kSeconds;
    // The same work: decode every frame and convert it to 32-bit ARGB at the box size.
    const auto decode = [&](QStringList filter) {
        return [&, filter](int n) {
            return QStringList{"-v", "error", "-nostdin", "-threads", "0", "-i", file}
                   << filter
                   << QStringList{"-frames:v", QString::number(n), "-pix_fmt", "argb", "-f", "null",
                                  "-"};
        };
    };
    // One core: each whole process sees only that core and sizes its threads for it.
    const QStringList oneCore = taskset.isEmpty()
                                    ? QStringList{}
                                    : QStringList{taskset, "-c", QString::number(sched_getcpu())};
    // The tool's steady rate over the movie, the same first frames left out as on our side.
    const auto toolFps = [&](const QString& program,
                             const std::function<QStringList(int)>& arguments) {
        return bench::steadyFps(program, arguments, frames, kWarmUpFrames, nullptr, "ffmpeg tool");
    };
    const std::string load = bench::loadAverage();
    std::vector<double> full, fullOne, small, planes, toolFull, toolFullOne, toolSmall, toolPlanes;
    for (int round = 0; round < kRounds; ++round) {
        full.push_back(ourForwardFpsApart(file, kWidth, kHeight));
        if (!ffmpeg.isEmpty()) toolFull.push_back(toolFps(ffmpeg, decode({})));
        if (!oneCore.isEmpty()) {
            fullOne.push_back(ourForwardFpsApart(file, kWidth, kHeight, oneCore));
            if (!ffmpeg.isEmpty())
                toolFullOne.push_back(toolFps(taskset, [&](int n) {
                    return QStringList{oneCore.mid(1)} << ffmpeg << decode({})(n);
                }));
        }
        // Planes: the picture handed on as it comes out of the codec, no conversion; the tool
        // decodes and hands its frames to the null muxer as they are.
        planes.push_back(ourForwardFpsApart(file, kWidth, kHeight, {}, true));
        if (!ffmpeg.isEmpty())
            toolPlanes.push_back(toolFps(ffmpeg, [&](int n) {
                return QStringList{"-v", "error",     "-nostdin",         "-threads", "0",    "-i",
                                   file, "-frames:v", QString::number(n), "-f",       "null", "-"};
            }));
        small.push_back(ourForwardFpsApart(file, 640, 360));
        if (!ffmpeg.isEmpty())
            toolSmall.push_back(toolFps(ffmpeg, decode({"-vf", "scale=640:360:flags=bilinear"})));
    }
    const SeekCost seek = ourSeek(movie, times);
    double toolSeek = -1, toolStart = -1;
    // The tool's processor time, read from its finished processes, start-up taken out.
    double toolSeekProcessor = -1, toolStartProcessor = -1;
    if (!ffmpeg.isEmpty()) {
        // Start-up cost of the tool, to take out of its per-seek figure.
        double children = processSeconds(RUSAGE_CHILDREN);
        toolStart = bench::runSeconds(
            ffmpeg, {"-v", "error", "-nostdin", "-i", file, "-frames:v", "0", "-f", "null", "-"});
        toolStartProcessor = processSeconds(RUSAGE_CHILDREN) - children;
        children = processSeconds(RUSAGE_CHILDREN);
        double total = 0;
        for (double t : times) {
            double s = bench::runSeconds(
                ffmpeg, {"-v", "error", "-nostdin", "-ss", QString::number(t), "-i", file,
                         "-frames:v", "1", "-pix_fmt", "argb", "-f", "null", "-"});
            if (s < 0) {
                total = -1;
                break;
            }
            total += s;
        }
        if (total >= 0) {
            toolSeek = total / times.size();
            toolSeekProcessor = (processSeconds(RUSAGE_CHILDREN) - children) / times.size() -
                                std::max(toolStartProcessor, 0.0);
        }
    }
    // The ratio of the medians, and the spread of the ratios of the rounds run side by side.
    const auto row = [](const char* what, const std::vector<double>& ours,
                        const std::vector<double>& tool) {
        const bench::Spread a = bench::spread(ours), b = bench::spread(tool);
        std::printf("%-40s %18s %18s %7.2f %18s\n", what, bench::describe(a).c_str(),
                    bench::describe(b).c_str(), b.median > 0 ? a.median / b.median : -1,
                    bench::describe(bench::spread(bench::ratios(ours, tool)), 2).c_str());
    };
    const std::string heading = "median [min-max] of " + std::to_string(kRounds) + " rounds";
    std::printf("\n%s before the rounds\n", load.c_str());
    std::printf("%-40s %18s %18s %7s %18s\n", heading.c_str(), "media layer", "ffmpeg tool",
                "ratio", "rounds' ratios");
    row("forward into 1920x1080, all cores (fps)", full, toolFull);
    row("forward into 1920x1080, one core (fps)", fullOne, toolFullOne);
    row("forward into 640x360, all cores (fps)", small, toolSmall);
    row("forward as YUV planes, all cores (fps)", planes, toolPlanes);
    std::printf("%-40s %18.2f %18.2f\n", "random seek + one frame (ms)", seek.ms,
                toolSeek > 0 ? (toolSeek - std::max(toolStart, 0.0)) * 1e3 : -1.0);
    const double toolProcessorMs = toolSeekProcessor > 0 ? toolSeekProcessor * 1e3 : -1.0;
    std::printf("%-40s %18.2f %18.2f %7.2f\n", "  its processor time (ms)", seek.processorMs,
                toolProcessorMs, toolProcessorMs > 0 ? seek.processorMs / toolProcessorMs : -1.0);
    std::printf("%-40s %18.1f\n", "  frames out of our codec per seek", seek.frames);
    std::printf(
        "(steady state on both sides; the tool's seek figure has the start-up of an empty run,\n"
        " %.1f ms, taken out. -1 means the tool is missing.)\n",
        toolStart * 1e3);
    std::printf(
        "ratio: ours over the tool's (above 1: ours decodes more frames a second); "
        "failed runs (each said above): %d; %s at the end\n",
        bench::failedRuns(), bench::loadAverage().c_str());
    return 0;
}
