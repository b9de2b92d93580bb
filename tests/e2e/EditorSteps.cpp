#include "EditorSteps.h"

#include <QFileInfo>
#include <QThread>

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
    if (const WindowRef welcome = waitForWindow("^Welcome to Mirelo$", 120s); welcome.valid()) {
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
    return clickText(menu, menuBar(window), "QMenuBar") && clickText(item, wholeScreen(), "QMenu");
}

bool keysTo(const WindowRef& window, const QStringList& keys) {
    if (!xdo({"windowfocus", "--sync", window.id})) return false;
    for (const QString& key : keys)
        if (!xdo({"key", "--clearmodifiers", key})) return false;
    return true;
}

bool answerFilePanel(Journey& journey, const QString& path, const QString& panelTitle) {
    const WindowRef panel = waitForWindow("^" + panelTitle + "$", 60s);
    if (!panel.valid()) return false;
    // The panel's file name field has the keyboard: replace what it holds with the path.
    if (!keysTo(panel, {"ctrl+a"}) || !xdo({"type", "--delay", "5", path})) return false;
    journey.step("panel-" + panelTitle.toLower());
    return xdo({"key", "Return"}) &&
           waitUntil([&] { return !waitForWindow("^" + panelTitle + "$", 1s).valid(); }, 30s);
}

bool exportMovie(Journey& journey, const WindowRef& monitor, const QString& path,
                 const QString& codec) {
    if (!keysTo(monitor, {"ctrl+e"}) || !answerFilePanel(journey, path, "Export")) return false;
    const WindowRef settings = waitForWindow("^Export Settings$", 60s);
    if (!settings.valid()) return false;
    if (!codec.isEmpty()) {
        // The codec list stands right of its label; its popup lists the codecs by title.
        const QPoint label = findText(screenshot(), "Codec:", settings.geometry);
        if (label.isNull() || !clickAt(label + QPoint(150, 0)) ||
            !clickText(codec, wholeScreen()))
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
    if (!keysTo(windows.monitor, {"ctrl+q"})) return false;
    // An edited project asks whether to save it first.
    if (!waitUntil([&] { return editor->state() == QProcess::NotRunning; }, 20s)) {
        journey.step("quit-asks");
        // "Save" is the button beside "Quit" (the alert's title says "Save" too).
        const QPoint quit = findText(screenshot(), "Quit", wholeScreen(), "QPushButton");
        if (quit.isNull() ||
            !clickText("Save", QRect(quit.x(), quit.y() - 12, 300, 24), "QPushButton"))
            return false;
    }
    const bool ended = journey.waitForExit(editor, 120s) && journey.endedCleanly(editor);
    if (!ended) journey.step("quit-failed");
    return ended;
}

}  // namespace mirelo::e2e

// --- Timeline, inspector and monitor steps (helper e2eb) -------------------------------------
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
    return waitUntil([&] { return playheadLine(screenshot(), timeline) == x; }, 10s);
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
