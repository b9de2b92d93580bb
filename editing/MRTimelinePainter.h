#pragma once
// Paints the timeline view's content (ruler band, rows, clips, playhead) in view coordinates.
// The widget hands it a painter already moved by the scroll offset and the exposed rectangle;
// only clips that cross that rectangle are drawn. Also used by the drawing benchmark.

#include <QColor>
#include <QPainter>
#include <QRect>

class MRTimelineController;

struct MRTimelineColors {
    QColor video, audio;
    QColor background, playheadLine;
    static MRTimelineColors forScheme(int scheme);
};

// Paints what lies inside `exposed` of the content `viewWidth` wide. Without a tracks array
// nothing is painted.
void MRPaintTimeline(QPainter& painter, const MRTimelineController& timeline, const QRect& exposed,
                     int viewWidth, int colorScheme);
