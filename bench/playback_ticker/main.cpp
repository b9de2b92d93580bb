// Runs the playback ticker for a few seconds at each frame rate and prints the rate it held,
// beside a plain repeating timer of the same interval (what a timer without the deadline grid
// drifts to).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "render/MRClock.h"

namespace {

double runTicker(float fps, double seconds) {
    MRSteadyClock clock;
    MRPrecisionTicker ticker(clock);
    long ticks = 0;
    double first = 0, last = 0;
    QEventLoop loop;
    ticker.start(double(1.0f / fps), [&] {
        last = clock.now();
        if (ticks++ == 0) first = last;
    });
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    ticker.stop();
    return ticks > 1 ? (ticks - 1) / (last - first) : 0.0;
}

double runPlainTimer(float fps, double seconds) {
    MRSteadyClock clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(int(1000.0f / fps));  // milliseconds, as a plain timer takes them
    long ticks = 0;
    double first = 0, last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        last = clock.now();
        if (ticks++ == 0) first = last;
    });
    QEventLoop loop;
    timer.start();
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return ticks > 1 ? (ticks - 1) / (last - first) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::printf("%-8s %14s %14s\n", "fps", "ticker (Hz)", "plain (Hz)");
    for (float fps : {23.98f, 25.0f, 29.95f, 30.0f}) {
        double held = runTicker(fps, seconds);
        double plain = runPlainTimer(fps, seconds);
        std::printf("%-8.2f %14.3f %14.3f\n", double(fps), held, plain);
    }
    return 0;
}
