// kapto as a user drives it: clicks given by xdotool on the test display, recordings of the
// display saved and read back, the movie-file mode played by FFmpeg, failures of Save, quitting.
#include "recorder/app/KPAppController.h"
#include "tests/support/Waits.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/SoundFileWriter.h"
#include "recorder/bundle/KapBundle.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

// Xlib last: its macros clash with Qt's headers.
#include "../support/BeepPlayer.h"
#include "../support/X11Scene.h"

using namespace mirelo;
using namespace mirelo::recorder;
namespace fs = std::filesystem;

namespace {

// A click of the user's hand on the middle of a widget.
void click(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    const std::string command =
        "xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

template <class Condition>
bool waitUntil(Condition done, int ms = mirelo::test::kWaitMs) {
    for (int waited = 0; !done(); waited += 20) {
        if (waited > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        if (pclose(p) != 0) out += "[failed]";
    }
    return out;
}

// The screen as 16-bit pixels of a recording.
using Picture16 = std::vector<std::uint16_t>;

Picture16 to16(const std::vector<std::uint32_t>& rgb) {
    Picture16 out(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) out[i] = test::expected16(rgb[i]);
    return out;
}

class Kapto : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mInteraction = std::make_unique<ScopedInteraction>(&ui);
        KPAppOptions options;
        options.cacheFolder = mDir.path().toStdString() + "/cache";
        options.desktopFolder = mDir.path().toStdString() + "/Desktop";
        app = std::make_unique<KPAppController>(options);
        app->window()->move(40, 40);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window(), mirelo::test::kWaitMs));
        QTest::qWait(200);
    }
    void TearDown() override {
        setModifierOverride(std::nullopt);
        if (app && (app->isRunning() || app->isStopping())) {
            app->performStop();
            waitUntil([&] { return !app->isStopping(); });
        }
        app.reset();
    }
    std::string desktop() const { return mDir.path().toStdString() + "/Desktop"; }

    // Records with the buttons, as the user would, while `during` changes the screen.
    void recordWithClicks(const std::function<void()>& during) {
        click(app->recordButton());
        ASSERT_TRUE(waitUntil([&] { return app->isRunning(); }));
        during();
        click(app->recordButton());
        ASSERT_TRUE(waitUntil([&] { return !app->isRunning() && !app->isStopping(); }));
        EXPECT_TRUE(app->saveButton()->isEnabled());
    }

    // A short recording started and stopped through the controller.
    void recordFor(int ms) {
        app->record();
        ASSERT_TRUE(app->isRunning());
        waitForFirstImage();
        QTest::qWait(ms);
        app->record();
        ASSERT_TRUE(waitUntil([&] { return !app->isStopping(); }));
    }

    // Records a window that turns from blue to orange, `msAfter` past the change the kapto is
    // gone without Stop, Save or Quit: its journal stays in the cache, its lock goes. Answers
    // the options for the next kapto.
    KPAppOptions recordAndVanish(int msAfter) {
        test::ColourWindows windows;
        const Window a = windows.show(600, 400, 120, 90, 0x40a0ff);
        app->record();
        waitForFirstImage();
        QTest::qWait(300);
        windows.recolour(a, 0xffa040);
        QTest::qWait(msAfter);
        const KPAppOptions options{app->cacheFolder(), desktop(), {}, nullptr};
        app.reset();
        return options;
    }

    // A loaded machine may take a moment to deliver the screen's first picture.
    void waitForFirstImage() {
        EXPECT_TRUE(waitUntil([&] { return fs::exists(app->cacheFolder() + "/C_000000"); }));
    }

    QTemporaryDir mDir;
    ScriptedInteraction ui;
    std::unique_ptr<ScopedInteraction> mInteraction;
    std::unique_ptr<KPAppController> app;
};

struct ModeCase {
    const char* name;
    int modeButton;
};

class KaptoRecording : public Kapto, public testing::WithParamInterface<ModeCase> {};

