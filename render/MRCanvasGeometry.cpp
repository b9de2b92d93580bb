/*
 * Stateless arithmetic that MRCanvas calls for its widget geometry and its target's pixel size.
 */
#include "render/MRCanvasGeometry.h"

namespace MRCanvasGeometry {

QRectF fitInWindow(QSizeF window, int movieWidth, int movieHeight) {
    const float h = float(window.height() - kMonitorStripHeight);
    const float w = float(window.width());
    // On the empty result MRCanvas::setFrame leaves the widget where it is.
    if (h <= 0 || w <= 0 || movieWidth <= 0 || movieHeight <= 0) return QRectF();
    const float a = float(movieWidth) / float(movieHeight);
    const float b = w / h;
    // Width limits here: 1920 x 1080 in an 800 x 666 window leaves 600 high, giving 800 x 450 at y
    // 75.
    if (a >= b) return QRectF(0, (h - w / a) / 2, w, w / a);
    return QRectF((w - h * a) / 2, 0, h * a, h);
}

QSize slotSize(int slot, int movieWidth, int movieHeight) {
    if (slot >= 4) return QSize(movieWidth / 2, movieHeight / 2);
    return QSize(movieWidth, movieHeight);
}

QSize pixelSize(QSizeF logical, double devicePixelRatio) {
    // Fractions are cut off: 101 points at ratio 1.5 give 151 pixels.
    return QSize(int(logical.width() * devicePixelRatio), int(logical.height() * devicePixelRatio));
}

}  // namespace MRCanvasGeometry
