#include "bench/support/BenchSupport.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/media/MovieFileWriter.h"

namespace bench {

using namespace mirelo::media;

bool writeMovie(const std::string& path, const MovieShape& shape) {
    const int width = shape.width, height = shape.height;
    VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = VideoCodec::H264;
    video.frameRateNum = shape.fps;
    video.keyFrameInterval = shape.keyFrameInterval;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    FrameBuffer frame{pixels.data(), width, height, width * 4, PixelFormat::ARGB};
    for (int i = 0; i < shape.frames; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
                const bool square = shape.movingSquare && std::abs(x - (i * 13) % width) < 120 &&
                                    std::abs(y - height / 2) < 120;
                p[0] = 255;
                p[1] = uint8_t(x / 8 + i * 3);
                p[2] = uint8_t(y / 5 + i * 2);
                p[3] = square ? 255 : uint8_t((x ^ y) + i);
            }
        if (writer->writeFrame(frame) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

double runSeconds(const QString& program, const QStringList& arguments, QByteArray* errors) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        if (errors) *errors = process.readAllStandardError();
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace bench
