// The movie-file mode's recorder: FFmpeg recording the test display, the moment of the movie's
// first picture on the steady clock, and the movie's own timing.
#include "recorder/KPMovieRecorder.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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

// FFmpeg records the test display: the first picture is told on the steady clock, between
// the start and the moment it is told, and the movie runs at exactly the rate asked for from
// its time 0.
TEST(MovieRecorder, TellsWhenTheFirstPictureWasTakenAndKeepsTheRateAskedFor) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "run through scripts/test-env";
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
    s.display = display;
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

}  // namespace
