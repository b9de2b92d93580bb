// The monitor window under Xvfb: its two modes and their controls, the playhead commands of
// preview mode, the viewer's steps, keys and drag, marks, edits and clip saving.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QOpenGLWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "MonitorFixtures.h"
#include "model/MRClip.h"
#include "model/MRClipDrag.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRCanvas.h"
#include "render/MRCanvasWindow.h"
#include "shell/MRMCView.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"
#include "shell/MRPrefs.h"
#include "tests/render/CompositorFixtures.h"
#include "tests/render/TestTrack.h"
#include "tests/support/SavePanelDriver.h"
#include "tests/support/Waits.h"
#include "tests/support/XdotoolDrag.h"

using namespace monitor_test;
using Command = MRMonitor::Command;

namespace {

class MonitorWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefs = MRPrefs::sharedPrefs();
        prefs->setFpsF(25);
        prefs->setProjectPath(dir.filePath("Project.mrlo").toStdString());
        prefs->outlets().autoShowInspector->setChecked(false);
        timeline.log = inspector.log = &log;
        inspector.timeline = &timeline;
        MRServices::setTimeline(&timeline);
        MRServices::setInspector(&inspector);
        monitor = MRMonitor::sharedMonitor();
        viewer = monitor->viewer();
        monitor->resize(640, 546);
        monitor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor, mirelo::test::kWaitMs));
    }
    void TearDown() override {
        MRMonitor::releaseSharedMonitor();
        MRServices::setTimeline(nullptr);
        MRServices::setInspector(nullptr);
    }

    // A movie of `frames` colour frames at 25 fps in the temporary folder.
    std::string movie(const char* name, int frames = 25, float tone = 0.0f,
                      mirelo::media::VideoCodec codec = mirelo::media::VideoCodec::Animation) {
        const std::string path = dir.filePath(name).toStdString();
        EXPECT_TRUE(writeToneMovie(path, frames, 25, 440, tone, codec));
        return path;
    }
    int shownFrame() {
        const QImage image = viewer->grab().toImage();
        return paletteIndexAt(image, image.width() / 2, image.height() / 2);
    }
    std::string src() const { return dir.filePath("Project.mrlo/src").toStdString(); }
    // What the X server shows of a widget: the canvas presents through a native window of
    // its own, which grabbing the widget cannot see.
    static QImage onScreen(const QWidget* w) {
        const QPoint origin = w->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x(), origin.y(), w->width(), w->height())
            .toImage();
    }
    // The canvas in preview mode playing one palette movie over the whole project.
    std::shared_ptr<MRClip> showMovieInCanvas() {
        auto clip = compositor::movieClip(movie("c.mov", 25), 0, 1, {0, 0, 0},
                                          {prefs->width(), prefs->height()});
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        EXPECT_TRUE(clip && track->addClip(clip));
        monitor->canvas()->p_setTracksArray(std::make_shared<MRTracksArray>(
            MRTracksArray{track, MRTrack::initWithType(MRTrackTypeAudio)}));
        monitor->switchToPreviewMode();
        return clip;
    }
    // Shows the frame of the palette movie at `frame` and tells its palette index on screen
    // at (x, y) of the canvas, once it shows `frame` or after a few seconds.
    int canvasShowsFrame(int frame, QPoint at) {
        MRCanvas* canvas = monitor->canvas();
        canvas->setTime(frame / 25.0);
        canvas->kapTask();
        int shown = -1;
        eventually([&] {
            shown = paletteIndexAt(onScreen(canvas), at.x(), at.y());
            return shown == frame;
        });
        return shown;
    }

    QTemporaryDir dir;
    MRPrefs* prefs = nullptr;
    std::vector<std::string> log;
    FakeTimeline timeline;
    FakeInspector inspector;
    MRMonitor* monitor = nullptr;
    MRMovieView* viewer = nullptr;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scopedUi{&ui};
};

// Counts the notifications a command posts with the monitor as object.
struct PostCounter {
    int playhead = 0, refresh = 0;
    mirelo::Observation a, b;
    explicit PostCounter(const void* sender) {
        auto& center = mirelo::NotificationCenter::defaultCenter();
        a = center.observe("PlayheadPositionChangedNotif", sender,
                           [this](const auto&) { ++playhead; });
        b = center.observe("RefreshMCViewNotif", sender, [this](const auto&) { ++refresh; });
    }
};

