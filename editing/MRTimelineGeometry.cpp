/*
 * Turns times, tracks and window rectangles into pixel positions for the timeline, and keeps no
 * state between calls. Row tops and the content height both add up the same per-track height below
 * the ruler, so they must change together. Pixel conversions of time go through one rounding
 * helper that can't overflow.
 */
#include "editing/MRTimelineGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/MRTrack.h"

namespace timeline {

namespace {
std::string labelText(char kind, int number) {
    std::string text(1, kind);  // appended: GCC 12 misreports "literal" + string
    text += std::to_string(number);
    return text;
}

int32_t saturate(double v) {
    // NaN passes through a clamp unchanged, and casting it to an integer is undefined, so it is
    // caught first.
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return int32_t(std::clamp(std::round(v), lo, hi));
}
}  // namespace

int32_t pixelsForTime(double seconds, double scale) {
    return saturate(seconds * scale);
}

int rowHeight(int32_t trackType) {
    return trackType == MRTrackTypeAudio ? kAudioRowHeight : kVideoRowHeight;
}

std::vector<Row> rows(const MRTracksArray& tracks) {
    std::vector<Row> out;
    out.reserve(tracks.size());
    int top = kRulerHeight;
    for (const auto& track : tracks) {
        // A null track still takes a row, so row indexes keep matching track indexes.
        const int h = rowHeight(track ? track->type() : 0);
        out.push_back({top, top + h});
        top += h;
    }
    return out;
}

int contentHeight(const MRTracksArray& tracks) {
    int h = kRulerHeight + 1;
    for (const auto& track : tracks) h += rowHeight(track ? track->type() : 0);
    return h;
}

int32_t contentWidth(double durationSeconds, double scale, double clipViewWidth) {
    // The spare 0.8 of a view leaves room after the end: 60 s at 20 with a 1000 view gives 1200 +
    // 800 = 2000.
    const double w = durationSeconds * scale + 0.8 * clipViewWidth;
    return clipViewWidth > w ? saturate(clipViewWidth) : saturate(w);
}

double compositionDuration(const MRTracksArray& tracks) {
    double d = 0.0;
    for (const auto& track : tracks)
        if (track) d = std::max(d, track->calcDuration());
    return d;
}

int32_t scaleForSlider(double value) {
    // Truncates, then holds the scale at 1 or more: 2.57 gives 25, 0.05 gives 1.
    return std::max<int32_t>(1, int32_t(std::trunc(10.0 * value)));
}

std::vector<Label> labels(const MRTracksArray& tracks) {
    std::vector<Label> out;
    int n = 1;
    // Video numbers count up from the last video track: for video, video, audio, V1 is index 1 and
    // V2 index 0.
    for (int i = int(tracks.size()) - 1; i >= 0; --i) {
        if (!tracks[size_t(i)] || tracks[size_t(i)]->type() != MRTrackTypeVideo) continue;
        out.push_back({labelText('V', n++), i, 10, i * kVideoRowHeight + 20});
    }
    const int videoCount = n - 1;
    int m = 1;
    for (int i = 0; i < int(tracks.size()); ++i) {
        if (!tracks[size_t(i)] || tracks[size_t(i)]->type() != MRTrackTypeAudio) continue;
        // This y fits only when the video tracks come before the audio ones.
        out.push_back(
            {labelText('A', m), i, 10, videoCount * kVideoRowHeight + m * kAudioRowHeight - 13});
        ++m;
    }
    return out;
}

Arrangement arrangement(int screenHeight, const QRect& t, bool inspectorVisible) {
    const int S = screenHeight;
    // Capping y leaves the panels 410 high: with S = 900 and t.y() = 300, y is 458 and the
    // timeline moves up to 235, ending 10 above them.
    const int y = std::min(t.y() + 223, S - 442);
    const int h = std::max(S - 32 - y, 410);
    Arrangement a;
    const QRect side(20, y, 300, h);
    if (inspectorVisible) a.inspector = side;
    a.browser = side;
    a.monitor = QRect(330, y, t.x() + t.width() - 330, h);
    a.timeline = QRect(20, std::min(t.y(), y - 223), std::max(t.x() + t.width() - 20, 790), 213);
    return a;
}

QRect flipScreenRect(const QRect& r, int screenHeight) {
    // Flipping twice restores the rectangle.
    return QRect(r.x(), screenHeight - (r.y() + r.height()), r.width(), r.height());
}

}  // namespace timeline