TEST_P(KaptoRecording, SavedBundleShowsTheScreenFrameByFrame) {
    app->captureModeGroup()->button(GetParam().modeButton)->setChecked(true);
    app->fpsStepper()->setValue(10);
    app->cursorVisible()->setChecked(false);  // the server's own picture has no pointer
    test::ColourWindows windows;
    ASSERT_TRUE(windows.ok());
    const Window a = windows.show(900, 200, 200, 150, 0xff2000);
    QTest::qWait(300);

    // Screen states, each held still for a while, in the order they were shown.
    std::vector<Picture16> states;
    const auto hold = [&] {
        QTest::qWait(700);
        states.push_back(to16(windows.screenPicture()));
        QTest::qWait(300);
    };
    recordWithClicks([&] {
        waitForFirstImage();
        hold();
        windows.recolour(a, 0x10e040);
        hold();
        windows.show(1301, 603, 121, 91, 0x3050ff);  // odd edges
        hold();
        windows.hide(a);
        hold();
    });
    click(app->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !app->lastSavedPath().empty(); }));
    EXPECT_EQ(app->lastSavedPath(), desktop() + "/kapto Movie 1.kap");
    EXPECT_FALSE(app->saveButton()->isEnabled());
    EXPECT_TRUE(ui.alerts.empty()) << ui.alerts.front().title << ": " << ui.alerts.front().message;

    const kap::KapBundle bundle(app->lastSavedPath());
    EXPECT_TRUE(bundle.isCurrentFormat());
    std::string error;
    const std::optional<kap::KapIndex> index = bundle.readIndex(&error);
    ASSERT_TRUE(index) << error;
    const int w = windows.screenWidth(), h = windows.screenHeight();
    ASSERT_EQ(index->frameWidth(), std::uint32_t(w));
    ASSERT_EQ(index->frameHeight(), std::uint32_t(h));
    // About ten slots a second of the recording.
    EXPECT_GT(index->elapsedSeconds(), 3.5);
    EXPECT_NEAR(index->fps(), 10, 1.5);
    if (GetParam().modeButton == 1) {
        // Each slot brings the next whole frame, or nothing when its moment passed while a
        // grab ran.
        std::uint32_t next = 1;
        for (std::uint32_t j = 2; j <= index->slotCount(); ++j) {
            if (index->key(j) != 0) {
                EXPECT_EQ(index->key(j), next++) << j;
            }
        }
        EXPECT_EQ(next, index->imageCount());
    }
    for (std::uint32_t n = 1; n < index->imageCount(); ++n) {
        const kap::KapRect r = index->rects()[n];
        if (index->isWholeFrameImage(n)) continue;
        EXPECT_TRUE(int(r.x) % 2 == 0 && int(r.y) % 2 == 0 && int(r.width) % 2 == 0 &&
                    int(r.height) % 2 == 0)
            << kap::formatRect(r);
    }

    // Every slot, drawn in order, shows one of the states, in the order they came; the
    // window of kapto itself changes under the clicks, so it is left out of the comparison.
    const QRect own = app->window()->frameGeometry().adjusted(-2, -2, 2, 2);
    const auto matches = [&](const kap::KapFrameBuffer& f, const Picture16& s) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (f.pixel(x, y) != s[std::size_t(y) * w + x] && !own.contains(x, y)) return false;
        return true;
    };
    kap::KapFrameBuffer frame(w, h);
    std::size_t state = 0;
    bool started = false;
    std::vector<int> seen(states.size(), 0);
    int strays = 0;
    for (std::uint32_t k = 1; k <= index->slotCount(); ++k) {
        ASSERT_NE(bundle.drawSlot(*index, k, frame), kap::KapDrawResult::MissingFile) << k;
        std::size_t j = state;
        while (j < states.size() && !matches(frame, states[j])) ++j;
        if (j == states.size()) {
            // Before the first state the screen was still settling after the click.
            if (started) ++strays;
            continue;
        }
        started = true;
        state = j;
        ++seen[j];
    }
    EXPECT_EQ(strays, 0);
    for (std::size_t j = 0; j < states.size(); ++j) EXPECT_GT(seen[j], 0) << "state " << j;
    // The bundle's sound links are only made for sound files; this recording had none.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle.filePath("a.m4a"))));
    EXPECT_TRUE(fs::is_empty(app->cacheFolder()));
}

INSTANTIATE_TEST_SUITE_P(Modes, KaptoRecording,
                         testing::Values(ModeCase{"ChangedAreas", 0}, ModeCase{"FixedRate", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kapto, MovieFileRecordingPlaysInFFmpeg) {
    app->captureModeGroup()->button(2)->setChecked(true);
    app->scalePopup()->setCurrentIndex(5);  // 1/4
    test::ColourWindows windows;
    const Window a = windows.show(300, 300, 200, 200, 0xffffff);
    recordWithClicks([&] {
        // A busy machine may take a while to start FFmpeg's grab.
        ASSERT_TRUE(waitUntil([&] { return app->movieHasPictures(); }));
        QTest::qWait(800);
        windows.recolour(a, 0x000000);
        QTest::qWait(800);
    });
    // Save waits for FFmpeg to finish the movie: Save is on only now.
    click(app->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !app->lastSavedPath().empty(); }));
    const std::string movie = desktop() + "/kapto Movie 1.mov";
    EXPECT_EQ(app->lastSavedPath(), movie);
    const std::string probe =
        run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
            "-of csv=p=0 '" +
            movie + "'");
    EXPECT_EQ(probe, "h264," + std::to_string(windows.screenWidth() / 4 & ~1) + "," +
                         std::to_string(windows.screenHeight() / 4 & ~1) + "\n");
    const std::string frames =
        run("ffmpeg -v error -i '" + movie + "' -map 0:v:0 -f null - 2>&1 && echo played");
    EXPECT_EQ(frames, "played\n");
    EXPECT_FALSE(fs::exists(app->cacheFolder() + "/h264.mov"));
}

