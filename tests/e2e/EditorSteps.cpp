#include "EditorSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

namespace mirelo::e2e {

namespace {

// The menu bar sits at the top of each of the editor's windows.
QRect menuBar(const WindowRef& window) {
    return QRect(window.geometry.topLeft(), QSize(window.geometry.width(), 26));
}

QRect wholeScreen() {
    const QImage s = screenshot();
    return s.rect();
}

}  // namespace

EditorWindows openEditor(Journey& journey) {
    EditorWindows windows;
    // A first launch greets the user; its Close button is the default one.
    if (journey.launches("Mirelo") == 1) {
        journey.expectAlert("Welcome to Mirelo");
        const WindowRef welcome = waitForWindow("^Welcome to Mirelo$", 120s);
        if (!welcome.valid()) return windows;
        journey.step("welcome");
        if (!clickText("Close", welcome.geometry, "QPushButton")) return windows;
    }
    windows.timeline = waitForWindow("^Timeline$");
    windows.monitor = waitForWindow("^Monitor$");
    windows.browser = waitForWindow("^Browser$");
    journey.step("editor");
    return windows;
}

bool chooseMenuItem(const WindowRef& window, const QString& menu, const QString& item) {
    QPoint title;
    if (!waitUntil(
            [&] {
                title = findText(screenshot(), menu, menuBar(window), "QMenuBar");
                return !title.isNull();
            },
            120s) ||
        !clickAt(title))
        return false;
    // The item is looked for where the menu drops, under its title: a look over the whole
    // screen takes long enough under the sanitizers to outlast the wait.
    return clickText(item, QRect(title.x() - 40, title.y(), 480, 600), "QMenu");
}

bool keysTo(const WindowRef& window, const QStringList& keys) {
    if (!xdo({"windowfocus", "--sync", window.id})) return false;
    for (const QString& key : keys)
        if (!xdo({"key", "--clearmodifiers", key})) return false;
    return true;
}

bool answerFilePanel(Journey& journey, const QString& path, const QString& panelTitle) {
    journey.expectAlert(panelTitle);
    const WindowRef panel = waitForWindow("^" + panelTitle + "$", 60s);
    if (!panel.valid()) return false;
    // The panel's file name field has the keyboard: replace what it holds with the path and
    // answer with Return. A busy program lost both now and then: it handed the keyboard back to
    // the window the menu was chosen in after the panel took it (the keys typed meanwhile went
    // nowhere), or took Return while its list of the folder was still being filled (the panel
    // stayed, its field emptied). So the path is typed, Return waits until the name field, in
    // the panel's lower rows, shows the path's end (or half a minute: the field's caret,
    // right after the last letter, can hide it from the look), and both come again while the
    // panel stays.
    const QString title = "^" + panelTitle + "$";
    const QString shown = QFileInfo(path).fileName();
    const QRect nameRows(panel.geometry.left(), panel.geometry.bottom() - 110,
                         panel.geometry.width(), 110);
    bool stepped = false;
    for (int attempt = 0; attempt < 3 && windowShows(title); ++attempt) {
        if (!keysTo(panel, {"ctrl+a"}) || !xdo({"type", "--delay", "5", path})) break;
        waitUntil([&] { return !findText(screenshot(), shown, nameRows, "QLineEdit").isNull(); },
                  30s);
        if (!stepped) journey.step("panel-" + panelTitle.toLower());
        stepped = true;
        if (!xdo({"key", "Return"})) break;
        if (waitUntil([&] { return !windowShows(title); }, attempt == 2 ? 120s : 45s)) break;
    }
    if (!stepped || !waitUntil([&] { return !windowShows(title); }, 10s)) return false;
    // Keys typed before the program takes the keyboard back would be lost. Without a window
    // manager the program often leaves the keyboard to nobody (the next step gives it to the
    // window it types into): a moment, not a bound for a busy machine.
    waitUntil(keyboardHeld, 10s);
    return true;
}

bool exportMovie(Journey& journey, const WindowRef& monitor, const QString& path,
                 const QString& codec) {
    journey.expectAlert("Export Settings");
    if (!keysTo(monitor, {"ctrl+e"}) || !answerFilePanel(journey, path, "Export")) return false;
    const WindowRef settings = waitForWindow("^Export Settings$", 60s);
    if (!settings.valid()) return false;
    if (!codec.isEmpty()) {
        // The codec list stands right of its label; its popup lists the codecs by title.
        const QPoint label = findText(screenshot(), "Codec:", settings.geometry);
        if (label.isNull() || !clickAt(label + QPoint(150, 0)) || !clickText(codec, wholeScreen()))
            return false;
        journey.step("codec-chosen");
    }
    return keysTo(settings, {"Return"});
}

QString videoCodecOf(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", path});
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

QImage movieFrame(const QString& path, double seconds) {
    media::Movie movie;
    if (media::Movie::open(path.toStdString(), movie) != media::MediaError{}) return {};
    const int w = movie.naturalWidth(), h = movie.naturalHeight();
    if (w <= 0 || h <= 0) return {};
    QImage image(w, h, QImage::Format_ARGB32);
    std::vector<std::uint8_t> argb(std::size_t(w) * h * 4);
    media::FrameBuffer buffer{argb.data(), w, h, w * 4, media::PixelFormat::ARGB};
    media::FrameDecoder decoder(movie);
    if (decoder.drawFrame(std::int64_t(seconds * movie.timeScale()), buffer, {0, 0, w, h}) !=
        media::MediaError{})
        return {};
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* p = &argb[std::size_t(y) * w * 4];
        for (int x = 0; x < w; ++x, p += 4) line[x] = qRgba(p[1], p[2], p[3], p[0]);
    }
    return image;
}

ExportedMovie waitForExport(const QString& path, std::chrono::milliseconds timeout) {
    ExportedMovie out;
    waitUntil(
        [&] {
            media::Movie movie;
            if (!QFileInfo::exists(path) ||
                media::Movie::open(path.toStdString(), movie) != media::MediaError{} ||
                movie.durationSeconds() <= 0)
                return false;
            out.seconds = movie.durationSeconds();
            out.width = movie.naturalWidth();
            out.height = movie.naturalHeight();
            return true;
        },
        timeout);
    if (out.seconds > 0) {
        out.first = movieFrame(path, 0);
        out.last = movieFrame(path, std::max(0.0, out.seconds - 0.05));
    }
    return out;
}

bool quitEditor(Journey& journey, const EditorWindows& windows, QProcess* editor) {
    journey.expectAlert("Save before quit?");
    if (!keysTo(windows.monitor, {"ctrl+q"})) return false;
    // The editor asks whether to save the project first.
    const QString asks = "^Save before quit\\?$";
    waitUntil([&] { return editor->state() == QProcess::NotRunning || windowShows(asks); }, 60s);
    if (editor->state() != QProcess::NotRunning) {
        const WindowRef alert = waitForWindow(asks, 120s);
        journey.step("quit-asks");
        // "Save" is the button beside "Quit" (the alert's title says "Save" too).
        QPoint quit;
        if (!alert.valid() ||
            !waitUntil(
                [&] {
                    return !(quit = findText(screenshot(), "Quit", alert.geometry, "QPushButton"))
                                .isNull();
                },
                120s) ||
            !clickText("Save", QRect(quit.x(), quit.y() - 12, 300, 24), "QPushButton"))
            return false;
    }
    const bool ended = journey.waitForExit(editor, 120s) && journey.endedCleanly(editor);
    if (!ended) journey.step("quit-failed");
    return ended;
}

}  // namespace mirelo::e2e