TEST_F(MonitorWindow, PreviewModePlayheadCommands) {
    MRCanvas* canvas = monitor->canvas();
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{std::make_shared<TestTrack>(MRTrackTypeVideo, 10.0)}));
    monitor->switchToPreviewMode();
    ASSERT_TRUE(monitor->inPreviewMode());
    ASSERT_EQ(canvas->duration(false), 10.0);

    struct Case {
        const char* name;
        double from;
        void (MRMonitor::*command)();
        double to;
        bool posts;
    };
    const Case cases[] = {
        {"back from 0.02 s at 25 fps", 0.02, &MRMonitor::stepBackward, 0.0, true},
        {"back from 0 stays at 0", 0.0, &MRMonitor::stepBackward, 0.0, true},
        {"forward one frame", 1.0, &MRMonitor::stepForward, 1.04, true},
        {"forward within a frame of the end", 9.99, &MRMonitor::stepForward, 10.0, true},
        {"beginning", 4.0, &MRMonitor::gotoBeginning, 0.0, true},
        {"end does nothing", 4.0, &MRMonitor::gotoEnd, 4.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor->gotoTimeCanvas(c.from);
        ASSERT_EQ(canvas->time(), c.from);
        canvas->start();  // the commands stop a playing canvas first
        const bool wasPlaying = canvas->isPlaying();
        if (c.posts) {
            ASSERT_TRUE(wasPlaying);
        }
        canvas->stop();
        monitor->gotoTimeCanvas(c.from);
        PostCounter posts(monitor);
        const int gets = inspector.gets;
        (monitor->*c.command)();
        EXPECT_EQ(canvas->time(), c.to);  // exactly: 10.0 is the cached duration itself
        EXPECT_FALSE(canvas->isPlaying());
        EXPECT_EQ(posts.playhead, c.posts ? 1 : 0);
        EXPECT_EQ(posts.refresh, c.posts ? 1 : 0);
        EXPECT_EQ(inspector.gets - gets, c.posts ? 1 : 0);
    }
    // The playhead commands in order: the inspector reads before the notifications go out.
    log.clear();
    auto o1 = mirelo::NotificationCenter::defaultCenter().observe(
        "PlayheadPositionChangedNotif", monitor, [&](const auto&) { log.push_back("playhead"); });
    auto o2 = mirelo::NotificationCenter::defaultCenter().observe(
        "RefreshMCViewNotif", monitor, [&](const auto&) { log.push_back("refresh"); });
    monitor->stepForward();
    EXPECT_EQ(log, (std::vector<std::string>{"get", "playhead", "refresh"}));
}

TEST_F(MonitorWindow, VolumeIconRule) {
    const std::pair<float, const char*> cases[] = {
        {0, "VolumeImage0"},  {10, "VolumeImage1"},  {33, "VolumeImage2"}, {65.9f, "VolumeImage2"},
        {66, "VolumeImage3"}, {100, "VolumeImage3"}, {-5, "VolumeImage3"},  // below 0: unchanged
    };
    for (const auto& [value, name] : cases) {
        monitor->setVolumeIcon(value);
        EXPECT_EQ(monitor->volumeImageName(), name) << value;
    }
    // The slider drives the icon and the viewer movie's volume (0 to 100, starting at 100).
    EXPECT_EQ(monitor->volumeSlider()->value(), 100);
    monitor->loadInViewer(movie("a.mov"));
    monitor->volumeSlider()->setValue(20);
    EXPECT_EQ(monitor->volumeImageName(), "VolumeImage1");
    EXPECT_DOUBLE_EQ(viewer->volume(), 0.2);
    // In preview mode it drives the canvas.
    monitor->switchToPreviewMode();
    monitor->volumeSlider()->setValue(70);
    EXPECT_FLOAT_EQ(monitor->canvas()->volume(), 0.7f);
    EXPECT_DOUBLE_EQ(viewer->volume(), 0.2);
}

TEST_F(MonitorWindow, ModeSwitchesSetTheControlsAndTheInspector) {
    prefs->outlets().autoShowInspector->setChecked(true);
    monitor->loadInViewer(movie("a.mov"));
    monitor->volumeSlider()->setValue(50);
    auto visibleAndEnabled = [](QWidget* w) { return w->isVisible() && w->isEnabled(); };
    auto expectEditing = [&] {
        EXPECT_FALSE(monitor->inPreviewMode());
        EXPECT_EQ(monitor->tabView()->tabText(monitor->tabView()->currentIndex()), "1");
        for (QWidget* w : {monitor->inPtButton(), monitor->outPtButton(), monitor->insertButton()})
            EXPECT_TRUE(visibleAndEnabled(w)) << w->objectName().toStdString();
        for (QWidget* w : {monitor->wireframeModeButton(), monitor->motionBlurButton(),
                           monitor->loopModeButton()})
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        EXPECT_TRUE(monitor->volumeSlider()->isVisible());
        EXPECT_FALSE(monitor->mcView()->p_previewMode());
        EXPECT_EQ(monitor->previewTitle(), "Preview Mode");
    };
    expectEditing();

    // Into preview mode with the timeline key: the inspector shows, the timeline stays key.
    timeline.key = true;
    log.clear();
    monitor->previewButton()->click();
    EXPECT_TRUE(monitor->inPreviewMode());
    EXPECT_EQ(monitor->tabView()->tabText(monitor->tabView()->currentIndex()), "2");
    for (QWidget* w : {monitor->inPtButton(), monitor->outPtButton(), monitor->insertButton()}) {
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(w->isEnabled());
    }
    for (QWidget* w :
         {monitor->wireframeModeButton(), monitor->motionBlurButton(), monitor->loopModeButton()})
        EXPECT_TRUE(visibleAndEnabled(w)) << w->objectName().toStdString();
    EXPECT_FALSE(monitor->volumeSlider()->isVisible());
    EXPECT_TRUE(monitor->volumeImage()->isVisible());
    EXPECT_EQ(monitor->volumeImageName(), "VQ");
    EXPECT_TRUE(monitor->canvas()->transport().previewMode());
    EXPECT_TRUE(monitor->mcView()->p_previewMode());
    EXPECT_EQ(monitor->previewTitle(), "Editing Mode");
    EXPECT_EQ(log, (std::vector<std::string>{"inspector shown", "timeline key"}));
    EXPECT_TRUE(timeline.key);
    EXPECT_EQ(monitor->volumeSlider()->value(), 50);  // a mode switch keeps the slider

    // Back to editing mode: the inspector closes, the icon follows the viewer movie's volume.
    monitor->preview1();
    expectEditing();
    EXPECT_FALSE(inspector.shown);
    EXPECT_EQ(monitor->volumeImageName(), "VolumeImage2");
    EXPECT_FALSE(monitor->canvas()->transport().previewMode());

    // Without a movie the icon is "VolumeImage0"; the timeline not key is left alone.
    monitor->loadInViewer(dir.filePath("no such file.mov").toStdString());
    timeline.key = false;
    log.clear();
    monitor->switchToPreviewMode();
    monitor->switchToPreviewMode();  // nothing the second time
    EXPECT_EQ(log, (std::vector<std::string>{"inspector shown"}));
    monitor->switchToEditingMode();
    EXPECT_EQ(monitor->volumeImageName(), "VolumeImage0");
}

