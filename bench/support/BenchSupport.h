#pragma once
// Helpers the benchmark programs share: a generated H.264 movie that gives the codec real
// work, and the wall-clock time of one run of an outside tool.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct MovieShape {
    int width = 1920;
    int height = 1080;
    int fps = 25;
    int frames = 100;
    int keyFrameInterval = 50;
    // A square moving along the middle row over the gradients.
    bool movingSquare = true;
};

// Writes an H.264 movie of moving gradients to `path`; false when it cannot be written.
bool writeMovie(const std::string& path, const MovieShape& shape);

// Seconds `program` takes to run with `arguments`, or -1 when it fails or cannot run; on a
// failure its standard error goes to `errors` when given.
double runSeconds(const QString& program, const QStringList& arguments,
                  QByteArray* errors = nullptr);

// Frames per second of an outside tool in steady state: `arguments(frames)` runs it over that
// many frames; the time of a run of `warmUp` frames (start-up, opening, the first frames) is
// taken from the time of the full run. -1 when a run fails or the difference is not positive;
// either is reported (reportFailedRun) as a run of `what`.
double steadyFps(const QString& program, const std::function<QStringList(int frames)>& arguments,
                 int frames, int warmUp = 10, QByteArray* errors = nullptr,
                 const std::string& what = {});

// A run whose figure is left out, said on standard output at once (so that no figure goes
// missing unseen) and counted.
void reportFailedRun(const std::string& what, const std::string& why);
// The runs reported so far.
int failedRuns();

// The machine's load as /proc/loadavg gives it: "load 1.20 0.98 0.75 (1, 5, 15 min)".
std::string loadAverage();

// melt's arguments for the benches' composition: `layers` copies of `file` over black, each
// turned 3 x (its number) degrees in the plane and at opacity 0.8, for `frames` frames of a
// 1920x1080 25 fps profile; the consumer is for the caller to add. `background` is melt's colour
// (black, or 0x00000000 for a transparent one).
QStringList meltComposition(const QString& file, int layers, int frames,
                            const QString& background = "black");

// The median and range of repeated figures (negative figures, failed runs, left out).
struct Spread {
    double median = -1, min = -1, max = -1;
};
Spread spread(std::vector<double> figures);
// "median [min-max]" with one decimal (or `decimals`), or "-" without figures.
std::string describe(const Spread& s, int decimals = 1);
// The ratios a[i] / b[i] of rounds run side by side, where both figures are there.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b);

// The machine's load average over the last minute, as /proc/loadavg gives it (-1 unknown): the
// benches print it beside their figures, since other work on the machine moves them.
double oneMinuteLoad();

}  // namespace bench
