// Prints the CPU time that recording one second of a 1920 x 1080 screen at 25 fps costs: our
// screen stream with the grab view writing every changed rectangle as an image, and
// `ffmpeg -f x11grab` writing the same seconds as a qtrle movie (16-bit pixels, as ours).
// Two kinds of screen activity, painted by a child process: one glyph-sized change a frame
// (typing) and the whole screen changing every frame. The X server's own CPU time is shown
// beside each, since reading the screen costs the server too.
//
//   bench_screen_capture [seconds per run, default 4] [runs, default 3]
#include "platform/capture/X11ScreenStream.h"
#include "recorder/KPGrabView.h"
#include "tests/support/X11Scene.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace mirelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25;

pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User and system CPU seconds a process has used so far.
double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// An Xvfb of our own at the benchmark's size.
struct Server {
    test::PrivateXServer x{{"+extension", "DAMAGE"}, "1920x1080x24"};
    const std::string& name = x.name();
    double cpuSeconds() const { return cpuSecondsOf(x.pid()); }
};

enum class Activity { Typing, FullScreen };

// Paints the activity for `seconds` in a child process, so its work is not counted as ours.
pid_t startPainter(const std::string& display, Activity activity, double seconds) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) _exit(1);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xf0f0f0;
    const Window w =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSync(d, False);
    const auto start = Clock::now();
    for (int frame = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++frame) {
        if (activity == Activity::Typing) {
            // One glyph a frame along lines of text.
            const int column = frame % 200, line = (frame / 200) % 60;
            XSetForeground(d, gc, 0x202020 + (frame % 7) * 0x10);
            XFillRectangle(d, w, gc, 40 + column * 9, 40 + line * 17, 7, 13);
        } else {
            // Stripes that move every frame: every pixel changes.
            for (int x = 0; x < kWidth; x += 24) {
                XSetForeground(d, gc, std::uint32_t((x * 131 + frame * 977) & 0xffffff));
                XFillRectangle(d, w, gc, (x + frame * 5) % kWidth, 0, 24, kHeight);
            }
        }
        XSync(d, False);
        std::this_thread::sleep_until(start + std::chrono::microseconds(40000) * (frame + 1));
    }
    _exit(0);
}

double cpuOf(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double ownCpu = 0;     // CPU seconds per captured second of the recorder
    double serverCpu = 0;  // of the X server meanwhile
    long images = 0;
    long frames = 0;  // pictures taken: updates of our stream, frames of ffmpeg's movie
};

// Empty when the stream cannot open the display: the caller ends the run through its own
// destructors, so our Xvfb goes with it.
std::optional<Figures> recordOurs(const Server& server, Activity activity, double seconds,
                                  const std::string& folder) {
    capture::ScreenStreamOptions options;
    options.minimumFrameSeconds = 1.0 / kFps;
    std::string error;
    auto stream = capture::X11ScreenStream::open(options, &error, server.name.c_str());
    if (!stream) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    recorder::KPGrabView view(folder);
    view.reinit(kWidth, kHeight);
    view.grabBegin();
    long n = 0, updates = 0;
    const pid_t painter = startPainter(server.name, activity, seconds + 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu0 = cpuOf(RUSAGE_SELF), server0 = server.cpuSeconds();
    stream->start(
        [&](const capture::ScreenUpdate& u) {
            ++updates;
            for (const capture::ScreenRect& r : u.dirtyRects)
                if (view.grabSurface(u.frame, recorder::KPGrabView::snappedRect(r, kWidth, kHeight),
                                     n)
                        .status == recorder::KPGrabStatus::Written)
                    ++n;
        },
        [](const std::string& m) { std::fprintf(stderr, "stream failed: %s\n", m.c_str()); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stream->stop();
    Figures f{(cpuOf(RUSAGE_SELF) - cpu0) / seconds, (server.cpuSeconds() - server0) / seconds, n,
              updates};
    view.grabEnd();
    waitpid(painter, nullptr, 0);
    return f;
}

Figures recordFfmpeg(const Server& server, Activity activity, double seconds,
                     const std::string& folder) {
    const pid_t painter = startPainter(server.name, activity, seconds + 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double server0 = server.cpuSeconds();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    const pid_t ffmpeg = spawn({"ffmpeg",
                                "-nostdin",
                                "-loglevel",
                                "error",
                                "-y",
                                "-f",
                                "x11grab",
                                "-framerate",
                                std::to_string(kFps),
                                "-video_size",
                                "1920x1080",
                                "-draw_mouse",
                                "1",
                                "-i",
                                server.name,
                                "-t",
                                duration,
                                "-c:v",
                                "qtrle",
                                "-pix_fmt",
                                "rgb555be",
                                folder + "/ffmpeg.mov"});
    int status = 0;
    rusage usage{};
    wait4(ffmpeg, &status, 0, &usage);  // ffmpeg's own time, not the painter's
    const double server1 = server.cpuSeconds();
    waitpid(painter, nullptr, 0);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    return {cpu / seconds, (server1 - server0) / seconds, 0, long(seconds * kFps)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    Server server;
    if (server.name.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    char tmpl[] = "/tmp/bench_screen_capture.XXXXXX";
    const std::string folder = mkdtemp(tmpl);

    std::printf("1920 x 1080 at %d fps, %.1f s a run, median of %d runs\n", kFps, seconds, runs);
    std::printf("%-12s %8s %9s %8s %10s %7s | %9s %9s %7s | %7s\n", "activity", "ours", "X (ours)",
                "ffmpeg", "X (ffmpeg)", "ratio", "ms/update", "ms/frame", "ratio", "updates");
    for (Activity activity : {Activity::Typing, Activity::FullScreen}) {
        std::vector<double> own, ownX, ff, ffX, ownPer, ffPer;
        long updates = 0;
        for (int i = 0; i < runs; ++i) {
            const std::optional<Figures> ours = recordOurs(server, activity, seconds, folder);
            if (!ours) {
                std::filesystem::remove_all(folder);
                return 1;
            }
            const Figures& o = *ours;
            const Figures f = recordFfmpeg(server, activity, seconds, folder);
            own.push_back(o.ownCpu);
            ownX.push_back(o.serverCpu);
            ff.push_back(f.ownCpu);
            ffX.push_back(f.serverCpu);
            ownPer.push_back(o.frames ? 1000 * o.ownCpu * seconds / double(o.frames) : 0);
            ffPer.push_back(1000 * f.ownCpu * seconds / double(f.frames));
            updates = o.frames;
        }
        const double ours = median(own), theirs = median(ff);
        const double oursPer = median(ownPer), theirsPer = median(ffPer);
        std::printf("%-12s %8.3f %9.3f %8.3f %10.3f %6.1fx | %9.2f %9.2f %6.1fx | %7ld\n",
                    activity == Activity::Typing ? "typing" : "full screen", ours, median(ownX),
                    theirs, median(ffX), ours > 0 ? theirs / ours : 0.0, oursPer, theirsPer,
                    oursPer > 0 ? theirsPer / oursPer : 0.0, updates);
    }
    std::printf(
        "\nCPU seconds per captured second (X: the server's), then CPU ms per picture\n"
        "taken; ratio: ffmpeg's over ours (above 1: ours is cheaper). Our stream sends\n"
        "an update only when something changed, so it can take fewer pictures than\n"
        "ffmpeg's fixed 25 a second.\n");
    std::filesystem::remove_all(folder);
    return 0;
}