TEST_F(Kapto, SaveFailuresAreReportedAndSaveStaysAvailable) {
    recordWithClicks([&] {
        waitForFirstImage();
        QTest::qWait(300);
    });
    // The desktop is a file: no folder can be made there.
    std::ofstream(desktop()) << "not a folder";
    click(app->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
    EXPECT_EQ(ui.alerts.back().title, "The recording could not be saved.");
    EXPECT_NE(ui.alerts.back().message.find("does not exist"), std::string::npos)
        << ui.alerts.back().message;
    EXPECT_TRUE(app->saveButton()->isEnabled());
    EXPECT_TRUE(fs::exists(app->cacheFolder() + "/C_000000"));

    // Once the folder can be made, the same recording saves.
    fs::remove(desktop());
    click(app->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !app->lastSavedPath().empty(); }));
    EXPECT_TRUE(kap::KapBundle(app->lastSavedPath()).readIndex());
}

TEST_F(Kapto, ShiftSaveAsksForTheNameAndCancelKeepsTheDefault) {
    recordFor(400);
    setModifierOverride(ModShift);
    ui.saveAnswers = {std::nullopt};
    app->save();
    EXPECT_EQ(app->lastSavedPath(), desktop() + "/kapto Movie 1.kap");

    recordFor(400);
    fs::create_directories(desktop() + "/Talk.kap/old");
    ui.saveAnswers = {desktop() + "/Talk"};
    app->save();
    EXPECT_EQ(app->lastSavedPath(), desktop() + "/Talk.kap");
    EXPECT_FALSE(fs::exists(desktop() + "/Talk.kap/old"));
    EXPECT_TRUE(kap::KapBundle(desktop() + "/Talk.kap").readIndex());
}

TEST_F(Kapto, RecordIsRefusedWhileTheLastRecordingStops) {
    app->record();
    ASSERT_TRUE(app->isRunning());
    waitForFirstImage();
    app->record();  // Stop
    EXPECT_TRUE(app->isStopping());
    app->record();  // refused: the grab thread has not handed its tables over yet
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(app->statusLine()->text(), "The previous recording is still stopping.");
    ASSERT_TRUE(waitUntil([&] { return !app->isStopping(); }));
    EXPECT_GE(app->lastIndex().imageCount(), 1u);
}

TEST_F(Kapto, AnImageThatCannotBeWrittenStopsTheRecordingAndSaysWhy) {
    test::ColourWindows windows;
    const Window a = windows.show(700, 500, 100, 100, 0x808080);
    app->record();
    ASSERT_TRUE(app->isRunning());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(app->cacheFolder() + "/C_000000"); }));
    fs::remove_all(app->cacheFolder());  // the images have nowhere to go
    windows.recolour(a, 0x202020);
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
    EXPECT_EQ(ui.alerts[0].title, "The recording stopped.");
    EXPECT_FALSE(app->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !app->isStopping(); }));
    EXPECT_EQ(app->recordButton()->text(), "Record");
    // What was recorded before the failure is in the tables; the first image was written.
    EXPECT_GE(app->lastIndex().imageCount(), 1u);
}

TEST_F(Kapto, QuittingStopsTheRecordingAndAsksBeforeThrowingItAway) {
    app->record();
    waitForFirstImage();
    ui.alertAnswers = {2};  // Cancel
    EXPECT_FALSE(app->quit());
    EXPECT_FALSE(app->isRunning());
    EXPECT_FALSE(app->isStopping());
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "The last recording has not been saved.");
    EXPECT_TRUE(fs::exists(app->cacheFolder() + "/C_000000"));

    ui.alertAnswers = {1};  // Quit Without Saving
    EXPECT_TRUE(app->quit());
    EXPECT_FALSE(fs::exists(app->cacheFolder() + "/C_000000"));
    EXPECT_FALSE(app->window()->isVisible());
}

TEST_F(Kapto, RecordAsksBeforeItThrowsAwayARecordingThatWasNotSaved) {
    recordFor(400);
    ASSERT_TRUE(app->hasUnsavedRecording());
    ui.alertAnswers = {2};  // Cancel
    app->record();
    EXPECT_FALSE(app->isRunning());
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "The last recording has not been saved.");
    EXPECT_TRUE(fs::exists(app->cacheFolder() + "/C_000000"));
    EXPECT_TRUE(app->saveButton()->isEnabled());

    ui.alertAnswers = {0};  // Save, then record
    app->record();
    EXPECT_EQ(app->lastSavedPath(), desktop() + "/kapto Movie 1.kap");
    EXPECT_TRUE(kap::KapBundle(app->lastSavedPath()).readIndex());
    ASSERT_TRUE(app->isRunning());
    waitForFirstImage();
    app->record();
    ASSERT_TRUE(waitUntil([&] { return !app->isStopping(); }));

    ui.alertAnswers = {1};  // Record Without Saving
    app->record();
    EXPECT_TRUE(app->isRunning());
    EXPECT_EQ(ui.alerts.size(), 3u);
}

