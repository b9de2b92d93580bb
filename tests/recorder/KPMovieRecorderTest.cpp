// The movie-file mode's recorder: FFmpeg recording the test display, the moment of the movie's
// first picture on the steady clock, and the movie's own timing.
#include "recorder/KPMovieRecorder.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with Qt's headers.
#include "../support/X11Scene.h"

using namespace mirelo;
using namespace mirelo::recorder;

namespace {

std::int64_t nowNs(bool wall) {
    using namespace std::chrono;
    return wall ? duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()
                : duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A time as FFmpeg writes an input's start: seconds with six decimals.
std::string asStart(std::int64_t ns) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(ns / 1000000000),
                  static_cast<long long>(ns % 1000000000 / 1000));
    return text;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(MovieRecorder, ReadsTheFirstPicturesTimeOnTheClockItWasTakenOn) {
    const std::int64_t second = 1000000000;
    struct Case {
        const char* name;
        bool wall;           // the start written on the wall clock, else the monotonic one
        std::int64_t agoNs;  // how long before now
    } cases[] = {
        {"wall clock, now", true, 0},
        {"wall clock, 2.5 s ago", true, 5 * second / 2},
        {"monotonic clock, now", false, 0},
        {"monotonic clock, 1.25 s ago", false, 5 * second / 4},
    };
    for (const Case& c : cases) {
        const std::int64_t expected = nowNs(false) - c.agoNs;
        const std::optional<std::int64_t> got =
            KPMovieRecorder::steadyNsOfInputStart(asStart(nowNs(c.wall) - c.agoNs));
        ASSERT_TRUE(got) << c.name;
        // Microseconds written, and the clocks read a moment apart.
        EXPECT_NEAR(double(*got - expected) / 1e6, 0, 2) << c.name << " (ms)";
    }
}

TEST(MovieRecorder, AStartOnNoClockKnownIsNotTaken) {
    const std::int64_t hour = 3600LL * 1000000000;
    for (const std::string& start :
         {std::string(), std::string("N/A"), std::string("12x.5"), std::string("1797506368.2x"),
          std::string("-3.5"), std::string("99999999999999999999.0"), asStart(nowNs(true) - hour),
          asStart(nowNs(true) + hour), std::string("0.000000")})
        EXPECT_FALSE(KPMovieRecorder::steadyNsOfInputStart(start)) << "\"" << start << "\"";
}

// FFmpeg records a screen of the test's own: the first picture is told on the steady clock, between
// the start and the moment it is told, and the movie runs at exactly the rate asked for from
// its time 0.
TEST(MovieRecorder, TellsWhenTheFirstPictureWasTakenAndKeepsTheRateAskedFor) {
    test::TestScreen screen;
    ASSERT_TRUE(screen.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KPMovieRecorder recorder;
    std::optional<std::int64_t> told, toldAt;
    QObject::connect(&recorder, &KPMovieRecorder::firstPicture, [&](qint64 ns) {
        told = ns;
        toldAt = nowNs(false);
    });
    bool finished = false, ok = false;
    QString why;
    QObject::connect(&recorder, &KPMovieRecorder::finished,
                     [&](bool k, const QString& e) { finished = true, ok = k, why = e; });
    KPMovieSettings s;
    s.display = screen.name();
    s.screenWidth = 320, s.screenHeight = 240;
    s.outputWidth = 160, s.outputHeight = 120;
    s.fps = 10;
    s.path = dir.filePath("h264.mov").toStdString();
    const std::int64_t started = nowNs(false);
    std::string error;
    ASSERT_TRUE(recorder.start(s, &error)) << error;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (told) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(told) << "FFmpeg never said when it took its first picture";
    EXPECT_EQ(recorder.firstPictureSteadyNs(), told);
    EXPECT_GT(*told, started);
    EXPECT_LT(*told, *toldAt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    recorder.stop();
    ASSERT_TRUE(recorder.waitFinished(15000));
    ASSERT_TRUE(finished);
    ASSERT_TRUE(ok) << why.toStdString();

    const std::string probe =
        run("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate,start_time "
            "-of csv=p=0 '" +
            s.path + "'");
    EXPECT_EQ(probe, "10/1,0.000000\n");
    const std::optional<double> seconds = KPMovieRecorder::movieSeconds(s.path);
    ASSERT_TRUE(seconds);
    EXPECT_GT(*seconds, 1.0);
    EXPECT_FALSE(KPMovieRecorder::movieSeconds(dir.filePath("none.mov").toStdString()));
}

// A window changes colour now and then while FFmpeg records: the movie shows each change in
// the first picture taken after it, at that picture's own time (to the nearest frame), never a
// frame early or late as fitting the pictures to a constant rate would put it.
TEST(MovieRecorder, EveryPictureKeepsTheTimeItWasTaken) {
    // A screen of the test's own: windows of tests running beside it stay off its pictures.
    test::TestScreen screen;
    ASSERT_TRUE(screen.ok());
    test::ColourWindows& windows = screen.windows();
    const std::uint32_t colours[] = {0xff2000, 0x10e040, 0x3050ff, 0xf0f0f0, 0xff2000};
    const Window painted = windows.show(300, 160, 64, 64, colours[0]);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KPMovieRecorder recorder;
    KPMovieSettings s;
    s.display = screen.name();
    s.screenWidth = 640, s.screenHeight = 400;
    s.outputWidth = 640, s.outputHeight = 400;
    s.fps = 25;
    s.showPointer = false;
    s.path = dir.filePath("h264.mov").toStdString();
    std::string error;
    ASSERT_TRUE(recorder.start(s, &error)) << error;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (recorder.firstPictureSteadyNs()) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const std::optional<std::int64_t> zero = recorder.firstPictureSteadyNs();
    ASSERT_TRUE(zero);
    // How much of the movie FFmpeg has written. A busy machine may hold FFmpeg back for a
    // second or more: each change stays on the screen until the movie has gone past it, so a
    // late picture still shows it.
    qint64 writtenUs = 0;
    QObject::connect(&recorder, &KPMovieRecorder::movieLength,
                     [&](qint64 us) { writtenUs = std::max(writtenUs, us); });
    const auto waitForMovie = [&](double seconds) {
        QEventLoop waiting;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (writtenUs >= qint64(seconds * 1e6)) waiting.quit();
        });
        check.start(10);
        QTimer::singleShot(30000, &waiting, &QEventLoop::quit);
        waiting.exec();
        return writtenUs >= qint64(seconds * 1e6);
    };
    // Changes at moments that fall anywhere between two pictures: `before` and `after` hold
    // the change between them, whatever delays this thread.
    std::vector<double> before, after;
    for (int i = 1; i <= 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 37 * i));
        before.push_back(double(nowNs(false) - *zero) / 1e9);
        windows.recolour(painted, colours[i]);
        after.push_back(double(nowNs(false) - *zero) / 1e9);
        ASSERT_TRUE(waitForMovie(after.back() + 0.2)) << "the movie stopped growing";
    }
    recorder.stop();
    ASSERT_TRUE(recorder.waitFinished(15000));

    std::vector<double> times;
    std::istringstream listed(
        run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
            s.path + "'"));
    for (std::string line; std::getline(listed, line);)
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    // The window's middle in every picture.
    std::vector<std::array<int, 3>> pixels;
    if (FILE* p =
            popen(("ffmpeg -v error -i '" + s.path +
                   "' -fps_mode passthrough -vf crop=2:2:332:192 -f rawvideo -pix_fmt rgb24 - "
                   "2>/dev/null")
                      .c_str(),
                  "r")) {
        unsigned char square[12];
        while (fread(square, 1, sizeof square, p) == sizeof square)
            pixels.push_back({square[0], square[1], square[2]});
        pclose(p);
    }
    ASSERT_EQ(pixels.size(), times.size());
    const auto near = [](const std::array<int, 3>& pixel, std::uint32_t rgb) {
        return std::abs(pixel[0] - int(rgb >> 16 & 0xff)) <= 40 &&
               std::abs(pixel[1] - int(rgb >> 8 & 0xff)) <= 40 &&
               std::abs(pixel[2] - int(rgb & 0xff)) <= 40;
    };
    // Each time kept to the nearest frame of the rate; FFmpeg notes the time a moment before
    // it grabs.
    const double rounding = 0.5 / s.fps + 0.005, moment = 0.01;
    std::size_t next = 0;
    for (std::size_t i = 1; i < pixels.size() && next < before.size(); ++i) {
        if (!near(pixels[i], colours[next + 1])) continue;
        // The first picture showing the change was taken after it, the one before it before.
        std::printf("change %zu at %.3f-%.3f s, between the pictures at %.3f and %.3f s\n",
                    next + 1, before[next], after[next], times[i - 1], times[i]);
        EXPECT_GT(times[i], before[next] - moment - rounding) << "change " << next + 1;
        EXPECT_LT(times[i - 1], after[next] + rounding) << "change " << next + 1;
        ++next;
    }
    EXPECT_EQ(next, before.size()) << "the movie does not show every change";
}

}  // namespace