TEST_F(MonitorWindow, MenuValidationPerMode) {
    monitor->loadInViewer(movie("a.mov"));
    const Command editingOnly[] = {Command::SetInPt,  Command::SetOutPt,   Command::DeleteInNOutPt,
                                   Command::SaveClip, Command::SaveClipAs, Command::Preview1};
    for (Command c : editingOnly) EXPECT_TRUE(monitor->validateMenuItem(c)) << int(c);
    EXPECT_FALSE(monitor->validateMenuItem(Command::SelectNone1));  // no selection yet
    viewer->setSelection(5, 100);
    EXPECT_TRUE(monitor->validateMenuItem(Command::SelectNone1));
    EXPECT_TRUE(monitor->action(Command::SelectNone1)->isEnabled());
    monitor->action(Command::SelectNone1)->trigger();
    EXPECT_EQ(viewer->selection(), (MRMovieView::Selection{0, 0}));
    EXPECT_FALSE(monitor->action(Command::SelectNone1)->isEnabled());

    viewer->setSelection(5, 100);
    monitor->switchToPreviewMode();
    for (Command c : editingOnly) {
        EXPECT_FALSE(monitor->validateMenuItem(c)) << int(c);
        EXPECT_FALSE(monitor->action(c)->isEnabled()) << int(c);
    }
    EXPECT_FALSE(monitor->validateMenuItem(Command::SelectNone1));
    for (Command c : {Command::PlayNPause, Command::StepForward, Command::GotoBeginning})
        EXPECT_TRUE(monitor->validateMenuItem(c));
    // Titles and shortcuts as the menus show them.
    EXPECT_EQ(monitor->action(Command::Preview1)->text(), "Editing Mode");
    EXPECT_EQ(monitor->action(Command::Preview1)->shortcut(), QKeySequence("Ctrl+P"));
    EXPECT_EQ(monitor->action(Command::Insert)->shortcut(), QKeySequence("Ctrl+Return"));
    EXPECT_EQ(monitor->action(Command::SaveClip)->shortcut(), QKeySequence("Ctrl+Alt+S"));
    EXPECT_EQ(monitor->action(Command::SaveClipAs)->text(), "Save Clip As…");
    EXPECT_EQ(monitor->action(Command::SetInPt)->shortcut(), QKeySequence("I"));
    // "&&" is how an action's text shows one "&" (a single one would mark a mnemonic).
    EXPECT_EQ(monitor->action(Command::DeleteInNOutPt)->text(), "Delete In- && Out-Point");
}

TEST_F(MonitorWindow, MarksAfterLoadingAndOnlyAClipMakesTheMonitorKey) {
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, mirelo::test::kWaitMs));
    other.activateWindow();
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == &other; }));

    monitor->mcView()->setInPt(0.2);
    monitor->mcView()->setOutPt(0.6);
    monitor->switchToPreviewMode();
    const std::string path = movie("a.mov");
    monitor->loadInViewer(path);
    EXPECT_FALSE(monitor->inPreviewMode());  // loading returns to editing mode
    EXPECT_EQ(monitor->mcView()->inPt(), -1);
    EXPECT_EQ(monitor->mcView()->outPt(), -1);
    settle();
    EXPECT_EQ(QApplication::activeWindow(), &other);

    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
    clip->setInPt(0.28);
    clip->setOutPt(0.8);
    monitor->switchToPreviewMode();
    monitor->loadClipInViewer(clip);
    EXPECT_FALSE(monitor->inPreviewMode());
    EXPECT_EQ(monitor->mcView()->inPt(), 0.28);
    EXPECT_EQ(monitor->mcView()->outPt(), 0.8);
    EXPECT_EQ(viewer->p_refClip(), clip);
    EXPECT_TRUE(eventually([&] { return QApplication::activeWindow() == monitor; }));

    // A clip without points shows no marks; a browser file drops the clip.
    auto plain = MRClip::initWithMovie(MRMovie::initWithPath(path));
    monitor->loadClipInViewer(plain);
    EXPECT_EQ(monitor->mcView()->inPt(), -1);
    EXPECT_EQ(monitor->mcView()->outPt(), -1);
    monitor->loadInViewer(path);
    EXPECT_EQ(viewer->p_refClip(), nullptr);

    // A file that cannot be opened empties the viewer: nothing stale to drag or insert.
    const std::string broken = dir.filePath("broken.mov").toStdString();
    QFile f(QString::fromStdString(broken));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a movie at all");
    f.close();
    monitor->loadClipInViewer(clip);
    monitor->loadInViewer(broken);
    EXPECT_FALSE(viewer->hasMovie());
    EXPECT_EQ(viewer->mrMovie(), nullptr);
    EXPECT_EQ(viewer->p_refClip(), nullptr);
    EXPECT_EQ(viewer->dragData(), nullptr);
    ui.sounds.clear();
    monitor->insert();
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ(timeline.inserts, 0);
    monitor->loadInViewer(path);
    monitor->insert();
    EXPECT_EQ(timeline.inserts, 1);
}

