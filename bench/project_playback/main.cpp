// What playing a big project holds: a project of 300 clips on 20 video tracks (15 clips of
// 2 s a track, each clip its own file of a generated 640x360 H.264 movie, in points spread
// over it) beside a project of 8 clips on the same 20 tracks (8 tracks with one clip of the
// whole length, 12 empty) and one of 20 such clips (one on every track: as many layers as the
// 300 clips, without their changes), all 31 s long, played in the monitor's canvas on its
// own clock.
// Each project plays in a process of its own, so neither inherits the other's memory: the
// resident memory and threads of that process once the project shows its first frame,
// their most while playing (sampled every 100 ms), and after playback has stopped at the end.
// Also how long each took to open, saved and opened again as the editor opens a project: its
// archive read (each clip's movie opened from its file) and its first frame shown in the canvas,
// and the frames presented per layer playing (a layer a track with a clip at the time), with
// the processor time the process spent playing (all its threads) for each layer-frame, which
// a loaded machine distorts less than the rates. Medians and range of `runs` runs, the
// projects alternated, with the machine's load printed before and after:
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

#include <sys/resource.h>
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
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "render/MRCanvas.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 20, kClipsPerTrack = 15, kFps = 25;
constexpr double kClipSeconds = 2.0, kStagger = 0.05;  // tracks start a little apart
constexpr double kProjectSeconds = kClipsPerTrack * kClipSeconds + kStagger * (kTracks - 1) + 0.05;
const int kSizes[] = {8, kTracks, kTracks* kClipsPerTrack};
constexpr int kProjects = 3;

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

