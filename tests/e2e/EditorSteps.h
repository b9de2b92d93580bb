#pragma once
// The editor's steps as a user takes them: its windows found on the screen, menu items chosen
// by their titles, file panels answered by typing a path, movies exported through File > Export.

#include <QImage>
#include <QProcess>
#include <QString>

#include "Journey.h"

namespace mirelo::e2e {

struct EditorWindows {
    WindowRef browser, monitor, timeline;
    bool valid() const { return browser.valid() && monitor.valid() && timeline.valid(); }
};

// Waits for the editor's windows, closing the welcome window of a first launch on the way.
EditorWindows openEditor(Journey& journey);
// Opens a menu of a window's menu bar and chooses one of its items.
bool chooseMenuItem(const WindowRef& window, const QString& menu, const QString& item);
// Answers the file panel that shows by typing the path and pressing Return.
bool answerFilePanel(Journey& journey, const QString& path, const QString& panelTitle = "Open");
// Types keys into a window, after giving it the keyboard.
bool keysTo(const WindowRef& window, const QStringList& keys);
// File > Export into `path`, with the settings as they stand or, given `codec`, that codec
// chosen from the settings' list by its title.
bool exportMovie(Journey& journey, const WindowRef& monitor, const QString& path,
                 const QString& codec = {});

// A movie as FFmpeg reads it back: its length and its first and last pictures.
struct ExportedMovie {
    double seconds = 0;
    int width = 0, height = 0;
    QImage first, last;
    bool valid() const { return seconds > 0 && !first.isNull() && !last.isNull(); }
};
// Waits until the movie at `path` can be read whole (an export writes its index last).
ExportedMovie waitForExport(const QString& path, std::chrono::milliseconds timeout = 300s);
// The name FFmpeg gives the codec of a movie's first picture track ("h264", "qtrle", ...).
QString videoCodecOf(const QString& path);
// The picture of a movie at `seconds`.
QImage movieFrame(const QString& path, double seconds);

// Quits the editor with Ctrl+Q and waits for it to end.
bool quitEditor(Journey& journey, const EditorWindows& windows, QProcess* editor);

}  // namespace mirelo::e2e

// ---- Saving without a fixed wait (harness) ----
namespace mirelo::e2e {

// Saves the project with Ctrl+S and waits until its archive (`archive`, the bundle's "data") is
// written anew: a save replaces the file whole.
bool saveProject(const WindowRef& window, const QString& archive);

}  // namespace mirelo::e2e