TEST_F(MonitorWindow, ViewerStepsFrameByFrameOnH264) {
    monitor->loadInViewer(movie("steps.mov", 12, 0, mirelo::media::VideoCodec::H264));
    ASSERT_TRUE(viewer->hasMovie());
    const int64_t frame = viewer->timeScale() / 25;
    ASSERT_GT(frame, 0);
    EXPECT_EQ(shownFrame(), 0);
    for (int i = 1; i <= 11; ++i) {
        monitor->stepForward();
        EXPECT_EQ(viewer->currentTimeValue(), i * frame);
        EXPECT_EQ(shownFrame(), i);
    }
    monitor->stepForward();  // after the last frame: the end
    EXPECT_EQ(viewer->currentTimeValue(), viewer->durationValue());
    monitor->stepForward();
    EXPECT_EQ(viewer->currentTimeValue(), viewer->durationValue());
    for (int i = 11; i >= 0; --i) {
        monitor->stepBackward();
        EXPECT_EQ(viewer->currentTimeValue(), i * frame);
        EXPECT_EQ(shownFrame(), i);
    }
    monitor->stepBackward();
    EXPECT_EQ(viewer->currentTimeValue(), 0);
    monitor->gotoEnd();
    EXPECT_EQ(viewer->currentTimeValue(), viewer->durationValue());
    monitor->gotoBeginning();
    EXPECT_EQ(viewer->currentTimeValue(), 0);
    // The step buttons repeat while held.
    EXPECT_TRUE(monitor->stepForwardButton()->autoRepeat());
    EXPECT_TRUE(monitor->stepBackwardButton()->autoRepeat());
}

TEST_F(MonitorWindow, SpacePlaysAndOtherKeysAreSwallowed) {
    monitor->loadInViewer(movie("a.mov", 100));
    monitor->activateWindow();
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == monitor; }));
    viewer->setFocus();
    ASSERT_TRUE(eventually([&] { return viewer->hasFocus(); }));
    const int64_t start = viewer->currentTimeValue();
    for (int key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_A, Qt::Key_Return})
        QTest::keyClick(viewer, Qt::Key(key));
    EXPECT_EQ(viewer->currentTimeValue(), start);
    EXPECT_EQ(viewer->rate(), 0);
    QTest::keyClick(viewer, Qt::Key_Space);
    EXPECT_EQ(viewer->rate(), 1.0);
    EXPECT_EQ(monitor->playImageName(), "Stop");
    QTest::keyClick(viewer, Qt::Key_Space);
    EXPECT_EQ(viewer->rate(), 0);
    EXPECT_EQ(monitor->playImageName(), "Play");
}

struct CapturedDrag {
    int count = 0;
    std::unique_ptr<QMimeData> data;
    QImage image;
    QPoint hotSpot;
};

TEST_F(MonitorWindow, DragCarriesTheMarkerAndDragDataTheMarkedClip) {
    CapturedDrag drag;
    viewer->setDragStarter([&](std::unique_ptr<QMimeData> data, const QImage& image, QPoint hot) {
        ++drag.count;
        drag.data = std::move(data);
        drag.image = image;
        drag.hotSpot = hot;
    });
    auto dragOnce = [&] {
        const QPoint at(viewer->width() / 2, viewer->height() / 2);
        QTest::mousePress(viewer, Qt::LeftButton, {}, at);
        QMouseEvent move(QEvent::MouseMove, at + QPoint(12, 4),
                         viewer->mapToGlobal(at + QPoint(12, 4)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewer, &move);
        QTest::mouseRelease(viewer, Qt::LeftButton, {}, at);
    };

    // No movie: still a drag, with "MissingThn", and no clip behind it.
    dragOnce();
    ASSERT_EQ(drag.count, 1);
    EXPECT_EQ(drag.image, MRNamedImage("MissingThn"));
    EXPECT_EQ(viewer->dragData(), nullptr);

    const std::string path = movie("a.mov");
    monitor->loadInViewer(path);
    viewer->setCurrentTimeValue(viewer->timeScale() * 7 / 25);  // frame 7
    monitor->mcView()->setInPt(0.2);
    monitor->mcView()->setOutPt(0.6);
    dragOnce();
    ASSERT_EQ(drag.count, 2);
    const auto payload = MRClipDrag::decode(drag.data->data(MRClipDrag::kMimeType));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->source, MRClipDrag::Source::Monitor);
    EXPECT_TRUE(payload->clipArchive.empty());
    EXPECT_EQ(drag.image.size(), QSize(60, 45));
    EXPECT_EQ(paletteIndexAt(drag.image, 30, 22), 7);
    EXPECT_EQ(drag.hotSpot, QPoint(0, 22));
    // Data that did not come from this process is no payload.
    EXPECT_FALSE(MRClipDrag::decode(QByteArray("It's from the monitor!\ntoken\n")));

    auto clip = viewer->dragData();
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->movie(), nullptr);
    EXPECT_EQ(clip->movie()->path(), path);
    EXPECT_NE(clip->movie(), viewer->mrMovie());  // a movie of its own
    EXPECT_EQ(clip->inPt(), 0.2);
    EXPECT_EQ(clip->outPt(), 0.6);
    EXPECT_EQ(clip->startPt(), 2.0);

    // A sound file shows the sound picture.
    const std::string tone = dir.filePath("tone.wav").toStdString();
    {
        mirelo::media::AudioSettings audio;
        auto writer = mirelo::media::MovieFileWriter::create(tone, nullptr, &audio);
        ASSERT_TRUE(writer);
        std::vector<float> samples(48000 * 2, 0.1f);
        ASSERT_EQ(writer->writeAudio(samples.data(), 48000), mirelo::media::MediaError::None);
        ASSERT_EQ(writer->finish(), mirelo::media::MediaError::None);
    }
    monitor->loadInViewer(tone);
    ASSERT_TRUE(viewer->hasMovie());
    dragOnce();
    EXPECT_EQ(drag.image, MRNamedImage("AudioThnBlack"));
}

