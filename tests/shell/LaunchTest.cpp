// The editor started as a process on the test display, each case with a home of its own:
// the first launch and the next, Shift and Alt held at launch (pressed with xdotool), a
// bundle given on the command line, a refused one, an unreadable archive, a second start
// handing its bundle over, and the window layouts on the screen the test runs on (the test
// suite runs it again on 1440x900 and 1280x800 screens).

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "model/MRProjectArchive.h"
#include "model/MRTrack.h"
#include "shell/MRAppController.h"
#include "tests/support/Waits.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The id of the visible window with exactly this title, or empty.
QString findWindow(const QString& title) {
    const QString ids = xdotool(
        {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
    return ids.section('\n', 0, 0);
}

QString waitForWindow(const QString& title, int ms = 2 * mirelo::test::kWaitMs) {
    QDeadlineTimer deadline(ms);
    QString id;
    while ((id = findWindow(title)).isEmpty() && !deadline.hasExpired()) QThread::msleep(100);
    return id;
}

// Position and size of a window (no window manager here: the frame is the window).
QRect geometryOf(const QString& id) {
    QRect r;
    for (const QString& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n')) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "X") r.moveLeft(value.toInt());
        if (key == "Y") r.moveTop(value.toInt());
        if (key == "WIDTH") r.setWidth(value.toInt());
        if (key == "HEIGHT") r.setHeight(value.toInt());
    }
    return r;
}

// The window's geometry once it is mapped and has reached `expected` (or after a minute).
QRect settledGeometry(const QString& title, const QRect& expected) {
    QDeadlineTimer deadline(mirelo::test::kWaitMs);
    QRect r;
    while ((r = geometryOf(waitForWindow(title, mirelo::test::kWaitMs))) != expected &&
           !deadline.hasExpired())
        QThread::msleep(100);
    return r;
}

void pressIn(const QString& id, const QString& keys) {
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", keys});
}

// Presses Return in the window until it has gone (a key sent while the window is still
// being mapped can be lost); false when it stays.
bool dismiss(const QString& title) {
    QDeadlineTimer deadline(2 * mirelo::test::kWaitMs);
    while (!deadline.hasExpired()) {
        const QString id = findWindow(title);
        if (id.isEmpty()) return true;
        pressIn(id, "Return");
        QDeadlineTimer gone(2000);
        while (!findWindow(title).isEmpty() && !gone.hasExpired()) QThread::msleep(100);
    }
    return findWindow(title).isEmpty();
}

// A home of its own: settings, data, runtime folder and videos folder.
class Home {
  public:
    Home() {
        home = dir.path().toStdString();
        runtime = home + "/runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(home + "/Videos");
    }
    std::string support() const { return home + "/.local/share/Mirelo"; }
    std::string defaultBundle() const { return home + "/Videos/My Great Movie.mrlo"; }
    // Marks the first launch as done.
    void markLaunched() const {
        fs::create_directories(support());
        std::ofstream(support() + "/.mrfr") << "marker";
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = QString::fromStdString(home);
        env.insert("HOME", h);
        env.insert("XDG_CONFIG_HOME", h + "/.config");
        env.insert("XDG_DATA_HOME", h + "/.local/share");
        env.insert("XDG_CACHE_HOME", h + "/.cache");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        // The launch's lines, which say where it got to, are the shell's diagnostics.
        env.insert("QT_LOGGING_RULES", "mirelo.shell.debug=true");
        return env;
    }

    QTemporaryDir dir;
    std::string home, runtime;
};

class Editor {
  public:
    Editor(const Home& home, const QStringList& args = {}) {
        mProcess.setProcessEnvironment(home.environment());
        mProcess.start(MIRELO_EDITOR, args);
        EXPECT_TRUE(mProcess.waitForStarted(10000));
    }
    // Started with one argument given as bytes, which need not be UTF-8 (a QString argument
    // would be): passed on by the shell, which makes them from their octal escapes.
    Editor(const Home& home, const std::string& bytes) {
        QString escaped;
        for (unsigned char c : bytes)
            escaped += c < 0x80 && c != '\\' && c != '%'
                           ? QString(QChar(c))
                           : QString("\\%1").arg(uint(c), 3, 8, QChar('0'));
        mProcess.setProcessEnvironment(home.environment());
        mProcess.start("sh", {"-c", "exec \"$0\" \"$(printf \"$1\")\"", MIRELO_EDITOR, escaped});
        EXPECT_TRUE(mProcess.waitForStarted(10000));
    }
    ~Editor() {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(10000);
        }
    }
    QString log() {
        mLog += QString::fromUtf8(mProcess.readAllStandardError());
        return mLog;
    }
    bool waitForLog(const QString& fragment, int ms = 2 * mirelo::test::kWaitMs) {
        QDeadlineTimer deadline(ms);
        while (!log().contains(fragment) && !deadline.hasExpired()) mProcess.waitForReadyRead(100);
        return log().contains(fragment);
    }
    // Ends it through the menu with Ctrl+Q. Nothing was changed, so it must end without the
    // question whether to save (which would stay and keep it running).
    bool quit() {
        // A key sent while the program is busy can be lost: it is sent again until the
        // program ends or a minute has gone by.
        QDeadlineTimer deadline(mirelo::test::kWaitMs);
        while (!deadline.hasExpired()) {
            const QString monitor = waitForWindow("Monitor", 5000);
            if (monitor.isEmpty() || !findWindow("Save before quit?").isEmpty()) break;
            pressIn(monitor, "ctrl+q");
            if (mProcess.waitForFinished(5000)) break;
        }
        if (mProcess.state() != QProcess::NotRunning)
            mProcess.waitForFinished(mirelo::test::kWaitMs);
        return mProcess.state() == QProcess::NotRunning && mProcess.exitCode() == 0;
    }
    QProcess& process() { return mProcess; }

  private:
    QProcess mProcess;
    QString mLog;
};

// What the launch logs once the project is open.
QString projectLine(const std::string& bundle, const char* tracks) {
    return QString("project %1: tracks [%2], archive version 3.24")
        .arg(QString::fromStdString(bundle), tracks);
}

// A bundle holding an archive of a video and two audio tracks.
void writeProject(const std::string& bundle) {
    fs::create_directories(bundle + "/src");
    fs::create_directories(bundle + "/tl");
    MRTracksArray tracks{MRTrack::initWithType(MRTrackTypeVideo),
                         MRTrack::initWithType(MRTrackTypeAudio),
                         MRTrack::initWithType(MRTrackTypeAudio)};
    ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, bundle + "/data"));
}

