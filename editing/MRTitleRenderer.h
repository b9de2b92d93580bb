#pragma once
// A title's text as the clip shows it: the picture of the laid-out text, its size and one
// rectangle per letter, all in pixels (twice the points with the retina setting on). No
// window is needed: the document is laid out at the given width on a 72-dpi device, so a
// 20-point font is 20 pixels in the title, as in the projects made before.

#include <QImage>
#include <QRectF>

#include <vector>

class QTextDocument;

namespace MRTitleRenderer {

inline constexpr int kMeasuredGlyphs = 999;   // only these count for the picture
inline constexpr int kMeasuredLetters = 201;  // letters 0 to 200 get a rectangle
inline constexpr double kLinePadding = 5.0;   // space left and right of every line

// Lays the document out on the 72-dpi device with the title margins. Call once per document
// and again after its content was replaced.
void prepare(QTextDocument& document);

// The rectangle of the laid-out text in points: x 0, the given width, from the top of the
// first line to the bottom of the last one holding the first 999 glyphs. Height 0 for an
// empty text.
QRectF measure(QTextDocument& document, double textWidth);

// The picture of that rectangle on a transparent ground (the text's own colours, black where
// it has none), in pixels; 4 x 4 blue for an empty text.
QImage render(QTextDocument& document, double textWidth, bool retina);

// One rectangle per character from 0 up to 200 (fewer for a shorter text), relative to the
// picture's top left, in pixels; a paragraph end has a zero width at its line's end.
std::vector<QRectF> letterRects(QTextDocument& document, double textWidth, bool retina);

}  // namespace MRTitleRenderer
