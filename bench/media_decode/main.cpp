// Decoding speed of the media layer beside the ffmpeg command-line tool on the same file:
// a generated 1920x1080 H.264 movie played forward into a 1920x1080 and a 640x360 box, on one
// core and on all cores, and a random seek plus one frame. Both sides in steady state: ours
// after its first frame (the file opened, the decoder positioned), the tool's with the time of
// a 10-frame run taken out. Prints figures; never fails on a time.
#include <sched.h>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

using namespace mirelo::media;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30, kSeconds = 4;

double ourForwardFps(const Movie& movie, int boxWidth, int boxHeight) {
    std::vector<uint8_t> pixels(size_t(boxWidth) * boxHeight * 4);
    FrameBuffer buffer{pixels.data(), boxWidth, boxHeight, boxWidth * 4, PixelFormat::ARGB};
    FrameDecoder decoder(movie);
    const int frames = kFps * kSeconds;
    const auto timeOf = [&](int i) { return int64_t(i) * movie.timeScale() / kFps; };
    decoder.drawFrame(timeOf(0), buffer, {0, 0, boxWidth, boxHeight});
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i < frames; ++i)
        decoder.drawFrame(timeOf(i), buffer, {0, 0, boxWidth, boxHeight});
    return (frames - 1) / (timer.nsecsElapsed() / 1e9);
}

// Runs `run` with this thread (and the decoder threads it starts) on one core.
template <class F>
double onOneCore(F run) {
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    const double result = run();
    sched_setaffinity(0, sizeof all, &all);
    return result;
}

double ourSeekMs(const Movie& movie, const std::vector<double>& times) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    FrameBuffer buffer{pixels.data(), kWidth, kHeight, kWidth * 4, PixelFormat::ARGB};
    FrameDecoder decoder(movie);
    QElapsedTimer timer;
    timer.start();
    for (double seconds : times)
        decoder.drawFrame(int64_t(seconds * movie.timeScale()), buffer, {0, 0, kWidth, kHeight});
    return timer.nsecsElapsed() / 1e6 / times.size();
}

}  // namespace

int main() {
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

    const double full = ourForwardFps(movie, kWidth, kHeight);
    const double small = ourForwardFps(movie, 640, 360);
    const double fullOne = onOneCore([&] { return ourForwardFps(movie, kWidth, kHeight); });
    const double seek = ourSeekMs(movie, times);

    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString taskset = QStandardPaths::findExecutable("taskset");
    const QString file = QString::fromStdString(path);
    const int frames = kFps * kSeconds;
    double toolFull = -1, toolSmall = -1, toolFullOne = -1, toolSeek = -1, toolStart = -1;
    if (!ffmpeg.isEmpty()) {
        // The same work: decode every frame and convert it to 32-bit ARGB at the box size.
        const auto decode = [&](QStringList filter) {
            return [&, filter](int n) {
                return QStringList{"-v", "error", "-nostdin", "-threads", "0", "-i", file}
                       << filter
                       << QStringList{
                              "-frames:v", QString::number(n), "-pix_fmt", "argb", "-f", "null",
                              "-"};
            };
        };
        toolFull = bench::steadyFps(ffmpeg, decode({}), frames);
        toolSmall =
            bench::steadyFps(ffmpeg, decode({"-vf", "scale=640:360:flags=bilinear"}), frames);
        if (!taskset.isEmpty()) {
            // One core: the tool sees only that core and sizes its threads for it.
            const QString cpu = QString::number(sched_getcpu());
            toolFullOne = bench::steadyFps(
                taskset,
                [&](int n) {
                    return QStringList{"-c", cpu, ffmpeg} << decode({})(n);
                },
                frames);
        }
        // Start-up cost of the tool, to take out of its per-seek figure.
        toolStart = bench::runSeconds(
            ffmpeg, {"-v", "error", "-nostdin", "-i", file, "-frames:v", "0", "-f", "null", "-"});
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
        if (total >= 0) toolSeek = total / times.size();
    }
    const auto row = [](const char* what, double ours, double tool) {
        std::printf("%-44s %12.1f %12.1f %8.2f\n", what, ours, tool, tool > 0 ? ours / tool : -1);
    };
    std::printf("\n%-44s %12s %12s %8s\n", "", "media layer", "ffmpeg tool", "ratio");
    row("forward into 1920x1080, all cores (fps)", full, toolFull);
    row("forward into 1920x1080, one core (fps)", fullOne, toolFullOne);
    row("forward into 640x360, all cores (fps)", small, toolSmall);
    std::printf("%-44s %12.2f %12.2f\n", "random seek + one frame (ms)", seek,
                toolSeek > 0 ? (toolSeek - std::max(toolStart, 0.0)) * 1e3 : -1.0);
    std::printf(
        "(steady state on both sides; the tool's seek figure has the start-up of an empty run,\n"
        " %.1f ms, taken out. -1 means the tool is missing.)\n",
        toolStart * 1e3);
    return 0;
}
