#include "Journey.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Last: Xlib defines names (None, Status, ...) that clash with Qt's.
#include <X11/Xatom.h>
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

namespace {

// Where the pointer is on the journey's display.
QPoint pointer() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {-1, -1};
    Window root = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy,
                       &buttons))
        x = y = -1;
    XCloseDisplay(display);
    return {x, y};
}

// Moves the pointer and waits until it is there. xdotool's --sync waits for the pointer to leave
// where it is, in vain (for 15 seconds) when it is at the point already.
bool movePointer(QPoint p) {
    return pointer() == p ||
           xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
}

}  // namespace

bool clickAt(QPoint p) {
    return movePointer(p) && xdo({"click", "1"});
}

bool dragFromTo(QPoint from, QPoint to) {
    // As a hand does it: press, a pause, a first small move that starts the drag, then on to
    // the target in steps slow enough for the drag's own event loop, a pause, let go.
    auto moveTo = [](QPoint p) {
        const bool moved = movePointer(p);
        QThread::msleep(150);
        return moved;
    };
    if (!moveTo(from) || !xdo({"mousedown", "1"})) return false;
    QThread::msleep(300);
    moveTo(from + QPoint(12, 12));
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) moveTo(from + (to - from) * i / kSteps);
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
                const auto* in =
                    reinterpret_cast<const quint32*>(image->data + y * image->bytes_per_line);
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

// The grey levels of a part of the screen, read once for a search, and the sums of its darkness
// (255 - grey) over every rectangle from the top left, so any patch's darkness is at hand.
struct GreyPlane {
    QRect area;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint32_t> darknessSums;  // (width + 1) x (height + 1), a zero row and column
    GreyPlane(const QImage& screen, QRect within) : area(within & screen.rect()) {
        const int w = std::max(0, area.width()), h = std::max(0, area.height());
        levels.resize(std::size_t(w) * h);
        darknessSums.assign(std::size_t(w + 1) * (h + 1), 0);
        for (int y = 0; y < h; ++y) {
            const auto* line =
                reinterpret_cast<const QRgb*>(screen.constScanLine(area.top() + y)) + area.left();
            std::uint8_t* out = &levels[std::size_t(y) * w];
            const std::uint32_t* above = &darknessSums[std::size_t(y) * (w + 1)];
            std::uint32_t* sums = &darknessSums[std::size_t(y + 1) * (w + 1)];
            std::uint32_t rowSum = 0;
            for (int x = 0; x < w; ++x) {
                out[x] = std::uint8_t(qGray(line[x]));
                rowSum += 255u - out[x];
                sums[x + 1] = above[x + 1] + rowSum;
            }
        }
    }
    const std::uint8_t* row(int y) const { return &levels[std::size_t(y) * area.width()]; }
    // The darkness of the w x h patch at (x, y).
    std::uint32_t darkness(int x, int y, int w, int h) const {
        const std::size_t stride = std::size_t(area.width()) + 1;
        auto at = [&](int px, int py) { return darknessSums[std::size_t(py) * stride + px]; };
        return at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y);
    }
};

// Whether the plane at (x, y) shows the mask's letters in dark ink on a lighter flat ground
// (the ground is read from the patch's corners, which the mask keeps free of ink).
bool matches(const GreyPlane& plane, int x, int y, const TextMask& mask) {
    const int w = mask.width, h = mask.height;
    const std::uint8_t* top = plane.row(y) + x;
    const std::uint8_t* bottom = plane.row(y + h - 1) + x;
    const int corners[4] = {top[0], top[w - 1], bottom[0], bottom[w - 1]};
    const int ground = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
    if (ground < 140) return false;
    for (const int c : corners)
        if (std::abs(c - ground) > 25) return false;
    // Edges differ a little with where the letters fall within a pixel; letters of another
    // word differ by about as much ink as they hold.
    const long budget = mask.ink * kTextTolerancePercent / 100;
    // A pixel covers at most 255 * (255 - grey) / ground (+1 for rounding): a patch too light
    // to hold the letters' ink, a flat ground say, is passed over without reading it.
    const long mostInk = long(255.0 * plane.darkness(x, y, w, h) / ground) + long(w) * h;
    if (mostInk < mask.ink - budget) return false;
    long difference = 0;
    for (int my = 0; my < h; ++my) {
        const std::uint8_t* line = plane.row(y + my) + x;
        const int* expected = &mask.coverage[std::size_t(my) * w];
        for (int mx = 0; mx < w; ++mx) {
            const int covered = std::clamp(255 - line[mx] * 255 / ground, 0, 255);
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
    const GreyPlane plane(screen, area);
    const int width = plane.area.width(), height = plane.area.height();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const TextMask& mask : masks)
                if (x + mask.width <= width && y + mask.height <= height &&
                    matches(plane, x, y, mask))
                    return plane.area.topLeft() + QPoint(x + mask.width / 2, y + mask.height / 2);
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
            const QStringList ids = runXdotool({"search", "--onlyvisible", "--name", titlePattern})
                                        .split('\n', Qt::SkipEmptyParts);
            WindowRef now;
            for (const QString& id : ids)
                if (const QRect g = windowGeometry(id); !g.isEmpty()) {
                    now = {id, g};
                    break;
                }
            const bool settled =
                now.valid() && now.id == previous.id && now.geometry == previous.geometry;
            previous = now;
            if (settled) found = now;
            if (!settled) QThread::msleep(400);
            return settled;
        },
        timeout);
    return found;
}