TEST_F(MonitorWindow, CutThenSaveClipAsGivesTheShorterClip) {
    const std::string path = movie("a.mov", 25);  // 1 s
    monitor->loadInViewer(path);
    const int32_t scale = viewer->timeScale();
    viewer->setSelection(scale * 5 / 25, scale * 10 / 25);  // frames 5 to 14
    monitor->action(Command::Cut)->trigger();
    EXPECT_EQ(viewer->durationValue(), scale * 15 / 25);
    viewer->setCurrentTimeValue(scale * 5 / 25);
    EXPECT_EQ(shownFrame(), 15);  // what followed the cut
    // The marks never limit the saved clip.
    monitor->mcView()->setInPt(0.1);
    monitor->mcView()->setOutPt(0.2);

    QSignalSpy imports(monitor, &MRMonitor::importRequested);
    monitor->saveClipAsEditField()->setText("clip");
    monitor->saveClipAs_Save();
    const std::string saved = src() + "/clip.mov";
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0][0].toStringList(), QStringList{QString::fromStdString(saved)});
    EXPECT_TRUE(ui.alerts.empty());
    mirelo::media::Movie clip;
    ASSERT_EQ(mirelo::media::Movie::open(saved, clip), mirelo::media::MediaError::None);
    EXPECT_DOUBLE_EQ(clip.durationSeconds(), 0.6);

    // Paste puts the cut frames back where the playhead stands.
    viewer->setSelection(0, 0);
    viewer->setCurrentTimeValue(0);
    monitor->action(Command::Paste)->trigger();
    EXPECT_EQ(viewer->durationValue(), scale * 25 / 25);
    EXPECT_EQ(viewer->selection(), (MRMovieView::Selection{0, scale * 10 / 25}));
    EXPECT_EQ(shownFrame(), 5);
    monitor->action(Command::SelectAll)->trigger();
    EXPECT_EQ(viewer->selection().duration, viewer->durationValue());
    monitor->action(Command::Delete)->trigger();
    EXPECT_EQ(viewer->durationValue(), 0);
}

TEST_F(MonitorWindow, ClipNames) {
    monitor->loadInViewer(movie("a.mov"));
    struct Case {
        const char* name;
        const char* file;   // saved as, or nullptr when refused
        const char* alert;  // the alert's title, or nullptr
    };
    const Case cases[] = {
        {"clip", "clip.mov", nullptr},
        {"clip.mp4", "clip.mp4.mov", nullptr},
        {"other.mov", "other.mov", nullptr},
        {"", nullptr, "Enter a valid clip name"},
        {".x", nullptr, "Enter a valid clip name"},
        {"a/b", nullptr, "Enter a valid clip name"},
        {"tab\there", nullptr, "Enter a valid clip name"},
        {"clip", nullptr, "File already exists with this name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.alerts.clear();
        QSignalSpy imports(monitor, &MRMonitor::importRequested);
        monitor->saveClipAsEditField()->setText(c.name);
        monitor->saveClipAs_Save();
        if (c.file) {
            EXPECT_TRUE(ui.alerts.empty());
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(src() + "/" + c.file)));
            EXPECT_EQ(imports.size(), 1);
        } else {
            ASSERT_EQ(ui.alerts.size(), 1u);
            EXPECT_EQ(ui.alerts[0].title, c.alert);
            EXPECT_EQ(ui.alerts[0].message, "");
            EXPECT_EQ(ui.alerts[0].buttons[0], "OK");
            EXPECT_EQ(imports.size(), 0);
        }
    }
    EXPECT_EQ(QDir(QString::fromStdString(src())).entryList(QDir::Files).size(), 3);

    // A failed write says so and imports nothing.
    prefs->setProjectPath(dir.filePath("a.mov/Project.mrlo").toStdString());  // under a file
    ui.alerts.clear();
    QSignalSpy imports(monitor, &MRMonitor::importRequested);
    monitor->saveClipAsEditField()->setText("fails");
    monitor->saveClipAs_Save();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Could not save clip.");
    EXPECT_EQ(imports.size(), 0);
}

// A project whose folder name is no UTF-8: a clip of a name its "src" holds already is refused,
// not written over the one there.
TEST_F(MonitorWindow, SaveClipAsKeepsAnExistingClipInAProjectNamedInOtherBytes) {
    monitor->loadInViewer(movie("a.mov"));
    const std::string project = dir.path().toStdString() + "/Caf\xe9.mrlo";
    prefs->setProjectPath(project);
    std::filesystem::create_directories(project + "/src");
    std::ofstream(project + "/src/clip.mov") << "the clip there";
    QSignalSpy imports(monitor, &MRMonitor::importRequested);
    monitor->saveClipAsEditField()->setText("clip");
    monitor->saveClipAs_Save();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "File already exists with this name.");
    EXPECT_EQ(imports.size(), 0);
    std::ifstream in(project + "/src/clip.mov");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the clip there");
}

