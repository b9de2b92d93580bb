#pragma once
// What the resource-making tools share: writing one ARGB picture as a TIFF file, with the
// error on stderr and the exit code for main.
#include <cstdint>
#include <cstdio>

#include "platform/media/MovieFileWriter.h"

inline int writeArgbTiff(const char* path, uint8_t* pixels, int width, int height) {
    namespace media = mirelo::media;
    media::VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = media::VideoCodec::TIFF;
    media::MediaError error = media::MediaError::None;
    auto writer = media::MovieFileWriter::create(path, &video, nullptr, &error);
    if (writer) {
        const media::FrameBuffer frame{pixels, width, height, width * 4, media::PixelFormat::ARGB};
        error = writer->writeFrame(frame);
        if (error == media::MediaError::None) error = writer->finish();
    }
    if (!writer || error != media::MediaError::None) {
        std::fprintf(stderr, "%s: %s\n", path, media::describe(error));
        return 1;
    }
    return 0;
}