// Processor seconds of the whole process so far, every thread's.
double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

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
// after-MB after-threads presented read-seconds first-frame-seconds read-cpu-seconds
// playing-cpu-seconds".
int playOne(const std::string& movie, int clips, double seconds) {
    Prefs prefs;
    MRServices::setPrefs(&prefs);
    QTemporaryDir folder;
    const QSize view(960, 540);
    int presented = 0;
    double readSeconds = -1, firstFrameSeconds = -1, readCpu = -1, playCpu = -1;
    Usage opened, playing, after;
    {
        QWidget window;
        window.resize(view);
        auto* canvas = new MRCanvas(&window);
        canvas->setGeometry(QRect(QPoint(0, 0), view));
        // The project saved, then opened as the editor opens a saved project: its archive
        // read, each clip's movie opened from its file.
        const std::string data = folder.path().toStdString() + "/data";
        if (!MRProjectArchive::writeProjectFile(*project(movie, folder.path().toStdString(), clips),
                                                data))
            return 1;
        QElapsedTimer opening;
        opening.start();
        const double cpuBeforeRead = cpuSeconds();
        const auto tracks = MRProjectArchive::readProjectFile(data, folder.path().toStdString());
        if (!tracks) return 1;
        readSeconds = opening.nsecsElapsed() / 1e9;
        readCpu = cpuSeconds() - cpuBeforeRead;
        bool shown = false;
        const QMetaObject::Connection first =
            QObject::connect(canvas, &MRCanvas::frameSwapped, [&] { shown = true; });
        canvas->p_setTracksArray(std::make_shared<MRTracksArray>(*tracks));
        window.show();
        canvas->setInScrubMode(true);
        canvas->setTime(0);
        QElapsedTimer settle;
        settle.start();
        while (!shown && settle.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        firstFrameSeconds = shown ? opening.nsecsElapsed() / 1e9 : -1;
        QObject::disconnect(first);
        settle.restart();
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
        const double cpuBeforePlay = cpuSeconds();
        canvas->start();
        while (canvas->isPlaying() && timer.elapsed() < (seconds + 20) * 1000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (timer.elapsed() >= seconds * 1000) canvas->stop();
        }
        canvas->stop();
        playCpu = cpuSeconds() - cpuBeforePlay;
        sampler.stop();
        settle.restart();
        while (settle.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        after = usageNow();
    }
    MRServices::setPrefs(nullptr);
    std::printf("%.1f %d %.1f %d %.1f %d %d %.3f %.3f %.3f %.3f\n", opened.rssMB, opened.threads,
                playing.rssMB, playing.threads, after.rssMB, after.threads, presented, readSeconds,
                firstFrameSeconds, readCpu, playCpu);
    return 0;
}

constexpr int kFigures = 11;
struct Figures {
    std::vector<double> values[kFigures];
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
    const std::string load = bench::loadAverage();
    Figures figures[kProjects];
    for (int r = 0; r < runs; ++r)
        for (int i = 0; i < kProjects; ++i) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--play", QString::fromStdString(movie), QString::number(kSizes[i]),
                         QString::number(seconds)});
            if (!child.waitForFinished(int(seconds + 120) * 1000)) {
                child.kill();
                child.waitForFinished();
                bench::reportFailedRun(std::to_string(kSizes[i]) + " clips", "it did not end");
                continue;
            }
            const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
            const QList<QByteArray> f =
                lines.isEmpty() ? QList<QByteArray>() : lines.back().split(' ');
            if (f.size() != kFigures) {
                bench::reportFailedRun(std::to_string(kSizes[i]) + " clips", "no figures");
                continue;
            }
            for (int k = 0; k < kFigures; ++k) figures[i].values[k].push_back(f[k].toDouble());
        }
    // Layers playing at once: one a track with a clip, at most the 20 tracks.
    double layers[kProjects];
    for (int i = 0; i < kProjects; ++i) layers[i] = double(std::min(kSizes[i], kTracks));
    std::printf("\n%d video tracks, a 1280x720 project, %.0f s played, median [range] of %d runs\n",
                kTracks, seconds, runs);
    std::printf("%6s %16s %12s %16s %12s %16s %12s\n", "clips", "opened MB", "threads",
                "playing MB", "threads", "after MB", "threads");
    for (int i = 0; i < kProjects; ++i) {
        std::printf("%6d", kSizes[i]);
        for (int k = 0; k < 6; ++k)
            std::printf(" %*s", k % 2 ? 12 : 16,
                        bench::describe(bench::spread(figures[i].values[k]), 0).c_str());
        std::printf("\n");
    }
    std::printf("\n%6s %16s %20s %20s %16s %16s %16s\n", "clips", "presented",
                "presented per layer", "CPU-ms a layer-frame", "read (s)", "read CPU (s)",
                "first frame (s)");
    std::vector<double> perLayer[kProjects], cpuPerLayerFrame[kProjects];
    for (int i = 0; i < kProjects; ++i) {
        for (size_t r = 0; r < figures[i].values[6].size(); ++r) {
            const double presented = figures[i].values[6][r];
            perLayer[i].push_back(presented * layers[i]);
            if (presented > 0)
                cpuPerLayerFrame[i].push_back(figures[i].values[10][r] * 1000 /
                                              (presented * layers[i]));
        }
        std::printf("%6d %16s %20s %20s %16s %16s %16s\n", kSizes[i],
                    bench::describe(bench::spread(figures[i].values[6]), 0).c_str(),
                    bench::describe(bench::spread(perLayer[i]), 0).c_str(),
                    bench::describe(bench::spread(cpuPerLayerFrame[i]), 2).c_str(),
                    bench::describe(bench::spread(figures[i].values[7]), 2).c_str(),
                    bench::describe(bench::spread(figures[i].values[9]), 2).c_str(),
                    bench::describe(bench::spread(figures[i].values[8]), 2).c_str());
    }
    // The 300 clips against each of the others: the 8 clips, the figure the goal is put in,
    // and the 20, which play as many layers without changing clips.
    const int many = kProjects - 1;
    for (int base = 0; base < many; ++base) {
        const auto ratio = [&](int k) {
            const double a = bench::spread(figures[base].values[k]).median,
                         b = bench::spread(figures[many].values[k]).median;
            return a > 0 ? b / a : -1.0;
        };
        const auto medianRatio = [](const std::vector<double>& b, const std::vector<double>& a) {
            const double m = bench::spread(a).median;
            return m > 0 ? bench::spread(b).median / m : -1.0;
        };
        std::printf(
            "ratio %d / %d clips: opened %.2fx memory %.2fx threads; playing %.2fx memory "
            "%.2fx threads; after %.2fx memory %.2fx threads; layer-frames presented %.2fx (the "
            "runs side by side: %s); CPU a layer-frame %.2fx (side by side: %s); read %.2fx; "
            "first frame %.2fx\n",
            kSizes[many], kSizes[base], ratio(0), ratio(1), ratio(2), ratio(3), ratio(4), ratio(5),
            medianRatio(perLayer[many], perLayer[base]),
            bench::describe(bench::spread(bench::ratios(perLayer[many], perLayer[base])), 2)
                .c_str(),
            medianRatio(cpuPerLayerFrame[many], cpuPerLayerFrame[base]),
            bench::describe(
                bench::spread(bench::ratios(cpuPerLayerFrame[many], cpuPerLayerFrame[base])), 2)
                .c_str(),
            ratio(7), ratio(8));
    }
    std::printf(
        "(a layer-frame: one track's picture in one presented frame); failed runs: %d; "
        "%s before, %s at the end\n",
        bench::failedRuns(), load.c_str(), bench::loadAverage().c_str());
    return 0;
}
