// The three programs started from a terminal as a user starts them: doing what every run does
// (the editor opening its project, kap_player playing a screen movie, kapto recording) writes
// none of their developers' traces to the terminal; the logging rules bring a subsystem's
// lines back for whoever asks.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "EditorSteps.h"
#include "Journey.h"
#include "tests/support/KapFixture.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

// Sets QT_LOGGING_RULES for the programs started while it lives.
class LoggingRules {
  public:
    explicit LoggingRules(const QByteArray& rules) {
        if (!rules.isEmpty()) qputenv("QT_LOGGING_RULES", rules);
    }
    ~LoggingRules() { qunsetenv("QT_LOGGING_RULES"); }
};

// Lines of our diagnostics a run writes: those of each category, and the developers' traces
// the programs printed before they went through the categories.
const QRegularExpression kTrace(
    R"(^(Mirelo|kapto|kap_player): |^mirelo\.[a-z.]+: (?!.*(no sound server|no OpenGL|no image filters|couldn't write the settings)))",
    QRegularExpression::MultilineOption);

QString traces(const QString& log) {
    QString found;
    for (auto it = kTrace.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype end = log.indexOf('\n', m.capturedStart());
        found += log.mid(m.capturedStart(), end < 0 ? -1 : end - m.capturedStart()) + "\n";
    }
    return found;
}

struct Start {
    const char* name;
    QByteArray rules;      // empty: as a user starts it
    const char* expected;  // a line the rules bring back
};

// As a user starts it, no trace; with the rules, the line they bring back.
void expectLog(const Start& run, const QString& log) {
    if (run.expected) {
        EXPECT_TRUE(log.contains(run.expected)) << log.toStdString();
    } else {
        EXPECT_EQ(traces(log).toStdString(), "");
    }
}

class QuietTerminalJourney : public JourneyTest {};

// The editor: a first launch opens the default project (and logs it, for its developers).
TEST_F(QuietTerminalJourney, TheEditorOpeningItsProject) {
    Journey& j = begin("quiet-editor");
    for (const Start& run : {Start{"default", {}, nullptr},
                             Start{"shell", "mirelo.shell.debug=true", "mirelo.shell: project "}}) {
        SCOPED_TRACE(run.name);
        const LoggingRules rules(run.rules);
        QProcess* editor = j.start("Mirelo");
        const EditorWindows windows = openEditor(j);
        ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
        ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
        const QString log = j.logOf(editor);
        expectLog(run, log);
    }
}

// kap_player: opens a screen movie, plays it to its end, closes.
TEST_F(QuietTerminalJourney, ThePlayerPlayingAScreenMovie) {
    Journey& j = begin("quiet-player");
    using namespace kapfixture;
    Recording rec;
    rec.width = 320;
    rec.height = 200;
    rec.seconds = 1.0;
    for (int s = 0; s < 25; ++s)
        rec.bySlot.push_back({{{float(s * 8), 0, 8, 200}, c555(s, 31 - s, 8)}});
    rec.bySlot.front() = {{{0, 0, 320, 200}, c555(31, 0, 0)}};
    const std::string bundle = writeBundle(j.home().toStdString(), "quiet", rec, true);
    for (const Start& run :
         {Start{"default", {}, nullptr},
          Start{"player", "mirelo.player.debug=true", "mirelo.player: fps = "}}) {
        SCOPED_TRACE(run.name);
        const LoggingRules rules(run.rules);
        QProcess* player = j.start("kap_player", {QString::fromStdString(bundle)});
        const WindowRef shown = waitForWindow("^quiet\\.kap");
        ASSERT_TRUE(shown.valid()) << j.logOf(player).toStdString();
        ASSERT_TRUE(clickText(
            "Play",
            QRect(shown.at(0, shown.geometry.height() - 32), QSize(shown.geometry.width(), 32)),
            "QToolButton"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return !findText(screenshot(), "Play",
                                 QRect(shown.at(0, shown.geometry.height() - 32),
                                       QSize(shown.geometry.width(), 32)),
                                 "QToolButton")
                            .isNull();
            },
            120s));
        j.step(QString("played-") + run.name);
        EXPECT_TRUE(closeWindow(shown));
        EXPECT_TRUE(j.waitForExit(player, 120s));
        const QString log = j.logOf(player);
        expectLog(run, log);
    }
}

// kapto: records a moment of the screen, then quits without saving it.
TEST_F(QuietTerminalJourney, TheRecorderRecording) {
    Journey& j = begin("quiet-recorder");
    for (const Start& run :
         {Start{"default", {}, nullptr},
          Start{"recorder", "mirelo.recorder.debug=true", "mirelo.recorder: recording ended: "}}) {
        SCOPED_TRACE(run.name);
        const LoggingRules rules(run.rules);
        QProcess* kapto = j.start("kapto");
        const WindowRef recorder = waitForWindow("^kapto ");
        ASSERT_TRUE(recorder.valid()) << j.logOf(kapto).toStdString();
        // The buttons are below the check boxes (whose titles start with "Record" too).
        const QPoint lastBox = findText(screenshot(), "Record the system sound", recorder.geometry);
        ASSERT_FALSE(lastBox.isNull());
        const QRect below(QPoint(recorder.geometry.left(), lastBox.y() + 8),
                          recorder.geometry.bottomRight());
        ASSERT_TRUE(clickText("Record", below, "QPushButton"));
        ASSERT_TRUE(waitUntil(
            [&] { return !findText(screenshot(), "Stop", below, "QPushButton").isNull(); }, 120s));
        waitUntil([] { return false; }, 1s);
        ASSERT_TRUE(clickText("Stop", below, "QPushButton"));
        ASSERT_TRUE(waitUntil(
            [&] { return !findText(screenshot(), "Record", below, "QPushButton").isNull(); }, 60s));
        j.step(QString("recorded-") + run.name);
        // Quitting asks about the unsaved recording: it is thrown away.
        j.expectAlert("The last recording has not been saved.");
        ASSERT_TRUE(xdo({"windowfocus", "--sync", recorder.id}));
        ASSERT_TRUE(xdo({"key", "ctrl+q"}));
        ASSERT_TRUE(clickText("Quit Without Saving", screenshot().rect(), "QPushButton"));
        EXPECT_TRUE(j.waitForExit(kapto, 120s));
        const QString log = j.logOf(kapto);
        expectLog(run, log);
    }
}

}  // namespace
