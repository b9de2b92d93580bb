/*
 * Draws the small pictures by name with QPainter and keeps the results. MRTimelinePicture looks in
 * a static cache and calls draw on a miss; draw takes the size from nominalSize, makes a
 * transparent pixmap at the pixel ratio and picks the drawing code by name. The helpers work in
 * nominal units, whatever the ratio.
 */
#include "editing/MRTimelinePictures.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// An unlisted name gives an invalid size, which draw turns into a null pixmap, so a new picture
// needs an entry here as well as a branch in draw.
QSize nominalSize(const QString& name) {
    if (name == "DownArrow15x8") return {15, 8};
    if (name == "AudioThn" || name == "AudioThnBlack") return {50, 15};
    if (name == "Key") return {20, 15};
    if (name == "Snap" || name == "SnapAlt" || name == "Info") return {23, 15};
    if (name == "Action") return {20, 16};
    return {};
}

void drawWave(QPainter& p, QColor color) {
    // A fixed, speech-like envelope: the mark of a sound clip, not its actual samples.
    p.setPen(QPen(color, 1.0));
    for (int x = 0; x < 50; x += 2) {
        // a lies between 0.25 and 1, so no stroke is flat: at x 0 the sine is 0, half is 1.75 and
        // the line runs from 5.75 to 9.25.
        const double a = 0.25 + 0.75 * std::fabs(std::sin(x * 0.37) * std::cos(x * 0.11));
        const double half = a * 7.0;
        p.drawLine(QPointF(x + 0.5, 7.5 - half), QPointF(x + 0.5, 7.5 + half));
    }
}

void drawKey(QPainter& p) {
    // A padlock: shackle over a body.
    p.setPen(QPen(QColor(60, 60, 60), 1.6));
    p.setBrush(Qt::NoBrush);
    // Arc angles are sixteenths of a degree, counter-clockwise from three o'clock: this is the
    // upper half, ending at y 5.5 where the two sides begin.
    p.drawArc(QRectF(6, 1, 8, 9), 0, 180 * 16);
    p.drawLine(QPointF(6, 5.5), QPointF(6, 7));
    p.drawLine(QPointF(14, 5.5), QPointF(14, 7));
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(235, 190, 40));
    p.drawRoundedRect(QRectF(4.5, 7, 11, 7.5), 1.5, 1.5);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(QPointF(10, 10.5), 1.2, 1.2);
}

void drawMagnet(QPainter& p, bool on) {
    // A horseshoe magnet; lit while snapping is on.
    const QColor body = on ? QColor(220, 40, 40) : QColor(120, 120, 120);
    p.setPen(QPen(body, 3.0, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6.5, 2.5, 10, 10), 180 * 16, 180 * 16);
    p.drawLine(QPointF(6.5, 7.5), QPointF(6.5, 2));
    p.drawLine(QPointF(16.5, 7.5), QPointF(16.5, 2));
    p.setPen(
        QPen(on ? QColor(240, 240, 240) : QColor(190, 190, 190), 3.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(6.5, 3.5), QPointF(6.5, 1));
    p.drawLine(QPointF(16.5, 3.5), QPointF(16.5, 1));
}

void drawInfo(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 90, 200));
    p.drawEllipse(QRectF(5, 0.5, 14, 14));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 4), 1.3, 1.3);
    p.drawRect(QRectF(10.9, 6.3, 2.2, 6));
}

void drawAction(QPainter& p) {
    // A cog: eight teeth round a ring.
    const QPointF c(10, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 80, 80));
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 45.0);
        // A tooth spans 4 to 7.5 from the centre; the disc of radius 5.2 drawn afterwards covers
        // its inner end.
        p.drawRect(QRectF(-1.4, -7.5, 2.8, 3.5));
        p.restore();
    }
    p.drawEllipse(c, 5.2, 5.2);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 2.0, 2.0);
}

QPixmap draw(const QString& name, qreal ratio) {
    const QSize size = nominalSize(name);
    if (size.isEmpty()) return {};
    // Rounded up so that no part is cut off: 50 x 15 at ratio 1.5 gives 75 x 23 pixels.
    QPixmap pixmap(
        QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it has to be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "DownArrow15x8") {
        QPainterPath arrow;
        arrow.moveTo(0, 0);
        arrow.lineTo(15, 0);
        arrow.lineTo(7.5, 8);
        arrow.closeSubpath();
        p.fillPath(arrow, QColor(230, 40, 40));
    } else if (name == "AudioThn") {
        drawWave(p, QColor(255, 255, 255, 220));
    } else if (name == "AudioThnBlack") {
        drawWave(p, QColor(0, 0, 0, 200));
    } else if (name == "Key") {
        drawKey(p);
    } else if (name == "Snap" || name == "SnapAlt") {
        drawMagnet(p, name == "Snap");
    } else if (name == "Info") {
        drawInfo(p);
    } else if (name == "Action") {
        drawAction(p);
    }
    return pixmap;
}

}  // namespace

QPixmap MRTimelinePicture(const QString& name, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    // The ratio is part of the key, as in "Key@2", so screens of different density get their own
    // pixmaps. Null results are kept too.
    const QString key = name + QLatin1Char('@') + QString::number(devicePixelRatio);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, draw(name, devicePixelRatio));
    return *it;
}
