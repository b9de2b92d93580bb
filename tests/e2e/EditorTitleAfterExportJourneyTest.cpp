// The editor, as a user once had it crash: a project with a title and a movie is saved and
// reopened, exported, and then the title is typed into at once: the clip selected, the title
// editor shown with Ctrl+2, letters typed, a click in the text, Ctrl+A and more letters; the
// same again with the title opened for editing before the export. The editor runs on (the
// sanitizers of the test build end it on any fault), the title's text on disk is what the
// user last wrote, and it quits cleanly.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EditorSteps.h"
#include "Journey.h"
#include "tests/platform/media/MediaFixtures.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

enum Row { V2 = 0, V1 = 1 };

}  // namespace

class EditorTitleAfterExportJourney : public JourneyTest {};

TEST_F(EditorTitleAfterExportJourney, TypingIntoATitleRightAfterAnExport) {
    Journey& j = begin("editor-title-after-export");
    const QString media = j.home() + "/media";
    ASSERT_TRUE(QDir().mkpath(media));
    mirelo::testing::ColorMovieOptions movie;
    movie.width = 320;
    movie.height = 240;
    movie.frames = 30;
    movie.fps = 10;
    const QString clip = media + "/colours.mov";
    ASSERT_TRUE(mirelo::testing::writeColorMovie(clip.toStdString(), movie));

    // A movie on V1 and a title above it, typed; saved; quit.
    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+i"}));
    ASSERT_TRUE(answerFilePanel(j, clip, "Import"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage s = screenshot();
            return s.pixel(browserRow(windows.browser, 0)) !=
                   s.pixel(browserRow(windows.browser, 3));
        },
        60s));
    const WindowRef& timeline = windows.timeline;
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 0), dropPoint(timeline, V1, 0)));
    ASSERT_TRUE(clipShowsAt(timeline, V1, 1.5));
    ASSERT_TRUE(selectTrack(timeline, V2));
    ASSERT_TRUE(movePlayhead(timeline, 0.5));
    WindowRef titleEditor = insertTitleClip(j, timeline);
    ASSERT_TRUE(titleEditor.valid());
    ASSERT_TRUE(clipShowsAt(timeline, V2, 1.5));
    ASSERT_TRUE(typeTitle(j, titleEditor, "Before the export"));
    ASSERT_TRUE(hideTitleEditor(j, timeline));
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();

    // Reopened and exported.
    editor = j.start("Mirelo");
    windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    const QString path = j.home() + "/exported.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, path));
    ASSERT_TRUE(waitForExport(path).valid()) << j.logOf(editor).toStdString();
    j.step("exported");

    // Straight away: the title selected, its editor shown, typed into, clicked, all selected.
    ASSERT_TRUE(clickAt(timelinePoint(timeline, V2, 1.5)));
    ASSERT_TRUE(keysTo(timeline, {"ctrl+2"}));
    titleEditor = waitForWindow("^Title Editor", 120s);
    ASSERT_TRUE(titleEditor.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(xdo({"windowfocus", "--sync", titleEditor.id}));
    ASSERT_TRUE(xdo({"type", "--delay", "30", " and after"}));
    ASSERT_TRUE(clickAt(titleEditor.at(40, 20)));
    ASSERT_TRUE(xdo({"key", "--delay", "50", "ctrl+a"}));
    ASSERT_TRUE(xdo({"type", "--delay", "30", "Whole"}));
    ASSERT_TRUE(xdo({"key", "--delay", "50", "ctrl+a", "End", "shift+Home", "BackSpace"}));
    j.step("typed-after-export");
    ASSERT_EQ(editor->state(), QProcess::Running) << j.logOf(editor).toStdString();

    // The same road with the title opened for editing (a double click) before the export:
    // what is typed then is its text.
    ASSERT_TRUE(hideTitleEditor(j, timeline));
    ASSERT_TRUE(doubleClickAt(timelinePoint(timeline, V2, 1.5)));
    titleEditor = waitForWindow("^Title Editor", 120s);
    ASSERT_TRUE(titleEditor.valid());
    ASSERT_TRUE(clickAt(titleEditor.at(40, 20)));
    ASSERT_TRUE(xdo({"key", "--delay", "50", "ctrl+a"}));
    ASSERT_TRUE(typeTitle(j, titleEditor, "Opened"));
    ASSERT_TRUE(hideTitleEditor(j, timeline));
    const QString second = j.home() + "/exported-again.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, second));
    ASSERT_TRUE(waitForExport(second).valid()) << j.logOf(editor).toStdString();
    j.step("exported-again");
    ASSERT_TRUE(clickAt(timelinePoint(timeline, V2, 1.5)));
    ASSERT_TRUE(keysTo(timeline, {"ctrl+2"}));
    titleEditor = waitForWindow("^Title Editor", 120s);
    ASSERT_TRUE(titleEditor.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(xdo({"windowfocus", "--sync", titleEditor.id}));
    ASSERT_TRUE(xdo({"type", "--delay", "30", " more"}));
    ASSERT_TRUE(clickAt(titleEditor.at(40, 20)));
    ASSERT_TRUE(xdo({"key", "--delay", "50", "ctrl+a"}));
    ASSERT_TRUE(typeTitle(j, titleEditor, "Written after"));
    ASSERT_TRUE(hideTitleEditor(j, timeline));
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    ASSERT_EQ(editor->state(), QProcess::Running) << j.logOf(editor).toStdString();

    const QString text = QFileInfo(projectArchive(j)).path() + "/tl/t_0001.rtfd/TXT.rtf";
    const QByteArray rtf = fileBytes(text);
    EXPECT_TRUE(rtf.contains("Written after")) << rtf.toStdString();
    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.unexpectedLogLines().toStdString(), "");
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
