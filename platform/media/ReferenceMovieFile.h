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
// files over 16 MB, a NUL in a path, a special file instead of a regular one) without touching
// what they were given, and log why. Every time is bounded when read (see the limits below), so
// that the sums and products the movie and its decoders make of them stay far inside 64 bits.

#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"
#include "platform/media/Movie.h"

namespace mirelo::media::reference_file {

inline constexpr char kMagic[] = "MIRELO-REFMOVIE";

// Limits of what a reference movie may hold, besides those of MediaTypes.h. A track lasts at
// most kMaxMovieSeconds; a segment starts at most kMaxMovieSeconds into its source and covers
// at most kMaxMovieSeconds of it (duration x rate); rates lie in [kMinRate, kMaxRate].
inline constexpr double kMinRate = 1e-6;
inline constexpr double kMaxRate = 1e6;
inline constexpr double kMaxVolume = 128.0;  // the loudest a 16-bit movie volume can say

// True when the file at path begins with the magic line.
bool looksLikeReference(const std::string& path);

struct Contents {
    int32_t timeScale = Movie::kDefaultTimeScale;
    std::vector<Track> tracks;
};

// Unreadable on any malformed content.
MediaError read(const std::string& path, Contents& out);
// Parses the text of a file (fuzzing and tests use it directly); why, when given, receives the
// reason of a refusal.
MediaError parse(const std::string& text, Contents& out, std::string* why = nullptr);
std::string serialize(const Contents& contents);
// Writes atomically: a temporary file beside path is renamed into place.
MediaError write(const std::string& path, const Contents& contents);

}  // namespace mirelo::media::reference_file