// Holds keys down on the display for as long as it lives.
class HeldKeys {
  public:
    explicit HeldKeys(const QString& keys) : mKeys(keys) { xdotool({"keydown", keys}); }
    ~HeldKeys() { xdotool({"keyup", mKeys}); }

  private:
    QString mKeys;
};

TEST(Launch, FirstLaunchMakesTheDefaultProjectAndShowsTheWelcome) {
    Home home;
    {
        Editor editor(home);
        ASSERT_TRUE(editor.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")))
            << editor.log().toStdString();
        ASSERT_FALSE(waitForWindow("Welcome to Mirelo").isEmpty());
        for (const char* window : {"Browser", "Monitor", "Timeline"})
            EXPECT_FALSE(findWindow(window).isEmpty()) << window;
        EXPECT_EQ(readAll(home.support() + "/.mrfr"),
                  readAll(std::string(MIRELO_RESOURCES) + "/fr.txt"));
        EXPECT_TRUE(fs::exists(home.support() + "/3D Models/Cylinder.obj"));
        const std::string bundle = home.defaultBundle();
        EXPECT_TRUE(fs::is_directory(bundle + "/src"));
        EXPECT_TRUE(fs::is_empty(bundle + "/src"));
        EXPECT_TRUE(fs::is_directory(bundle + "/tl"));
        EXPECT_FALSE(fs::exists(bundle + "/data"));
        EXPECT_TRUE(dismiss("Welcome to Mirelo"));
        EXPECT_TRUE(editor.quit()) << editor.log().toStdString();
    }
    // The next launch: no welcome, and the unsaved default project is made again.
    std::ofstream(home.defaultBundle() + "/src/added.mov") << "x";
    Editor editor(home);
    ASSERT_TRUE(editor.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")));
    QThread::msleep(1500);
    EXPECT_TRUE(findWindow("Welcome to Mirelo").isEmpty());
    EXPECT_FALSE(fs::exists(home.defaultBundle() + "/src/added.mov"));
}

TEST(Launch, TheSavedDefaultProjectOpensAndShiftMakesItAgain) {
    Home home;
    home.markLaunched();
    writeProject(home.defaultBundle());
    // What a save killed midway left: it goes when the project opens.
    std::ofstream(home.defaultBundle() + "/.data.k1LLed") << "half an archive";
    {
        Editor editor(home);
        EXPECT_TRUE(editor.waitForLog(projectLine(home.defaultBundle(), "1,2,2")))
            << editor.log().toStdString();
        EXPECT_FALSE(fs::exists(home.defaultBundle() + "/.data.k1LLed"));
    }
    std::ofstream(home.defaultBundle() + "/src/clip.mov") << "x";
    {
        HeldKeys shift("shift");
        Editor editor(home);
        EXPECT_TRUE(editor.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")))
            << editor.log().toStdString();
    }
    EXPECT_FALSE(fs::exists(home.defaultBundle() + "/data"));
    EXPECT_TRUE(fs::is_empty(home.defaultBundle() + "/src"));
}

TEST(Launch, AltSwitchesToHDMode) {
    Home home;
    home.markLaunched();
    QString alert;
    Editor* editor;
    {
        HeldKeys alt("alt");
        editor = new Editor(home);
        alert = waitForWindow("HD mode enabled");
    }
    ASSERT_FALSE(alert.isEmpty()) << editor->log().toStdString();
    EXPECT_TRUE(dismiss("HD mode enabled"));
    EXPECT_TRUE(editor->waitForLog("HD mode: large textures"));
    EXPECT_TRUE(editor->waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")));
    delete editor;
}

TEST(Launch, ABundleGivenOpensInsteadOfTheDefault) {
    Home home;
    home.markLaunched();
    const std::string bundle = home.home + "/Elsewhere/Trip.mrlo";
    writeProject(bundle);
    Editor editor(home, {QString::fromStdString(bundle)});
    EXPECT_TRUE(editor.waitForLog(projectLine(bundle, "1,2,2"))) << editor.log().toStdString();
    EXPECT_FALSE(fs::exists(home.defaultBundle()));
    // No frames kept yet and no first run: the windows stand in the standard layout.
    const MRAppController::Layout& standard = MRAppController::kStandardLayout;
    EXPECT_EQ(settledGeometry("Monitor", standard.monitor), standard.monitor);
    EXPECT_EQ(settledGeometry("Timeline", standard.timeline), standard.timeline);
}

TEST(Launch, ARefusedBundleLeavesTheDefaultProject) {
    Home home;
    home.markLaunched();
    fs::create_directories(home.home + "/NotAProject");
    Editor editor(home, {QString::fromStdString(home.home + "/NotAProject")});
    const QString alert = waitForWindow("Could not open project.");
    ASSERT_FALSE(alert.isEmpty()) << editor.log().toStdString();
    EXPECT_TRUE(dismiss("Could not open project."));
    EXPECT_TRUE(editor.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")))
        << editor.log().toStdString();
    EXPECT_TRUE(fs::is_empty(home.home + "/NotAProject"));
}

TEST(Launch, AnUnreadableDefaultArchiveIsKeptAside) {
    Home home;
    home.markLaunched();
    fs::create_directories(home.defaultBundle() + "/src");
    std::ofstream(home.defaultBundle() + "/data") << "damaged beyond reading";
    Editor editor(home);
    const QString alert = waitForWindow("Could not open project.");
    ASSERT_FALSE(alert.isEmpty()) << editor.log().toStdString();
    EXPECT_TRUE(dismiss("Could not open project."));
    EXPECT_TRUE(editor.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")));
    EXPECT_EQ(readAll(home.defaultBundle() + "/data.unreadable"), "damaged beyond reading");
    EXPECT_FALSE(fs::exists(home.defaultBundle() + "/data"));
    EXPECT_TRUE(editor.quit()) << editor.log().toStdString();

    // Kept means kept: the next launch, which finds no "data", opens the project as it stands
    // instead of making it again, and says nothing more.
    fs::create_directories(home.defaultBundle() + "/tl");
    std::ofstream(home.defaultBundle() + "/tl/Title.rtf") << "a title";
    Editor next(home);
    EXPECT_TRUE(next.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")))
        << next.log().toStdString();
    EXPECT_TRUE(findWindow("Could not open project.").isEmpty());
    EXPECT_EQ(readAll(home.defaultBundle() + "/data.unreadable"), "damaged beyond reading");
    EXPECT_EQ(readAll(home.defaultBundle() + "/tl/Title.rtf"), "a title");
}

TEST(Launch, ASecondStartHandsItsBundleOver) {
    Home home;
    home.markLaunched();
    Editor first(home);
    ASSERT_TRUE(first.waitForLog(projectLine(home.defaultBundle(), "1,1,2,2")));
    const std::string bundle = home.home + "/Second.mrlo";
    writeProject(bundle);
    Editor second(home, {QString::fromStdString(bundle)});
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.log().contains("handed over")) << second.log().toStdString();
    EXPECT_TRUE(first.waitForLog(projectLine(bundle, "1,2,2"))) << first.log().toStdString();
}

// Bundles whose names hold bytes that are no UTF-8 open by those bytes: given at the start, and
// handed over by a second start.
TEST(Launch, BundlesNamedInBytesThatAreNoUtf8Open) {
    Home home;
    home.markLaunched();
    const std::string first = home.home + "/Caf\xe9.mrlo";
    const std::string second = home.home + "/\xff\xfe Second\nTake.mrlo";
    writeProject(first);
    writeProject(second);
    fs::remove(second + "/data");  // told apart from the first by its tracks
    Editor editor(home, first);
    EXPECT_TRUE(editor.waitForLog(projectLine(first, "1,2,2"))) << editor.log().toStdString();
    EXPECT_TRUE(findWindow("Could not open project.").isEmpty());
    EXPECT_FALSE(fs::exists(home.defaultBundle()));

    Editor other(home, second);
    ASSERT_TRUE(other.process().waitForFinished(20000));
    EXPECT_TRUE(other.log().contains("handed over")) << other.log().toStdString();
    EXPECT_TRUE(editor.waitForLog(projectLine(second, "1,1,2,2"))) << editor.log().toStdString();
    EXPECT_TRUE(findWindow("Could not open project.").isEmpty());
}

// The first launch arranges the windows for the screen; the frames come back at the next.
TEST(Layout, FirstRunLayoutForThisScreenAndFramesPersist) {
    const QStringList size = xdotool({"getdisplaygeometry"}).split(' ');
    ASSERT_EQ(size.size(), 2);
    const bool large = size[0].toInt() >= 1440 && size[1].toInt() >= 900;
    const MRAppController::Layout& layout =
        large ? MRAppController::kFirstRunLayout : MRAppController::kStandardLayout;
    Home home;
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        Editor editor(home);
        ASSERT_TRUE(editor.waitForLog("archive version 3.24"));
        if (launch == 0) {
            ASSERT_FALSE(waitForWindow("Welcome to Mirelo").isEmpty());
            EXPECT_TRUE(dismiss("Welcome to Mirelo"));
        }
        EXPECT_EQ(settledGeometry("Browser", layout.browser), layout.browser);
        EXPECT_EQ(settledGeometry("Monitor", layout.monitor), layout.monitor);
        EXPECT_EQ(settledGeometry("Timeline", layout.timeline), layout.timeline);
        EXPECT_TRUE(editor.quit());
    }
}

// Frames kept by a damaged or hand-edited frames file: far off the screen, larger than any
// screen, one whose far corner overflows.
TEST(Layout, KeptFramesOffTheScreenComeBackOnIt) {
    const QStringList size = xdotool({"getdisplaygeometry"}).split(' ');
    ASSERT_EQ(size.size(), 2);
    const QRect screen(0, 0, size[0].toInt(), size[1].toInt());
    Home home;
    home.markLaunched();
    fs::create_directories(home.home + "/.config/Mirelo");
    std::ofstream(home.home + "/.config/Mirelo/WindowFrames.conf")
        << "[General]\n"
           "Browser=@Rect(-5000 99999 400 300)\n"
           "Monitor=@Rect(100 100 2147483647 2147483647)\n"
           "Timeline=@Rect(2147483000 -2147483000 790 213)\n";
    Editor editor(home);
    ASSERT_TRUE(editor.waitForLog("archive version 3.24"));
    for (const char* title : {"Browser", "Monitor", "Timeline"}) {
        SCOPED_TRACE(title);
        const QString id = waitForWindow(title);
        ASSERT_FALSE(id.isEmpty());
        QThread::msleep(300);
        const QRect frame = geometryOf(id);
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_GT(frame.width(), 0);
    }
    EXPECT_TRUE(editor.quit());
}

}  // namespace
