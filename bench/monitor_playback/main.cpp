// The monitor window as a user sees it: a window holding the canvas widget plays a project of
// 1, 4 and 10 layers of a generated 1080p H.264 movie (each turned a few degrees, at opacity
// 0.8) for 10 s on the canvas's own clock, display included, on two views: a full-HD canvas (a
// monitor window maximised on a big screen) and the 800 x 450 canvas of the monitor window as
// it first opens. Counts the frames the widget actually presented (swapped), the frames of the
// 25 fps timeline it dropped and the processor time each presented frame cost (all threads,
// so it holds on a busy machine where the frame rate does not), at full quality with the
// renderer's own choice of picture path; then with adaptive quality (which reports the quality
// each track fell to), with the pictures forced to 32-bit pixels and to Y, Cb, Cr planes, and
// with the layers unturned (at full size on the full-HD view each is then drawn texel for
// pixel, which a software rasteriser draws on its fast path), and unturned with colour
// controls on each (saturation, brightness and contrast, worked out as each frame is read).
// Beside it melt plays the same composition to an SDL window of the view's size, without
// dropping, in steady state over its first 2 s: the frames per second it can present. Medians
// and ranges of `runs` runs: `bench_monitor_playback [runs] [layers...] [--views=W,...]
// [--rows=ROW,...]` (3 runs of 1, 4 and 10 layers on both views, every row, by default; all of
// that takes over 15 minutes). --views picks the views by width (1920, 800); --rows picks what
// is played: full (the renderer's own path at full quality), adaptive, pixels, planes,
// unturned, coloured, melt. E.g. `1 1 4 --rows=full,unturned,melt` measures both views in about 4
// minutes. MIRELO_BENCH_SOURCE names a file to keep the generated movie in between runs. First it
// prints the display's own ceiling: how many empty frames a GL widget can present at each view's
// size, beside a native GL window like the canvas's.
//
// The machine's load average (one minute) is printed before and after each row's runs: on a
// machine other work keeps busy the frame rates fall, the processor time a frame much less.
// Run it under a display big enough for the window, with Mesa's rasteriser on every core as the
// editor runs it, e.g.
//   xvfb-run -s "-screen 0 1920x1080x24" build/release/bin/bench_monitor_playback
//   LP_NUM_THREADS=$(nproc) scripts/test-env build/release build/release/bin/bench_monitor_playback
// (the tests' world keeps the rasteriser on the drawing thread: LP_NUM_THREADS=0). The renderer
// and its thread count are printed first.
// bench/compositor/setup installs melt. Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QOpenGLWidget>
#include <QOpenGLWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "render/MRCanvas.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kSeconds = 10;
// The canvas's sizes: full HD, and the monitor window's first 800-point-wide view.
const QSize kViews[] = {{kWidth, kHeight}, {800, 450}};
constexpr int kTimelineFrames = kFps * kSeconds;
constexpr int kMeltFrames = 50;  // melt's steady state over the first 2 s of the timeline

struct Prefs : MRPlainPrefs {
    Prefs() {
        mWidth = kWidth;
        mHeight = kHeight;
        mFps = kFps;
    }
    void setQuality(int32_t q) { mQuality = q; }
};

