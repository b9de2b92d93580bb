#pragma once
// The timeline's geometry in view points (origin top left, y downward): the ruler band, the
// track rows, time-to-pixel conversion, the content size, the track labels and the window
// arrangement at the end of a live resize. Pure functions, so the numbers are checked without
// a window.

#include <cstdint>
#include <string>
#include <vector>

#include <QRect>

#include "model/MRServices.h"

namespace timeline {

inline constexpr int kRulerHeight = 10;  // the band on top; a black line at y 10
inline constexpr int kVideoRowHeight = 48;
inline constexpr int kAudioRowHeight = 25;
inline constexpr int kTrackBarWidth = 50;
inline constexpr int kMaxVideoTracks = 10;

// round(seconds x scale), halves away from zero, held within 32 bits (NaN gives 0): a huge
// zoom or a runaway clip never wraps around to the other side of the view.
int32_t pixelsForTime(double seconds, double scale);

int rowHeight(int32_t trackType);
// Top and bottom of each row, in array order.
struct Row {
    int top = 0, bottom = 0;
};
std::vector<Row> rows(const MRTracksArray& tracks);
// 11 plus the row heights.
int contentHeight(const MRTracksArray& tracks);
// round(D x scale + 0.8 V), or round(V) when the clip view is wider than that.
int32_t contentWidth(double durationSeconds, double scale, double clipViewWidth);
// The latest clip end over all tracks, 0 for none.
double compositionDuration(const MRTracksArray& tracks);

// Zoom slider value (0.1 .. 10) to pixels per second: trunc(10 v), at least 1.
int32_t scaleForSlider(double value);

// One track label of the track bar: the top left of its text in bar coordinates before
// scrolling; its hit rectangle is (10, y, 25, 20).
struct Label {
    std::string text;  // "V1", "A2", ...
    int trackIndex = 0;
    int x = 10, y = 0;
    QRect hitRect() const { return QRect(x, y, 25, 20); }
};
// Video labels (from the last video track up, V1 nearest the audio rows) then audio labels.
std::vector<Label> labels(const MRTracksArray& tracks);

// Frames of the windows arranged when a live resize ends with Shift, in screen coordinates
// with the origin at the bottom left and y upward.
struct Arrangement {
    QRect inspector;  // empty when the inspector is hidden
    QRect browser;
    QRect monitor;
    QRect timeline;
};
Arrangement arrangement(int screenHeight, const QRect& timelineFrame, bool inspectorVisible);
// Between bottom-left (y upward) and top-left (y downward) screen coordinates.
QRect flipScreenRect(const QRect& r, int screenHeight);

}  // namespace timeline