TEST_F(Kapto, ARecordingItsKaptoDidNotSaveIsOfferedAtTheNextStart) {
    const KPAppOptions options = recordAndVanish(500);
    ASSERT_TRUE(fs::exists(options.cacheFolder + "/" + KPRecordingJournal::kFileName));

    KPAppController next(options);
    ui.alertAnswers = {2};  // Later
    next.offerInterruptedRecording();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "The last recording was interrupted.");
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Save", "Throw Away", "Later"}));
    EXPECT_TRUE(next.hasUnsavedRecording());
    EXPECT_TRUE(next.saveButton()->isEnabled());
    EXPECT_GE(next.lastIndex().imageCount(), 2u);
    EXPECT_GT(next.lastIndex().elapsedSeconds(), 0.5);
    // Another kapto started meanwhile leaves it to the one that took it in.
    KPAppController third(KPAppOptions{options.cacheFolder, desktop(), {}, nullptr});
    third.offerInterruptedRecording();
    EXPECT_EQ(ui.alerts.size(), 1u);
    EXPECT_FALSE(third.hasUnsavedRecording());

    next.save();
    EXPECT_EQ(next.lastSavedPath(), desktop() + "/kapto Movie 1.kap");
    const kap::KapBundle bundle(next.lastSavedPath());
    const std::optional<kap::KapIndex> index = bundle.readIndex();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->imageCount(), next.lastIndex().imageCount());
    kap::KapFrameBuffer frame(index->frameWidth(), index->frameHeight());
    for (std::uint32_t k = 1; k <= index->slotCount(); ++k)
        EXPECT_NE(bundle.drawSlot(*index, k, frame), kap::KapDrawResult::MissingFile) << k;
    EXPECT_EQ(frame.pixel(660, 440), test::expected16(0xffa040));
    EXPECT_FALSE(fs::exists(options.cacheFolder + "/" + KPRecordingJournal::kFileName));
    EXPECT_FALSE(next.hasUnsavedRecording());
}

// A click aimed at Stop must land on Stop whatever the status line under it says.
TEST_F(Kapto, TheButtonsStayWhereTheyAreWhateverTheStatusLineSays) {
    auto place = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint()), w->size()); };
    const QRect record = place(app->recordButton()), save = place(app->saveButton());
    const std::string longPath = desktop() + "/a folder with a long name/kapto Movie 12.kap";
    for (const QString& text :
         {QString("Recording …"), QString("The previous recording is still stopping."),
          QString("Saved as %1").arg(QString::fromStdString(longPath)), QString()}) {
        app->statusLine()->setText(text);
        QTest::qWait(100);
        EXPECT_EQ(place(app->recordButton()), record) << text.toStdString();
        EXPECT_EQ(place(app->saveButton()), save) << text.toStdString();
        EXPECT_TRUE(app->statusLine()->visibleRegion().boundingRect().height() >=
                    app->statusLine()->heightForWidth(app->statusLine()->width()))
            << "the whole status shows: " << text.toStdString();
    }
}

TEST_F(Kapto, RetinaComesFromTheEditorsSettingsFile) {
    EXPECT_FALSE(app->retina());
    EXPECT_EQ(app->scalePopup()->count(), 6);
    const std::string file = mDir.path().toStdString() + "/Mirelo.conf";
    settings::open(file)->setValue(settings::kRetinaKey, true);
    ASSERT_EQ(settings::storedRetina(file), true);
    // The recorder reads the file at launch from the settings' own place.
    qputenv("XDG_CONFIG_HOME", mDir.path().toUtf8());
    fs::create_directories(mDir.path().toStdString() + "/Mirelo");
    fs::rename(file, mDir.path().toStdString() + "/Mirelo/Mirelo.conf");
    KPAppController retina(
        KPAppOptions{mDir.path().toStdString() + "/cache2", desktop(), {}, nullptr});
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(retina.retina());
    ASSERT_EQ(retina.scalePopup()->count(), 7);
    EXPECT_EQ(retina.scalePopup()->itemText(6), "2/1");
    EXPECT_EQ(retina.scalePopup()->currentIndex(), 0);
    // The grab view starts at the full pixels ("2/1") and takes "1/1" at the first Record.
    test::ColourWindows windows;
    EXPECT_EQ(retina.glView().pixelsWide(), std::uint32_t(windows.screenWidth()));
    retina.record();
    EXPECT_EQ(retina.glView().pixelsWide(), std::uint32_t(windows.screenWidth() / 2));
    EXPECT_EQ(retina.glView().pixelsHigh(), std::uint32_t(windows.screenHeight() / 2));
    retina.record();
    ASSERT_TRUE(waitUntil([&] { return !retina.isStopping(); }));
}

