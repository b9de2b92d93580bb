// The editor keeping the user's work apart and whole where it could be lost or mixed: a clip
// whose movie was moved away keeps its place on the timeline and no new clip can be dropped
// over it; a project handed over by a second start while an export runs waits until the movie
// is written, which holds the exported project's pictures; Close Gap clicked on a clip's first
// pixel moves the next clip behind that clip, never on top of it; a foreign rate in the project
// file plays at 1 instead of freezing the clip on one frame.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "EditorSteps.h"
#include "Journey.h"
#include "tests/platform/media/MediaFixtures.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

constexpr int kW = 640, kH = 480, kFps = 10;
enum Row { V2 = 0, V1 = 1 };

mirelo::testing::ColorMovieOptions oneColourMovie(double seconds, int paletteOffset) {
    mirelo::testing::ColorMovieOptions movie;
    movie.width = kW;
    movie.height = kH;
    movie.frames = int(seconds * kFps);
    movie.fps = kFps;
    movie.oneColour = true;
    movie.paletteOffset = paletteOffset;
    return movie;
}

// A one-colour movie in the journey's "media" folder; its path, empty when it was not written.
QString writeMediaMovie(const Journey& j, const QString& name, double seconds, int paletteOffset) {
    const QString path = j.home() + "/media/" + name;
    if (!QDir().mkpath(QFileInfo(path).path()) ||
        !mirelo::testing::writeColorMovie(path.toStdString(),
                                          oneColourMovie(seconds, paletteOffset)))
        return {};
    return path;
}

QRgb rgbOf(mirelo::testing::Rgb c) {
    return qRgb(c.r, c.g, c.b);
}

bool near(QRgb c, mirelo::testing::Rgb want, int tolerance = 30) {
    return std::abs(qRed(c) - want.r) <= tolerance && std::abs(qGreen(c) - want.g) <= tolerance &&
           std::abs(qBlue(c) - want.b) <= tolerance;
}

