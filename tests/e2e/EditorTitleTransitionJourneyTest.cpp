// The editor as a user makes a titled cut: two movies of one colour each dragged from the
// browser one after the other onto a track, a dissolve chosen for the first in the inspector,
// a title clip inserted above them and its text typed in the title editor; the project saved,
// the editor quit and started again (the project comes back the same), then exported and the
// movie read back: the title's letters show over its span alone, the cut mixes both colours.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "EditorSteps.h"
#include "Journey.h"
#include "tests/platform/media/MediaFixtures.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

// Each movie lasts three seconds at the project's size, so it fills the frame.
constexpr int kFrames = 30, kFps = 10;
constexpr int kW = 640, kH = 480;
constexpr double kMovieSeconds = double(kFrames) / kFps;
// The title starts a second in, on the track above the movies, and lasts its two seconds.
constexpr double kTitleStart = 1.0, kTitleEnd = 3.0;
// A dissolve mixes the first movie's tail into the second over the second after the cut.
constexpr double kCut = kMovieSeconds, kTransitionEnd = kCut + 1.0;
const QString kTitleText = "Mirelo titles";

enum Row { V2 = 0, V1 = 1 };

QRgb rgbOf(mirelo::testing::Rgb c) {
    return qRgb(c.r, c.g, c.b);
}

// The title's text is white, a new title's colour; the movies and their mix have one dark
// channel at least.
bool isInk(QRgb c) {
    return std::min({qRed(c), qGreen(c), qBlue(c)}) > 185;
}

// The letters in `area`: how many pixels of ink, and how wide the run of columns holding any.
struct Ink {
    int pixels = 0;
    int width = 0;
};
Ink inkIn(const QImage& frame, QRect area) {
    Ink ink;
    int left = area.right() + 1, right = area.left() - 1;
    area &= frame.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isInk(frame.pixel(x, y))) {
                ++ink.pixels;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ink.width = std::max(0, right - left + 1);
    return ink;
}

