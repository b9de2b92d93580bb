// What playing a big project holds: a project of 300 clips on 20 video tracks (15 clips of
// 2 s a track, each clip its own file of a generated 640x360 H.264 movie, in points spread
// over it) beside a project of 8 clips on the same 20 tracks (8 tracks with one clip of the
// whole length, 12 empty), both 31 s long, played in the monitor's canvas on its own clock.
// Each project plays in a process of its own, so neither inherits the other's memory: the
// resident memory and threads of that process once the project shows its first frame,
// their most while playing (sampled every 100 ms), and after playback has stopped at the end.
// Medians of `runs` runs, the projects alternated:
//
//   bench_project_playback [runs, default 1] [seconds of playback, default the whole 31]
//
// Run it under a display, e.g. scripts/test-env build/release
// build/release/bin/bench_project_playback Prints figures; never fails on a time or a size.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "render/MRCanvas.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 20, kClipsPerTrack = 15, kFps = 25;
constexpr double kClipSeconds = 2.0, kStagger = 0.05;  // tracks start a little apart
constexpr double kProjectSeconds = kClipsPerTrack * kClipSeconds + kStagger * (kTracks - 1) + 0.05;
const int kSizes[] = {8, kTracks* kClipsPerTrack};

struct Prefs : MRPlainPrefs {
    Prefs() {
        mWidth = 1280;
        mHeight = 720;
        mFps = kFps;
        mQuality = MRQualityFullSize;
    }
};

struct Usage {
    double rssMB = 0;
    int threads = 0;
};

Usage usageNow() {
    Usage u;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            u.rssMB = kb / 1024.0;
        } else if (key == "Threads:") {
            in >> u.threads;
        }
        in.ignore(1 << 16, '\n');
    }
    return u;
}

std::shared_ptr<MRClip> clipOf(const std::string& movie, const std::string& folder, int n,
                               double start, double in, double length) {
    // A file per clip, as imported media would be: no decoder shares another's file.
    const std::string path = folder + "/clip" + std::to_string(n) + ".mp4";
    std::error_code ignored;
    fs::create_hard_link(movie, path, ignored);
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
    clip->setType(MRClipTypeVideo);
    clip->setInPt(in);
    clip->setOutPt(in + length);
    clip->setStartPt(start);
    return clip;
}

std::shared_ptr<MRTracksArray> project(const std::string& movie, const std::string& folder,
                                       int clips) {
    auto tracks = std::make_shared<MRTracksArray>();
    int n = 0;
    for (int j = 0; j < kTracks; ++j) {
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        const double offset = kStagger * j;
        if (clips >= kTracks * kClipsPerTrack) {
            for (int k = 0; k < kClipsPerTrack; ++k, ++n)
                track->addClip(clipOf(movie, folder, n, offset + k * kClipSeconds,
                                      0.04 * ((j * kClipsPerTrack + k) % 40), kClipSeconds));
        } else if (j < clips) {
            track->addClip(clipOf(movie, folder, n++, offset, 0, kClipsPerTrack * kClipSeconds));
        }
        tracks->push_back(track);
    }
    tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
    return tracks;
}

// One project in this process; prints "opened-MB opened-threads playing-MB playing-threads
// after-MB after-threads presented".
int playOne(const std::string& movie, int clips, double seconds) {
    Prefs prefs;
    MRServices::setPrefs(&prefs);
    QTemporaryDir folder;
    const QSize view(960, 540);
    int presented = 0;
    Usage opened, playing, after;
    {
        QWidget window;
        window.resize(view);
        auto* canvas = new MRCanvas(&window);
        canvas->setGeometry(QRect(QPoint(0, 0), view));
        canvas->p_setTracksArray(project(movie, folder.path().toStdString(), clips));
        window.show();
        canvas->setInScrubMode(true);
        canvas->setTime(0);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        opened = usageNow();

        QObject::connect(canvas, &MRCanvas::frameSwapped, [&] { ++presented; });
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const Usage now = usageNow();
            playing.rssMB = std::max(playing.rssMB, now.rssMB);
            playing.threads = std::max(playing.threads, now.threads);
        });
        sampler.start(100);
        QElapsedTimer timer;
        timer.start();
        canvas->start();
        while (canvas->isPlaying() && timer.elapsed() < (seconds + 20) * 1000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (timer.elapsed() >= seconds * 1000) canvas->stop();
        }
        canvas->stop();
        sampler.stop();
        settle.restart();
        while (settle.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        after = usageNow();
    }
    MRServices::setPrefs(nullptr);
    std::printf("%.1f %d %.1f %d %.1f %d %d\n", opened.rssMB, opened.threads, playing.rssMB,
                playing.threads, after.rssMB, after.threads, presented);
    return 0;
}

struct Figures {
    std::vector<double> values[7];
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 5 && std::string(argv[1]) == "--play")
        return playOne(argv[2], std::atoi(argv[3]), std::atof(argv[4]));

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const double seconds = argc > 2 ? std::atof(argv[2]) : kProjectSeconds;
    QTemporaryDir media;
    const std::string movie = media.path().toStdString() + "/movie.mp4";
    std::printf("making a 640x360 H.264 movie of %.0f s...\n", kProjectSeconds + 1);
    bench::MovieShape shape;
    shape.width = 640;
    shape.height = 360;
    shape.fps = kFps;
    shape.frames = int((kProjectSeconds + 1) * kFps);
    if (!bench::writeMovie(movie, shape)) {
        std::fprintf(stderr, "could not write the test movie\n");
        return 1;
    }
    Figures figures[2];
    for (int r = 0; r < runs; ++r)
        for (int i = 0; i < 2; ++i) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--play", QString::fromStdString(movie), QString::number(kSizes[i]),
                         QString::number(seconds)});
            if (!child.waitForFinished(int(seconds + 120) * 1000)) {
                child.kill();
                child.waitForFinished();
                continue;
            }
            const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
            const QList<QByteArray> f =
                lines.isEmpty() ? QList<QByteArray>() : lines.back().split(' ');
            if (f.size() != 7) continue;
            for (int k = 0; k < 7; ++k) figures[i].values[k].push_back(f[k].toDouble());
        }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1.0 : v[v.size() / 2];
    };
    std::printf("\n%d video tracks, a 1280x720 project, %.0f s played, median of %d runs\n",
                kTracks, seconds, runs);
    std::printf("%6s %10s %8s %12s %10s %10s %8s %10s\n", "clips", "opened MB", "threads",
                "playing MB", "threads", "after MB", "threads", "presented");
    double m[2][7];
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 7; ++k) m[i][k] = median(figures[i].values[k]);
        std::printf("%6d %10.0f %8.0f %12.0f %10.0f %10.0f %8.0f %10.0f\n", kSizes[i], m[i][0],
                    m[i][1], m[i][2], m[i][3], m[i][4], m[i][5], m[i][6]);
    }
    auto ratio = [&](int k) { return m[0][k] > 0 ? m[1][k] / m[0][k] : -1.0; };
    std::printf(
        "ratio %d / %d clips: opened %.2fx memory %.2fx threads; playing %.2fx memory "
        "%.2fx threads; after %.2fx memory %.2fx threads\n",
        kSizes[1], kSizes[0], ratio(0), ratio(1), ratio(2), ratio(3), ratio(4), ratio(5));
    return 0;
}