bool windowShows(const QString& titlePattern) {
    return !runXdotool({"search", "--onlyvisible", "--name", titlePattern}).trimmed().isEmpty();
}

bool keyboardHeld() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const bool held = focus != None && focus != PointerRoot && focus != DefaultRootWindow(display);
    XCloseDisplay(display);
    return held;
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

namespace {

// Ends a child when the test process ends, however it ends (a crash, a kill at a time-out), so
// no server or program outlives its journey.
void endWithTheTest(QProcess& process) {
    const pid_t test = getpid();
    process.setChildProcessModifier([test] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != test) _exit(1);  // the test ended before the line above
    });
}

// Ends a server: asked first, killed when it does not go.
void stop(std::unique_ptr<QProcess>& server) {
    if (!server) return;
    if (server->state() != QProcess::NotRunning) {
        server->terminate();
        if (!server->waitForFinished(10000)) {
            server->kill();
            server->waitForFinished(5000);
        }
    }
    server.reset();
}

}  // namespace

Journey::Journey(const QString& name)
    : mName(name), mOutput(QString(MIRELO_E2E_OUTPUT_DIR) + "/" + name) {
    // Whatever our programs leave running is handed to us when they end, so it can be found.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    mClock.start();
    mOutput.removeRecursively();
    QDir().mkpath(mOutput.path());
    QDir(mHome.path()).mkpath("Desktop");
    // Without servers of its own, the journey would walk on the display of the tests beside it.
    if (!startServers()) {
        stopServers();
        throw std::runtime_error("the journey's display or sound server did not start (logs in " +
                                 mOutput.path().toStdString() + ")");
    }
}

Journey::~Journey() {
    for (auto& p : mProcesses)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    stopServers();
}

bool Journey::startServers() {
    auto point = [this](const char* name, const QByteArray& value) {
        mSavedEnvironment.emplace_back(
            name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    };

    // A display of its own, as scripts/test-env makes one: Xvfb picks a free number and tells it.
    mXServer = std::make_unique<QProcess>();
    endWithTheTest(*mXServer);
    mXServer->setStandardErrorFile(mOutput.filePath("xvfb.log"));
    // No reset when its last client goes (between two programs, say), which would refuse
    // connections for a moment: scripts/test-env's display never lacks a client, the tests'.
    mXServer->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                             "+extension", "GLX", "+extension", "DAMAGE", "-noreset"});
    QByteArray number;
    while (!number.contains('\n') && mXServer->waitForReadyRead(30000))
        number += mXServer->readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) return false;
    point("DISPLAY", ":" + number);

    // A sound server of its own with the null sink the tests record from; its socket in a
    // private folder.
    const QString runtime = mServerFolder.filePath("pulse");
    for (const char* folder : {"pulse", "home", "runtime"}) {
        QDir().mkpath(mServerFolder.filePath(folder));
        QFile::setPermissions(mServerFolder.filePath(folder),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString socket = runtime + "/native";
    mSoundServer = std::make_unique<QProcess>();
    endWithTheTest(*mSoundServer);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", mServerFolder.filePath("home"));
    env.insert("PULSE_RUNTIME_PATH", runtime);
    mSoundServer->setProcessEnvironment(env);
    mSoundServer->setStandardOutputFile(mOutput.filePath("pulse.log"));
    mSoundServer->setStandardErrorFile(mOutput.filePath("pulse.log"), QIODevice::Append);
    mSoundServer->start("pulseaudio",
                        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                         "--use-pid-file=no", "--system=no", "--log-target=stderr", "-L",
                         "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                         "module-null-sink sink_name=mirelo_null rate=48000 channels=2", "-L",
                         "module-null-source source_name=mirelo_null_source"});
    if (!waitUntil(
            [&] {
                return QFileInfo(socket).exists() || mSoundServer->state() == QProcess::NotRunning;
            },
            120s) ||
        !QFileInfo(socket).exists())
        return false;
    point("PULSE_RUNTIME_PATH", runtime.toUtf8());
    point("PULSE_SERVER", "unix:" + socket.toUtf8());
    point("PULSE_SINK", "mirelo_null");
    return true;
}

