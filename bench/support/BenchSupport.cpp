/*
 * Generates test movies, times outside programs and reduces repeated figures to a median and
 * range. A steady-state rate comes from timing a short and a full run and dividing the extra
 * frames by the extra seconds. Failure travels as -1: the timing functions return it and the
 * statistics drop negative values, so a failed run does not pull a median down. Rate failures are
 * also printed and added to a counter the whole process shares.
 */
#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <cstdio>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/media/MovieFileWriter.h"

namespace bench {

using namespace mirelo::media;

bool writeMovie(const std::string& path, const MovieShape& shape) {
    const int width = shape.width, height = shape.height;
    VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = VideoCodec::H264;
    video.frameRateNum = shape.fps;
    video.keyFrameInterval = shape.keyFrameInterval;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    // The cast comes first so the product is computed in size_t; 1920x1080 needs 8,294,400 bytes.
    // The loop redraws this one buffer in place for each frame.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    FrameBuffer frame{pixels.data(), width, height, width * 4, PixelFormat::ARGB};
    for (int i = 0; i < shape.frames; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
                // The centre moves 13 pixels a frame and wraps at the width: at 1920 wide, frame
                // 10 centres on 130 and covers x 11 to 249, and frame 148 is back at 4.
                const bool square = shape.movingSquare && std::abs(x - (i * 13) % width) < 120 &&
                                    std::abs(y - height / 2) < 120;
                // Bytes run alpha, red, green, blue. The casts keep the low 8 bits, so the
                // gradients wrap at 256; the square only forces blue to 255.
                p[0] = 255;
                p[1] = uint8_t(x / 8 + i * 3);
                p[2] = uint8_t(y / 5 + i * 2);
                p[3] = square ? 255 : uint8_t((x ^ y) + i);
            }
        if (writer->writeFrame(frame) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

double runSeconds(const QString& program, const QStringList& arguments, QByteArray* errors) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // The limit is ten minutes, in milliseconds. A process still running then is killed when
    // `process` is destroyed on return.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        if (errors) *errors = process.readAllStandardError();
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

double steadyFps(const QString& program, const std::function<QStringList(int frames)>& arguments,
                 int frames, int warmUp, QByteArray* errors, const std::string& what) {
    QByteArray failure;
    const double shortRun = runSeconds(program, arguments(warmUp), &failure);
    // A failed short run skips the full one, so `failure` keeps the error text of the run that
    // failed.
    const double fullRun = shortRun < 0 ? -1 : runSeconds(program, arguments(frames), &failure);
    if (errors) *errors = failure;
    const std::string who = what.empty() ? program.toStdString() : what;
    if (shortRun < 0 || fullRun < 0) {
        reportFailedRun(who, "the program failed: " + failure.trimmed().toStdString());
        return -1;
    }
    // Equal times would divide by zero below, and a shorter full run would give a negative rate.
    if (fullRun <= shortRun) {
        char why[160];
        std::snprintf(why, sizeof why,
                      "its %d-frame run (%.2f s) took no longer than its %d-frame run (%.2f s)",
                      frames, fullRun, warmUp, shortRun);
        reportFailedRun(who, why);
        return -1;
    }
    // With 110 frames in 3.5 s and 10 warm-up frames in 1.5 s, this is 100 / 2.0 = 50 frames per
    // second.
    return (frames - warmUp) / (fullRun - shortRun);
}

namespace {
int gFailedRuns = 0;
}

void reportFailedRun(const std::string& what, const std::string& why) {
    ++gFailedRuns;
    std::printf("failed run: %s: %s\n", what.c_str(), why.c_str());
    // Output to a pipe or file is buffered, so without the flush the line could appear much later.
    std::fflush(stdout);
}

int failedRuns() {
    return gFailedRuns;
}

std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    double one = -1, five = -1, fifteen = -1;
    if (f) {
        // A partial read resets all three, so real and missing figures are never mixed; the text
        // then shows -1.00 three times.
        if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = -1;
        std::fclose(f);
    }
    char text[96];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f (1, 5, 15 min)", one, five, fifteen);
    return text;
}

QStringList meltComposition(const QString& file, int layers, int frames,
                            const QString& background) {
    // `out` is the last frame's index, counted from 0 and inclusive: 100 frames give out=99.
    const QString out = QString("out=%1").arg(frames - 1);
    QStringList args{"-silent", "-profile", "atsc_1080p_25", "colour:" + background, out};
    for (int i = 0; i < layers; ++i) args << "-track" << file << "in=0" << out;
    // The background is track 0, so layer i sits on track i + 1; the third layer is b_track=3,
    // turned 9 degrees.
    for (int i = 0; i < layers; ++i)
        args << "-transition"
             << "affine"
             << "a_track=0" << QString("b_track=%1").arg(i + 1) << "in=0" << out
             << "rect=0 0 1920 1080 0.8" << QString("fix_rotate_x=%1").arg(3 * (i + 1))
             << "distort=1";
    return args;
}

Spread spread(std::vector<double> figures) {
    // Written as a negated test so that NaN goes too; it would break the ordering std::sort relies
    // on.
    std::erase_if(figures, [](double v) { return !(v >= 0); });
    if (figures.empty()) return {};
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    // An even count averages the middle two: 1, 2, 4, 9 give 3, which describe() prints as "3.0
    // [1.0-9.0]".
    const double median = n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    return {median, figures.front(), figures.back()};
}

std::string describe(const Spread& s, int decimals) {
    if (s.median < 0) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, s.median, decimals, s.min,
                  decimals, s.max);
    return text;
}

// Pairs are dropped whole, so the result can be shorter than the inputs and its indexes need not
// match theirs: {10, -1, 6} over {5, 4, 0} gives just {2}.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] >= 0 && b[i] > 0) r.push_back(a[i] / b[i]);
    return r;
}

double oneMinuteLoad() {
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const double load = f.readLine().split(' ').value(0).toDouble(&ok);
    return ok ? load : -1;
}

}  // namespace bench
