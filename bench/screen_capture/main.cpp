// Prints the CPU time that recording one second of a 1920 x 1080 screen at 25 fps costs: our
// screen stream with the grab view writing every changed rectangle as an image, and
// `ffmpeg -f x11grab` writing the same seconds as a qtrle movie (16-bit pixels, as ours).
// Two kinds of screen activity, painted by a child process: one glyph-sized change a frame
// (typing) and the whole screen changing every frame. The X server's own CPU time is shown
// beside each, since reading the screen costs the server too. Each painted picture carries its
// number in a corner, so the bench counts the painted pictures each recorder kept (a picture
// taken twice counts once; two changes taken in one picture, one of them lost), beside those
// painted while it recorded. Ratios are ours over ffmpeg's (below 1: ours uses less CPU).
// Medians of the runs with their range; the machine's load is printed before and after.
//
//   bench_screen_capture [seconds per run, default 4] [runs, default 3]
#include "bench/support/BenchSupport.h"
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

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Where a painted picture's number is, and its colour: the number's 15 bits in 5 bits each of
// red, green and blue, which the recorders' 16-bit pixels keep.
constexpr int kMarkX = 1896, kMarkY = 4, kMarkSide = 16;

unsigned long markColour(int frame) {
    const unsigned n = unsigned(frame) & 0x7fff;
    // Each 5-bit part widened to 8 bits as a 16-bit pixel is shown, so truncating and rounding
    // recorders both read it back.
    const auto part = [](unsigned v) { return (v << 3) | (v >> 2); };
    return part((n >> 10) & 31) << 16 | part((n >> 5) & 31) << 8 | part(n & 31);
}

// The painted number a 1-5-5-5 pixel of the mark shows.
int markOf(std::uint16_t pixel) {
    return int((pixel >> 10) & 31) << 10 | int((pixel >> 5) & 31) << 5 | int(pixel & 31);
}

// A painter running: its process, and the pipe it writes each picture's number and the
// steady-clock time it finished painting it to (two 64-bit values a picture).
struct Painter {
    pid_t pid = -1;
    int pipe = -1;
};

// Paints the activity for `seconds` in a child process, so its work is not counted as ours.
Painter startPainter(const std::string& display, Activity activity, double seconds) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid != 0) {
        close(fds[1]);
        return {pid, fds[0]};
    }
    close(fds[0]);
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
        XSetForeground(d, gc, markColour(frame));
        XFillRectangle(d, w, gc, kMarkX, kMarkY, kMarkSide, kMarkSide);
        XSync(d, False);
        const std::int64_t record[2] = {frame, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   Clock::now().time_since_epoch())
                                                   .count()};
        if (write(fds[1], record, sizeof record) != sizeof record) _exit(1);
        std::this_thread::sleep_until(start + std::chrono::microseconds(40000) * (frame + 1));
    }
    _exit(0);
}

// Waits for the painter to end and returns the numbers of the pictures it finished painting
// between the steady-clock times `from` and `to` (nanoseconds).
std::vector<int> paintedBetween(const Painter& painter, std::int64_t from, std::int64_t to) {
    std::vector<int> numbers;
    std::int64_t record[2];
    while (read(painter.pipe, record, sizeof record) == sizeof record)
        if (record[1] >= from && record[1] <= to) numbers.push_back(int(record[0]));
    close(painter.pipe);
    waitpid(painter.pid, nullptr, 0);
    return numbers;
}