struct Playback {
    int presented = 0;
    double cpuSeconds = 0;  // of every thread of the process, the driver's included
    int dropped = 0;
    double seconds = 0;
    std::string qualities;  // each video track's quality after playing, top first
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// `planar` forces pictures to go as Y, Cb, Cr planes or as 32-bit pixels; unset, the
// renderer's choice.
Playback play(const std::string& path, QSize view, int layers,
              std::optional<bool> planar = std::nullopt, bool turned = true,
              bool coloured = false) {
    QWidget window;
    window.setWindowTitle("monitor");
    window.resize(view);
    auto* canvas = new MRCanvas(&window);
    canvas->setGeometry(QRect(QPoint(0, 0), view));
    if (planar) canvas->setPlanarPicturesEnabled(*planar);
    auto tracks = std::make_shared<MRTracksArray>();
    for (int i = 0; i < layers; ++i) {
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(kSeconds);
        clip->setSize({kWidth, kHeight});
        if (turned) clip->setRotation({float(3 * (i + 1)), 0, 0});
        if (coloured) clip->setFilters({0, 150, 10, 120, 0});
        clip->setOpacity(0.8f);
        track->addClip(clip);
        tracks->insert(tracks->begin(), track);
    }
    tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
    canvas->p_setTracksArray(tracks);
    window.show();
    // The window up and showing the first frame before the clock starts.
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    canvas->setInScrubMode(true);
    canvas->setTime(0);

    Playback result;
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = processCpuSeconds();
    canvas->start();
    // The start's own draw of the playhead's frame (before the clock runs) is not a frame of
    // the timeline: only the ticks' frames count.
    QObject::connect(canvas, &MRCanvas::frameSwapped, [&] { ++result.presented; });
    while (canvas->isPlaying() && timer.elapsed() < (kSeconds + 5) * 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    canvas->stop();
    // The stop's redraw of the playhead is not a frame of the playback.
    result.dropped = std::max(0, kTimelineFrames - result.presented);
    for (const auto& track : *tracks)
        if (track->type() == MRTrackTypeVideo)
            result.qualities += std::to_string(track->quality()) + " ";
    return result;
}

// What showing a frame costs before anything is drawn: a GL widget that only clears and asks
// for its next frame, against a native GL window (the canvas's kind) doing the same, at the
// view's size. The first is composed into its window by the toolkit on every frame (two
// full-window passes and an upload on a software rasteriser); the second swaps straight to
// the screen. Either kind of GL surface, clearing each frame and asking for the next one.
template <class Surface>
class Empty : public Surface {
  public:
    using Surface::Surface;
    int frames = 0;
    std::string renderer;

  protected:
    void paintGL() override {
        if (renderer.empty())
            if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                renderer = name;
        glClearColor(0.1f, 0.2f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ++frames;
        Surface::update();
    }
};

double presentedPerSecond(const int& frames) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) QApplication::processEvents();  // shown and settled
    const int start = frames;
    timer.restart();
    while (timer.elapsed() < 3000) QApplication::processEvents();
    return (frames - start) / (timer.nsecsElapsed() / 1e9);
}

// The renderer's name, as the last display ceiling's window found it.
std::string renderer;

void printDisplayCeiling(QSize view) {
    double widget = 0, window = 0;
    {
        QWidget top;
        top.resize(view);
        auto* empty = new Empty<QOpenGLWidget>;
        empty->setParent(&top);
        empty->setGeometry(QRect(QPoint(0, 0), view));
        top.show();
        widget = presentedPerSecond(empty->frames);
    }
    {
        QWidget top;
        top.resize(view);
        auto* empty = new Empty<QOpenGLWindow>(QOpenGLWindow::NoPartialUpdate);
        QWidget::createWindowContainer(empty, &top)->setGeometry(QRect(QPoint(0, 0), view));
        top.show();
        window = presentedPerSecond(empty->frames);
        renderer = empty->renderer;
    }
    std::printf(
        "display ceiling at %dx%d, empty frames presented per second: GL widget %.1f, "
        "native GL window %.1f (x%.2f)\n",
        view.width(), view.height(), widget, window, widget > 0 ? window / widget : -1.0);
}

// melt playing the composition to an SDL window of the view's size without dropping frames
// (all cores).
QStringList meltArguments(const QString& file, QSize view, int layers, int frames) {
    return bench::meltComposition(file, layers, frames)
           << "-consumer"
           << "sdl2"
           << "real_time=-8"
           << "terminate_on_pause=1"
           << "audio_off=1" << QString("width=%1").arg(view.width())
           << QString("height=%1").arg(view.height());
}

// The comma-separated words after `prefix` in the argument, or none when it has another start.
std::optional<QStringList> listOption(const QString& argument, const QString& prefix) {
    if (!argument.startsWith(prefix)) return std::nullopt;
    return argument.mid(prefix.size()).split(',', Qt::SkipEmptyParts);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList rowNames = {"full",     "adaptive", "pixels", "planes",
                                  "unturned", "coloured", "melt"};
    QStringList rows = rowNames;
    std::vector<QSize> views(std::begin(kViews), std::end(kViews));
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (auto picked = listOption(argument, "--rows=")) {
            rows = *picked;
            for (const QString& row : rows)
                if (!rowNames.contains(row)) {
                    std::fprintf(stderr, "unknown row %s (rows: %s)\n", qPrintable(row),
                                 qPrintable(rowNames.join(',')));
                    return 2;
                }
        } else if (auto widths = listOption(argument, "--views=")) {
            views.clear();
            for (const QSize& view : kViews)
                if (widths->contains(QString::number(view.width()))) views.push_back(view);
            if (views.empty()) {
                std::fprintf(stderr, "no view of those widths (views: 1920, 800)\n");
                return 2;
            }
        } else if (const int n = argument.toInt(); n > 0) {
            numbers.push_back(n);
        } else {
            std::fprintf(stderr,
                         "usage: %s [runs] [layers...] [--views=1920,800] "
                         "[--rows=full,adaptive,pixels,planes,unturned,coloured,melt]\n",
                         argv[0]);
            return 2;
        }
    }
    const int runs = numbers.empty() ? 3 : numbers.front();
    std::vector<int> layerCounts(numbers.size() > 1 ? numbers.begin() + 1 : numbers.end(),
                                 numbers.end());
    if (layerCounts.empty()) layerCounts = {1, 4, 10};
    const auto wanted = [&](const char* row) { return rows.contains(row); };
    QTemporaryDir dir;
    // Writing the source takes a minute: MIRELO_BENCH_SOURCE names a file to keep it in.
    const char* kept = std::getenv("MIRELO_BENCH_SOURCE");
    const std::string path = kept && *kept ? kept : dir.filePath("source.mov").toStdString();
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        std::printf("making a %dx%d H.264 movie of %d s...\n", kWidth, kHeight, kSeconds);
        if (!bench::writeMovie(path, {.width = kWidth,
                                      .height = kHeight,
                                      .fps = kFps,
                                      .frames = kTimelineFrames + kFps})) {
            std::fprintf(stderr, "could not write the source movie\n");
            return 1;
        }
    }
    Prefs prefs;
    MRServices::setPrefs(&prefs);
    const QString melt = QStandardPaths::findExecutable("melt");
    const QString file = QString::fromStdString(path);
    if (melt.isEmpty() && wanted("melt"))
        std::printf("melt is missing: run bench/compositor/setup first\n");

    for (const QSize& view : views) printDisplayCeiling(view);
    // A software rasteriser left on the drawing thread plays at a fraction of its rate on all
    // cores: the figures below say nothing without the thread count beside them.
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf(
        "renderer: %s, LP_NUM_THREADS=%s (unset: one rasteriser thread a core; 0: the "
        "drawing thread alone)\n",
        renderer.empty() ? "-" : renderer.c_str(), threads ? threads : "unset");
    std::printf("\n%d runs each, %d s of a %d fps timeline (%d frames); median [range]\n", runs,
                kSeconds, kFps, kTimelineFrames);
    std::printf("%-10s %-7s %-20s %-20s %-20s %-20s %-20s %-20s %-20s %8s\n", "view", "layers",
                "presented fps", "dropped frames", "cpu ms/frame", "adaptive presented",
                "pixels presented", "planes presented", "melt fps", "x melt");
    std::printf("%-18s %-20s %-20s %-20s   (the same layers unturned)\n", "", "unturned fps",
                "unturned dropped", "unturned cpu ms");
    std::printf("%-18s %-20s %-20s %-20s   (unturned, each with colour controls)\n", "",
                "coloured fps", "coloured dropped", "coloured cpu ms");
    for (const QSize& view : views)
        for (int layers : layerCounts) {
            std::vector<double> fps, dropped, cpu, adaptiveFps, pixelsFps, planesFps, peer;
            std::vector<double> flatFps, flatDropped, flatCpu;
            std::vector<double> colouredFps, colouredDropped, colouredCpu;
            std::string qualities;
            const double loadBefore = bench::oneMinuteLoad();
            for (int r = 0; r < runs; ++r) {
                prefs.setQuality(MRQualityFullSize);
                if (wanted("full")) {
                    const Playback full = play(path, view, layers);
                    fps.push_back(full.presented / full.seconds);
                    dropped.push_back(full.dropped);
                    cpu.push_back(full.presented ? 1000 * full.cpuSeconds / full.presented : 0);
                }
                if (wanted("adaptive")) {
                    prefs.setQuality(MRQualityAdaptive);
                    const Playback adaptive = play(path, view, layers);
                    adaptiveFps.push_back(adaptive.presented / adaptive.seconds);
                    qualities += "[" + adaptive.qualities + "] ";
                    prefs.setQuality(MRQualityFullSize);
                }
                for (const bool planar : {false, true}) {
                    if (!wanted(planar ? "planes" : "pixels")) continue;
                    const Playback forced = play(path, view, layers, planar);
                    (planar ? planesFps : pixelsFps).push_back(forced.presented / forced.seconds);
                }
                if (wanted("unturned")) {
                    const Playback flat = play(path, view, layers, std::nullopt, false);
                    flatFps.push_back(flat.presented / flat.seconds);
                    flatDropped.push_back(flat.dropped);
                    flatCpu.push_back(flat.presented ? 1000 * flat.cpuSeconds / flat.presented : 0);
                }
                if (wanted("coloured")) {
                    const Playback c = play(path, view, layers, std::nullopt, false, true);
                    colouredFps.push_back(c.presented / c.seconds);
                    colouredDropped.push_back(c.dropped);
                    colouredCpu.push_back(c.presented ? 1000 * c.cpuSeconds / c.presented : 0);
                }
                if (!melt.isEmpty() && wanted("melt"))
                    peer.push_back(bench::steadyFps(
                        melt, [&](int n) { return meltArguments(file, view, layers, n); },
                        kMeltFrames, 10));
            }
            const bench::Spread f = bench::spread(fps), m = bench::spread(peer);
            const std::string size =
                std::to_string(view.width()) + "x" + std::to_string(view.height());
            std::printf("%-10s %-7d %-20s %-20s %-20s %-20s %-20s %-20s %-20s %8.2f\n",
                        size.c_str(), layers, bench::describe(f).c_str(),
                        bench::describe(bench::spread(dropped)).c_str(),
                        bench::describe(bench::spread(cpu)).c_str(),
                        bench::describe(bench::spread(adaptiveFps)).c_str(),
                        bench::describe(bench::spread(pixelsFps)).c_str(),
                        bench::describe(bench::spread(planesFps)).c_str(),
                        bench::describe(m).c_str(), m.median > 0 ? f.median / m.median : -1.0);
            std::printf("%-18s %-20s %-20s %-20s\n", "",
                        bench::describe(bench::spread(flatFps)).c_str(),
                        bench::describe(bench::spread(flatDropped)).c_str(),
                        bench::describe(bench::spread(flatCpu)).c_str());
            if (wanted("coloured"))
                std::printf("%-18s %-20s %-20s %-20s\n", "",
                            bench::describe(bench::spread(colouredFps)).c_str(),
                            bench::describe(bench::spread(colouredDropped)).c_str(),
                            bench::describe(bench::spread(colouredCpu)).c_str());
            if (wanted("adaptive"))
                std::printf("           adaptive quality after playing (11 half, 12 full): %s\n",
                            qualities.c_str());
            std::printf("           load average before these runs %.1f, after %.1f\n", loadBefore,
                        bench::oneMinuteLoad());
            std::fflush(stdout);
        }
    std::printf(
        "\npresented: frames the widget swapped while playing, pictures on the renderer's own "
        "path; cpu: of all the process's threads (the driver's included) per presented frame; "
        "pixels, planes: pictures forced to 32-bit pixels or to Y, Cb, Cr planes; melt: steady "
        "state over 50 frames, a 10-frame run's time taken out\n");
    MRServices::setPrefs(nullptr);
    return 0;
}
