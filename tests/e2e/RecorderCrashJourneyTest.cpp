// kapto killed while it records, as a crash or a kill from the task manager ends it: nothing of
// ours records on, what was recorded stays readable, and the next start offers to save it.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>

#include "Journey.h"
#include "platform/media/Movie.h"
#include "recorder/bundle/KapBundle.h"
// Last: Xlib defines names that clash with Qt's.
#include "tests/support/X11Scene.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

constexpr QRgb kRed = qRgb(230, 20, 20), kGreen = qRgb(20, 200, 40);
constexpr char kInterrupted[] = "The last recording was interrupted.";

// The length of a movie as our media layer reads it; 0 when it does not open.
double movieSeconds(const QString& path) {
    media::Movie movie;
    if (media::Movie::open(path.toStdString(), movie) != media::MediaError{}) return 0;
    return movie.timeScale() > 0 ? double(movie.durationValue()) / movie.timeScale() : 0;
}

class RecorderCrashJourney : public JourneyTest {
  protected:
    // Starts kapto, picks the capture mode by its title, records for a few seconds while the
    // window of the "user" changes from red to green, and kills kapto with SIGKILL. `spanSeconds`
    // is how long the recording can have lasted at most: from the click on Record to the kill.
    void recordAndKill(Journey& j, const QString& mode, double* spanSeconds) {
        test::ColourWindows scene;
        ASSERT_TRUE(scene.ok());
        const Window painted = scene.show(700, 300, 300, 300, kRed & 0xffffff);
        QProcess* kapto = j.start("kapto");
        const WindowRef recorder = waitForWindow("^kapto ");
        ASSERT_TRUE(recorder.valid()) << j.logOf(kapto).toStdString();
        ASSERT_TRUE(clickText(mode, recorder.geometry, "QRadioButton"));
        // The buttons are below the check boxes (whose titles start with "Record" too).
        const QPoint lastBox = findText(screenshot(), "Record the system sound", recorder.geometry);
        ASSERT_FALSE(lastBox.isNull());
        const QRect below(QPoint(recorder.geometry.left(), lastBox.y() + 8),
                          recorder.geometry.bottomRight());
        const QPoint record = findText(screenshot(), "Record", below, "QPushButton");
        ASSERT_FALSE(record.isNull());
        QElapsedTimer span;
        span.start();
        ASSERT_TRUE(clickAt(record));
        ASSERT_TRUE(waitUntil(
            [&] { return !findText(screenshot(), "Stop", below, "QPushButton").isNull(); }, 120s));
        j.step("recording");
        waitUntil([] { return false; }, 2s);
        scene.recolour(painted, kGreen & 0xffffff);
        waitUntil([] { return false; }, 2s);
        ASSERT_EQ(::kill(pid_t(kapto->processId()), SIGKILL), 0);
        *spanSeconds = span.nsecsElapsed() / 1e9;
        ASSERT_TRUE(waitUntil([&] { return kapto->state() == QProcess::NotRunning; }, 120s));
        scene.hide(painted);
        // Nothing of ours is left recording the screen (FFmpeg is asked to finish its movie).
        EXPECT_TRUE(waitUntil([&] { return j.processesLeftBehind().isEmpty(); }, 120s))
            << j.processesLeftBehind().toStdString();
    }

    // Starts kapto again: it offers the interrupted recording; "Save" saves it as Save does.
    QProcess* saveAtNextStart(Journey& j) {
        j.expectAlert(kInterrupted);
        QProcess* kapto = j.start("kapto");
        // The alert's buttons: "Save" on the row of "Throw Away", left of it.
        QPoint throwAway;
        const bool asked = waitUntil(
            [&] {
                const QImage s = screenshot();
                return !findText(s, kInterrupted, s.rect()).isNull() &&
                       !(throwAway = findText(s, "Throw Away", s.rect(), "QPushButton")).isNull();
            },
            120s);
        j.step("offered");
        EXPECT_TRUE(asked) << j.logOf(kapto).toStdString();
        if (asked) {
            EXPECT_TRUE(
                clickText("Save", QRect(0, throwAway.y() - 12, throwAway.x(), 24), "QPushButton"));
        }
        return kapto;
    }

