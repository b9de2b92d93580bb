// Decoding speed of the media layer beside the ffmpeg command-line tool on the same file:
// a generated 1920x1080 H.264 movie played forward into a 1920x1080 and a 640x360 box, and a
// random seek plus one frame. Prints figures; never fails on a time.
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
    int frames = kFps * kSeconds;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        int64_t t = int64_t(i) * movie.timeScale() / kFps;
        decoder.drawFrame(t, buffer, {0, 0, boxWidth, boxHeight});
    }
    return frames / (timer.nsecsElapsed() / 1e9);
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

    double full = ourForwardFps(movie, kWidth, kHeight);
    double small = ourForwardFps(movie, 640, 360);
    double seek = ourSeekMs(movie, times);

    QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    QString file = QString::fromStdString(path);
    double toolFull = -1, toolSmall = -1, toolSeek = -1, toolStart = -1;
    if (!ffmpeg.isEmpty()) {
        // The same work: decode every frame and convert it to 32-bit ARGB at the box size.
        QStringList common = {"-v", "error", "-nostdin", "-threads", "0", "-i", file};
        toolFull =
            bench::runSeconds(ffmpeg, common + QStringList{"-pix_fmt", "argb", "-f", "null", "-"});
        toolSmall =
            bench::runSeconds(ffmpeg, common + QStringList{"-vf", "scale=640:360:flags=bilinear",
                                                           "-pix_fmt", "argb", "-f", "null", "-"});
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
    int frames = kFps * kSeconds;
    auto fps = [frames](double seconds) { return seconds > 0 ? frames / seconds : -1.0; };
    std::printf("\n%-40s %12s %12s\n", "", "media layer", "ffmpeg tool");
    std::printf("%-40s %12.1f %12.1f\n", "forward into 1920x1080 (frames/s)", full, fps(toolFull));
    std::printf("%-40s %12.1f %12.1f\n", "forward into 640x360 (frames/s)", small, fps(toolSmall));
    std::printf("%-40s %12.2f %12.2f\n", "random seek + one frame (ms)", seek,
                toolSeek > 0 ? (toolSeek - std::max(toolStart, 0.0)) * 1e3 : -1.0);
    std::printf(
        "(the tool's figures include its start-up; its seek figure has the start-up of an\n"
        " empty run, %.1f ms, taken out. -1 means the tool is missing.)\n",
        toolStart * 1e3);
    return 0;
}
