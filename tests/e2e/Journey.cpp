#include "Journey.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Last: Xlib defines names (None, Status, ...) that clash with Qt's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mirelo::e2e {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

namespace {

QString runXdotool(const QStringList& arguments, bool* ok = nullptr) {
    QProcess p;
    p.start("xdotool", arguments);
    const bool finished = p.waitForStarted(10000) && p.waitForFinished(30000);
    if (ok) *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

bool xdo(const QStringList& arguments) {
    bool ok = false;
    runXdotool(arguments, &ok);
    return ok;
}

bool clickAt(QPoint p) {
    return xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}) &&
           xdo({"click", "1"});
}

bool dragFromTo(QPoint from, QPoint to) {
    // As a hand does it: press, a pause, a first small move that starts the drag, then on to
    // the target in steps slow enough for the drag's own event loop, a pause, let go.
    auto moveTo = [](QPoint p) {
        const bool moved =
            xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
        QThread::msleep(150);
        return moved;
    };
    if (!moveTo(from) || !xdo({"mousedown", "1"})) return false;
    QThread::msleep(300);
    moveTo(from + QPoint(12, 12));
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) moveTo(from + (to - from) * i / kSteps);
    moveTo(to);
    QThread::msleep(300);
    return xdo({"mouseup", "1"});
}

QImage screenshot() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    const int w = DisplayWidth(display, DefaultScreen(display));
    const int h = DisplayHeight(display, DefaultScreen(display));
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(w), unsigned(h),
                              AllPlanes, ZPixmap);
    QImage out;
    if (image) {
        out = QImage(w, h, QImage::Format_RGB32);
        const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                            image->green_mask == 0xff00 && image->blue_mask == 0xff;
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            if (direct) {
                const auto* in = reinterpret_cast<const quint32*>(image->data + y * image->bytes_per_line);
                for (int x = 0; x < w; ++x) line[x] = 0xff000000u | in[x];
            } else {
                for (int x = 0; x < w; ++x)
                    line[x] = 0xff000000u | (XGetPixel(image, x, y) & 0xffffff);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

int countColour(const QImage& screen, QRect area, QRgb rgb, int tolerance) {
    area &= screen.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = line[x];
            if (std::abs(qRed(c) - qRed(rgb)) <= tolerance &&
                std::abs(qGreen(c) - qGreen(rgb)) <= tolerance &&
                std::abs(qBlue(c) - qBlue(rgb)) <= tolerance)
                ++count;
        }
    }
    return count;
}

namespace {

// A text drawn black on white, cropped to its letters with a pixel of ground all round (so a
// word does not match the middle of a longer one): how much ink covers each pixel, 0 to 255.
struct TextMask {
    int width = 0, height = 0;
    std::vector<int> coverage;
    long ink = 0;  // the sum of the coverage
};

TextMask textMask(const QString& text, const char* widgetClass, qreal offset) {
    const QFont font = widgetClass ? QApplication::font(widgetClass) : QApplication::font();
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(2 + offset, 2 + metrics.ascent()), text);
    }
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 250) box |= QRect(x, y, 1, 1);
    TextMask mask;
    if (box.isEmpty()) return mask;
    box.adjust(-1, -1, 1, 1);
    mask.width = box.width();
    mask.height = box.height();
    mask.coverage.resize(std::size_t(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            mask.ink += mask.coverage[std::size_t(y) * mask.width + x] =
                255 - qGray(image.pixel(box.x() + x, box.y() + y));
    return mask;
}

constexpr int kTextTolerancePercent = 25;

// Whether the screen at (x, y) shows the mask's letters in dark ink on a lighter flat ground
// (the ground is read from the patch's corners, which the mask keeps free of ink).
bool matches(const QImage& screen, int x, int y, const TextMask& mask) {
    auto gray = [&](int px, int py) {
        return qGray(reinterpret_cast<const QRgb*>(screen.constScanLine(py))[px]);
    };
    const int w = mask.width, h = mask.height;
    const int corners[4] = {gray(x, y), gray(x + w - 1, y), gray(x, y + h - 1),
                            gray(x + w - 1, y + h - 1)};
    const int ground = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
    if (ground < 140) return false;
    for (const int c : corners)
        if (std::abs(c - ground) > 25) return false;
    // Edges differ a little with where the letters fall within a pixel; letters of another
    // word differ by about as much ink as they hold.
    const long budget = mask.ink * kTextTolerancePercent / 100;
    long difference = 0;
    for (int my = 0; my < h; ++my) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y + my)) + x;
        const int* expected = &mask.coverage[std::size_t(my) * w];
        for (int mx = 0; mx < w; ++mx) {
            const int covered = std::clamp(255 - qGray(line[mx]) * 255 / ground, 0, 255);
            difference += std::abs(covered - expected[mx]);
        }
        if (difference > budget) return false;
    }
    return true;
}

}  // namespace