double soundSeconds(const std::string& path) {
    return std::atof(
        run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
}

TEST_F(Kapto, SoundFilesLieBesideTheBundleAndItsLinksFindThem) {
    app->microphone()->setChecked(true);
    app->systemSound()->setChecked(true);  // the default output's monitor is there
    EXPECT_EQ(app->systemSoundStatus()->text(), "");
    recordFor(1500);
    ASSERT_TRUE(ui.alerts.empty()) << ui.alerts.front().message;
    app->save();
    ASSERT_EQ(app->lastSavedPath(), desktop() + "/kapto Movie 1.kap");
    const kap::KapBundle bundle(app->lastSavedPath());
    const std::string mic = desktop() + "/kapto Movie 1 [mic].m4a";
    const std::string mac = desktop() + "/kapto Movie 1 [mac].m4a";
    EXPECT_EQ(bundle.soundFile(kap::KapSound::Microphone), mic);
    EXPECT_EQ(bundle.soundFile(kap::KapSound::System), mac);
    const double elapsed = app->lastIndex().elapsedSeconds();
    for (const std::string& f : {mic, mac}) {
        EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + f + "'"),
                  "aac\n");
        // Never longer than the picture: the sound starts with the stream and ends with it.
        EXPECT_LT(soundSeconds(f), elapsed + 0.3) << f;
    }
    // An input that delivers all along gives a file as long as the picture. (The monitor of
    // the test server's idle sink delivers only while something plays.)
    EXPECT_NEAR(soundSeconds(mic), elapsed, 0.3);
    EXPECT_FALSE(fs::exists(app->cacheFolder() + "/Audio.m4a"));
}

// A recorder killed while it records loses the end of its sound (what was held back, the open
// part of the file): the files it leaves end before the pictures (or after, where the last
// pictures were lost). Saved at the next start, sound and pictures end together.
TEST_F(Kapto, AnInterruptedRecordingsSoundEndsWithItsPictures) {
    const KPAppOptions options = recordAndVanish(1200);
    // The sound files as a kill leaves them: 0.4 s of sound for a recording of more than a
    // second, or (a movie whose last pictures were lost) sound past the pictures' end. The
    // recording lasts a second and a half, or longer on a busy machine: 30 s of sound is past
    // its end.
    const struct {
        const char* name;
        int frames;
    } cut[] = {{"Audio.m4a", 48000 * 4 / 10}, {"MacAudio.m4a", 48000 * 30}};
    for (const auto& c : cut) {
        auto writer = media::SoundFileWriter::create(options.cacheFolder + "/" + c.name, 48000);
        ASSERT_TRUE(writer);
        std::vector<float> tone(size_t(c.frames) * 2);
        for (int i = 0; i < c.frames; ++i)
            tone[2 * i] = tone[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 700 * i / 48000.0));
        ASSERT_EQ(writer->write(tone.data(), c.frames), 0);
        ASSERT_EQ(writer->finish(), 0);
    }
    EXPECT_NEAR(soundSeconds(options.cacheFolder + "/Audio.m4a"), 0.4, 0.03);

    KPAppController next(options);
    ui.alertAnswers = {0};  // Save
    next.offerInterruptedRecording();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(next.lastSavedPath(), desktop() + "/kapto Movie 1.kap");
    const std::optional<kap::KapIndex> index = kap::KapBundle(next.lastSavedPath()).readIndex();
    ASSERT_TRUE(index);
    ASSERT_GT(index->elapsedSeconds(), 1.0);
    ASSERT_LT(index->elapsedSeconds(), 29.0);
    for (const char* f : {"/kapto Movie 1 [mic].m4a", "/kapto Movie 1 [mac].m4a"}) {
        // Within a frame of the pictures' end.
        EXPECT_NEAR(soundSeconds(desktop() + f), index->elapsedSeconds(), 1 / index->fps()) << f;
        EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + desktop() +
                      f + "'"),
                  "aac\n");
    }
}

TEST_F(Kapto, TheSystemSoundTestRecordingLandsOnTheDesktop) {
    // The system sound of a recording not saved yet is not touched by it.
    app->systemSound()->setChecked(true);
    recordFor(300);
    const std::string unsaved = app->cacheFolder() + "/MacAudio.m4a";
    ASSERT_TRUE(fs::exists(unsaved));
    const auto size = fs::file_size(unsaved);
    app->rec();
    ASSERT_TRUE(ui.alerts.empty()) << ui.alerts.front().message;
    QTest::qWait(1200);
    app->rec();
    EXPECT_TRUE(fs::exists(desktop() + "/macAudioRec.m4a"));
    std::error_code ec;
    EXPECT_EQ(fs::file_size(unsaved, ec), size);
    EXPECT_TRUE(app->hasUnsavedRecording());
}

