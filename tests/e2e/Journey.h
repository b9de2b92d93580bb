#pragma once
// What end-to-end tests need to walk the programs as a user does: the real programs started as
// processes in a private home, the keyboard and mouse through xdotool, and the screen read back
// from the X server. A journey judges only what a user could see or open.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mirelo::e2e {

using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes, keeping the test's own event loop alive.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs xdotool with the arguments and waits for it; false when it failed.
bool xdo(const QStringList& arguments);
// Moves the pointer to a screen point and clicks the left button there.
bool clickAt(QPoint screenPoint);
// Presses the left button at `from`, moves to `to` in steps and releases it there.
bool dragFromTo(QPoint from, QPoint to);

// The picture of the whole test screen.
QImage screenshot();
// Pixels of `area` (screen coordinates) within `tolerance` of `rgb` in each channel.
int countColour(const QImage& screen, QRect area, QRgb rgb, int tolerance = 40);

// Where a text is drawn on the screen, as the programs draw it: dark letters in the default
// font (or a widget class's font, "QMenu" say) on a light ground. The centre of the first match
// in reading order within `area`, or a null point.
QPoint findText(const QImage& screen, const QString& text, QRect area,
                const char* widgetClass = nullptr);
// Waits for the text to show within `area` and clicks its middle.
bool clickText(const QString& text, QRect area, const char* widgetClass = nullptr,
               std::chrono::milliseconds timeout = 20s);

// A top-level window of a program, found by its title.
struct WindowRef {
    QString id;
    QRect geometry;  // screen coordinates
    bool valid() const { return !id.isEmpty(); }
    QPoint at(int x, int y) const { return geometry.topLeft() + QPoint(x, y); }
};
// Asks a window to close, as a window manager does when the user clicks its close box.
bool closeWindow(const WindowRef& window);
// The first visible window whose title matches the regular expression, once one shows.
WindowRef waitForWindow(const QString& titlePattern, std::chrono::milliseconds timeout = 120s);
// Whether a visible window whose title matches the regular expression shows now.
bool windowShows(const QString& titlePattern);
// Whether a window has the keyboard: none has from when a dialog closes until its program
// gives the keyboard to another of its windows.
bool keyboardHeld();

// One walk through the programs: a display and a sound server of its own (so journeys run side
// by side), a private home and temporary folder that every program it starts shares, the
// programs themselves, and a picture of the screen at each step. The step pictures stay in the
// output folder when the journey fails. While a journey lives, the test process's own X
// connections (screenshot(), xdotool) and the tools it starts use the journey's display.
class Journey {
  public:
    explicit Journey(const QString& name);
    ~Journey();
    Journey(const Journey&) = delete;
    Journey& operator=(const Journey&) = delete;

    QString home() const { return mHome.path(); }
    QString desktop() const { return mHome.path() + "/Desktop"; }
    QString tempFolder() const { return mTemp.path(); }

    // Starts one of the suite's programs from the build's bin folder.
    QProcess* start(const QString& program, const QStringList& arguments = {});
    // How often the journey started a program so far: the first start in its fresh home is
    // the program's first launch.
    int launches(const QString& program) const;
    // Starts any other program (a sound player, say) in the same environment.
    QProcess* startTool(const QString& program, const QStringList& arguments);
    // Waits for a program to end by itself; false (and it is killed) when it does not.
    bool waitForExit(QProcess* process, std::chrono::milliseconds timeout = 120s);

    // Whether a program that ended did so cleanly: status 0, or the leak checker's status for
    // a report of leaks in system libraries alone (drivers unloaded before it runs).
    bool endedCleanly(QProcess* process) const;

    // Records the screen as the next step's picture, and fails the test when a dialog the
    // journey does not expect shows.
    void step(const QString& what);
    // A dialog the journey expects to show, by its exact title: an alert it answers, a panel it
    // fills in. Any other dialog (a program's alert, say) showing at a step or at the end fails
    // the journey.
    void expectAlert(const QString& title);
    // The dialogs showing now that the journey does not expect, a line each; empty when none.
    QString unexpectedAlerts() const;
    // Keeps a picture the journey read (a movie's frame, say) beside the steps'.
    void keep(const QImage& picture, const QString& name);
    // Everything the programs wrote to their standard error so far.
    QString logOf(QProcess* process) const;

    // What must never happen on a journey; each returns a description of what went wrong,
    // empty when nothing did.
    QString unexpectedLogLines(const QStringList& expected = {}) const;
    QString leftoverTemporaryFiles() const;
    QString processesLeftBehind() const;

    // Called from the test's end: checks for unexpected alerts once more and keeps the pictures
    // when the test failed.
    void finish(bool failed);

  private:
    bool startServers();
    void stopServers();

    QString mName;
    QTemporaryDir mServerFolder;  // the sound server's socket and home; the programs' runtime
    std::unique_ptr<QProcess> mXServer, mSoundServer;
    QStringList mExpectedAlerts;
    // The test process's environment before the journey pointed it at its own servers.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> mSavedEnvironment;
    QTemporaryDir mHome;
    QTemporaryDir mTemp;
    QDir mOutput;
    int mStep = 0;
    QElapsedTimer mClock;
    std::vector<std::unique_ptr<QProcess>> mProcesses;
    std::vector<QString> mLogs;
};

// A test walking one journey: its pictures are kept when the test failed.
class JourneyTest : public ::testing::Test {
  protected:
    // Starts the journey of that name; it is finished (and kept on a failure) at tear-down.
    Journey& begin(const char* name) {
        journey = std::make_unique<Journey>(name);
        return *journey;
    }
    void TearDown() override {
        if (journey) journey->finish(HasFailure());
    }
    std::unique_ptr<Journey> journey;
};

}  // namespace mirelo::e2e