QPoint findText(const QImage& screen, const QString& text, QRect area, const char* widgetClass) {
    // Letters land on fractions of a pixel, which moves their edges: try a few.
    std::vector<TextMask> masks;
    for (const qreal offset : {0.0, 0.25, 0.5, 0.75}) {
        TextMask mask = textMask(text, widgetClass, offset);
        if (!mask.coverage.empty()) masks.push_back(std::move(mask));
    }
    area &= screen.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            for (const TextMask& mask : masks)
                if (x + mask.width <= area.right() + 1 && y + mask.height <= area.bottom() + 1 &&
                    matches(screen, x, y, mask))
                    return {x + mask.width / 2, y + mask.height / 2};
    return {};
}

bool clickText(const QString& text, QRect area, const char* widgetClass,
               std::chrono::milliseconds timeout) {
    QPoint at;
    if (!waitUntil([&] { return !(at = findText(screenshot(), text, area, widgetClass)).isNull(); },
                   timeout))
        return false;
    return clickAt(at);
}

namespace {

QRect windowGeometry(const QString& id) {
    // "X=..", "Y=..", "WIDTH=..", "HEIGHT=.." lines.
    const QString shell = runXdotool({"getwindowgeometry", "--shell", id});
    int values[4] = {-1, -1, -1, -1};
    const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QString& line : shell.split('\n'))
        for (int k = 0; k < 4; ++k)
            if (line.startsWith(keys[k])) values[k] = line.mid(int(std::strlen(keys[k]))).toInt();
    if (values[2] <= 1 || values[3] <= 1) return {};
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

WindowRef waitForWindow(const QString& titlePattern, std::chrono::milliseconds timeout) {
    // A window is found once it shows and keeps its place and size for a moment: programs
    // often resize and move their windows right after showing them.
    WindowRef found, previous;
    waitUntil(
        [&] {
            const QStringList ids =
                runXdotool({"search", "--onlyvisible", "--name", titlePattern})
                    .split('\n', Qt::SkipEmptyParts);
            WindowRef now;
            for (const QString& id : ids)
                if (const QRect g = windowGeometry(id); !g.isEmpty()) {
                    now = {id, g};
                    break;
                }
            const bool settled = now.valid() && now.id == previous.id &&
                                 now.geometry == previous.geometry;
            previous = now;
            if (settled) found = now;
            if (!settled) QThread::msleep(400);
            return settled;
        },
        timeout);
    return found;
}

bool closeWindow(const WindowRef& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window.id.toULong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

// ---------------------------------------------------------------------------------------------

Journey::Journey(const QString& name)
    : mName(name), mOutput(QString(MIRELO_E2E_OUTPUT_DIR) + "/" + name) {
    // Whatever our programs leave running is handed to us when they end, so it can be found.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    mOutput.removeRecursively();
    QDir().mkpath(mOutput.path());
    QDir(mHome.path()).mkpath("Desktop");
}

Journey::~Journey() {
    for (auto& p : mProcesses)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
}

QProcess* Journey::startTool(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", mHome.path());
    env.insert("XDG_CONFIG_HOME", mHome.path() + "/.config");
    env.insert("XDG_DATA_HOME", mHome.path() + "/.local/share");
    env.insert("XDG_CACHE_HOME", mHome.path() + "/.cache");
    env.insert("TMPDIR", mTemp.path());
    process->setProcessEnvironment(env);
    const QString log = mOutput.filePath(QString("%1-%2.log")
                                             .arg(mProcesses.size() + 1, 2, 10, QChar('0'))
                                             .arg(QFileInfo(program).fileName()));
    process->setStandardOutputFile(log);
    process->setStandardErrorFile(log, QIODevice::Append);
    process->start(program, arguments);
    process->waitForStarted(10000);
    mLogs.push_back(log);
    mProcesses.push_back(std::move(process));
    return mProcesses.back().get();
}

QProcess* Journey::start(const QString& program, const QStringList& arguments) {
    return startTool(QString(MIRELO_BIN_DIR) + "/" + program, arguments);
}

bool Journey::waitForExit(QProcess* process, std::chrono::milliseconds timeout) {
    if (waitUntil([&] { return process->state() == QProcess::NotRunning; }, timeout))
        return process->exitStatus() == QProcess::NormalExit;
    // A program that does not end is stuck somewhere: where, is kept beside its log.
    QProcess gdb;
    gdb.setStandardOutputFile(mOutput.filePath(QString("stuck-%1.txt").arg(process->processId())));
    gdb.start("gdb", {"-p", QString::number(process->processId()), "-batch", "-ex",
                      "thread apply all bt"});
    gdb.waitForFinished(120000);
    process->kill();
    process->waitForFinished(5000);
    return false;
}

void Journey::step(const QString& what) {
    ++mStep;
    screenshot().save(
        mOutput.filePath(QString("%1-%2.png").arg(mStep, 2, 10, QChar('0')).arg(what)));
}

void Journey::keep(const QImage& picture, const QString& name) {
    picture.save(mOutput.filePath(name + ".png"));
}

QString Journey::logOf(QProcess* process) const {
    for (std::size_t i = 0; i < mProcesses.size(); ++i)
        if (mProcesses[i].get() == process) {
            QFile f(mLogs[i]);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        }
    return {};
}

namespace {

// A leak report names our code when one of its frames lies in our sources; reports whose every
// frame is in system libraries (drivers unloaded at exit leave frames without names) are theirs.
bool leakInOurCode(const QStringList& report) {
    // Our frames: our namespace, or a file of one of our source folders (as the build names it).
    static const QRegularExpression ours(
        R"( in mirelo::|[ /]\.\./\.\./(shell|editing|model|render|platform|recorder|player)/)");
    return std::any_of(report.begin(), report.end(),
                       [](const QString& line) { return ours.match(line).hasMatch(); });
}

}  // namespace

QString Journey::unexpectedLogLines(const QStringList& expected) const {
    // Sanitizer reports, Qt's own criticals and our programs' error lines.
    static const QRegularExpression error(
        R"(Sanitizer|runtime error|\bERROR\b|\bErr\b|[Ee]rror|\bFATAL\b|QCritical|Segmentation)");
    QString found;
    for (const QString& path : mLogs) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            if (line.contains("LeakSanitizer: detected memory leaks")) {
                qsizetype end = i;
                while (end < lines.size() && !lines[end].startsWith("SUMMARY:")) ++end;
                const QStringList report = lines.mid(i, end - i + 1);
                if (leakInOurCode(report))
                    found += QFileInfo(path).fileName() + ": " + report.join('\n') + "\n";
                i = end;
                continue;
            }
            if (!error.match(line).hasMatch()) continue;
            if (std::any_of(expected.begin(), expected.end(),
                            [&](const QString& e) { return line.contains(e); }))
                continue;
            found += QFileInfo(path).fileName() + ": " + line + "\n";
        }
    }
    return found;
}

