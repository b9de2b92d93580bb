// One keystroke in the title editor on a title of 200 characters, and on one of 3 MB (a
// pasted text): the text changes, the title is rendered into its clip (picture, size, 201
// letter rectangles), its package is written, and the moved cursor saves once more; retina off
// and on. Prints Google Benchmark's figures. Runs without a display.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>

#include "editing/MRTitleEditor.h"
#include "editing/MRTitleEditorView.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/text/RtfTextDocument.h"

namespace {

void BM_Keystroke(benchmark::State& state) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    MRPlainPrefs prefs;
    prefs.mRetina = state.range(0) == 1;
    MRServices::setPrefs(&prefs);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("tl"));
    const QString picture = dir.filePath("tl/t_0001.tiff");
    if (!QFile::copy(QString::fromStdString(mirelo::paths::resource("Nubivent.tiff")), picture)) {
        state.SkipWithError("the placeholder picture is missing");
        return;
    }
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(picture.toStdString()));
    clip->setType(MRClipTypeBigStill);
    clip->useTitleEditor();

    MRTitleEditor editor;
    QTextDocument text;
    text.setDefaultFont(QFont("DejaVu Sans", 24));
    const qsizetype length = qsizetype(state.range(1));
    const QString line = "A title typed one keystroke at a time, wrapping over lines.";
    QString words;
    words.reserve(length + line.size() + 1);
    // Paragraphs of a few lines each, as a pasted text has them.
    for (int n = 1; words.size() < length; ++n) words += (n % 4 == 0 ? line + "\n" : line + " ");
    text.setPlainText(words.left(length));
    const QString package = dir.filePath("tl/t_0001.rtfd");
    mirelo::text::writeRtfdPackage(package, text);
    // The same layout both ways: 400 points wide, in pixels twice that with retina.
    editor.openRTFDFile(package.toStdString(), prefs.mRetina ? 800 : 400, 200);
    editor.bindClip(clip);
    editor.setSavePath(picture.toStdString());
    editor.save(false);

    QTextCursor cursor(&editor.document());
    cursor.movePosition(QTextCursor::End);
    bool typed = false;
    for (auto _ : state) {
        // A key typed, then the next one takes it back: the title stays 200 characters long.
        if (typed)
            cursor.deletePreviousChar();
        else
            cursor.insertText("x");
        editor.titleEditorView()->setTextCursor(cursor);
        typed = !typed;
    }
    state.counters["letters"] = clip->titleLetterRectCount();
    state.counters["height"] = clip->titleSize().height;
    MRServices::setPrefs(nullptr);
}
BENCHMARK(BM_Keystroke)
    ->ArgNames({"retina", "characters"})
    ->ArgsProduct({{0, 1}, {200, 3000000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
