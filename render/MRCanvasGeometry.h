#pragma once
// The arithmetic of the canvas: how its frame fits the monitor window, and the sizes of the
// targets built for a movie size. No GL here.

#include <QRectF>
#include <QSize>

namespace MRCanvasGeometry {

// Height of the monitor window taken by its transport strip, in points.
inline constexpr double kMonitorStripHeight = 66.0;

// The canvas frame inside a monitor window of `window` points, for a movie of W x H: the
// largest rectangle of the movie's aspect below the transport strip, centred.
QRectF fitInWindow(QSizeF window, int movieWidth, int movieHeight);

// The six filter slots: 0 to 3 at the movie size, 4 and 5 at half of it (integer division).
inline constexpr int kSlotCount = 6;
QSize slotSize(int slot, int movieWidth, int movieHeight);

// The pixel size of a view of `logical` points at a device pixel ratio.
QSize pixelSize(QSizeF logical, double devicePixelRatio);

}  // namespace MRCanvasGeometry
