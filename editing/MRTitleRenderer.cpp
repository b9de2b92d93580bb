/*
 * Turns a text document into a picture, its measurements and rectangles for its letters. Rendering
 * and letter rectangles both start from the same measurement, which first brings the layout up to
 * date, and both subtract its top, so the rectangles line up with the picture's pixels as long as
 * text, width and retina setting are the same. The layout is done on the caller's document itself:
 * its paint device, margin and text width stay changed afterwards.
 */
#include "editing/MRTitleRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

// Qt's default resolution, which its text layout measures margins in.
Q_GUI_EXPORT int qt_defaultDpiX();

namespace MRTitleRenderer {

namespace {

// 72 dots per inch: 2835 dots per metre round to it.
constexpr int kDotsPerMeter72 = 2835;
// Limits the height only, in pixels; with retina on it is reached at 8192 points.
constexpr int kMaxPictureSide = 16384;

// Nothing is painted on this image, it only lends its resolution. It is one static object because
// layOut compares its address to tell whether a document was prepared.
QPaintDevice* device72() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(kDotsPerMeter72);
        image.setDotsPerMeterY(kDotsPerMeter72);
        return image;
    }();
    return &device;
}

int textLength(const QTextDocument& document) {
    // Qt counts the closing paragraph separator as well: an empty document has 1 character and
    // gives 0, "abc" has 4 and gives 3.
    return std::max(0, document.characterCount() - 1);
}

// Touches the document only where something differs, so repeated calls with the same width cause
// no new layout. A margin changed after prepare is not noticed here.
void layOut(QTextDocument& document, double textWidth) {
    if (document.documentLayout()->paintDevice() != device72()) prepare(document);
    if (document.textWidth() != textWidth) document.setTextWidth(textWidth);
    document.documentLayout()->documentSize();  // finishes the layout
}

double scaleFor(bool retina) {
    return retina ? 2.0 : 1.0;
}

}  // namespace

void prepare(QTextDocument& document) {
    document.documentLayout()->setPaintDevice(device72());
    // Qt takes the margin in units of its default resolution and scales it to the device.
    // (The margin above the text does not count: the picture starts at the first line.)
    const double margin = kLinePadding * qt_defaultDpiX() / 72.0;
    // With a default of 96 dpi the margin becomes 6.67 units, which the 72-dpi device turns back
    // into 5 points.
    if (document.documentMargin() != margin) document.setDocumentMargin(margin);
}

QRectF measure(QTextDocument& document, double textWidth) {
    layOut(document, textWidth);
    const int limit = std::min(textLength(document), kMeasuredGlyphs);
    QRectF bounds;
    bool any = false;
    for (QTextBlock b = document.begin(); b.isValid() && b.position() < limit; b = b.next()) {
        const QTextLayout* layout = b.layout();
        if (!layout) continue;
        const QPointF origin = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // A line counts whole if it starts before the limit: one from 990 to 1029 is included,
            // the next one is not.
            if (b.position() + line.textStart() >= limit) break;
            const QRectF r = line.rect().translated(origin);
            bounds = any ? bounds.united(r) : r;
            any = true;
        }
    }
    // An empty text has a limit of 0, so the loop never runs and the height is 0.
    if (!any) return {0, 0, textWidth, 0};
    // Only the vertical extent of the lines is used; a short line still gives the full title
    // width.
    return {0, bounds.top(), textWidth, bounds.height()};
}

QImage render(QTextDocument& document, double textWidth, bool retina) {
    const QRectF r = measure(document, textWidth);
    const double s = scaleFor(retina);
    // The height is rounded up so that no part of a row is lost. The small amount taken off first
    // keeps rounding noise from adding a row: 48.0000001 gives 48, 48.2 gives 49.
    const int w = int(std::lround(r.width() * s));
    // A texture cannot be taller; what lies below is cut off.
    const int h = std::min(kMaxPictureSide, int(std::ceil(r.height() * s - 1e-6)));
    if (w <= 0 || h <= 0) {
        QImage blue(4, 4, QImage::Format_ARGB32_Premultiplied);
        blue.fill(Qt::blue);
        return blue;
    }
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return picture;  // too large to hold
    // A new QImage holds uninitialised pixels, so it must be cleared before painting.
    picture.fill(Qt::transparent);
    picture.setDotsPerMeterX(int(kDotsPerMeter72 * s));
    picture.setDotsPerMeterY(int(kDotsPerMeter72 * s));
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.scale(s, s);
    // Comes after the scaling, so the shift is in points: a top of 5 moves the text up by 10
    // pixels with retina on.
    painter.translate(0, -r.top());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = r;
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    return picture;
}

std::vector<QRectF> letterRects(QTextDocument& document, double textWidth, bool retina) {
    const QRectF picture = measure(document, textWidth);
    const double s = scaleFor(retina);
    const int count = std::min(textLength(document), kMeasuredLetters);
    std::vector<QRectF> rects;
    rects.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QTextBlock b = document.findBlock(i);
        const QTextLayout* layout = b.layout();
        QRectF r;
        if (layout && layout->lineCount() > 0) {
            const int inBlock = i - b.position();
            // A block's length includes its separator: "ab" has length 3, so index 2 is the
            // paragraph end.
            const bool paragraphEnd = inBlock >= b.length() - 1;
            const QTextLine line = paragraphEnd ? layout->lineAt(layout->lineCount() - 1)
                                                : layout->lineForTextPosition(inBlock);
            if (line.isValid()) {
                const double x1 = line.cursorToX(inBlock);
                const double x2 = paragraphEnd ? x1 : line.cursorToX(inBlock + 1);
                // Letter edges at 30 and 42 give x 30 and width 12. In right-to-left text the
                // second edge lies left of the first, hence the minimum and the absolute value.
                r = QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height())
                        .translated(layout->position());
            }
        }
        r.translate(0, -picture.top());
        // Added even when no line was found, so that an index in the list stays the character's
        // position in the text.
        rects.emplace_back(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
    }
    return rects;
}

}  // namespace MRTitleRenderer