// ---- Saving without a fixed wait ----
namespace mirelo::e2e {

namespace {

// Which file stands at a path, and when it was written: a file written in its place differs.
struct FileIdentity {
    ino_t inode = 0;
    timespec written{};
    bool operator==(const FileIdentity& o) const {
        return inode == o.inode && written.tv_sec == o.written.tv_sec &&
               written.tv_nsec == o.written.tv_nsec;
    }
};

FileIdentity fileIdentity(const QString& path) {
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0) return {};
    return {s.st_ino, s.st_mtim};
}

}  // namespace

QString projectArchive(const Journey& journey) {
    return journey.home() + "/Videos/My Great Movie.mrlo/data";
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool saveProject(const WindowRef& window, const QString& archive) {
    const FileIdentity before = fileIdentity(archive);
    if (!keysTo(window, {"ctrl+s"})) return false;
    return waitUntil(
        [&] {
            const FileIdentity now = fileIdentity(archive);
            return now.inode != 0 && !(now == before);
        },
        120s);
}

}  // namespace mirelo::e2e

// --- Titles and transitions ---------------------------------------------------------------
namespace mirelo::e2e {

namespace {

// The timeline's view lies right of the 50-pixel track bar and under the menu bar; in it the
// ruler takes the first 10 pixels, then come the rows: 48 pixels a video track, 25 an audio one.
constexpr int kViewLeft = 50, kViewTop = 19;
constexpr int kPixelsPerSecond = 10;
constexpr int kRowCentres[] = {35, 83, 119, 144};
// The picture a drag from the browser carries starts this far left of the pointer.
constexpr int kDropImageOffset = 2;

QString number(int value) {
    return QString::number(value);
}

}  // namespace

QPoint timelinePoint(const WindowRef& timeline, int row, double seconds) {
    return timeline.at(kViewLeft + int(std::lround(seconds * kPixelsPerSecond)),
                       kViewTop + kRowCentres[row]);
}

QPoint rulerPoint(const WindowRef& timeline, double seconds) {
    return timeline.at(kViewLeft + int(std::lround(seconds * kPixelsPerSecond)), kViewTop + 5);
}

bool clipShowsAt(const WindowRef& timeline, int row, double seconds) {
    return waitUntil(
        [&] {
            const QImage s = screenshot();
            return s.pixel(timelinePoint(timeline, row, seconds)) !=
                   s.pixel(timelinePoint(timeline, row, 60));
        },
        std::chrono::seconds(20));
}

QPoint browserRow(const WindowRef& browser, int row) {
    return browser.at(30, 22 + 45 * row + 22);
}

QPoint dropPoint(const WindowRef& timeline, int row, double seconds) {
    return timelinePoint(timeline, row, seconds) + QPoint(kDropImageOffset, 0);
}

bool selectTrack(const WindowRef& timeline, int row) {
    // The names stand in the bar's left half, level with their rows.
    return clickAt(timeline.at(22, timelinePoint(timeline, row, 0).y() - timeline.geometry.y()));
}

bool movePlayhead(const WindowRef& timeline, double seconds) {
    // Pressed on the ruler the playhead stays put (a press near its mark would hold the mark
    // by that offset); dragging then carries it to the pointer.
    const QPoint to = rulerPoint(timeline, seconds);
    const QPoint from = to + QPoint(20, 0);
    if (!xdo({"mousemove", "--sync", number(from.x()), number(from.y())}) ||
        !xdo({"mousedown", "1"}))
        return false;
    bool moved = true;
    for (const QPoint p : {from - QPoint(10, 0), to})
        moved = moved && xdo({"mousemove", "--sync", number(p.x()), number(p.y())});
    return xdo({"mouseup", "1"}) && moved;
}

bool chooseTransition(Journey& journey, const WindowRef& inspector, const QString& kind) {
    // The inspector's groups stand in one scrolled column, the transition's low in it: the
    // wheel over the column's scroll bar (where it turns no control) brings its "Kind" row up.
    const QPoint scrollBar =
        inspector.at(inspector.geometry.width() - 7, inspector.geometry.height() / 2);
    if (!xdo({"mousemove", "--sync", number(scrollBar.x()), number(scrollBar.y())})) return false;
    // The labels stand in the column's left edge; looking there alone keeps each look short.
    const QRect labels(inspector.geometry.topLeft(), QSize(90, inspector.geometry.height()));
    QPoint label;
    const bool shown = waitUntil(
        [&] {
            label = findText(screenshot(), "Kind", labels);
            return !label.isNull() || !xdo({"click", "5"});
        },
        120s);
    if (!shown || label.isNull()) return false;
    // The list stands right of its label and shows "None" until a kind is chosen.
    const QRect row(label.x(), label.y() - 12, inspector.geometry.right() - label.x(), 24);
    // Its popup opens over it, as long as the list needs.
    const QRect popup(row.x() - 40, row.y() - 320, 400, 660);
    if (!clickText("None", row) || !clickText(kind, popup)) return false;
    const bool chosen =
        waitUntil([&] { return !findText(screenshot(), kind, row).isNull(); }, 120s);
    journey.step("transition-" + kind.toLower());
    return chosen;
}

WindowRef insertTitleClip(Journey& journey, const WindowRef& timeline) {
    const bool chosen = chooseMenuItem(timeline, "Timeline", "Insert Title Clip");
    journey.step("title-inserted");
    return chosen ? waitForWindow("^Title Editor", 60s) : WindowRef{};
}

bool typeTitle(Journey& journey, const WindowRef& titleEditor, const QString& text) {
    if (!xdo({"windowfocus", "--sync", titleEditor.id}) || !xdo({"type", "--delay", "20", text}))
        return false;
    // The editor's title gives the size of the text it measured: "... 0300 x 0023 px", 0 high
    // while empty.
    const bool measured = waitForWindow(R"(^Title Editor.* x 0*[1-9][0-9]* px$)", 120s).valid();
    journey.step("title-typed");
    return measured;
}

bool hideTitleEditor(Journey& journey, const WindowRef& timeline) {
    if (!chooseMenuItem(timeline, "Window", "Hide Title Editor")) return false;
    const bool hidden =
        waitUntil([&] { return !waitForWindow("^Title Editor", 1s).valid(); }, 120s);
    journey.step("title-editor-hidden");
    return hidden;
}

}  // namespace mirelo::e2e

