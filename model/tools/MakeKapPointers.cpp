// Writes the pointer pictures the player draws over older screen movies, "ArrowCursor.tiff",
// "IBeamCursor.tiff" and "PointingHandCursor.tiff", from the same art the editor draws them
// with, so the two programs show one pointer.
#include <cstdio>
#include <string>
#include <vector>

#include "model/MRKapRecord.h"
#include "platform/media/MovieFileWriter.h"

namespace media = mirelo::media;

namespace {

bool writePointer(MRKapPointerShape shape, const std::string& path) {
    // The pixels are brought to four bytes each in R, G, B, A order first, because the row
    // arithmetic below and the RGBA tag on the frame both depend on that layout.
    const QImage image = MRKapPointerImage(shape).convertToFormat(QImage::Format_RGBA8888);
    const int side = image.width();
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    // Rows are copied one at a time into a packed buffer, so the frame's stride is exactly side *
    // 4 whatever the image's own stride is. The width also counts the rows, so the picture has to
    // be square.
    for (int y = 0; y < side; ++y)
        std::copy_n(image.constScanLine(y), side * 4, pixels.data() + size_t(y) * side * 4);
    media::VideoSettings video;
    video.width = side;
    video.height = image.height();
    video.codec = media::VideoCodec::TIFF;
    media::MediaError error = media::MediaError::None;
    auto writer = media::MovieFileWriter::create(path, &video, nullptr, &error);
    if (writer) {
        const media::FrameBuffer frame{pixels.data(), side, image.height(), side * 4,
                                       media::PixelFormat::RGBA};
        error = writer->writeFrame(frame);
        // The file is finished only after its frame was accepted; otherwise the first error is
        // kept for the message below.
        if (error == media::MediaError::None) error = writer->finish();
    }
    if (!writer || error != media::MediaError::None) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), media::describe(error));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The && chain stops at the first picture that fails, so the later ones are not attempted and
    // the exit code is 1.
    const bool ok =
        writePointer(MRKapPointerShape::Arrow, folder + "/ArrowCursor.tiff") &&
        writePointer(MRKapPointerShape::IBeam, folder + "/IBeamCursor.tiff") &&
        writePointer(MRKapPointerShape::PointingHand, folder + "/PointingHandCursor.tiff");
    return ok ? 0 : 1;
}