TEST_F(MonitorWindow, SaveClipAsWindowRunsModally) {
    monitor->loadInViewer(movie("a.mov"));
    // The window proposes its name; Cancel ends it without a file.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(monitor->saveClipAsWindow()->isVisible());
        EXPECT_TRUE(monitor->saveClipAsEditField()->text().startsWith("My Great Clip"));
        monitor->saveClipAs_Cancel();
    });
    monitor->action(Command::SaveClipAs)->trigger();
    EXPECT_FALSE(monitor->saveClipAsWindow()->isVisible());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(src())));
    // A refused name keeps it open; Save with a good one ends it.
    QTimer::singleShot(0, [&] {
        monitor->saveClipAsEditField()->setText("");
        monitor->saveClipAs_Save();
        EXPECT_TRUE(monitor->saveClipAsWindow()->isVisible());
        monitor->saveClipAsEditField()->setText("good");
        monitor->saveClipAs_Save();
    });
    monitor->saveClipAs();
    EXPECT_FALSE(monitor->saveClipAsWindow()->isVisible());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(src() + "/good.mov")));
}

TEST_F(MonitorWindow, SaveClipAsOpensOnTheNameSelectedWhateverWasClickedBefore) {
    monitor->loadInViewer(movie("a.mov"));
    QDialog* window = monitor->saveClipAsWindow();
    QLineEdit* field = monitor->saveClipAsEditField();
    // Ended the first time by clicking Cancel, which takes the keyboard as it is pressed.
    QTimer::singleShot(0, [&] {
        auto* cancel = window->findChildren<QPushButton*>()[1];
        ASSERT_EQ(cancel->text(), "Cancel");
        cancel->setFocus(Qt::MouseFocusReason);
        cancel->click();
    });
    monitor->saveClipAs();
    // Opened again: the name has the keyboard, all of it selected, so a typed name replaces
    // it and Return saves under that name.
    bool checked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(window->focusWidget(), field);
        EXPECT_TRUE(field->hasSelectedText());
        EXPECT_EQ(field->selectedText(), field->text());
        QWidget* keyboard = window->focusWidget();
        if (!keyboard) keyboard = window;
        QTest::keyClicks(keyboard, "typed");
        QTest::keyClick(keyboard, Qt::Key_Return);
        checked = true;
        if (window->isVisible()) monitor->saveClipAs_Cancel();
    });
    monitor->saveClipAs();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(src() + "/typed.mov")));
}

TEST_F(MonitorWindow, SaveClipWritesOnlyOurOwnMovieAndReloadsClipsOfItsPath) {
    const std::string media = movie("a.mov", 25);
    // A media file is never rewritten: a beep, nothing written.
    monitor->loadInViewer(media);
    const QByteArray before = [&] {
        QFile f(QString::fromStdString(media));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    viewer->setSelection(0, viewer->timeScale() / 5);
    viewer->cut();
    ui.sounds.clear();
    monitor->saveClip();
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    QFile f(QString::fromStdString(media));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    // A clip file of ours, used by two timeline clips; a third clip has another file.
    monitor->loadInViewer(media);
    monitor->saveClipAsEditField()->setText("clip");
    monitor->saveClipAs_Save();
    const std::string clipPath = src() + "/clip.mov";
    auto track = std::make_shared<MRTrack>(MRTrackTypeVideo);
    auto first = MRClip::initWithMovie(MRMovie::initWithPath(clipPath));
    auto second = MRClip::initWithMovie(MRMovie::initWithPath(clipPath));
    auto other = MRClip::initWithMovie(MRMovie::initWithPath(media));
    second->setStartPt(10);
    other->setStartPt(20);
    for (auto& c : {first, second, other}) track->addClip(c, true);
    monitor->canvas()->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{track}));
    const auto firstMovie = first->movie(), secondMovie = second->movie(),
               otherMovie = other->movie();

    monitor->loadClipInViewer(first);
    viewer->setSelection(0, viewer->timeScale() * 10 / 25);
    viewer->cut();
    ui.sounds.clear();
    monitor->saveClip();
    EXPECT_TRUE(ui.sounds.empty());
    mirelo::media::Movie written;
    ASSERT_EQ(mirelo::media::Movie::open(clipPath, written), mirelo::media::MediaError::None);
    EXPECT_DOUBLE_EQ(written.durationSeconds(), 0.6);
    EXPECT_NE(first->movie(), firstMovie);
    EXPECT_NE(second->movie(), secondMovie);
    EXPECT_EQ(other->movie(), otherMovie);
    EXPECT_DOUBLE_EQ(first->movie()->QTMovie().durationSeconds(), 0.6);
}