// --- Timeline, inspector and monitor steps ---------------------------------------------------
namespace mirelo::e2e {

namespace {

bool isGround(QRgb c, int grey, int tolerance) {
    return std::abs(qRed(c) - grey) <= tolerance && std::abs(qGreen(c) - grey) <= tolerance &&
           std::abs(qBlue(c) - grey) <= tolerance;
}

// The playhead: its black line across the rows, found in the last row (A2, which the editor's
// journeys leave empty), in content pixels.
int playheadLine(const QImage& screen, const WindowRef& timeline) {
    const int y = TimelineContent::row(timeline, 3, 0).y();
    for (int x = 0; x < timeline.geometry.width() - TimelineContent::kLeft - 20; ++x)
        if (qGray(screen.pixel(TimelineContent::at(timeline, x, 0).x(), y)) < 40) return x;
    return -1;
}

}  // namespace

BarSpan clipBar(const QImage& screen, const WindowRef& timeline, int row) {
    // A bar is filled (and, selected, framed in grey) inside a black frame, on the row's grey
    // ground; the playhead's line is black too.
    BarSpan span;
    const int y = TimelineContent::row(timeline, row, 0).y();
    for (int x = 0; x < timeline.geometry.width() - TimelineContent::kLeft - 20; ++x) {
        const QRgb c = screen.pixel(TimelineContent::at(timeline, x, 0).x(), y);
        if (isGround(c, 0xaa, 6) || qGray(c) < 40) continue;
        if (span.left < 0) span.left = x - 1;
        span.right = x + 1;
    }
    return span;
}

bool dragPlayhead(const WindowRef& timeline, int x) {
    const int from = playheadLine(screenshot(), timeline);
    if (from < 0) return false;
    // Pressed on the playhead itself, so that it follows the pointer from where it stands, and
    // moved without waiting for each move to show: here such waits (dragFromTo's) held xdotool
    // for its whole 30 s timeout now and then. The program takes the events in order anyway.
    auto moveTo = [&](int contentX) {
        const QPoint p = TimelineContent::at(timeline, contentX, 4);
        const bool moved = xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
        QThread::msleep(120);
        return moved;
    };
    if (!moveTo(from) || !xdo({"mousedown", "1"})) return false;
    QThread::msleep(150);
    const bool dragged = moveTo(from + (x > from ? 4 : -4)) && moveTo((from + x) / 2) && moveTo(x);
    if (!xdo({"mouseup", "1"}) || !dragged) return false;
    return waitUntil([&] { return playheadLine(screenshot(), timeline) == x; }, 120s);
}

bool doubleClickAt(QPoint p) {
    return xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}) &&
           xdo({"click", "--repeat", "2", "--delay", "80", "1"});
}