void Journey::stopServers() {
    stop(mSoundServer);
    stop(mXServer);
    for (auto it = mSavedEnvironment.rbegin(); it != mSavedEnvironment.rend(); ++it)
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    mSavedEnvironment.clear();
}

QProcess* Journey::startTool(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    endWithTheTest(*process);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", mHome.path());
    env.insert("XDG_CONFIG_HOME", mHome.path() + "/.config");
    env.insert("XDG_DATA_HOME", mHome.path() + "/.local/share");
    env.insert("XDG_CACHE_HOME", mHome.path() + "/.cache");
    env.insert("TMPDIR", mTemp.path());
    // A session of its own: the editor hands a second start over to the session's running one.
    env.insert("XDG_RUNTIME_DIR", mServerFolder.filePath("runtime"));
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

int Journey::launches(const QString& program) const {
    const QString path = QString(MIRELO_BIN_DIR) + "/" + program;
    return int(std::count_if(mProcesses.begin(), mProcesses.end(),
                             [&](const auto& p) { return p->program() == path; }));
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
    std::fprintf(stderr, "[%s] %7.1f s  step %02d %s\n", qPrintable(mName),
                 mClock.elapsed() / 1000.0, mStep, qPrintable(what));
    const QString picture = QString("%1-%2.png").arg(mStep, 2, 10, QChar('0')).arg(what);
    screenshot().save(mOutput.filePath(picture));
    if (const QString alerts = unexpectedAlerts(); !alerts.isEmpty())
        ADD_FAILURE() << "Unexpected alert at step " << picture.toStdString() << ":\n"
                      << alerts.toStdString();
}

void Journey::expectAlert(const QString& title) {
    if (!mExpectedAlerts.contains(title)) mExpectedAlerts.push_back(title);
}

namespace {

// The title of a top-level window as its program set it.
QString windowTitle(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data) XFree(data);
    if (title.isEmpty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) title = QString::fromLocal8Bit(name);
        if (name) XFree(name);
    }
    return title;
}

// Whether a top-level window is a dialog: an alert, a panel, a window of settings. Programs
// mark theirs so, or at least as standing for another window; tool windows (an inspector, a
// title editor) stand for theirs too but say they are utilities; menus and tool tips are neither.
bool isDialog(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> types;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0,
                           32, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        types.assign(atoms, atoms + count);
    }
    if (data) XFree(data);
    const auto marked = [&](const char* name) {
        return std::find(types.begin(), types.end(), XInternAtom(display, name, False)) !=
               types.end();
    };
    if (marked("_NET_WM_WINDOW_TYPE_DIALOG")) return true;
    if (marked("_NET_WM_WINDOW_TYPE_UTILITY")) return false;
    Window owner = 0;
    return XGetTransientForHint(display, window, &owner) && owner;
}

}  // namespace

QString Journey::unexpectedAlerts() const {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QString("the journey's display %1 cannot be opened (its X server %2)\n")
            .arg(qEnvironmentVariable("DISPLAY"),
                 mXServer && mXServer->state() == QProcess::Running ? QString("runs")
                 : mXServer ? QString("ended with %1").arg(mXServer->exitCode())
                            : QString("is gone"));
    QString found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // No window manager runs on the journey's display: the programs' windows are the root's
    // children.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable ||
                a.override_redirect || !isDialog(display, children[i]))
                continue;
            const QString title = windowTitle(display, children[i]);
            if (!mExpectedAlerts.contains(title))
                found += QString("\"%1\" (window 0x%2)\n").arg(title).arg(children[i], 0, 16);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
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
    QDirIterator it(mTemp.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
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
        // The journey's servers run until its end.
        bool server = false;
        for (const QProcess* s : {mXServer.get(), mSoundServer.get()})
            server = server || (s && QString::number(s->processId()) == pid);
        if (server) continue;
        found += pid + " " + text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1) + "\n";
    }
    return found;
}

void Journey::finish(bool failed) {
    // An alert a failed step left open is shown in the test's output and its last picture.
    if (const QString alerts = unexpectedAlerts(); !alerts.isEmpty()) {
        ADD_FAILURE() << "Unexpected alert at the journey's end:\n" << alerts.toStdString();
        failed = true;
    }
    if (failed)
        screenshot().save(
            mOutput.filePath(QString("%1-end.png").arg(mStep + 1, 2, 10, QChar('0'))));
    else
        mOutput.removeRecursively();
}

}  // namespace mirelo::e2e
