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
// taken from the time of the full run. -1 when a run fails or the difference is not positive.
double steadyFps(const QString& program, const std::function<QStringList(int frames)>& arguments,
                 int frames, int warmUp = 10, QByteArray* errors = nullptr);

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
// "median [min-max]" with one decimal, or "-" without figures.
std::string describe(const Spread& s);

// The machine's load average over the last minute, as /proc/loadavg gives it (-1 unknown): the
// benches print it beside their figures, since other work on the machine moves them.
double loadAverage();

}  // namespace bench
