// The recorder and the player as a user walks them: kapto records the test screen while a window
// changes colour, the pointer moves and a tone plays; kap_player shows the recording, steps to
// chosen moments and marks an in and out point and a key image into the bundle.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <vector>

#include "EditorSteps.h"
#include "Journey.h"
#include "platform/media/AudioReader.h"
#include "platform/media/Movie.h"
#include "recorder/bundle/KapBundle.h"
// Last: Xlib defines names that clash with Qt's.
#include "tests/support/X11Scene.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

constexpr QRgb kRed = qRgb(230, 20, 20), kGreen = qRgb(20, 200, 40), kBlue = qRgb(30, 40, 220);
// How long the green and blue phases of the recording last; red lasts from the start of the
// take until the tone plays, and then kPhaseSeconds more.
constexpr double kPhaseSeconds = 3.0;
constexpr int kToneHz = 440;

// kap_player's control bar: the slider above the buttons.
struct PlayerLayout {
    static constexpr int kBar = 60;
    int sliderY(const WindowRef& w) const { return w.geometry.height() - 45; }
    QRect buttons(const WindowRef& w) const {
        return QRect(w.at(0, w.geometry.height() - 32), QSize(w.geometry.width(), 32));
    }
    int sliderLeft = 93;          // the handle's centre at the start
    int sliderRightMargin = 214;  // at the end: the in and out fields are to its right
};

