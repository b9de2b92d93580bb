#pragma once
// The timeline's small pictures, drawn in code at their nominal sizes (and at the screen's
// pixel ratio): "DownArrow15x8", "AudioThn", "AudioThnBlack", "Key", "Snap", "SnapAlt", "Info".

#include <QPixmap>
#include <QString>

// A null pixmap for an unknown name. Made once per name and ratio, then kept.
QPixmap MRTimelinePicture(const QString& name, qreal devicePixelRatio = 1.0);
