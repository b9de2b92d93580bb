// Random seek plus one frame, exact to the frame, beside the ffmpeg tool seeking accurately
// (-ss after -i: it decodes from the key frame before and drops frames up to the time) to the
// same times in the same run. Two movies the tool makes: long-GOP H.264 in MP4 (one key frame
// every 10 s) and H.264 in an MPEG transport stream (whose time search is approximate).
// Prints medians and ratios; never fails on a time.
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

constexpr int kWidth = 1280, kHeight = 720, kFps = 25, kSeconds = 20, kSeeks = 15;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds of each seek + frame, on one decoder as the editor's scrubbing uses it.
std::vector<double> ourSeeks(const Movie& movie, const std::vector<double>& times,
                             FrameDecoder::Stats& stats) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    FrameBuffer buffer{pixels.data(), kWidth, kHeight, kWidth * 4, PixelFormat::ARGB};
    FrameDecoder decoder(movie);
    std::vector<double> ms;
    for (double seconds : times) {
        QElapsedTimer timer;
        timer.start();
        decoder.drawFrame(std::llround(seconds * movie.timeScale()), buffer,
                          {0, 0, kWidth, kHeight});
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    stats = decoder.stats();
    return ms;
}

// Milliseconds the tool takes for the same, its start-up (an empty run) taken out.
std::vector<double> toolSeeks(const QString& ffmpeg, const QString& file,
                              const std::vector<double>& times) {
    const double start = bench::runSeconds(
        ffmpeg, {"-v", "error", "-nostdin", "-i", file, "-frames:v", "0", "-f", "null", "-"});
    std::vector<double> ms;
    for (double t : times) {
        const double s =
            bench::runSeconds(ffmpeg, {"-v", "error", "-nostdin", "-threads", "0", "-i", file,
                                       "-ss", QString::number(t, 'f', 3), "-frames:v", "1",
                                       "-pix_fmt", "argb", "-f", "null", "-"});
        if (s < 0) return {};
        ms.push_back((s - std::max(start, 0.0)) * 1e3);
    }
    return ms;
}

}  // namespace

int main() {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
        std::printf("the ffmpeg tool is missing: it makes the movies and is the peer\n");
        return 1;
    }
    QTemporaryDir dir;
    struct Kind {
        const char* name;
        const char* file;
        QStringList encode;
    };
    const Kind kinds[] = {
        {"long-GOP H.264 in MP4 (key frame every 10 s)",
         "long.mp4",
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "250", "-bf", "3"}},
        {"H.264 in MPEG-TS (key frame every 2 s)",
         "stream.ts",
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "3", "-f", "mpegts"}},
    };
    std::mt19937 random(38);
    std::uniform_real_distribution<double> anyTime(0.0, kSeconds - 0.2);
    std::vector<double> times(kSeeks);
    for (double& t : times) t = anyTime(random);

    std::printf("%d random seeks + one %dx%d frame, each a median in ms\n\n", kSeeks, kWidth,
                kHeight);
    std::printf("%-46s %12s %12s %8s %14s\n", "", "media layer", "ffmpeg tool", "ratio",
                "our seeks/req");
    for (const Kind& kind : kinds) {
        const QString file = dir.filePath(kind.file);
        QByteArray errors;
        QStringList args = {"-v",
                            "error",
                            "-nostdin",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            QString("testsrc2=size=%1x%2:rate=%3:duration=%4")
                                .arg(kWidth)
                                .arg(kHeight)
                                .arg(kFps)
                                .arg(kSeconds)};
        args += kind.encode;
        args += file;
        if (bench::runSeconds(ffmpeg, args, &errors) < 0) {
            std::printf("could not make %s: %s\n", kind.file, errors.constData());
            return 1;
        }
        Movie movie;
        if (Movie::open(file.toStdString(), movie) != MediaError::None) {
            std::printf("could not open %s\n", kind.file);
            return 1;
        }
        FrameDecoder::Stats stats;
        const double ours = median(ourSeeks(movie, times, stats));
        const double tool = median(toolSeeks(ffmpeg, file, times));
        std::printf("%-46s %12.1f %12.1f %8.2f %14.2f\n", kind.name, ours, tool,
                    tool > 0 ? ours / tool : -1.0, double(stats.seeks) / kSeeks);
    }
    std::printf(
        "\n(ratio: media layer / tool, below 1 is faster. The tool's figure has the start-up of\n"
        " an empty run taken out.)\n");
    return 0;
}