// A stereo 16-bit WAV of a sine tone the sound server plays as the system's sound.
bool writeTone(const QString& path, double seconds) {
    const int rate = 48000, frames = int(seconds * rate);
    QByteArray data;
    data.resize(frames * 4);
    auto* s = reinterpret_cast<qint16*>(data.data());
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = qint16(12000 * std::sin(2 * M_PI * kToneHz * i / rate));
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray wav = "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) +
                     le32(rate) + le32(rate * 4) + le16(4) + le16(16) + "data" + le32(data.size()) +
                     data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

// The level (RMS) of the sound between `from` and `to` seconds, and its zero crossings a second.
struct Level {
    double rms = 0, crossingsPerSecond = 0;
};
Level soundLevel(const QString& path, double from, double to) {
    Level level;
    media::Movie movie;
    if (media::Movie::open(path.toStdString(), movie) != media::MediaError{}) return level;
    media::AudioReader reader(movie, 48000, 1);
    reader.seek(int64_t(from * movie.timeScale()));
    std::vector<float> samples(std::size_t((to - from) * 48000));
    const int got = reader.read(samples.data(), int(samples.size()));
    if (got <= 0) return level;
    double sum = 0;
    int crossings = 0;
    for (int i = 0; i < got; ++i) {
        sum += double(samples[i]) * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    level.rms = std::sqrt(sum / got);
    level.crossingsPerSecond = crossings / (got / 48000.0);
    return level;
}

void waitSeconds(double s) {
    waitUntil([] { return false; }, std::chrono::milliseconds(int(s * 1000)));
}

// Whether the sound server plays a stream now (the tone, once its player got going).
bool soundPlays() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    return pactl.waitForFinished(30000) && !pactl.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

class RecorderJourney : public JourneyTest {};

TEST_F(RecorderJourney, RecordThenPlayAndMark) {
    Journey& j = begin("recorder");
    const QString tone = j.home() + "/tone.wav";
    ASSERT_TRUE(writeTone(tone, 3 * kPhaseSeconds + 6));

    // A window of the "user's" that changes colour while the screen is recorded.
    test::ColourWindows scene;
    ASSERT_TRUE(scene.ok());
    // Beside kapto's window, within the screen's top left 640 x 480: a screen movie stands at
    // its own size in the frame's top left corner, so that is what a project of that size shows.
    const QRect area(340, 60, 280, 400);
    const Window painted = scene.show(area.x(), area.y(), area.width(), area.height(), kRed);

    // kapto: the system sound on, Record, three colours with the pointer moving, Stop, Save.
    QProcess* kapto = j.start("kapto");
    const WindowRef recorder = waitForWindow("^kapto");
    ASSERT_TRUE(recorder.valid()) << j.logOf(kapto).toStdString();
    j.step("kapto-started");
    const QPoint systemSound = [&] {
        QPoint at;
        waitUntil(
            [&] {
                return !(at = findText(screenshot(), "Record the system sound", recorder.geometry))
                            .isNull();
            },
            120s);
        return at;
    }();
    ASSERT_FALSE(systemSound.isNull());
    ASSERT_TRUE(clickAt(systemSound));

    // The buttons are below the check boxes.
    const QRect below(QPoint(recorder.geometry.left(), systemSound.y() + 8),
                      recorder.geometry.bottomRight());
    const QPoint record = findText(screenshot(), "Record", below, "QPushButton");
    ASSERT_FALSE(record.isNull());
    const QRect recordButton(record - QPoint(40, 10), QSize(80, 20));
    auto buttonReads = [&](const char* title) {
        return waitUntil(
            [&] { return !findText(screenshot(), title, recordButton, "QPushButton").isNull(); },
            120s);
    };
    ASSERT_TRUE(clickAt(record));
    // The button reads "Stop" once the recording runs, "Record" again once it stopped.
    ASSERT_TRUE(buttonReads("Stop"));
    j.step("recording");
    QProcess* player = j.startTool("paplay", {tone});
    ASSERT_TRUE(waitUntil(soundPlays, 60s));
    // The take's phases on the test's clock. A busy machine may take long to show "Stop", so
    // the take's start is not known here: its phases are placed from its end.
    QElapsedTimer clock;
    clock.start();
    std::vector<double> phaseStarts;
    for (const QRgb colour : {kRed, kGreen, kBlue}) {
        phaseStarts.push_back(clock.nsecsElapsed() / 1e9);
        scene.recolour(painted, colour & 0xffffff);
        xdo({"mousemove", QString::number(area.x() + 40 + (colour & 0xff)), "300"});
        waitSeconds(kPhaseSeconds);
    }
    ASSERT_TRUE(clickAt(record));
    const double stopped = clock.nsecsElapsed() / 1e9;
    ASSERT_TRUE(buttonReads("Record"));
    scene.hide(painted);
    // Save can be pressed (its title is dark) once the recording stopped.
    ASSERT_TRUE(clickText("Save", below, "QPushButton"));
    const QString bundle = j.desktop() + "/kapto Movie 1.kap";
    ASSERT_TRUE(waitUntil(
        [&] { return QFileInfo::exists(bundle + "/CC") && QFileInfo::exists(bundle + "/ma.m4a"); },
        60s))
        << j.logOf(kapto).toStdString();
    j.step("saved");
    j.waitForExit(player, 120s);
    std::string why;
    const std::optional<kap::KapIndex> index = kap::KapBundle(bundle.toStdString()).readIndex(&why);
    ASSERT_TRUE(index) << why;
    const double take = index->elapsedSeconds();
    // The middle of each phase on the take's time: the take ended as Stop was clicked (kapto
    // may take a moment to stop: within half a phase, each time falls in its phase).
    const auto onTake = [&](double t) { return take - (stopped - t); };
    const double greenMiddle = onTake((phaseStarts[1] + phaseStarts[2]) / 2);
    const double blueMiddle = onTake((phaseStarts[2] + stopped) / 2);
    const double redMiddle = onTake(phaseStarts[1] - 1);
    ASSERT_GT(redMiddle, 0) << "the take is shorter than its phases: " << take << " s";

    // The recorded system sound: the tone, loud and at its pitch, in the middle of the take.
    const Level level = soundLevel(bundle + "/ma.m4a", greenMiddle - 0.5, greenMiddle + 0.5);
    EXPECT_GT(level.rms, 0.1);
    EXPECT_NEAR(level.crossingsPerSecond, 2 * kToneHz, 40);

    ASSERT_TRUE(xdo({"windowfocus", "--sync", recorder.id}));
    ASSERT_TRUE(xdo({"key", "ctrl+q"}));
    EXPECT_TRUE(j.waitForExit(kapto, 120s));
    EXPECT_TRUE(j.endedCleanly(kapto)) << j.logOf(kapto).toStdString();

    // kap_player: each third of the take shows its colour where the window was.
    QProcess* kapPlayer = j.start("kap_player", {bundle});
    const WindowRef shown = waitForWindow("^kapto Movie 1\\.kap");
    ASSERT_TRUE(shown.valid()) << j.logOf(kapPlayer).toStdString();
    const PlayerLayout p;
    const int sliderRight = shown.geometry.width() - p.sliderRightMargin;
    const QRect view(shown.geometry.topLeft(),
                     QSize(shown.geometry.width(), shown.geometry.height() - PlayerLayout::kBar));
    QPoint handle = shown.at(p.sliderLeft, p.sliderY(shown));
    auto seekTo = [&](double seconds) {
        const QPoint to = shown.at(
            p.sliderLeft + int((sliderRight - p.sliderLeft) * seconds / take), p.sliderY(shown));
        EXPECT_TRUE(dragFromTo(handle, to));
        handle = to;
    };
    auto showsOnly = [&](QRgb colour) {
        return waitUntil(
            [&] {
                const QImage s = screenshot();
                int others = 0;
                for (QRgb c : {kRed, kGreen, kBlue})
                    if (c != colour) others += countColour(s, view, c);
                return countColour(s, view, colour) > 2000 && others < 200;
            },
            120s);
    };
    const struct {
        double seconds;
        QRgb colour;
        const char* name;
    } moments[] = {
        {redMiddle, kRed, "red"}, {greenMiddle, kGreen, "green"}, {blueMiddle, kBlue, "blue"}};
    for (const auto& m : moments) {
        seekTo(m.seconds);
        EXPECT_TRUE(showsOnly(m.colour)) << "at " << m.seconds << " s of a " << take << "-s take";
        j.step(QString("player-") + m.name);
    }

    // In at the green phase, out at the blue one, and a key image there.
    seekTo(greenMiddle);
    j.step("in");
    ASSERT_TRUE(clickText("In", p.buttons(shown), "QToolButton"));
    seekTo(blueMiddle);
    j.step("out");
    ASSERT_TRUE(clickText("Out", p.buttons(shown), "QToolButton"));
    ASSERT_TRUE(clickText("Key", p.buttons(shown), "QToolButton"));
    j.step("marked");
    // The marks are in the bundle, where the player put them.
    const kap::KapBundle marked(bundle.toStdString());
    std::optional<kap::KapPair> pair;
    EXPECT_TRUE(waitUntil([&] { return (pair = marked.readPair(1)) && pair->outPoint > 0; }, 120s));
    if (pair) {
        // Where the slider put them, within a few of its steps.
        const double step = take / (sliderRight - p.sliderLeft);
        EXPECT_NEAR(pair->inPoint, greenMiddle, 3 * step + 0.05);
        EXPECT_NEAR(pair->outPoint, blueMiddle, 3 * step + 0.05);
    }

    EXPECT_TRUE(closeWindow(shown));
    EXPECT_TRUE(j.waitForExit(kapPlayer, 120s));
    EXPECT_TRUE(j.endedCleanly(kapPlayer)) << j.logOf(kapPlayer).toStdString();
    ASSERT_TRUE(pair);

    // The editor: the marked span of the bundle as a screen-movie clip, exported as a movie.
    QProcess* editor = j.start("Mirelo");
    const EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(chooseMenuItem(windows.timeline, "Timeline", "Insert Screen Movie"));
    ASSERT_TRUE(answerFilePanel(j, bundle));
    j.step("screen-movie-inserted");
    const QString exported = j.home() + "/screen.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, exported));
    const ExportedMovie movie = waitForExport(exported);
    j.step("exported");
    ASSERT_TRUE(movie.valid()) << j.logOf(editor).toStdString();
    EXPECT_NEAR(movie.seconds, pair->outPoint - pair->inPoint, 0.1);
    j.keep(movie.first, "exported-first");
    j.keep(movie.last, "exported-last");
    // The first frame is the green third's, the last the blue one's.
    EXPECT_GT(countColour(movie.first, movie.first.rect(), kGreen, 50), 200);
    EXPECT_LT(countColour(movie.first, movie.first.rect(), kBlue, 50), 20);
    EXPECT_GT(countColour(movie.last, movie.last.rect(), kBlue, 50), 200);
    EXPECT_LT(countColour(movie.last, movie.last.rect(), kGreen, 50), 20);
    EXPECT_TRUE(quitEditor(j, windows, editor));

    EXPECT_EQ(j.unexpectedLogLines().toStdString(), "");
    EXPECT_EQ(j.leftoverTemporaryFiles().toStdString(), "");
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
