#pragma once
// Finds out what a media file holds without decoding it (at most its first picture, for its
// time origin). Internal to the media layer.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/Movie.h"

struct AVStream;

namespace mirelo::media {

// Fills info (kind Media or Still) for a file FFmpeg reads. Unreadable when it reads nothing
// with a picture or a sound.
MediaError probeMediaFile(const std::string& path, MovieInfo& info);

// Frames per second of a picture stream: its average rate, or its typical one when the rate
// varies; 0 when unknown.
double streamFrameRate(const AVStream* stream);

// The movie header ('moov'/'mvhd') of a QuickTime or MP4 file: its time scale and duration.
struct QuickTimeHeader {
    uint32_t timeScale = 0;
    uint64_t duration = 0;
};
std::optional<QuickTimeHeader> readQuickTimeHeader(const std::string& path);
// The same on bytes in memory (fuzzing).
std::optional<QuickTimeHeader> parseQuickTimeHeader(const uint8_t* data, size_t size);

}  // namespace mirelo::media