TEST_F(MonitorWindow, ExternalSave) {
    const std::string media = movie("a.mov", 25);
    monitor->loadInViewer(media);
    // Onto the movie's own source: refused, the source intact.
    const qint64 size = QFileInfo(QString::fromStdString(media)).size();
    ui.saveAnswers = {media};
    monitor->saveClipAs_External();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Could not save clip.");
    EXPECT_EQ(QFileInfo(QString::fromStdString(media)).size(), size);
    mirelo::media::Movie still;
    EXPECT_EQ(mirelo::media::Movie::open(media, still), mirelo::media::MediaError::None);
    EXPECT_EQ(still.kind(), mirelo::media::MovieKind::Media);

    // Onto another file: it holds only the clip, and nothing is imported.
    const std::string target = dir.filePath("elsewhere.mov").toStdString();
    {
        QFile f(QString::fromStdString(target));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    ui.alerts.clear();
    QSignalSpy imports(monitor, &MRMonitor::importRequested);
    ui.saveAnswers = {target};
    viewer->setSelection(0, viewer->timeScale() / 5);
    viewer->cut();
    monitor->saveClipAs_External();
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(imports.size(), 0);
    mirelo::media::Movie clip;
    ASSERT_EQ(mirelo::media::Movie::open(target, clip), mirelo::media::MediaError::None);
    EXPECT_EQ(clip.kind(), mirelo::media::MovieKind::Media);  // a movie of its own
    EXPECT_DOUBLE_EQ(clip.durationSeconds(), 0.8);
    // Cancelled: nothing happens.
    ui.saveAnswers = {std::nullopt};
    monitor->saveClipAs_External();
    EXPECT_TRUE(ui.alerts.empty());
}

// A name typed into the external panel without ".mov" is the movie the clip goes to: the panel
// asks before that movie is replaced, and one kept is not touched.
TEST_F(MonitorWindow, ExternalSaveAsksBeforeReplacingAMovieNamedWithoutItsExtension) {
    monitor->loadInViewer(movie("a.mov", 25));
    const QString target = dir.filePath("e0.mov");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the old movie");
    }
    save_panel::RealPanels panels;
    mirelo::ScopedInteraction real(&panels);
    save_panel::Seen kept;
    save_panel::typeName(dir.filePath("e0"), false, &kept);
    monitor->saveClipAs_External();
    ASSERT_TRUE(kept.shown);
    EXPECT_TRUE(kept.question.startsWith("e0.mov already exists")) << kept.question.toStdString();
    EXPECT_TRUE(kept.leftOpen);
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "the old movie");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("e0")));

    save_panel::Seen replaced;
    save_panel::typeName(dir.filePath("e0"), true, &replaced);
    monitor->saveClipAs_External();
    EXPECT_TRUE(replaced.question.startsWith("e0.mov already exists"));
    EXPECT_FALSE(replaced.leftOpen);
    EXPECT_TRUE(panels.alerts.empty());
    mirelo::media::Movie clip;
    ASSERT_EQ(mirelo::media::Movie::open(target.toStdString(), clip),
              mirelo::media::MediaError::None);
    EXPECT_DOUBLE_EQ(clip.durationSeconds(), 1.0);
}

// What a player sees of the external clip file: the marked stretch of the movie, as a movie.
TEST_F(MonitorWindow, ExternalClipFileIsTheMarkedStretchAsAMovieFfprobeOpens) {
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "no ffprobe";
    monitor->loadInViewer(movie("a.mov", 25, 0.5f));
    monitor->mcView()->setInPt(0.2);
    monitor->mcView()->setOutPt(0.6);
    const std::string target = dir.filePath("My Great Clip.mov").toStdString();
    ui.saveAnswers = {target};
    monitor->saveClipAs_External();
    EXPECT_TRUE(ui.alerts.empty());
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames:format=duration,nb_streams",
                            "-of", "default=nw=1", QString::fromStdString(target)});
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(out.contains("nb_read_frames=10\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("nb_streams=2\n")) << out.toStdString();  // picture and sound
    const auto at = out.indexOf("duration=");
    ASSERT_GE(at, 0);
    EXPECT_NEAR(out.mid(at + 9).section('\n', 0, 0).toDouble(), 0.4, 0.001);
}

TEST_F(MonitorWindow, ReturnInSaveClipAsRunsSaveEvenAfterExternal) {
    monitor->loadInViewer(movie("a.mov"));
    // External, its panel cancelled: the button keeps the focus.
    ui.saveAnswers = {std::nullopt};
    QTimer::singleShot(0, [&] {
        QPushButton* external = nullptr;
        for (auto* b : monitor->saveClipAsWindow()->findChildren<QPushButton*>())
            if (b->text().startsWith("External")) external = b;
        ASSERT_TRUE(external);
        external->setFocus();
        QTest::mouseClick(external, Qt::LeftButton);
    });
    monitor->saveClipAs();
    EXPECT_TRUE(ui.saveAnswers.empty());
    // Return the next time: Save, with the proposed name.
    QTimer::singleShot(0, [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : monitor->saveClipAsWindow(), Qt::Key_Return);
        if (monitor->saveClipAsWindow()->isVisible()) monitor->saveClipAs_Cancel();
    });
    ui.saveAnswers = {std::nullopt};
    monitor->saveClipAs();
    EXPECT_EQ(ui.saveAnswers.size(), 1u) << "Return ran External";
    EXPECT_EQ(QDir(QString::fromStdString(src())).entryList(QDir::Files).size(), 1);
}

TEST_F(MonitorWindow, ScreenshotsOfBothModes) {
    monitor->resize(640, 546);
    monitor->loadInViewer(movie("a.mov", 25));
    viewer->setCurrentTimeValue(viewer->timeScale() * 3 / 25);
    settle();
    const QImage editing = onScreen(monitor);
    editing.save(screenshotPath("monitor-editing.png"));
    // The frame fitted on black: 4:3 in a 640 x 480 page fills it.
    EXPECT_EQ(paletteIndexAt(editing, 320, 240), 3);
    EXPECT_EQ(paletteIndexAt(editing, 5, 240), 3);
    // The transport strip below the page: its bar from x 95, the arrow at 3 of 25 frames.
    EXPECT_EQ(editing.pixelColor(95, 480 + 8), QColor(Qt::black));
    const int arrowX = 95 + qRound(3.0 / 25 * (640 - 115)) - 7;
    EXPECT_EQ(editing.pixelColor(arrowX, 480 + 5), QColor(Qt::black));
    EXPECT_NE(editing.pixelColor(arrowX - 1, 480 + 5), QColor(Qt::black));

    MRCanvas* canvas = monitor->canvas();
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{std::make_shared<TestTrack>(MRTrackTypeVideo, 10.0)}));
    monitor->switchToPreviewMode();
    settle();
    const QImage preview = onScreen(monitor);
    preview.save(screenshotPath("monitor-preview.png"));
    EXPECT_EQ(canvas->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(preview.pixelColor(95 - 7, 480 + 5), QColor(Qt::black));  // the arrow at 0
    EXPECT_NE(editing, preview);
    EXPECT_TRUE(monitor->wireframeModeButton()->isVisible());
}