bool Journey::endedCleanly(QProcess* process) const {
    if (process->state() != QProcess::NotRunning || process->exitStatus() != QProcess::NormalExit)
        return false;
    if (process->exitCode() == 0) return true;
    // The leak checker ends the program with its status when it found leaks and nothing else.
    const QString log = logOf(process);
    const int at = log.indexOf("LeakSanitizer: detected memory leaks");
    return at >= 0 && !log.contains("ERROR: AddressSanitizer") && !log.contains("runtime error") &&
           !leakInOurCode(log.mid(at).split('\n'));
}

QString Journey::leftoverTemporaryFiles() const {
    QString found;
    QDirIterator it(mTemp.path(), QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    while (it.hasNext()) found += it.next() + "\n";
    return found;
}

QString Journey::processesLeftBehind() const {
    // Our own children still alive: the programs and anything they started (which comes to us
    // when its parent ends). Tools we run and wait for are gone by now.
    QString found;
    const QString me = QString::number(getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) continue;
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // pid (comm) state ppid ...; the name may hold spaces, so split after its ')'.
        const int close = text.lastIndexOf(')');
        const QStringList rest = text.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest[1] != me || rest[0] == "Z") continue;
        found += pid + " " + text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1) + "\n";
    }
    return found;
}

void Journey::finish(bool failed) {
    if (!failed) mOutput.removeRecursively();
}

}  // namespace mirelo::e2e