// Busy loops on every core for as long as it lives.
class BusyCores {
  public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            mThreads.emplace_back([this] {
                volatile std::uint64_t n = 0;
                while (!mStop.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    ~BusyCores() {
        mStop = true;
        for (std::thread& t : mThreads) t.join();
    }

  private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// The sound of a file, mono at 48 kHz, as FFmpeg's own decoder gives it.
std::vector<float> decodedSound(const std::string& path) {
    std::vector<float> out;
    const std::string command =
        "ffmpeg -v error -i '" + path + "' -f f32le -ac 1 -ar 48000 - 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
        float buffer[4096];
        while (const std::size_t n = fread(buffer, sizeof(float), 4096, p))
            out.insert(out.end(), buffer, buffer + n);
        pclose(p);
    }
    return out;
}

// The first moment from `from` seconds on at which the sound gets loud; -1 when it never does.
double onsetAfter(const std::vector<float>& sound, double from) {
    for (std::size_t i = std::size_t(std::max(0.0, from) * 48000); i < sound.size(); ++i)
        if (std::fabs(sound[i]) > 0.2f) return double(i) / 48000;
    return -1;
}

struct SyncCase {
    const char* name;
    int modeButton;
    int scaleIndex;
    bool loaded;
    bool movie() const { return modeButton == 2; }
};

// One pixel of every picture of a movie, with its time, as FFmpeg's own tools read the file.
struct MoviePixels {
    std::vector<double> times;               // of each picture, in the movie
    std::vector<std::array<int, 3>> pixels;  // red, green, blue at the point asked for
    double seconds = 0;                      // the movie's length
    int width = 0, height = 0;
};

MoviePixels moviePixels(const std::string& path, double fx, double fy) {
    MoviePixels m;
    const std::string size =
        run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
            path + "'");
    if (std::sscanf(size.c_str(), "%d,%d", &m.width, &m.height) != 2) return m;
    m.seconds = std::atof(
        run("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" +
            path + "'")
            .c_str());
    std::istringstream times(
        run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
            path + "'"));
    for (std::string line; std::getline(times, line);)
        if (!line.empty() && line.find("[failed]") == std::string::npos)
            m.times.push_back(std::atof(line.c_str()));
    // A 2x2 square at even coordinates, so the chroma of 4:2:0 is its own.
    const int x = int(fx * m.width) & ~1, y = int(fy * m.height) & ~1;
    const std::string command = "ffmpeg -v error -i '" + path +
                                "' -vsync passthrough -vf crop=2:2:" + std::to_string(x) + ":" +
                                std::to_string(y) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
        unsigned char square[12];
        while (fread(square, 1, sizeof square, p) == sizeof square)
            m.pixels.push_back({square[0], square[1], square[2]});
        pclose(p);
    }
    return m;
}

bool near(const std::array<int, 3>& pixel, std::uint32_t rgb, int tolerance = 40) {
    return std::abs(pixel[0] - int(rgb >> 16 & 0xff)) <= tolerance &&
           std::abs(pixel[1] - int(rgb >> 8 & 0xff)) <= tolerance &&
           std::abs(pixel[2] - int(rgb & 0xff)) <= tolerance;
}

class KaptoSoundSync : public Kapto, public testing::WithParamInterface<SyncCase> {
  protected:
    void TearDown() override {
        Kapto::TearDown();
        for (auto it = mModules.rbegin(); it != mModules.rend(); ++it)
            run("pactl unload-module " + *it);
    }
    void load(const std::string& arguments) {
        std::string index = run("pactl load-module " + arguments);
        while (!index.empty() && index.back() == '\n') index.pop_back();
        ASSERT_FALSE(index.empty() || index.find("[failed]") != std::string::npos) << arguments;
        mModules.push_back(index);
    }
    std::vector<std::string> mModules;
};

