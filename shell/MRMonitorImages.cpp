/*
 * Paints a small picture for a given name and hands it back as an image. A chain of name tests
 * picks the drawing, and each branch sets the pen and brush it needs on one shared painter that
 * starts with no outline and a light fill. Filled shapes come from a helper that turns corner
 * points into a closed path, and the speaker pictures from another that adds arcs. An unknown name
 * gives a null image.
 */
#include "shell/MRMonitorImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSize = 24;
const QColor kInk(225, 225, 225);
const QColor kAccent(90, 160, 255);

// The first point only moves the pen, the others draw edges to it. Closing the path joins the last
// corner to the first, so callers list each corner once.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (QPointF p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    path.closeSubpath();
    return path;
}

void speaker(QPainter& p, int waves) {
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(polygon({{3, 9}, {7, 9}, {12, 4}, {12, 20}, {7, 15}, {3, 15}}));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < waves; ++i) {
        // The radii are 4, 7.5 and 11 for up to three waves, so the widest arc reaches x = 23,
        // just inside the 24 pixel image.
        const double r = 4 + 3.5 * i;
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: this
        // arc runs from -45 to +45 degrees and bulges right.
        p.drawArc(QRectF(12 - r, 12 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

}  // namespace

QImage MRMonitorImage(const std::string& name) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    if (name == "Play") {
        p.drawPath(polygon({{7, 4}, {20, 12}, {7, 20}}));
    } else if (name == "Stop") {
        p.drawRect(QRectF(6, 6, 12, 12));
    } else if (name == "StepBackward") {
        p.drawRect(QRectF(5, 6, 2.5, 12));
        p.drawPath(polygon({{19, 6}, {9, 12}, {19, 18}}));
    } else if (name == "StepForward") {
        p.drawRect(QRectF(16.5, 6, 2.5, 12));
        p.drawPath(polygon({{5, 6}, {15, 12}, {5, 18}}));
    } else if (name == "InPt" || name == "OutPt") {
        const bool in = name == "InPt";
        p.setBrush(kAccent);
        p.drawRect(QRectF(in ? 13 : 9.5, 4, 1.5, 16));
        p.drawPath(in ? polygon({{13, 7}, {7, 10}, {13, 13}})
                      : polygon({{11, 7}, {17, 10}, {11, 13}}));
    } else if (name == "Insert") {
        p.drawRect(QRectF(3, 15, 18, 5));
        p.drawPath(polygon({{8, 3}, {16, 3}, {16, 8}, {19, 8}, {12, 14}, {5, 8}, {8, 8}}));
    } else if (name == "Wireframe") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kInk, 1.4));
        p.drawRect(QRectF(5, 5, 14, 14));
        p.drawLine(QPointF(5, 5), QPointF(19, 19));
        p.drawLine(QPointF(19, 5), QPointF(5, 19));
    } else if (name == "MotionBlur") {
        for (int i = 0; i < 3; ++i) {
            // Opacity rises from 80 through 160 to 240 as the disc moves right, so the last disc
            // looks solid and the earlier ones trail.
            p.setBrush(QColor(225, 225, 225, 80 + 80 * i));
            p.drawEllipse(QRectF(3 + 4 * i, 7, 10, 10));
        }
    } else if (name == "Loop") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kInk, 1.8));
        p.drawArc(QRectF(4, 6, 16, 12), 30 * 16, 300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawPath(polygon({{17, 3}, {21, 8}, {15, 9}}));
    } else if (name == "Preview") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kInk, 1.6));
        p.drawEllipse(QRectF(3, 7, 18, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QRectF(9, 9, 6, 6));
    } else if (name.rfind("VolumeImage", 0) == 0 && name.size() == 12 && name[11] >= '0' &&
               name[11] <= '3') {
        speaker(p, name[11] - '0');
    } else if (name == "VQ") {
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(1, 5, 22, 14), 4, 4);
        p.setPen(QPen(Qt::white, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(5, 9), QPointF(8, 15));  // V
        p.drawLine(QPointF(8, 15), QPointF(11, 9));
        p.drawEllipse(QRectF(13, 9, 6, 6));  // Q
        p.drawLine(QPointF(17.5, 13.5), QPointF(20, 16));
    } else {
        return {};
    }
    return image;
}