    void quit(Journey& j, QProcess* kapto) {
        const WindowRef recorder = waitForWindow("^kapto ");
        ASSERT_TRUE(xdo({"windowfocus", "--sync", recorder.id}));
        ASSERT_TRUE(xdo({"key", "ctrl+q"}));
        EXPECT_TRUE(j.waitForExit(kapto, 120s));
        EXPECT_TRUE(j.endedCleanly(kapto)) << j.logOf(kapto).toStdString();
    }
};

TEST_F(RecorderCrashJourney, KilledWhileRecordingABundleItIsSavedAtTheNextStartAndPlays) {
    Journey& j = begin("recorder-killed-bundle");
    double span = 0;
    recordAndKill(j, "Changed areas (.kap)", &span);
    const QString cache = j.home() + "/.cache/Mirelo/kapto";
    EXPECT_TRUE(QFileInfo::exists(cache + "/C_000000"));

    QProcess* kapto = saveAtNextStart(j);
    const QString bundle = j.desktop() + "/kapto Movie 1.kap";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(bundle + "/CC"); }, 60s))
        << j.logOf(kapto).toStdString();
    j.step("saved");
    std::string why;
    const std::optional<kap::KapIndex> index = kap::KapBundle(bundle.toStdString()).readIndex(&why);
    ASSERT_TRUE(index) << why;
    // About the four seconds recorded (longer where the machine was slow to get there), at the
    // recorder's 25 slots a second.
    EXPECT_GT(index->elapsedSeconds(), 2.5);
    EXPECT_LT(index->elapsedSeconds(), span + 0.1);
    EXPECT_NEAR(index->fps(), 25, 3);
    EXPECT_GE(index->imageCount(), 2u);
    // The images have the modes of the bundle's other files: the user's usual ones.
    EXPECT_EQ(QFileInfo(bundle + "/C_000001").permissions(),
              QFileInfo(bundle + "/CC").permissions());
    quit(j, kapto);
    // Saved: the cache is empty and the next start offers nothing.
    EXPECT_FALSE(QFileInfo::exists(cache + "/C_000000"));

    // The player shows the red window at the start and, played to the end, the green one.
    QProcess* player = j.start("kap_player", {bundle});
    const WindowRef shown = waitForWindow("^kapto Movie 1\\.kap");
    ASSERT_TRUE(shown.valid()) << j.logOf(player).toStdString();
    const QRect view(shown.geometry.topLeft(),
                     QSize(shown.geometry.width(), shown.geometry.height() - 60));
    EXPECT_TRUE(waitUntil([&] { return countColour(screenshot(), view, kRed) > 2000; }, 120s));
    j.step("player-start");
    ASSERT_TRUE(clickText(
        "Play", QRect(shown.at(0, shown.geometry.height() - 32), QSize(shown.geometry.width(), 32)),
        "QToolButton"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage s = screenshot();
            return countColour(s, view, kGreen) > 2000 && countColour(s, view, kRed) < 200;
        },
        60s));
    j.step("player-end");
    EXPECT_TRUE(closeWindow(shown));
    EXPECT_TRUE(j.waitForExit(player, 120s));
    EXPECT_TRUE(j.endedCleanly(player)) << j.logOf(player).toStdString();
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}

TEST_F(RecorderCrashJourney, KilledWhileRecordingAMovieFFmpegEndsAndTheMovieIsSaved) {
    Journey& j = begin("recorder-killed-movie");
    double span = 0;
    recordAndKill(j, "Movie file (H.264 .mov)", &span);
    // What FFmpeg wrote is a movie of about the time recorded, before anything mends it.
    const QString cached = j.home() + "/.cache/Mirelo/kapto/h264.mov";
    const double seconds = movieSeconds(cached);
    EXPECT_GT(seconds, 2);
    EXPECT_LT(seconds, span + 0.1);

    QProcess* kapto = saveAtNextStart(j);
    const QString movie = j.desktop() + "/kapto Movie 1.mov";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(movie); }, 60s))
        << j.logOf(kapto).toStdString();
    j.step("saved");
    EXPECT_NEAR(movieSeconds(movie), seconds, 0.01);
    EXPECT_FALSE(QFileInfo::exists(cached));
    quit(j, kapto);
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}

}  // namespace