std::vector<QPoint> fieldsRightOf(const QImage& screen, QPoint label, int right) {
    // A field's number stands at its right end: its left part is a long run of pure white,
    // which the window's ground (a lighter grey) is not.
    std::vector<QPoint> fields;
    int run = 0;
    for (int x = label.x(); x < std::min(right, screen.width()); ++x) {
        run = isGround(screen.pixel(x, label.y()), 255, 0) ? run + 1 : 0;
        if (run == 12) fields.emplace_back(x - 6, label.y());
    }
    return fields;
}

bool typeIntoField(QPoint field, const QString& text) {
    return clickAt(field) && xdo({"key", "--clearmodifiers", "ctrl+a"}) &&
           xdo({"type", "--delay", "20", text}) && xdo({"key", "Return"});
}

QRect monitorPictureRect(const QImage& screen, const WindowRef& monitor, QSize movie) {
    // The menu bar is light; the monitor below it is black around the picture.
    int menu = 0;
    while (menu < monitor.geometry.height() && qGray(screen.pixel(monitor.at(4, menu))) > 150)
        ++menu;
    const double strip = 66, w = monitor.geometry.width(),
                 h = monitor.geometry.height() - menu - strip;
    const double aspect = double(movie.width()) / movie.height();
    const QRectF picture = aspect >= w / h ? QRectF(0, (h - w / aspect) / 2, w, w / aspect)
                                           : QRectF((w - h * aspect) / 2, 0, h * aspect, h);
    return picture.translated(monitor.at(0, menu)).toAlignedRect().adjusted(0, 0, -1, -1);
}

QImage monitorPicture(const WindowRef& monitor, QSize movie) {
    const QImage screen = screenshot();
    return screen.copy(monitorPictureRect(screen, monitor, movie))
        .scaled(movie, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

double differingShare(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    const QImage first = a.convertToFormat(QImage::Format_RGB32),
                 second = b.convertToFormat(QImage::Format_RGB32);
    long differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = 0; x < a.width(); ++x, ++p, ++q)
            if (std::abs(qRed(*p) - qRed(*q)) > tolerance ||
                std::abs(qGreen(*p) - qGreen(*q)) > tolerance ||
                std::abs(qBlue(*p) - qBlue(*q)) > tolerance)
                ++differing;
    }
    return double(differing) / (double(a.width()) * a.height());
}

}  // namespace mirelo::e2e