// The export status is readable on its band: its darkest text against the band's own colour
// has at least the 4.5 : 1 contrast of body text.
TEST_F(MonitorWindow, TheExportStatusIsReadable) {
    monitor->prepareExport(10.0);
    monitor->refreshExportStatus(2.0, "Exporting frame 50 of 250");
    settle();
    QLabel* status = monitor->exportStatusField();
    ASSERT_TRUE(status->isVisible());
    const QImage band =
        onScreen(monitor).copy(QRect(status->mapTo(monitor, QPoint(0, 0)), status->size()));
    auto luminance = [](QRgb c) {
        auto lin = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
    };
    const double background = luminance(band.pixel(1, 1));
    double darkest = background, lightest = background;
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x) {
            darkest = std::min(darkest, luminance(band.pixel(x, y)));
            lightest = std::max(lightest, luminance(band.pixel(x, y)));
        }
    // The text is whichever of the two lies further from the background.
    const double text = background - darkest > lightest - background ? darkest : lightest;
    const double contrast =
        (std::max(text, background) + 0.05) / (std::min(text, background) + 0.05);
    EXPECT_GE(contrast, 4.5);
    monitor->finishExport();
}

// The canvas shows its frames on the screen itself, through a native window and no GL widget
// (which the toolkit would compose into the whole window at every flush).
TEST_F(MonitorWindow, TheCanvasPresentsItsFramesOnTheScreen) {
    EXPECT_TRUE(monitor->findChildren<QOpenGLWidget*>().isEmpty());
    showMovieInCanvas();
    MRCanvas* canvas = monitor->canvas();
    ASSERT_EQ(canvas->geometry(), QRect(0, 0, 640, 480));
    for (QPoint at : {QPoint(320, 240), QPoint(3, 3), QPoint(636, 476)})
        EXPECT_EQ(canvasShowsFrame(3, at), 3) << at.x() << "," << at.y();
    // A scrub redraws at the next paint.
    EXPECT_EQ(canvasShowsFrame(7, {320, 240}), 7);

    // display(), as every tick of the playback calls it, swaps before it returns: the screen
    // has the new frame without a turn of the event loop.
    QSignalSpy swaps(canvas, &MRCanvas::frameSwapped);
    canvas->setTime(5 / 25.0);
    canvas->kapTask();
    canvas->display();
    EXPECT_EQ(swaps.count(), 1);
    EXPECT_EQ(paletteIndexAt(onScreen(canvas), 320, 240), 5);

    // Playing, each tick presents one frame.
    canvas->setTime(0);
    swaps.clear();
    canvas->start();
    eventually([&] { return swaps.count() >= 5; });
    canvas->stop();
    EXPECT_GE(swaps.count(), 5);

    // Back in editing mode the window is gone from the screen: the viewer shows its frame.
    monitor->switchToEditingMode();
    monitor->loadInViewer(movie("a.mov", 25));
    viewer->setCurrentTimeValue(viewer->timeScale() * 9 / 25);
    int shown = -1;
    eventually([&] { return (shown = paletteIndexAt(onScreen(viewer), 320, 240)) == 9; });
    EXPECT_EQ(shown, 9);
}

// Real input from the X server: a drag in the canvas reaches the canvas (it moves the clip in
// wireframe mode) and leaves it the keyboard focus; the window's shortcuts still work then.
TEST_F(MonitorWindow, ClicksReachTheCanvasAndShortcutsStillWorkAfterThem) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    const std::shared_ptr<MRClip> clip = showMovieInCanvas();
    inspector.clip = clip;
    MRCanvas* canvas = monitor->canvas();
    canvas->setWireframeMode(true);
    monitor->activateWindow();
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == monitor; }));
    monitor->wireframeModeButton()->setFocus();
    ASSERT_FALSE(canvas->hasFocus());
    ASSERT_TRUE(eventually([&] { return canvas->presentationWindow()->isExposed(); }));

    mirelo::LogCapture log;
    const float x = clip->position().x;
    xdotool_drag::drag(canvas->mapToGlobal(QPoint(300, 200)),
                       canvas->mapToGlobal(QPoint(400, 200)));
    EXPECT_TRUE(log.contains("mouseDown: wireframe mode: 1"));
    // 100 view pixels to the right, in project pixels.
    EXPECT_NEAR(clip->position().x - x, 100.0 * prefs->width() / 640, 2.0);
    EXPECT_TRUE(canvas->hasFocus());
    EXPECT_EQ(QGuiApplication::focusWindow(), monitor->windowHandle());

    // Keys go to the window that has the X focus; the canvas was the last thing clicked.
    const auto key = [](const char* name) {
        return std::system((std::string("xdotool key ") + name).c_str());
    };
    const double t = canvas->time();
    ASSERT_EQ(key("ctrl+Right"), 0);
    EXPECT_TRUE(eventually([&] { return std::abs(canvas->time() - (t + 1 / 25.0)) < 1e-6; }))
        << canvas->time();
    ASSERT_EQ(key("space"), 0);
    EXPECT_TRUE(eventually([&] { return canvas->isPlaying(); }));
    ASSERT_EQ(key("space"), 0);
    EXPECT_TRUE(eventually([&] { return !canvas->isPlaying(); }));
    EXPECT_TRUE(canvas->hasFocus());
}

}  // namespace
