// Two projects of the editor whose media and titles have the same names ("clip.mov", the first
// title): A with a red movie and a one-letter title, B with a blue movie and a long title. A is
// opened by a second start while B is open, changed, and the switch back to B asks first (Escape
// keeps A with its change); saved, each is opened again and exported: each shows and exports its
// own pictures and title, and each archive names its own bundle's files alone.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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
// The title starts a second in, on the track above the movie.
constexpr double kTitleStart = 1.0;

enum Row { V2 = 0, V1 = 1 };

// A title's letters are white (a new title's colour); the movies have one dark channel at
// least, the title editor's ground is mid grey.
bool isInk(QRgb c) {
    return std::min({qRed(c), qGreen(c), qBlue(c)}) > 185;
}

// How wide the run of columns holding the letters is within `area`: by default the frame's
// top left, where a title stands at its own size.
int inkWidth(const QImage& frame, QRect area = QRect(0, 0, kW / 2, kH / 8)) {
    area &= frame.rect();
    int left = area.right() + 1, right = area.left() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isInk(frame.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return std::max(0, right - left + 1);
}

bool near(QRgb c, mirelo::testing::Rgb want, int tolerance = 30) {
    return std::abs(qRed(c) - want.r) <= tolerance && std::abs(qGreen(c) - want.g) <= tolerance &&
           std::abs(qBlue(c) - want.b) <= tolerance;
}

std::string describe(QRgb c) {
    return QString("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

// One project as the journey makes it and judges it.
struct Project {
    QString name;   // "A"
    QString media;  // the movie imported, "<home>/media/<name>/clip.mov"
    mirelo::testing::Rgb colour;
    QString title;
    // A long title's letters run wide; a one-letter title's do not.
    bool titleIsOwn(int width) const {
        return title.size() > 1 ? width > 120 : width > 0 && width < 40;
    }
};

}  // namespace

class EditorProjectsJourney : public JourneyTest {};

TEST_F(EditorProjectsJourney, TwoProjectsOfTheSameNamesEachKeepTheirOwnFiles) {
    Journey& j = begin("editor-projects");
    const QString videos = j.home() + "/Videos";
    mirelo::testing::ColorMovieOptions options;
    options.width = kW;
    options.height = kH;
    options.frames = kFrames;
    options.fps = kFps;
    options.oneColour = true;
    Project a{"A", j.home() + "/media/A/clip.mov", mirelo::testing::paletteColor(0), "A"};
    Project b{"B", j.home() + "/media/B/clip.mov", mirelo::testing::paletteColor(2),
              "Bravo titles of project B"};
    for (Project* p : {&a, &b}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(p->media).path()));
        options.paletteOffset = p == &a ? 0 : 2;
        ASSERT_TRUE(mirelo::testing::writeColorMovie(p->media.toStdString(), options));
    }
    auto bundle = [&](const Project& p) { return videos + "/" + p.name + ".mrlo"; };
    auto archive = [&](const Project& p) { return bundle(p) + "/data"; };

    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    const WindowRef& timeline = windows.timeline;

    // Each project made new, its movie imported and placed at the start of V1, its title on V2
    // a second in, and saved.
    for (const Project* p : {&a, &b}) {
        SCOPED_TRACE(p->name.toStdString());
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+n"}));
        ASSERT_TRUE(answerFilePanel(j, bundle(*p).chopped(5), "New Project"));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(archive(*p)); }, 120s));
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+i"}));
        ASSERT_TRUE(answerFilePanel(j, p->media, "Import"));
        ASSERT_TRUE(waitUntil(
            [&] {
                const QRect thumbnail(browserRow(windows.browser, 0) - QPoint(25, 20),
                                      QSize(55, 40));
                return countColour(screenshot(), thumbnail,
                                   qRgb(p->colour.r, p->colour.g, p->colour.b), 16) > 200;
            },
            60s));
        ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 0), dropPoint(timeline, V1, 0)));
        ASSERT_TRUE(clipShowsAt(timeline, V1, kMovieSeconds / 2));
        ASSERT_TRUE(selectTrack(timeline, V2));
        ASSERT_TRUE(movePlayhead(timeline, kTitleStart));
        const WindowRef titleEditor = insertTitleClip(j, timeline);
        ASSERT_TRUE(titleEditor.valid());
        ASSERT_TRUE(typeTitle(j, titleEditor, p->title));
        ASSERT_TRUE(hideTitleEditor(j, timeline));
        ASSERT_TRUE(saveProject(windows.monitor, archive(*p)));
        j.step("made-" + p->name);
    }
    ASSERT_TRUE(QFileInfo::exists(bundle(a) + "/src/clip.mov"));
    ASSERT_TRUE(QFileInfo::exists(bundle(b) + "/src/clip.mov"));
    ASSERT_TRUE(QFileInfo::exists(bundle(a) + "/tl/t_0001.rtfd"));
    ASSERT_TRUE(QFileInfo::exists(bundle(b) + "/tl/t_0001.rtfd"));

    // What the monitor shows two seconds in: the movie's colour in the middle, the title's
    // letters in the top left.
    auto monitorShows = [&](const Project& p, QString* seen) {
        const QSize frame(kW, kH);
        return waitUntil(
            [&] {
                const QImage picture = monitorPicture(windows.monitor, frame);
                const QRgb c = picture.pixel(kW / 2, kH / 2);
                const int ink = inkWidth(picture);
                *seen = QString::fromStdString(describe(c)) + QString(", letters %1 wide").arg(ink);
                return near(c, p.colour) && p.titleIsOwn(ink);
            },
            120s);
    };
    // A second start hands a bundle over to the running editor and ends.
    auto handOver = [&](const Project& p) {
        QProcess* second = j.start("Mirelo", {bundle(p)});
        return j.waitForExit(second, 60s) && j.endedCleanly(second);
    };
    QString seen;

    // A opened while B is open: A's own movie and title.
    ASSERT_TRUE(handOver(a));
    ASSERT_TRUE(dragPlayhead(timeline, 20));
    EXPECT_TRUE(monitorShows(a, &seen)) << seen.toStdString();
    j.step("a-opened-over-b");

    // A changed (its movie a second later) and B asked for: the editor asks first, and Escape
    // keeps A open with the change.
    const int movedFrom = clipBar(screenshot(), timeline, V1).left;
    ASSERT_TRUE(dragFromTo(TimelineContent::row(timeline, V1, movedFrom + 10),
                           TimelineContent::row(timeline, V1, movedFrom + 20)));
    ASSERT_TRUE(waitUntil(
        [&] { return clipBar(screenshot(), timeline, V1).left == movedFrom + 10; }, 120s));
    const QString asks = "Save before closing the project?";
    j.expectAlert(asks);
    QProcess* second = j.start("Mirelo", {bundle(b)});
    const WindowRef question = waitForWindow("^Save before closing the project\\?$", 60s);
    ASSERT_TRUE(question.valid());
    j.step("switch-asks");
    ASSERT_TRUE(keysTo(question, {"Escape"}));
    ASSERT_TRUE(
        waitUntil([&] { return !windowShows("^Save before closing the project\\?$"); }, 120s));
    ASSERT_TRUE(j.waitForExit(second, 60s));
    EXPECT_EQ(clipBar(screenshot(), timeline, V1).left, movedFrom + 10);
    ASSERT_TRUE(dragPlayhead(timeline, 25));
    EXPECT_TRUE(monitorShows(a, &seen)) << seen.toStdString();
    j.step("escape-kept-a");

    // Saved, B opens without a question: B's own movie and title.
    ASSERT_TRUE(saveProject(windows.monitor, archive(a)));
    ASSERT_TRUE(handOver(b));
    ASSERT_TRUE(dragPlayhead(timeline, 20));
    EXPECT_TRUE(monitorShows(b, &seen)) << seen.toStdString();
    j.step("b-opened-over-a");
    // Nothing unsaved: the quit does not ask.
    ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+q"}));
    ASSERT_TRUE(j.waitForExit(editor, 120s) && j.endedCleanly(editor))
        << j.logOf(editor).toStdString();

    // Each archive names its own bundle's files, never the other's.
    const QByteArray savedA = fileBytes(archive(a)), savedB = fileBytes(archive(b));
    EXPECT_TRUE(savedA.contains((bundle(a) + "/src/clip.mov").toUtf8()));
    EXPECT_FALSE(savedA.contains(bundle(b).toUtf8()));
    EXPECT_TRUE(savedB.contains((bundle(b) + "/src/clip.mov").toUtf8()));
    EXPECT_FALSE(savedB.contains(bundle(a).toUtf8()));

    // A started with the editor, then B handed over: each shows and exports its own pictures
    // and title; a save writes the same archive again.
    editor = j.start("Mirelo", {bundle(a)});
    windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    for (const Project* p : {&a, &b}) {
        SCOPED_TRACE(p->name.toStdString());
        if (p == &b) {
            ASSERT_TRUE(handOver(b));
        }
        // A's movie starts a second in since it was moved; B's at the start.
        const double shown = 2.0 + (p == &a ? 0.5 : 0.0);
        ASSERT_TRUE(dragPlayhead(windows.timeline, int(shown * 10)));
        EXPECT_TRUE(monitorShows(*p, &seen)) << seen.toStdString();
        j.step("reopened-" + p->name);
        const QByteArray before = fileBytes(archive(*p));
        ASSERT_TRUE(saveProject(windows.monitor, archive(*p)));
        EXPECT_EQ(fileBytes(archive(*p)), before);

        const QString path = j.home() + "/" + p->name + ".mov";
        ASSERT_TRUE(exportMovie(j, windows.monitor, path));
        const ExportedMovie exported = waitForExport(path);
        j.step("exported-" + p->name);
        ASSERT_TRUE(exported.valid()) << j.logOf(editor).toStdString();
        const QImage frame = movieFrame(path, shown);
        ASSERT_FALSE(frame.isNull());
        const QRgb c = frame.pixel(kW / 2, kH / 2);
        EXPECT_TRUE(near(c, p->colour)) << describe(c);
        EXPECT_TRUE(p->titleIsOwn(inkWidth(frame))) << inkWidth(frame);
        if (HasFailure()) j.keep(frame, "frame-" + p->name);

        // A double click on the title opens the title editor with the project's own text, in
        // the first line of its text area.
        ASSERT_TRUE(doubleClickAt(timelinePoint(windows.timeline, V2, 2.0)));
        const WindowRef titleEditor = waitForWindow("^Title Editor", 120s);
        ASSERT_TRUE(titleEditor.valid());
        const QRect firstLine(titleEditor.geometry.topLeft(), QSize(290, 40));
        int typed = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                typed = inkWidth(screenshot(), firstLine);
                return p->titleIsOwn(typed);
            },
            120s))
            << "letters " << typed << " wide";
        j.step("title-editor-" + p->name);
        ASSERT_TRUE(hideTitleEditor(j, windows.timeline));
    }

    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.unexpectedLogLines().toStdString(), "");
    EXPECT_EQ(j.leftoverTemporaryFiles().toStdString(), "");
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
