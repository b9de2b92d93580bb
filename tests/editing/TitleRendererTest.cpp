// The title's picture, size and letter rectangles from its laid-out text, with a font the
// test loads, without a window.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

#include "editing/MRTitleRenderer.h"

namespace {

// The font is registered with Qt on the first call and the family name is kept for later calls. If
// the file cannot be loaded, the id is -1, the family list is empty and an empty string is
// returned.
QString loadedFamily() {
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

struct Title {
    QTextDocument document;
    // The default font is set before prepare() and the text is inserted after it, so prepare()
    // sees an empty document with its font already chosen. A newline in the text starts a new
    // paragraph. The default QColor is invalid, which leaves the foreground unset.
    explicit Title(const QString& text, int points = 20, QColor color = {}) {
        document.setDefaultFont(QFont(loadedFamily(), points));
        MRTitleRenderer::prepare(document);
        QTextCursor c(&document);
        QTextCharFormat f;
        if (color.isValid()) f.setForeground(color);
        c.insertText(text, f);
    }
};

// The height of one line of the loaded font at `pixels` pixels.
double lineHeight(double pixels) {
    QFont font(loadedFamily());
    // Setting a pixel size takes the screen's dpi out of the expected value. The sum below leaves
    // out the font's leading.
    font.setPixelSize(int(pixels));
    const QFontMetricsF m(font);
    return m.ascent() + m.descent();
}

TEST(TitleRenderer, ATwentyPointLineIsTwentyPixelsHigh) {
    ASSERT_FALSE(loadedFamily().isEmpty());
    struct Case {
        const char* text;
        int points;
        int lines;
    } cases[] = {{"Title", 20, 1}, {"Two\nlines", 20, 2}, {"Big", 40, 1}};
    // The point size is passed on as a pixel size, so one point must equal one pixel: "Two\nlines"
    // at 20 points is expected to be 2 * lineHeight(20) high. The 1.5 leaves room for rounding up
    // to whole pixels.
    for (const Case& c : cases) {
        Title t(QString::fromUtf8(c.text), c.points);
        const QImage picture = MRTitleRenderer::render(t.document, 300, false);
        EXPECT_EQ(picture.width(), 300) << c.text;
        // At 96 dpi the same text would be a third taller.
        EXPECT_NEAR(picture.height(), c.lines * lineHeight(c.points), 1.5) << c.text;
        const QRectF measured = MRTitleRenderer::measure(t.document, 300);
        EXPECT_EQ(measured.x(), 0);
        EXPECT_EQ(measured.width(), 300);
        // The picture takes the measured height rounded up. The small subtraction keeps
        // floating-point noise from adding a row: 24.0000001 still gives 24, while 24.2 gives 25.
        EXPECT_EQ(picture.height(), int(std::ceil(measured.height() - 1e-6))) << c.text;
    }
}

TEST(TitleRenderer, RetinaDoublesThePictureAndTheRectangles) {
    Title t("Hello there", 24);
    const QImage one = MRTitleRenderer::render(t.document, 250, false);
    const QImage two = MRTitleRenderer::render(t.document, 250, true);
    EXPECT_EQ(two.width(), 2 * one.width());
    // Rounding up at each scale may cost one pixel: a height of 27.3 gives 28 and, doubled first,
    // 55 rather than 56.
    EXPECT_NEAR(two.height(), 2 * one.height(), 1);
    const auto a = MRTitleRenderer::letterRects(t.document, 250, false);
    const auto b = MRTitleRenderer::letterRects(t.document, 250, true);
    // The space has a rectangle too: 5 + 1 + 5. Both sizes are asserted so that the loop below
    // cannot index past either vector.
    ASSERT_EQ(a.size(), 11u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_DOUBLE_EQ(b[i].x(), 2 * a[i].x());
        EXPECT_DOUBLE_EQ(b[i].y(), 2 * a[i].y());
        EXPECT_DOUBLE_EQ(b[i].width(), 2 * a[i].width());
        EXPECT_DOUBLE_EQ(b[i].height(), 2 * a[i].height());
    }
}

TEST(TitleRenderer, AnEmptyTextIsAFourByFourBluePicture) {
    for (bool retina : {false, true}) {
        Title t("");
        const QImage picture = MRTitleRenderer::render(t.document, 300, retina);
        // The size stays 4 by 4 for retina as well; it is not doubled.
        ASSERT_EQ(picture.size(), QSize(4, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(picture.pixel(x, y), qRgb(0, 0, 255));
        EXPECT_EQ(MRTitleRenderer::measure(t.document, 300).height(), 0);
        EXPECT_TRUE(MRTitleRenderer::letterRects(t.document, 300, retina).empty());
    }
}

TEST(TitleRenderer, LettersFollowTheLayoutUpTo201) {
    // 250 letters exceed the limit, so the result must stop at 201 rectangles.
    Title longText(QString(250, u'x'));
    EXPECT_EQ(MRTitleRenderer::letterRects(longText.document, 300, false).size(), 201u);

    // A paragraph end is a zero-width rectangle at its line's end; the next line lies below.
    Title t("AB\nC");
    // The entries are A, B, the paragraph end and C. The last paragraph adds no end rectangle,
    // hence four and not five.
    const auto r = MRTitleRenderer::letterRects(t.document, 300, false);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_DOUBLE_EQ(r[0].x(), MRTitleRenderer::kLinePadding);
    EXPECT_DOUBLE_EQ(r[0].y(), 0);
    EXPECT_GT(r[0].width(), 0);
    EXPECT_DOUBLE_EQ(r[1].x(), r[0].right());
    EXPECT_EQ(r[2].width(), 0);
    EXPECT_DOUBLE_EQ(r[2].x(), r[1].right());
    EXPECT_GE(r[3].y(), r[0].bottom() - 0.01);
    EXPECT_DOUBLE_EQ(r[3].x(), MRTitleRenderer::kLinePadding);
}

TEST(TitleRenderer, ARedLetterLiesInItsRectangle) {
    Title t("I", 48, QColor(255, 0, 0));
    const QImage picture =
        MRTitleRenderer::render(t.document, 120, false).convertToFormat(QImage::Format_ARGB32);
    const auto rects = MRTitleRenderer::letterRects(t.document, 120, false);
    ASSERT_EQ(rects.size(), 1u);
    // Rounding outwards keeps partly covered edge pixels inside: a span from 5.0 to 19.4 covers
    // pixels 5 to 19.
    const QRect inside = rects[0].toAlignedRect();
    int red = 0, strayInk = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            // Ink of any opacity counts as stray outside the rectangle, but inside only opaque
            // pure red counts, so blended edge pixels there add to neither total.
            if (!inside.contains(x, y))
                ++strayInk;
            else if (qAlpha(p) == 255 && qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 0)
                ++red;
        }
    EXPECT_GT(red, 20);      // the stem of the I
    EXPECT_EQ(strayInk, 0);  // nothing drawn outside the letter's rectangle
    EXPECT_EQ(qAlpha(picture.pixel(picture.width() - 1, 0)), 0);  // transparent ground
}

}  // namespace
