/*
 * Draws small pictures with QPainter from fixed coordinates and picks one by name. A lookup at the
 * end compares the name with fixed strings and calls the matching drawing function, which starts
 * from a freshly filled canvas and paints its shapes back to front. Nothing is cached or shared
 * between calls, so asking twice paints twice and a caller that needs a picture often should keep
 * it.
 */
#include "model/MRNamedImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int W = 60, H = 45;

// The fill comes first because a QImage made from a size alone has uninitialised pixels.
QImage canvas(QColor background) {
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

// A bold "T" over ruled lines: a title.
QImage drawText() {
    QImage image = canvas(QColor(38, 44, 58));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(80, 92, 118), 1));
    // With H at 45 the limit is 41, so the lines fall at y 31, 35 and 39, clear of the stem, which
    // ends at 28.
    for (int y = 31; y < H - 4; y += 4) p.drawLine(8, y, W - 8, y);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 214, 120));
    p.drawRect(QRectF(17, 6, 26, 5));  // bar
    p.drawRect(QRectF(27, 6, 6, 22));  // stem
    return image;
}

// Three nested frames: clips inside a clip.
QImage drawContainer() {
    QImage image = canvas(QColor(30, 52, 48));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(110, 200, 170), QColor(160, 220, 200), QColor(220, 245, 235)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(colours[i], 2));
        p.setBrush(Qt::NoBrush);
        // Each step moves the corner by 7 and 6 and shrinks the size by twice that, so the frames
        // stay concentric: 48 by 35, 34 by 23, then 20 by 11.
        p.drawRoundedRect(QRectF(6 + i * 7, 5 + i * 6, W - 12 - i * 14, H - 10 - i * 12), 3, 3);
    }
    return image;
}

// Stacked, offset layers: video tracks composited together.
QImage drawComposition() {
    QImage image = canvas(QColor(52, 34, 58));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(230, 120, 150, 220), QColor(150, 120, 230, 220),
                              QColor(120, 200, 230, 220)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(QColor(255, 255, 255, 160), 1));
        p.setBrush(colours[i]);
        // Later layers cover earlier ones, and their alpha of 220 lets a little show through. The
        // last spans x 24 to 50 and y 20 to 39, inside the canvas.
        p.drawRect(QRectF(8 + i * 8, 6 + i * 7, 26, 19));
    }
    return image;
}

// Grey with a frame of film holes: no picture yet.
QImage drawMissing() {
    QImage image = canvas(QColor(72, 72, 72));
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(0, 0, W, 6));
    p.drawRect(QRectF(0, H - 6, W, 6));
    p.setBrush(QColor(120, 120, 120));
    // The last hole starts at x 59, so the canvas edge cuts it to one pixel.
    for (int x = 3; x < W; x += 8) {
        p.drawRect(QRectF(x, 1.5, 4, 3));
        p.drawRect(QRectF(x, H - 4.5, 4, 3));
    }
    return image;
}

// A screen with a window and a pointer on it: a screen recording.
QImage drawScreenMovie() {
    QImage image = canvas(QColor(28, 40, 64));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(170, 190, 220), 2));
    p.setBrush(QColor(52, 70, 104));
    p.drawRoundedRect(QRectF(7, 5, W - 14, H - 15), 2, 2);  // the screen
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 140, 175));
    p.drawRect(QRectF(24, H - 10, 12, 3));  // its stand
    p.setBrush(QColor(225, 232, 245));
    p.drawRect(QRectF(13, 10, 22, 15));  // a window
    p.setBrush(QColor(230, 120, 90));
    p.drawRect(QRectF(13, 10, 22, 3));
    QPainterPath arrow;
    arrow.moveTo(37, 18);
    arrow.lineTo(37, 30);
    arrow.lineTo(40, 27);
    arrow.lineTo(43, 32);
    arrow.lineTo(45, 31);
    arrow.lineTo(42, 26);
    arrow.lineTo(46, 26);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
    return image;
}

// A green waveform on black: a clip or a file with sound only.
QImage drawAudio() {
    QImage image = canvas(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 220, 120), 1.5));
    const double heights[] = {4, 9, 15, 8, 18, 12, 6, 14, 19, 10, 5, 12, 16, 7, 3};
    // The bound must match the number of heights. The last bar stands at x 55.4, and the tallest,
    // 19, runs from y 3.5 to 41.5.
    for (int i = 0; i < 15; ++i) {
        double x = 5 + i * 3.6, h = heights[i];
        p.drawLine(QPointF(x, H / 2.0 - h), QPointF(x, H / 2.0 + h));
    }
    return image;
}

}  // namespace

// Names match exactly, case included.
QImage MRNamedImage(const std::string& name) {
    if (name == "Text") return drawText();
    if (name == "Container") return drawContainer();
    if (name == "Composition") return drawComposition();
    if (name == "MissingThn") return drawMissing();
    if (name == "kap") return drawScreenMovie();
    if (name == "AudioThnBlack") return drawAudio();
    return {};
}