// A window changes colour and a beep sounds at once, to the microphone and to the system sound,
// three times in a recording: the saved bundle (or movie) shows each change in the slot (or
// picture) of the beep's time in both sound files, and each file lasts as long as the recording.
TEST_P(KaptoSoundSync, PictureAndBothSoundsKeepOneTime) {
    // The microphone kapto asks for by name, fed through an output of its own.
    load("module-null-sink sink_name=mirelo_mic_feed rate=48000");
    load(
        "module-remap-source source_name=mirelo_mic master=mirelo_mic_feed.monitor "
        "\"source_properties='device.description=\\\"Built-in Microphone\\\"'\"");
    test::BeepPlayer system("mirelo_null"), microphone("mirelo_mic_feed");
    app->microphone()->setChecked(true);
    app->systemSound()->setChecked(true);
    ASSERT_EQ(app->systemSoundStatus()->text(), "");
    test::ColourWindows windows;
    const std::uint32_t colours[] = {0xff2000, 0x10e040, 0x3050ff, 0xf0f0f0};
    const Window painted = windows.show(900, 300, 200, 150, colours[0]);
    QTest::qWait(1000);  // the outputs leave their idle pace once something plays
    ASSERT_FALSE(system.failed() || microphone.failed());

    LogCapture log;
    app->captureModeGroup()->button(GetParam().modeButton)->setChecked(true);
    app->scalePopup()->setCurrentIndex(GetParam().scaleIndex);
    std::optional<BusyCores> busy;
    if (GetParam().loaded) busy.emplace();
    click(app->recordButton());
    ASSERT_TRUE(waitUntil([&] { return app->isRunning(); }));
    if (GetParam().movie())
        // FFmpeg has taken pictures once the movie has its first bytes.
        EXPECT_TRUE(waitUntil([&] { return fs::exists(app->cacheFolder() + "/h264.mov"); }));
    else
        waitForFirstImage();
    // How long after its beep each change was known to be on the screen (the server has done
    // it): the change happened in between.
    std::vector<double> lags;
    for (int event = 1; event <= 3; ++event) {
        QTest::qWait(1000);
        const std::int64_t at = test::steadyNs() + 400000000;
        system.beepAt(at);
        microphone.beepAt(at);
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
        windows.recolour(painted, colours[event]);
        lags.push_back(double(test::steadyNs() - at) / 1e9);
    }
    QTest::qWait(1000);
    click(app->recordButton());
    ASSERT_TRUE(waitUntil([&] { return !app->isRunning() && !app->isStopping(); }, 20000));
    busy.reset();
    ASSERT_TRUE(ui.alerts.empty()) << ui.alerts.front().message;
    app->save();
    const std::string saved = app->lastSavedPath();
    ASSERT_FALSE(saved.empty());

    // The times at which the window takes each new colour, the recording's length and the
    // length of a slot (or picture).
    std::vector<double> changes;
    // A movie's pictures come as often as FFmpeg manages: a change happened after the picture
    // before the one showing it, taken at most the change's lag after the beep. (A bundle's
    // slot is checked against the beep itself.)
    std::vector<double> before;
    double elapsed = 0, slot = 0;
    if (GetParam().movie()) {
        const MoviePixels movie =
            moviePixels(saved, 1000.0 / windows.screenWidth(), 375.0 / windows.screenHeight());
        ASSERT_GT(movie.pixels.size(), 25u) << saved;
        ASSERT_EQ(movie.pixels.size(), movie.times.size()) << saved;
        std::string seen;  // the colours the movie shows there, for a failure's message
        for (std::size_t i = 0; i < movie.pixels.size() && changes.size() < 3; ++i) {
            if (near(movie.pixels[i], colours[changes.size() + 1])) {
                changes.push_back(movie.times[i]);
                before.push_back((i > 0 ? movie.times[i - 1] : movie.times[i]) -
                                 lags[changes.size() - 1]);
            }
            char text[48];
            std::snprintf(text, sizeof text, " %.2f:%02x%02x%02x", movie.times[i],
                          movie.pixels[i][0], movie.pixels[i][1], movie.pixels[i][2]);
            if (i == 0 || movie.pixels[i] != movie.pixels[i - 1]) seen += text;
        }
        std::printf("%s: the movie shows%s\n", GetParam().name, seen.c_str());
        elapsed = movie.seconds;
        slot = 1.0 / app->fpsStepper()->value();
        std::printf("%s: movie %dx%d, %zu pictures from %.3f s, %.3f s long\n", GetParam().name,
                    movie.width, movie.height, movie.times.size(), movie.times.front(),
                    movie.seconds);
        // The picture the movie starts with is the first it shows.
        EXPECT_NEAR(movie.times.front(), 0, 0.001);
    } else {
        const kap::KapBundle bundle(saved);
        const std::optional<kap::KapIndex> index = bundle.readIndex();
        ASSERT_TRUE(index);
        elapsed = index->elapsedSeconds();
        kap::KapFrameBuffer frame(int(index->frameWidth()), int(index->frameHeight()));
        for (std::uint32_t k = 1; k <= index->slotCount() && changes.size() < 3; ++k) {
            ASSERT_NE(bundle.drawSlot(*index, k, frame), kap::KapDrawResult::MissingFile) << k;
            // The middle of the window, in the recorded picture's scale.
            const double scale = double(index->frameWidth()) / windows.screenWidth();
            if (frame.pixel(std::uint32_t(1000 * scale), std::uint32_t(375 * scale)) ==
                test::expected16(colours[changes.size() + 1])) {
                changes.push_back(index->k2time(k));
                before.push_back(changes.back());
            }
        }
        slot = elapsed / index->slotCount();
    }
    ASSERT_EQ(changes.size(), 3u);

    for (const std::string& line : log.lines())
        if (line.find("sound") != std::string::npos || line.find("movie") != std::string::npos)
            std::printf("%s\n", line.c_str());
    for (const kap::KapSound which : {kap::KapSound::Microphone, kap::KapSound::System}) {
        // The sound files lie beside the bundle or the movie.
        const std::optional<std::string> file =
            GetParam().movie() ? std::optional(kap::KapBundle::soundFilePath(saved, which))
                               : kap::KapBundle(saved).soundFile(which);
        ASSERT_TRUE(file && fs::exists(*file));
        const std::vector<float> sound = decodedSound(*file);
        const double seconds = double(sound.size()) / 48000;
        // As long as the recording, within a slot.
        EXPECT_NEAR(seconds, elapsed, slot) << *file;
        double from = 0;
        for (std::size_t e = 0; e < changes.size(); ++e) {
            const double beep = onsetAfter(sound, from);
            std::printf(
                "%s %s: change %zu in the picture at %.3f s (after %.3f s, lag %.3f s), beep "
                "at %.3f s (%+.3f); file %.3f s, recording %.3f s\n",
                GetParam().name, which == kap::KapSound::Microphone ? "mic" : "mac", e + 1,
                changes[e], before[e], lags[e], beep, beep - changes[e], seconds, elapsed);
            EXPECT_GE(beep, before[e] - 0.1) << *file << " event " << e + 1;
            EXPECT_LE(beep, changes[e] + 0.1) << *file << " event " << e + 1;
            from = (beep > 0 ? beep : changes[e]) + test::BeepPlayer::kBeepSeconds + 0.05;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Machine, KaptoSoundSync,
                         // A whole frame a slot at the screen's full size takes this build
                         // longer to write than a slot lasts: the picture is then taken less
                         // often than the rate asks, so the fixed rate is tried at 1/4 size.
                         // (On a loaded machine its picture, a copy kept by the stream's
                         // thread and taken by the grab thread, both starved, comes up to
                         // 0.2 s late: only the changed-areas mode slots each picture by the
                         // moment it was taken.)
                         // FFmpeg encodes a movie of the full screen at 12-16 pictures a second
                         // on this machine and fills the gaps with copies, which hide when the
                         // last real picture was taken: the movie is tried at 1/4 size.
                         testing::Values(SyncCase{"ChangedAreasIdle", 0, 0, false},
                                         SyncCase{"ChangedAreasLoaded", 0, 0, true},
                                         SyncCase{"FixedRateIdle", 1, 5, false},
                                         SyncCase{"MovieFileIdle", 2, 5, false},
                                         SyncCase{"MovieFileLoaded", 2, 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches the pages the menu commands open instead of starting a browser.
class PageCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<std::string> opened;
  public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// Words that send a user of this desktop to another platform's store, drivers or file browser.
const char* const kOtherPlatformWords[] = {"Mac",         "Finder",           "App Store",
                                           "Soundflower", "kernel extension", "D/l",
                                           "download",    "user's guide"};

std::string otherPlatformWords(const Alert& alert) {
    std::string found;
    for (const char* word : kOtherPlatformWords)
        for (const std::string& text : {alert.title, alert.message})
            if (text.find(word) != std::string::npos) found += std::string(word) + "; ";
    return found;
}

TEST_F(Kapto, MenuCommandsExplainWhatHoldsHereAndOpenOnlyTheWebPage) {
    PageCatcher pages;
    QDesktopServices::setUrlHandler("https", &pages, "open");
    ui.alertAnswers = {0, 0};  // the first button of each
    app->macSystemAudio();
    app->kapPlayer();
    app->webpage();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(ui.alerts.size(), 2u);
    // No store, no driver to fetch: each explanation only informs.
    for (const Alert& alert : ui.alerts) {
        EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"}) << alert.title;
        EXPECT_EQ(otherPlatformWords(alert), "") << alert.title << "\n" << alert.message;
    }
    EXPECT_NE(ui.alerts[0].title.find("PulseAudio's monitor of the default output"),
              std::string::npos)
        << ui.alerts[0].title;
    EXPECT_NE(ui.alerts[1].message.find("file manager"), std::string::npos) << ui.alerts[1].message;
    EXPECT_EQ(ui.alerts[1].title.rfind("In order to play back your .kap recording files", 0), 0u);
    EXPECT_EQ(pages.opened, (std::vector<std::string>{kWebPage}));
    const std::string status = kNoSystemSoundStatus;
    EXPECT_NE(status.find("PulseAudio"), std::string::npos);
    for (const char* word : kOtherPlatformWords) EXPECT_EQ(status.find(word), std::string::npos);
    // The menu holds every command.
    QStringList titles;
    for (QAction* a : app->window()->menuBar()->actions().front()->menu()->actions())
        titles << a->text();
    EXPECT_TRUE(titles.contains("Playing Back .kap Files …"));
    EXPECT_TRUE(titles.contains("Choose Save Location ƒ …"));
    EXPECT_TRUE(titles.contains("Quit kapto"));
}

TEST_F(Kapto, TheWindowInAScreenshot) {
    const QImage shot = app->window()->grab().toImage();
    EXPECT_GT(shot.width(), 200);
    if (const char* dir = std::getenv("MIRELO_SCREENSHOT_DIR")) {
        EXPECT_TRUE(shot.save(QString(dir) + "/kapto.png"));
    }
    EXPECT_EQ(app->recordButton()->text(), "Record");
    EXPECT_FALSE(app->saveButton()->isEnabled());
    EXPECT_TRUE(app->window()->windowTitle().startsWith("kapto 1.0 -- ") ||
                app->window()->windowTitle().startsWith("kapto "));
}

}  // namespace

#include "KaptoAppTest.moc"
