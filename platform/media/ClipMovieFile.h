#pragma once
// Writes a stretch of a Movie as a self-contained QuickTime file that any player opens: its
// own media, no reference to other files. Where the stretch is a plain cut of one media file
// whose codecs can be cut at any frame and sample (pictures coded one by one, PCM sound), the
// packets are copied as they are; anything else (edited movies, other codecs, stills) is
// decoded and encoded again: H.264 pictures (the Animation codec for an odd frame size) at the
// source's frame rate, 16-bit PCM sound at 48 kHz.

#include <cstdint>
#include <string>

#include "platform/media/MediaTypes.h"
#include "platform/media/Movie.h"

namespace mirelo::media {

enum class ClipFileWay { Copied, Encoded };

// Writes [startValue, startValue + durationValue) of movie (movie units) at path, atomically
// (a temporary file beside it is renamed into place). InvalidArgument for an empty stretch or
// one outside the movie, or a movie with neither picture nor sound; Write when the file could
// not be written. `way`, when given, tells how the file was made.
MediaError writeClipMovieFile(const Movie& movie, int64_t startValue, int64_t durationValue,
                              const std::string& path, ClipFileWay* way = nullptr);

}  // namespace mirelo::media