std::string describe(QRgb c) {
    return QString("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

// Imports a movie with File > Import and waits for its thumbnail to show in the browser, in
// any of its first rows; the row it shows in, or -1.
int importMovie(Journey& j, const EditorWindows& windows, const QString& path,
                mirelo::testing::Rgb colour) {
    if (!keysTo(windows.monitor, {"ctrl+i"}) || !answerFilePanel(j, path, "Import")) return -1;
    int row = -1;
    waitUntil(
        [&] {
            const QImage s = screenshot();
            for (int r = 0; r < 4 && row < 0; ++r) {
                const QRect thumbnail(browserRow(windows.browser, r) - QPoint(25, 20),
                                      QSize(55, 40));
                if (countColour(s, thumbnail, rgbOf(colour), 16) > 200) row = r;
            }
            return row >= 0;
        },
        120s);
    return row;
}

// A placed clip is selected, and the inspector that comes up lies over the browser: it is
// hidden again before the next row is dragged.
bool browserInView(const EditorWindows& windows) {
    if (!windowShows("^Inspector$")) return true;
    return keysTo(windows.monitor, {"ctrl+1"}) &&
           waitUntil([] { return !windowShows("^Inspector$"); }, 120s);
}

}  // namespace

class EditorWorkKeptJourney : public JourneyTest {};

// A movie placed, the project saved, the movie moved away while the editor is closed: the
// clip still stands on its track at its length at the next start, and a movie dropped over it
// is refused.
TEST_F(EditorWorkKeptJourney, AClipWhoseMovieIsAwayKeepsItsPlace) {
    Journey& j = begin("editor-offline-clip");
    const QString media = j.home() + "/media", away = j.home() + "/away";
    ASSERT_TRUE(QDir().mkpath(media) && QDir().mkpath(away));
    const mirelo::testing::Rgb red = mirelo::testing::paletteColor(0),
                               blue = mirelo::testing::paletteColor(2);
    const QString longMovie = media + "/long.mov", blueMovie = media + "/blue.mov";
    ASSERT_TRUE(mirelo::testing::writeColorMovie(longMovie.toStdString(), oneColourMovie(8, 0)));
    ASSERT_TRUE(mirelo::testing::writeColorMovie(blueMovie.toStdString(), oneColourMovie(7, 2)));

    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    const int longRow = importMovie(j, windows, longMovie, red);
    ASSERT_GE(longRow, 0);
    ASSERT_TRUE(
        dragFromTo(browserRow(windows.browser, longRow), dropPoint(windows.timeline, V1, 0)));
    ASSERT_TRUE(clipShowsAt(windows.timeline, V1, 7.5));
    const BarSpan placed = clipBar(screenshot(), windows.timeline, V1);
    ASSERT_TRUE(placed.valid());
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    j.step("placed");
    ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();

    // The movie moved away; the project's own entry for it stays.
    ASSERT_TRUE(QFile::rename(longMovie, away + "/long.mov"));
    // The editor says which media it cannot read; OK, and the project is there to work on.
    const QString unreadable = "A media file of the project cannot be read.";
    j.expectAlert(unreadable);
    editor = j.start("Mirelo");
    windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    const WindowRef told = waitForWindow("^" + QRegularExpression::escape(unreadable) + "$", 120s);
    ASSERT_TRUE(told.valid()) << j.logOf(editor).toStdString();
    j.step("media-unreadable");
    ASSERT_TRUE(clickText("OK", told.geometry, "QPushButton"));
    ASSERT_TRUE(waitUntil(
        [&] { return !windowShows("^" + QRegularExpression::escape(unreadable) + "$"); }, 120s));
    BarSpan offline;
    EXPECT_TRUE(waitUntil(
        [&] {
            offline = clipBar(screenshot(), windows.timeline, V1);
            return offline.left == placed.left && offline.right == placed.right;
        },
        120s))
        << "bar " << offline.left << ".." << offline.right << ", placed " << placed.left << ".."
        << placed.right;
    j.step("offline");

    // Another movie dropped two seconds into the offline clip is refused; dropped again at
    // 10 s, after the clip's end, it is placed. Once that shows, the first drop was dealt with:
    // nothing covers 8.5 s, where the refused clip would have reached past the offline one.
    const int blueRow = importMovie(j, windows, blueMovie, blue);
    ASSERT_GE(blueRow, 0);
    for (double start : {2.0, 10.0}) {
        ASSERT_TRUE(browserInView(windows));
        ASSERT_TRUE(dragFromTo(browserRow(windows.browser, blueRow),
                               dropPoint(windows.timeline, V1, start)));
    }
    ASSERT_TRUE(clipShowsAt(windows.timeline, V1, 11.5));
    const QImage s = screenshot();
    EXPECT_EQ(s.pixel(timelinePoint(windows.timeline, V1, 8.5)),
              s.pixel(timelinePoint(windows.timeline, V1, 60)));
    EXPECT_NE(s.pixel(timelinePoint(windows.timeline, V1, 7.5)),
              s.pixel(timelinePoint(windows.timeline, V1, 60)));
    j.step("dropped-over");
    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}

// Project A exported while a second start hands over project B: the movie holds A's pictures
// throughout, and B opens once the export is done.
TEST_F(EditorWorkKeptJourney, AProjectHandedOverDuringAnExportWaitsForIt) {
    Journey& j = begin("editor-export-hand-over");
    const mirelo::testing::Rgb red = mirelo::testing::paletteColor(0);
    const QString movie = writeMediaMovie(j, "red.mov", 3, 0);
    ASSERT_FALSE(movie.isEmpty());
    // The export size last chosen is taller than the screen: the editor says how to stop the
    // export before it begins, and waits for the user.
    {
        ASSERT_TRUE(QDir().mkpath(j.home() + "/.config/Mirelo"));
        QFile settings(j.home() + "/.config/Mirelo/Mirelo.conf");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Export]\nwidth=320\nheight=1400\n");
    }
    const QString videos = j.home() + "/Videos";
    const QString a = videos + "/A.mrlo", b = videos + "/B.mrlo";

    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    // B stays empty; A holds the red movie.
    for (const QString& bundle : {b, a}) {
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+n"}));
        ASSERT_TRUE(answerFilePanel(j, bundle.chopped(5), "New Project"));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(bundle + "/data"); }, 120s));
    }
    const int row = importMovie(j, windows, movie, red);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, row), dropPoint(windows.timeline, V1, 0)));
    ASSERT_TRUE(clipShowsAt(windows.timeline, V1, 1.5));
    ASSERT_TRUE(saveProject(windows.monitor, a + "/data"));
    j.step("a-made");

    const QString exported = j.home() + "/A.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, exported));
    const QString note =
        "Press the mouse button while holding down the Ctrl key to stop export procedure.";
    j.expectAlert(note);
    const WindowRef noteWindow = waitForWindow("^" + QRegularExpression::escape(note) + "$", 60s);
    ASSERT_TRUE(noteWindow.valid());
    QProcess* second = j.start("Mirelo", {b});
    ASSERT_TRUE(j.waitForExit(second, 60s) && j.endedCleanly(second));
    j.step("handed-over-during-note");
    ASSERT_TRUE(keysTo(noteWindow, {"Return"}));

    const ExportedMovie written = waitForExport(exported);
    j.step("exported");
    ASSERT_TRUE(written.valid()) << j.logOf(editor).toStdString();
    for (double t : {0.2, 1.5, 2.8}) {
        const QImage frame = movieFrame(exported, t);
        ASSERT_FALSE(frame.isNull()) << t;
        const QRgb c = frame.pixel(frame.width() / 2, frame.height() / 2);
        EXPECT_TRUE(near(c, red)) << t << " s: " << describe(c);
        if (HasFailure()) j.keep(frame, QString("frame-%1").arg(t));
    }
    // Then B opens: its timeline is empty.
    windows.timeline = waitForWindow("^Timeline$");
    EXPECT_TRUE(
        waitUntil([&] { return !clipBar(screenshot(), windows.timeline, V1).valid(); }, 60s));
    j.step("b-opened");
    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}

