#pragma once
// Helpers the benchmark programs share: a generated H.264 movie that gives the codec real
// work, and the wall-clock time of one run of an outside tool.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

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

}  // namespace bench