// Of the painted pictures, how many show in `seen` (the numbers read from the recording).
long keptOf(const std::vector<int>& painted, const std::vector<int>& seen) {
    std::vector<int> s = seen;
    std::sort(s.begin(), s.end());
    long kept = 0;
    for (int n : painted) kept += std::binary_search(s.begin(), s.end(), n & 0x7fff);
    return kept;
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
    long frames = 0;   // pictures taken: updates of our stream, frames of ffmpeg's movie
    long painted = 0;  // pictures painted while it recorded
    long kept = 0;     // of those, the ones its recording shows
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
    std::vector<int> seen;  // the painted number each update shows
    seen.reserve(size_t(seconds * kFps * 4));
    const Painter painter = startPainter(server.name, activity, seconds + 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu0 = cpuOf(RUSAGE_SELF), server0 = server.cpuSeconds();
    std::int64_t first = 0, last = 0;  // the first and last update's grab times
    stream->start(
        [&](const capture::ScreenUpdate& u) {
            ++updates;
            if (!first) first = u.timeNs;
            last = u.timeNs;
            seen.push_back(markOf(u.frame.pixel(kMarkX + kMarkSide / 2, kMarkY + kMarkSide / 2)));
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
    // The pictures painted between the first grab and the last: each of them should show.
    const std::vector<int> painted = paintedBetween(painter, first, last);
    f.painted = long(painted.size());
    f.kept = keptOf(painted, seen);
    return f;
}

// The painted number of each frame of a movie, read by ffmpeg from the mark's middle.
std::vector<int> marksInMovie(const std::string& movie) {
    std::vector<int> marks;
    const std::string command = "ffmpeg -nostdin -v error -i '" + movie +
                                "' -vf crop=2:2:" + std::to_string(kMarkX + kMarkSide / 2) + ":" +
                                std::to_string(kMarkY + kMarkSide / 2) +
                                " -pix_fmt rgb555le -f rawvideo -";
    std::FILE* out = popen(command.c_str(), "r");
    if (!out) return marks;
    std::uint16_t pixels[4];
    while (std::fread(pixels, sizeof pixels, 1, out) == 1) marks.push_back(markOf(pixels[0]));
    pclose(out);
    return marks;
}

Figures recordFfmpeg(const Server& server, Activity activity, double seconds,
                     const std::string& folder) {
    const Painter painter = startPainter(server.name, activity, seconds + 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double server0 = server.cpuSeconds();
    const std::int64_t started = nowNs();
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
    const std::int64_t ended = nowNs();
    const double server1 = server.cpuSeconds();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    const std::vector<int> seen = marksInMovie(folder + "/ffmpeg.mov");
    // ffmpeg's first grab comes after its start-up, its last before it ends: the pictures
    // painted from the first one it shows to the last are the ones it could have kept.
    std::vector<int> painted = paintedBetween(painter, started, ended);
    if (!seen.empty()) {
        const auto [low, high] = std::minmax_element(seen.begin(), seen.end());
        std::erase_if(painted, [&](int n) { return n < *low || n > *high; });
    }
    Figures f{cpu / seconds, (server1 - server0) / seconds, 0, long(seen.size())};
    f.painted = long(painted.size());
    f.kept = keptOf(painted, seen);
    return f;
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

    std::printf("1920 x 1080 at %d fps, %.1f s a run, median [range] of %d runs; %s\n", kFps,
                seconds, runs, bench::loadAverage().c_str());
    std::printf(
        "\nCPU seconds per captured second (X: the server's meanwhile); ratio: ours over "
        "ffmpeg's (below 1: ours uses less)\n");
    std::printf("%-12s %-20s %-20s %-20s %-20s %-18s\n", "activity", "ours", "X (ours)", "ffmpeg",
                "X (ffmpeg)", "ratio");
    std::string pictures;
    for (Activity activity : {Activity::Typing, Activity::FullScreen}) {
        std::vector<double> own, ownX, ff, ffX, ownPer, ffPer;
        std::vector<double> painted, kept, updates, ffPainted, ffKept, ffFrames;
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
            ownPer.push_back(o.frames ? 1000 * o.ownCpu * seconds / double(o.frames) : -1);
            ffPer.push_back(f.frames ? 1000 * f.ownCpu * seconds / double(f.frames) : -1);
            painted.push_back(double(o.painted));
            kept.push_back(double(o.kept));
            updates.push_back(double(o.frames));
            ffPainted.push_back(double(f.painted));
            ffKept.push_back(double(f.kept));
            ffFrames.push_back(double(f.frames));
        }
        const char* name = activity == Activity::Typing ? "typing" : "full screen";
        const auto d = [](const std::vector<double>& v, int decimals = 3) {
            return bench::describe(bench::spread(v), decimals);
        };
        std::printf("%-12s %-20s %-20s %-20s %-20s %-18s\n", name, d(own).c_str(), d(ownX).c_str(),
                    d(ff).c_str(), d(ffX).c_str(), d(bench::ratios(own, ff), 2).c_str());
        char line[400];
        std::snprintf(
            line, sizeof line, "%-12s %-15s %-15s %-15s | %-15s %-15s %-15s | %-15s %-15s %-15s\n",
            name, d(painted, 0).c_str(), d(kept, 0).c_str(), d(updates, 0).c_str(),
            d(ffPainted, 0).c_str(), d(ffKept, 0).c_str(), d(ffFrames, 0).c_str(),
            d(ownPer, 2).c_str(), d(ffPer, 2).c_str(), d(bench::ratios(ownPer, ffPer), 2).c_str());
        pictures += line;
    }
    std::printf(
        "\nPictures: painted while each recorded, the painted ones its recording kept, and the "
        "pictures it took (our stream takes one only when something changed, ffmpeg 25 a "
        "second); then CPU ms a picture taken and their ratio, ours over ffmpeg's\n"
        "%-12s %-15s %-15s %-15s | %-15s %-15s %-15s | %-15s %-15s %-15s\n%s",
        "activity", "painted", "kept (ours)", "taken (ours)", "painted", "kept (ffmpeg)",
        "taken (ffmpeg)", "ms (ours)", "ms (ffmpeg)", "ratio", pictures.c_str());
    std::printf("\n%s at the end\n", bench::loadAverage().c_str());
    std::filesystem::remove_all(folder);
    return 0;
}
