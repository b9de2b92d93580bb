#pragma once
// The editing windows' small pictures, drawn in code at their nominal sizes (and at the
// screen's pixel ratio): "DownArrow15x8", "AudioThn", "AudioThnBlack", "Key", "Snap",
// "SnapAlt", "Info" (the timeline) and "Action" (the inspector's keyframe menu).

#include <QPixmap>
#include <QString>

// A null pixmap for an unknown name. Made once per name and ratio, then kept.
QPixmap MRTimelinePicture(const QString& name, qreal devicePixelRatio = 1.0);
