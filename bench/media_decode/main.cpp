// Decoding speed of the media layer beside the ffmpeg command-line tool on the same file:
// a generated 1920x1080 H.264 movie played forward into a 1920x1080 and a 640x360 box, and a
// random seek plus one frame. Prints figures; never fails on a time.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/MovieFileWriter.h"

using namespace mirelo::media;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30, kSeconds = 4;

bool makeMovie(const std::string& path) {
    VideoSettings video;
    video.width = kWidth;
    video.height = kHeight;
    video.codec = VideoCodec::H264;
    video.frameRateNum = kFps;
    video.keyFrameInterval = 60;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    FrameBuffer frame{pixels.data(), kWidth, kHeight, kWidth * 4, PixelFormat::ARGB};
    for (int i = 0; i < kFps * kSeconds; ++i) {
        // Moving gradients and a moving square: real work for the codec.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
                bool square = std::abs(x - (i * 13) % kWidth) < 120 && std::abs(y - 540) < 120;
                p[0] = 255;
                p[1] = uint8_t(x / 8 + i * 3);
                p[2] = uint8_t(y / 5 + i * 2);
                p[3] = square ? 255 : uint8_t((x ^ y) + i);
            }
        if (writer->writeFrame(frame) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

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

// Seconds the ffmpeg tool takes for one run, or -1 when it cannot run.
double ffmpegSeconds(const QString& ffmpeg, const QStringList& arguments) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(ffmpeg, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) return -1;
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main() {
    QTemporaryDir dir;
    std::string path = dir.filePath("bench.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d s at %d fps...\n", kWidth, kHeight, kSeconds,
                kFps);
    if (!makeMovie(path)) {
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
            ffmpegSeconds(ffmpeg, common + QStringList{"-pix_fmt", "argb", "-f", "null", "-"});
        toolSmall =
            ffmpegSeconds(ffmpeg, common + QStringList{"-vf", "scale=640:360:flags=bilinear",
                                                       "-pix_fmt", "argb", "-f", "null", "-"});
        // Start-up cost of the tool, to take out of its per-seek figure.
        toolStart = ffmpegSeconds(
            ffmpeg, {"-v", "error", "-nostdin", "-i", file, "-frames:v", "0", "-f", "null", "-"});
        double total = 0;
        for (double t : times) {
            double s = ffmpegSeconds(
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
