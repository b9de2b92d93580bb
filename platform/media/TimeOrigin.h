#pragma once
// The one time origin of a media file: movie time 0 of its pictures, its sound and its
// duration alike. Internal to the media layer.
//
// QuickTime and MP4 files keep a movie timeline of their own (edit lists applied, an empty
// edit at the start counting): its 0 is the origin. Other containers carry clock times
// (MPEG streams start anywhere, their streams a few milliseconds apart) or only decode times
// (AVI): there the origin is the earliest of the sound's start and the first picture the
// decoder shows, so that picture and sound stay in step and the first frame shows at 0.

#include <cstdint>
#include <string>

#include "platform/media/FfmpegSupport.h"

namespace mirelo::media {

// In microseconds of the file's own clock. Works out the first picture shown by decoding it
// once per file (by path, size and modification time) and remembers it, so every reader of the file
// shares the same answer cheaply. `format` is the caller's open input; it is not moved.
int64_t timeOriginUs(const AVFormatContext* format, const std::string& path);

// How much later than its packets' decode times the picture stream shows, in microseconds:
// the decoder's reordering delay where the container gives only decode times (AVI with
// B-frames), 0 where pictures carry their own presentation times. Its last frame shows that
// much later too, so the picture's end lies that far past the end of its packets.
int64_t pictureDelayUs(const AVFormatContext* format, const std::string& path);

// The same in a stream's time base.
int64_t timeOrigin(const AVFormatContext* format, const std::string& path, const AVStream* stream);

}  // namespace mirelo::media
