#pragma once
// Our reference movie file: a movie made of segments of other media files, which it names by
// absolute path and never copies. The project's "src" entries, saved clips and the sound
// mix-down are such files. UTF-8 text, one item a line:
//
//   MIRELO-REFMOVIE 1                      magic line and format version
//   timescale 600                          time units per second of the movie (> 0)
//   track picture <volume> <width> <height>
//   segment <srcStart> <srcScale> <duration> <rate> <path>
//   gap <duration>
//   track sound <volume>
//   ...
//   end
//
// srcStart is in srcScale units of the source, duration in the movie's units, rate the source
// seconds per movie second. The path is the rest of the line, with "\\" and "\n" escaped.
// Readers refuse anything else (unknown items, bad numbers, more than 100000 segments,
// files over 16 MB) without touching what they were given.

#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"
#include "platform/media/Movie.h"

namespace mirelo::media::reference_file {

inline constexpr char kMagic[] = "MIRELO-REFMOVIE";

// True when the file at path begins with the magic line.
bool looksLikeReference(const std::string& path);

struct Contents {
    int32_t timeScale = Movie::kDefaultTimeScale;
    std::vector<Track> tracks;
};

// Unreadable on any malformed content.
MediaError read(const std::string& path, Contents& out);
// Parses the text of a file (fuzzing and tests use it directly).
MediaError parse(const std::string& text, Contents& out);
std::string serialize(const Contents& contents);
// Writes atomically: a temporary file beside path is renamed into place.
MediaError write(const std::string& path, const Contents& contents);

}  // namespace mirelo::media::reference_file
