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

// ---- Saving without a fixed wait ----
namespace mirelo::e2e {

// The archive of the project a first launch makes.
QString projectArchive(const Journey& journey);
// A file's bytes (empty when it cannot be read).
QByteArray fileBytes(const QString& path);
// Saves the project with Ctrl+S and waits until its archive (`archive`, the bundle's "data") is
// written anew: a save replaces the file whole.
bool saveProject(const WindowRef& window, const QString& archive);

}  // namespace mirelo::e2e

// --- Titles and transitions: the timeline's places, the playhead, the inspector's transition
// list and the title editor ---
namespace mirelo::e2e {

// Where a time lies in the timeline at its first zoom (ten pixels a second, not scrolled): in a
// track's row (0 = V2, 1 = V1, 2 = A1, 3 = A2 from the top) or in the ruler above the rows.
QPoint timelinePoint(const WindowRef& timeline, int row, double seconds);
QPoint rulerPoint(const WindowRef& timeline, double seconds);
// Whether a clip shows at `seconds` in the row: its pixel there differs from the empty row's at
// 60 s (waits up to 20 s for it).
bool clipShowsAt(const WindowRef& timeline, int row, double seconds);
// A browser row: 45 pixels each under the menu bar, the thumbnail at the left.
QPoint browserRow(const WindowRef& browser, int row);
// Where a clip dragged from the browser must be let go to start at `seconds` in the row.
QPoint dropPoint(const WindowRef& timeline, int row, double seconds);
// Clicks a track's name in the track bar, which makes it the track new clips go to.
bool selectTrack(const WindowRef& timeline, int row);
// Drags the playhead along the ruler to `seconds` (pressed away from its mark).
bool movePlayhead(const WindowRef& timeline, double seconds);
// Picks a transition kind ("Dissolve", ...) for the clip the inspector shows: its column
// scrolled down to the transition's list, the kind chosen from the list's popup.
bool chooseTransition(Journey& journey, const WindowRef& inspector, const QString& kind);
// Timeline > Insert Title Clip: the title editor that comes up for the new title.
WindowRef insertTitleClip(Journey& journey, const WindowRef& timeline);
// Types a title's text into the title editor and waits until the editor has measured it.
bool typeTitle(Journey& journey, const WindowRef& titleEditor, const QString& text);
// Window > Hide Title Editor; waits until the editor is gone.
bool hideTitleEditor(Journey& journey, const WindowRef& timeline);

}  // namespace mirelo::e2e

// --- Timeline, inspector and monitor steps ---------------------------------------------------
namespace mirelo::e2e {

// The timeline window's content as it shows at its first zoom: time runs right of the track
// names at 10 pixels a second from content x 0; the ruler's band on top, then the rows V2, V1,
// A1, A2.
struct TimelineContent {
    static constexpr int kLeft = 50, kTop = 19;  // the track names' width, the menu bar's height
    static constexpr double kPixelsPerSecond = 10;
    static QPoint at(const WindowRef& timeline, int x, int y) {
        return timeline.at(kLeft + x, kTop + y);
    }
    static QPoint row(const WindowRef& timeline, int row, int x) {
        static const int centres[] = {34, 82, 118, 143};
        return at(timeline, x, centres[row]);
    }
};
// Where a row's clip bar lies, in content pixels (its black frame included); invalid when the
// row shows no clip.
struct BarSpan {
    int left = -1, right = -1;
    bool valid() const { return left >= 0; }
    int width() const { return right - left + 1; }
};
BarSpan clipBar(const QImage& screen, const WindowRef& timeline, int row);
// Drags the playhead in the ruler to a content x and waits for it to arrive there.
bool dragPlayhead(const WindowRef& timeline, int x);
// Double-clicks at a screen point.
bool doubleClickAt(QPoint screenPoint);
// The text fields right of a label (the inspector's "Position" row, say), left to right: their
// screen points, found as the runs of a field's white ground along the label's line.
std::vector<QPoint> fieldsRightOf(const QImage& screen, QPoint label, int right);
// Replaces a text field's content with `text` and presses Return.
bool typeIntoField(QPoint field, const QString& text);
// The monitor's picture: where the canvas shows the movie frame of `movie` size (centred
// above the transport strip, under the menu bar), and that part of the screen scaled to it.
QRect monitorPictureRect(const QImage& screen, const WindowRef& monitor, QSize movie);
QImage monitorPicture(const WindowRef& monitor, QSize movie);
// The share of pixels (0..1) of two pictures of one size whose colours differ by more than
// `tolerance` in a channel.
double differingShare(const QImage& a, const QImage& b, int tolerance);

}  // namespace mirelo::e2e