std::string describe(QRgb c) {
    return QString("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

}  // namespace

class EditorTitleTransitionJourney : public JourneyTest {};

TEST_F(EditorTitleTransitionJourney, TitleTypedDissolveAtTheCutSavedReopenedExported) {
    Journey& j = begin("editor-title-transition");
    const QString media = j.home() + "/media";
    ASSERT_TRUE(QDir().mkpath(media));
    mirelo::testing::ColorMovieOptions movie;
    movie.width = kW;
    movie.height = kH;
    movie.frames = kFrames;
    movie.fps = kFps;
    movie.oneColour = true;
    const QString red = media + "/red.mov", blue = media + "/blue.mov";
    const mirelo::testing::Rgb redColour = mirelo::testing::paletteColor(0),
                               blueColour = mirelo::testing::paletteColor(2);
    ASSERT_TRUE(mirelo::testing::writeColorMovie(red.toStdString(), movie));
    movie.paletteOffset = 2;
    ASSERT_TRUE(mirelo::testing::writeColorMovie(blue.toStdString(), movie));

    // A new project; both movies imported. Their rows show once the thumbnails are made.
    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    for (const QString& file : {red, blue}) {
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+i"}));
        ASSERT_TRUE(answerFilePanel(j, file, "Import")) << file.toStdString();
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage s = screenshot();
            auto thumbnail = [&](int row) {
                return QRect(browserRow(windows.browser, row) - QPoint(25, 20), QSize(55, 40));
            };
            return countColour(s, thumbnail(0), rgbOf(redColour), 16) > 200 &&
                   countColour(s, thumbnail(1), rgbOf(blueColour), 16) > 200;
        },
        60s));
    j.step("imported");

    // Red from the start of V1, blue right after it. A placed clip shows as a bar in its row.
    const WindowRef& timeline = windows.timeline;
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 0), dropPoint(timeline, V1, 0)));
    ASSERT_TRUE(clipShowsAt(timeline, V1, kMovieSeconds / 2));
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 1), dropPoint(timeline, V1, kCut)));
    ASSERT_TRUE(clipShowsAt(timeline, V1, kCut + kMovieSeconds / 2));
    j.step("placed");

    // The red clip selected brings up the inspector; a dissolve chosen there takes it out.
    ASSERT_TRUE(clickAt(timelinePoint(timeline, V1, kMovieSeconds / 2)));
    const WindowRef inspector = waitForWindow("^Inspector$", 120s);
    ASSERT_TRUE(inspector.valid());
    ASSERT_TRUE(chooseTransition(j, inspector, "Dissolve"));

    // A title on V2 where the playhead stands, its text typed in the title editor.
    ASSERT_TRUE(selectTrack(timeline, V2));
    ASSERT_TRUE(movePlayhead(timeline, kTitleStart));
    const WindowRef titleEditor = insertTitleClip(j, timeline);
    ASSERT_TRUE(titleEditor.valid());
    ASSERT_TRUE(clipShowsAt(timeline, V2, (kTitleStart + kTitleEnd) / 2));
    ASSERT_TRUE(typeTitle(j, titleEditor, kTitleText));
    ASSERT_TRUE(hideTitleEditor(j, timeline));

    // Saved; quit (saving again); started again; saved again: the same archive each time.
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    const QByteArray saved = fileBytes(projectArchive(j));
    ASSERT_FALSE(saved.isEmpty());
    ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(fileBytes(projectArchive(j)), saved);

    editor = j.start("Mirelo");
    windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    EXPECT_EQ(fileBytes(projectArchive(j)), saved);
    j.step("reopened");

    // Exported with the settings as they stand, and read back.
    const QString path = j.home() + "/titled.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, path));
    const ExportedMovie exported = waitForExport(path);
    j.step("exported");
    ASSERT_TRUE(exported.valid()) << j.logOf(editor).toStdString();
    EXPECT_EQ(exported.width, kW);
    EXPECT_EQ(exported.height, kH);
    EXPECT_NEAR(exported.seconds, 2 * kMovieSeconds, 0.1);

    // The title clip stands at its own size in the frame's top-left corner; the colours are
    // read in the middle of the frame, clear of it.
    const QRect titleArea(0, 0, kW / 2, kH / 8);
    const QPoint centre(kW / 2, kH / 2);
    auto near = [](QRgb c, mirelo::testing::Rgb want) {
        return std::abs(qRed(c) - want.r) <= 30 && std::abs(qGreen(c) - want.g) <= 30 &&
               std::abs(qBlue(c) - want.b) <= 30;
    };
    struct Expected {
        double seconds;
        bool titled;
        const mirelo::testing::Rgb* colour;  // null: the two colours mixed
    };
    const Expected expected[] = {
        {0.5, false, &redColour},  {1.5, true, &redColour},   {2.5, true, &redColour},
        {3.3, false, nullptr},     {3.5, false, nullptr},     {3.7, false, nullptr},
        {4.5, false, &blueColour}, {5.5, false, &blueColour},
    };
    int lastRed = 256;
    for (const Expected& e : expected) {
        SCOPED_TRACE(::testing::Message() << "at " << e.seconds << " s");
        const QImage frame = movieFrame(path, e.seconds);
        ASSERT_FALSE(frame.isNull());
        const QRgb c = frame.pixel(centre);
        if (e.colour) {
            EXPECT_TRUE(near(c, *e.colour)) << describe(c);
        } else {
            // Both colours at once, neither whole, the red giving way as the cut goes on; a
            // cross-fade of two equally bright colours is as bright as either all along.
            EXPECT_GT(e.seconds, kCut);
            EXPECT_LT(e.seconds, kTransitionEnd);
            EXPECT_TRUE(qRed(c) > 50 && qBlue(c) > 50 && !near(c, redColour) &&
                        !near(c, blueColour))
                << describe(c);
            EXPECT_NEAR(qRed(c) + qBlue(c), redColour.r + redColour.b, 30) << describe(c);
            EXPECT_LT(qRed(c), lastRed) << describe(c);
            lastRed = qRed(c);
        }
        const Ink ink = inkIn(frame, titleArea);
        if (e.titled) {
            EXPECT_GE(e.seconds, kTitleStart);
            EXPECT_LT(e.seconds, kTitleEnd);
            // "Mirelo titles" at the editor's 20 points: a word's worth of white letters.
            EXPECT_GT(ink.pixels, 150);
            EXPECT_GT(ink.width, 80);
        } else {
            EXPECT_EQ(ink.pixels, 0);
        }
        if (HasFailure()) j.keep(frame, QString("frame-%1").arg(e.seconds, 0, 'f', 1));
    }
    if (HasFailure())
        QFile::copy(path, QString(MIRELO_E2E_OUTPUT_DIR) + "/editor-title-transition/titled.mov");

    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.unexpectedLogLines().toStdString(), "");
    EXPECT_EQ(j.leftoverTemporaryFiles().toStdString(), "");
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
