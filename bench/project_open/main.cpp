// The editor as a user starts it on a saved project: the `Mirelo` program beside this bench
// opens a project of N clips of a generated 1080p H.264 movie (the archive stores no
// thumbnails: a clip makes its two again once the timeline draws them), in a home of its own on
// the current display. Sampled from /proc every 20 ms for its first `seconds`: the processor
// seconds the editor used, its most threads at once, how many clips made their thumbnails and
// when the last of them was done (the editor logs each finished thumbnail job). Projects of 4
// and 50 clips, alternated, `runs` times each; medians.
//
//   bench_project_open [seconds, default 10] [runs, default 3]
//
// Run it on a display: xvfb-run -s "-screen 0 1920x1080x24" build/release/bin/bench_project_open
// Prints figures; never fails on a time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "model/MRTrack.h"

namespace fs = std::filesystem;

namespace {

constexpr double kClipSeconds = 8.0;

// User and system seconds and the thread count of a running process; false once it is gone.
bool sample(qint64 pid, double& cpuSeconds, int& threads) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.empty()) return false;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    for (int i = 0; i < 4; ++i) fields >> skip;  // cutime .. nice
    fields >> threads;
    cpuSeconds = (utime + stime) / double(sysconf(_SC_CLK_TCK));
    return true;
}

// A home with the first launch done and a bundle of `clips` clips on one video track, 8 s
// each with in and out points spread over the movie: at the timeline's first scale (10 pixels
// a second) each clip is 80 pixels wide, wide enough to show its first picture, so every clip
// in view asks for its thumbnails (a narrower one asks for none).
std::string writeHome(const QString& home, const std::string& movie, int clips) {
    const std::string h = home.toStdString();
    fs::create_directories(h + "/.local/share/Mirelo");
    std::ofstream(h + "/.local/share/Mirelo/.mrfr") << "marker";
    fs::create_directories(h + "/runtime");
    fs::permissions(h + "/runtime", fs::perms::owner_all);
    fs::create_directories(h + "/Videos");
    const std::string bundle = h + "/Videos/Bench.mrlo";
    fs::create_directories(bundle + "/src");
    fs::create_directories(bundle + "/tl");
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    for (int i = 0; i < clips; ++i) {
        // A file per clip, as imported media would be: no decoder shares another's cache.
        const std::string path = bundle + "/src/clip" + std::to_string(i) + ".mp4";
        fs::create_hard_link(movie, path);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setInPt(0.04 * (i % 40) + 0.04);
        clip->setOutPt(clip->inPt() + kClipSeconds);
        clip->setStartPt(kClipSeconds * i);
        clip->setClipNotInTrackF(false);
        track->addClip(clip, true);
    }
    MRTracksArray tracks{track, MRTrack::initWithType(MRTrackTypeAudio)};
    if (!MRProjectArchive::writeProjectFile(tracks, bundle + "/data")) return {};
    return bundle;
}

struct Figures {
    double cpuSeconds = 0;
    int peakThreads = 0;
    int thumbnailJobs = 0;          // clips whose thumbnails were made
    double thumbnailsSeconds = -1;  // until the last of them, -1 when none was made
};

Figures openProject(const std::string& movie, int clips, double seconds) {
    QTemporaryDir dir;
    const QString home = dir.path();
    const std::string bundle = writeHome(home, movie, clips);
    Figures f;
    if (bundle.empty()) return f;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.start(QCoreApplication::applicationDirPath() + "/Mirelo",
                 {QString::fromStdString(bundle)});
    if (!editor.waitForStarted(10000)) return f;
    QElapsedTimer clock;
    clock.start();
    QByteArray log;
    while (clock.elapsed() < seconds * 1000) {
        double cpu = 0;
        int threads = 0;
        if (!sample(editor.processId(), cpu, threads)) break;
        f.cpuSeconds = cpu;
        f.peakThreads = std::max(f.peakThreads, threads);
        editor.waitForReadyRead(20);
        log += editor.readAllStandardError();
        const int stops = int(log.count("thumbnailThread stop"));
        if (stops > f.thumbnailJobs) f.thumbnailsSeconds = clock.elapsed() / 1000.0;
        f.thumbnailJobs = stops;
    }
    editor.kill();
    editor.waitForFinished(10000);
    return f;
}

double median(const std::vector<double>& v) {
    return bench::spread(v).median;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir media;
    const std::string movie = media.path().toStdString() + "/movie.mp4";
    bench::MovieShape shape;
    // Room for the last in point (1.6 s) and a clip after it.
    shape.frames = int((1.6 + kClipSeconds) * shape.fps) + 5;
    if (!bench::writeMovie(movie, shape)) {
        std::fprintf(stderr, "could not write the test movie\n");
        return 1;
    }
    const int sizes[] = {4, 50};
    const std::string load = bench::loadAverage();
    std::vector<double> cpu[2], threads[2], jobs[2], thumbs[2];
    for (int r = 0; r < runs; ++r)
        for (int i = 0; i < 2; ++i) {
            const Figures f = openProject(movie, sizes[i], seconds);
            cpu[i].push_back(f.cpuSeconds);
            threads[i].push_back(f.peakThreads);
            jobs[i].push_back(f.thumbnailJobs);
            thumbs[i].push_back(f.thumbnailsSeconds);
        }
    std::printf(
        "editor opening a project of 1080p H.264 clips, first %.0f s, median [range] of %d "
        "runs\n",
        seconds, runs);
    std::printf("%6s %20s %16s %16s %20s\n", "clips", "CPU seconds", "peak threads",
                "thumbnail jobs", "last done (s)");
    for (int i = 0; i < 2; ++i)
        std::printf("%6d %20s %16s %16s %20s\n", sizes[i],
                    bench::describe(bench::spread(cpu[i]), 2).c_str(),
                    bench::describe(bench::spread(threads[i]), 0).c_str(),
                    bench::describe(bench::spread(jobs[i]), 0).c_str(),
                    bench::describe(bench::spread(thumbs[i]), 2).c_str());
    std::printf("ratio 50 / 4 clips: CPU %.1fx, threads %.1fx\n",
                median(cpu[1]) / std::max(0.01, median(cpu[0])),
                median(threads[1]) / std::max(1.0, median(threads[0])));
    std::printf("%s before, %s at the end\n", load.c_str(), bench::loadAverage().c_str());
    return 0;
}
