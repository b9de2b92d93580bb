#pragma once
// Motion-path text files (".mtr"): a path sampled at a fixed interval, read into position
// keyframes. After the file's first character, the text is cut into lines at line feeds (a
// line feed right where a line begins joins the empty line to the next one, a carriage
// return before the feed is dropped, and the last line counts without a feed). Line 5 holds
// the seconds per sample, line 6 the origin point and every later line a point, each
// written "{x, y}". Lines 1 to 4 are not read. Numbers are read the same in every locale.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MRMotionPathPoint {
    float x = 0, y = 0;
};

struct MRMotionPath {
    double secondsPerSample = 0;            // finite and above 0
    MRMotionPathPoint origin;               // line 6
    std::vector<MRMotionPathPoint> points;  // lines 7 on, in order
};

// The most points a path may hold.
inline constexpr size_t kMRMaxMotionPathSamples = 100000;

// The whole text parsed, or nullopt with `error` naming what is wrong and on which line. A
// text without line 6 is a path of no samples, refused as well.
std::optional<MRMotionPath> MRParseMotionPath(std::string_view text, std::string* error);
