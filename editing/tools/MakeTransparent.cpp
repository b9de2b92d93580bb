// Writes "transparent60x45.tiff", the picture a new container clip carries: 60 by 45 pixels,
// wholly transparent.
#include <cstdio>
#include <vector>

#include "platform/media/MovieFileWriter.h"

namespace media = mirelo::media;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    constexpr int kWidth = 60, kHeight = 45;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0);  // A, R, G, B all 0
    media::VideoSettings video;
    video.width = kWidth;
    video.height = kHeight;
    video.codec = media::VideoCodec::TIFF;
    media::MediaError error = media::MediaError::None;
    auto writer = media::MovieFileWriter::create(argv[1], &video, nullptr, &error);
    if (writer) {
        const media::FrameBuffer frame{pixels.data(), kWidth, kHeight, kWidth * 4,
                                       media::PixelFormat::ARGB};
        error = writer->writeFrame(frame);
        if (error == media::MediaError::None) error = writer->finish();
    }
    if (!writer || error != media::MediaError::None) {
        std::fprintf(stderr, "%s: %s\n", argv[1], media::describe(error));
        return 1;
    }
    return 0;
}