// Three clips with gaps between them; Close Gap clicked on the middle clip's first pixel closes
// the gap behind it: the last clip comes to its end.
TEST_F(EditorWorkKeptJourney, CloseGapOnAClipsFirstPixelClosesTheGapBehindIt) {
    Journey& j = begin("editor-close-gap");
    const mirelo::testing::Rgb red = mirelo::testing::paletteColor(0);
    const QString movie = writeMediaMovie(j, "red.mov", 3, 0);
    ASSERT_FALSE(movie.isEmpty());

    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    const int row = importMovie(j, windows, movie, red);
    ASSERT_GE(row, 0);
    const WindowRef& timeline = windows.timeline;
    // 0..3, 5..8 and 12..15 s.
    for (double start : {0.0, 5.0, 12.0}) {
        ASSERT_TRUE(browserInView(windows));
        ASSERT_TRUE(dragFromTo(browserRow(windows.browser, row), dropPoint(timeline, V1, start)));
        ASSERT_TRUE(clipShowsAt(timeline, V1, start + 1.5)) << start;
    }
    j.step("placed");

    ASSERT_TRUE(chooseMenuItem(timeline, "Timeline", "Close Gap"));
    ASSERT_TRUE(clickAt(timelinePoint(timeline, V1, 5.0)));
    j.step("closed");
    EXPECT_TRUE(clipShowsAt(timeline, V1, 9.5));
    EXPECT_TRUE(clipShowsAt(timeline, V1, 6.5));
    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}

// A clip whose rate in the project file is foreign (0, as a damaged or hand-made file may hold)
// plays at 1: the monitor shows the movie's own frames along the clip, not its first one frozen.
TEST_F(EditorWorkKeptJourney, AClipWithAForeignStoredRatePlaysItsFrames) {
    Journey& j = begin("editor-foreign-rate");
    const QString movie = j.home() + "/media/frames.mov";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(movie).path()));
    mirelo::testing::ColorMovieOptions frames = oneColourMovie(4, 0);
    frames.oneColour = false;  // frame i in palette colour i
    ASSERT_TRUE(mirelo::testing::writeColorMovie(movie.toStdString(), frames));

    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    // The browser shows the movie's middle frame.
    const int row = importMovie(j, windows, movie, mirelo::testing::paletteColor(20));
    ASSERT_GE(row, 0);
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, row), dropPoint(windows.timeline, V1, 0)));
    ASSERT_TRUE(clipShowsAt(windows.timeline, V1, 3.5));
    // The rate set to 250 % in the inspector: the archive holds it as the double 2.5.
    if (!windowShows("^Inspector$")) {
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+1"}));
    }
    const WindowRef inspector = waitForWindow("^Inspector$", 120s);
    ASSERT_TRUE(inspector.valid());
    QPoint label;
    ASSERT_TRUE(waitUntil(
        [&] { return !(label = findText(screenshot(), "Rate %", inspector.geometry)).isNull(); },
        120s));
    const std::vector<QPoint> fields =
        fieldsRightOf(screenshot(), label, inspector.geometry.right());
    ASSERT_FALSE(fields.empty());
    ASSERT_TRUE(typeIntoField(fields.back(), "250"));
    const QString archive = projectArchive(j);
    ASSERT_TRUE(saveProject(windows.monitor, archive));
    j.step("rate-set");
    ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();

    // 2.5 written raw (tag 0x83, then the double in the stream's byte order) becomes 0.
    QByteArray bytes = fileBytes(archive);
    const QByteArray little = QByteArray::fromHex("830000000000000440"),
                     big = QByteArray::fromHex("834004000000000000");
    const QByteArray& stored = bytes.count(little) == 1 ? little : big;
    ASSERT_EQ(bytes.count(stored), 1) << bytes.toHex().toStdString();
    bytes.replace(stored, QByteArray::fromHex("830000000000000000"));
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    editor = j.start("Mirelo");
    windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(clipShowsAt(windows.timeline, V1, 3.5));
    // Frames 5 and 22 of the movie at 0.5 s and 2.2 s.
    for (const auto& [x, frame] : {std::pair{5, 5}, std::pair{22, 22}}) {
        ASSERT_TRUE(dragPlayhead(windows.timeline, x));
        QRgb centre = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                centre = monitorPicture(windows.monitor, {kW, kH}).pixel(kW / 2, kH / 2);
                return near(centre, mirelo::testing::paletteColor(frame));
            },
            120s))
            << "frame " << frame << ": " << describe(centre);
        j.step(QString("frame-%1").arg(frame));
    }
    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
