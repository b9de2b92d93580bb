// The timeline's mouse editing, drops and clip-making commands, driven through the widget's
// events under Xvfb (gestures) and through the editing calls (drops and menu commands). Every
// change is undone and redone.
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "TimelineFixtures.h"
#include "editing/MRTimelineEditing.h"
#include "editing/MRTimelineView.h"
#include "editing/MRTitleEditor.h"
#include "model/MRClipDrag.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "recorder/bundle/KapBundle.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/KapFixture.h"
#include "tests/support/Waits.h"
#include "tests/support/XdotoolDrag.h"

namespace fs = std::filesystem;
using fixtures::Span;
using mirelo::kap::KapBundle;

namespace {

// Stands in for the title editor and logs its calls as strings in call order, so a test can
// compare the whole sequence at once. It registers itself on construction and clears the
// registration on destruction. A test therefore declares it as a local and leaves no dangling
// pointer for the next one.
struct TitleEditor : MRTitleEditorService {
    std::vector<std::string> calls;
    TitleEditor() { MRServices::setTitleEditor(this); }
    ~TitleEditor() override { MRServices::setTitleEditor(nullptr); }
    // The two floats are dropped, so a comparison of the log says nothing about the size passed
    // here.
    void openRTFDFile(const std::string& path, float, float) override {
        calls.push_back("open " + path);
    }
    void setSavePath(const std::string& path) override { calls.push_back("path " + path); }
    // Leaves no entry in the log: a test that compares calls cannot tell whether this was called.
    void saveF(const std::shared_ptr<MRClip>&) override {}
    QImage image() override { return {}; }
    void close() override { calls.push_back("close"); }
    void showWindow() override { calls.push_back("show"); }
    void save(bool newDocument) override { calls.push_back(newDocument ? "save YES" : "save NO"); }
    // A fixed size that can be recognised later: the test of new title clips expects exactly 400
    // by 120 as the clip's titleSize.
    QSizeF textViewSize() const override { return {400, 120}; }
};

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string rather
// than an error, so compare the result with text that is not empty.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shared ground for the tests below: a temporary folder for media, a real view on the timeline,
// and helpers that turn pixel positions into mouse events. The members are destroyed in reverse
// order, so the view goes before the folder that holds its clips' files.
class TimelineEditingTest : public fixtures::TimelineTest {
  protected:
    QTemporaryDir dir;
    std::unique_ptr<MRTimelineView> view;
    // Belongs to view and is set by show(). It is null before the first show(), and a further
    // show() replaces it together with the view.
    MRTimelineEditing* editing = nullptr;
    // The paths given to the player launcher, in order. Nothing is really started.
    std::vector<std::string> launched;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The launcher is set on the class, not on one object, and this one captures the fixture.
        // TearDown has to remove it, or a later test would write into a fixture that is gone.
        MRTimelineEditing::setPlayerLauncher(
            [this](const std::string& p) { launched.push_back(p); });
    }
    void TearDown() override { MRTimelineEditing::setPlayerLauncher(nullptr); }

    // Hands the tracks over and shows the view, 10 pixels per second unless asked otherwise.
    void show(int32_t scale = 10) {
        // The tracks go over and the scale is set before the view is built, so the view starts
        // from the final state. Tests that call show() in a loop get a new view and a new editing
        // pointer in each pass.
        handOver();
        timeline.setScaleFactor(scale);
        view = std::make_unique<MRTimelineView>(timeline);
        // Passes the timeline's changes on to the view, as the view has no part in setting this up
        // itself. The handler looks view up at each call, so it follows a replacement made by a
        // later show().
        timeline.setChangeHandler([this](unsigned c) {
            if (view) view->timelineChanged(c);
        });
        editing = &view->editing();
        view->resize(1300, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirelo::test::kWaitMs));
    }
    // The handler captures this and reads view. It is removed here, before the members are
    // destroyed, so a late change cannot reach a view that is already gone.
    ~TimelineEditingTest() override { timeline.setChangeHandler(nullptr); }

    // Positions are in viewport pixels, and the global position is derived from the same point so
    // that the two agree. sendEvent delivers at once, without the event queue, so the effects can
    // be checked as soon as this returns. As in Qt, button is the one that changed and buttons is
    // what is held after the event.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods) {
        QWidget* port = view->viewport();
        QMouseEvent e(type, QPointF(at), port->mapToGlobal(QPointF(at)), button, buttons, mods);
        QApplication::sendEvent(port, &e);
    }
    void press(int x, int y, Qt::KeyboardModifiers mods = {}) {
        send(QEvent::MouseButtonPress, {x, y}, Qt::LeftButton, Qt::LeftButton, mods);
    }
    // No button changes during a move, hence NoButton, but the left one is still reported as held:
    // that is what makes it a drag and not a hover.
    void move(int x, int y, Qt::KeyboardModifiers mods = {}) {
        send(QEvent::MouseMove, {x, y}, Qt::NoButton, Qt::LeftButton, mods);
    }
    // The button is already up in the held set, since Qt reports the state after the release.
    void release(int x, int y, Qt::KeyboardModifiers mods = {}) {
        send(QEvent::MouseButtonRelease, {x, y}, Qt::LeftButton, Qt::NoButton, mods);
    }
    void click(int x, int y, Qt::KeyboardModifiers mods = {}) {
        press(x, y, mods);
        release(x, y, mods);
    }
    // Follows Qt's order for a double click: press, release, double click, release. The view has
    // thus already handled a plain click on the spot when the double click arrives.
    void doubleClick(int x, int y) {
        click(x, y);
        send(QEvent::MouseButtonDblClick, {x, y}, Qt::LeftButton, Qt::LeftButton, {});
        release(x, y);
    }
    // Goes through the midpoint before the end, so the code under test sees two moves and has to
    // work out the distance from the press, not from the previous move. From 50 to 421 the moves
    // are at 235 and 421.
    void drag(int fromX, int toX, int y, Qt::KeyboardModifiers mods = {}) {
        press(fromX, y, mods);
        move((fromX + toX) / 2, y, mods);
        move(toX, y, mods);
        release(toX, y, mods);
    }
    // The time is set first because the notification makes the timeline work out its position from
    // it: 5.0 s at 10 pixels per second gives 50. Tests that need just the time for an insertion
    // assign services.time alone.
    void setPlayhead(double seconds) {
        services.time = seconds;
        timeline.playheadPositionChanged();
    }

    // Builds the name inside the temporary folder and creates nothing. A name may contain a
    // subfolder, such as tl/t_0001.tiff, which the test has to create before writing there.
    std::string path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    // The length follows from the frame count at ten frames per second: 20 frames are 2 s and 100
    // are 10 s. A failed write is reported but the path is still returned, so later failures in
    // the same test may be mere consequences.
    std::string movieFile(const std::string& name, int frames, bool sound = false) {
        mirelo::testing::ColorMovieOptions o;
        o.frames = frames;
        o.withSound = sound;
        EXPECT_TRUE(mirelo::testing::writeColorMovie(path(name), o));
        return path(name);
    }
    std::string stillFile(const std::string& name) {
        EXPECT_TRUE(mirelo::testing::writeStill(path(name), 32, 24, {10, 200, 30}));
        return path(name);
    }
    std::string soundFile(const std::string& name) {
        EXPECT_TRUE(mirelo::testing::writeSoundFile(path(name), 1.0));
        return path(name);
    }
    // Makes a new clip and a new movie object at each call, so two calls on one file give
    // independent clips. The in and out points start unset, which reads as -1; the split test
    // relies on that.
    static std::shared_ptr<MRClip> clipOn(const std::string& file) {
        return MRClip::initWithMovie(MRMovie::initWithPath(file));
    }
    // Checks the latest step alone, first undone and then redone. It ends with the step redone, so
    // the test can go on from the state it had before the call.
    void undoRedo(const std::function<void()>& before, const std::function<void()>& after) {
        timeline.undo();
        before();
        timeline.redo();
        after();
    }
    // Writes a small red recording of 12 s. That is longer than any in/out pair the tests mark on
    // it, the latest out point being 9 s.
    std::string kapBundle(const std::string& name) {
        kapfixture::Recording rec;
        rec.bySlot = {{{{0, 0, 64, 48}, kapfixture::c555(31, 0, 0)}}, {}, {}};
        rec.seconds = 12.0;
        return kapfixture::writeBundle(dir.path().toStdString(), name, rec, true);
    }
};

// --- the playhead ---

TEST_F(TimelineEditingTest, PlayheadKeepsItsGrabAndIsHeldWithinTheProject) {
    // The clip ends at 20 s, which puts the end of the project at pixel 200. The third case below
    // is held there.
    addTrack(MRTrackTypeVideo, {{0, 20}});
    show();
    setPlayhead(5.0);
    ASSERT_EQ(timeline.playheadPosition(), 50);

    click(70, 5);  // a click alone leaves the playhead where it is
    EXPECT_EQ(timeline.playheadPosition(), 50);
    EXPECT_EQ(services.kapTasks, 1);

    // The cases form a chain: each grab is measured from where the previous case left the
    // playhead. From 50, a grab at 55 keeps 5 px, so 100 gives 95. From 95, a grab at 115 is 20 px
    // off, so the playhead jumps under the pointer to 140. The next two grabs are exactly on it.
    // Reordering the rows changes the expected values.
    struct Case {
        int grab, to, expected;
    } cases[] = {
        {55, 100, 95},    // 5 px right of it: the 5 px stay
        {115, 140, 140},  // 20 px away: the playhead comes under the pointer
        {140, 600, 200},  // past the end of the longest track: the end
        {200, -40, 0},    // left of the view: 0
    };
    for (const Case& c : cases) {
        press(c.grab, 5);
        // Cleared after the press, so that what is found below was read during the move or the
        // release.
        services.inspectorReads.clear();
        move(c.to, 5);
        release(c.to, 5);
        // The inspector read the clip at the time the drag left the playhead.
        ASSERT_FALSE(services.inspectorReads.empty()) << "to " << c.to;
        EXPECT_EQ(services.inspectorReads.back(), services.time) << "to " << c.to;
        EXPECT_EQ(timeline.playheadPosition(), c.expected) << "to " << c.to;
        EXPECT_FLOAT_EQ(float(services.time), float(c.expected) / 10.0f);
    }
    // The last case left the playhead at 0. The press is then at 3 and the pointer ends at 60, so
    // keeping the 3 px distance gives 57. The row at y = 30 holds the clip, where a press without
    // Alt would select it instead.
    const int at = timeline.playheadPosition();
    // Alt scrubs anywhere.
    press(at + 3, 30, Qt::AltModifier);
    move(60, 30, Qt::AltModifier);
    release(60, 30, Qt::AltModifier);
    EXPECT_EQ(timeline.playheadPosition(), 57);
    // Moving the playhead is not an edit, so none of the drags above may leave anything to undo.
    EXPECT_FALSE(timeline.history().canUndo());
}

TEST_F(TimelineEditingTest, SpaceLeftAndRightReachTheMonitorAndTheInspector) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    show();
    // Key events need a window that is active, so the test waits for that before it clicks.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), mirelo::test::kWaitMs));
    // Takes the focus away first. Otherwise the check after the click could pass because the view
    // had the focus from the start.
    view->clearFocus();
    click(5, 30);  // the view takes the focus
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view.get(), Qt::Key_Space);
    QTest::keyClick(view.get(), Qt::Key_Left);
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_X);  // ignored
    EXPECT_EQ(services.plays, 1);
    EXPECT_EQ(services.keyframeSteps, 1);
    // The arrow keys must not nudge the clip, although the click has just selected it.
    EXPECT_EQ(starts(0), std::vector<double>{0});
}

// --- moving clips ---

TEST_F(TimelineEditingTest, SnapWithinLessThanThreeTenthsOfASecond) {
    // At 100 pixels per second the drag from 50 to 421 is 3.71 s. The 1 s clip would end at 4.71,
    // which is 0.29 s before 5, so it snaps and starts at 4. To 420 it is 3.70 s and the gap is
    // 0.3 s, which no longer snaps. One pixel separates the two sides of the limit.
    struct Case {
        int toX;
        double start;
    } cases[] = {{421, 4.0}, {420, 3.70}};  // end 0.29 s before the next clip; exactly 0.3 s
    for (const Case& c : cases) {
        // A fresh array for each case, as the previous one still holds the moved clip. show() has
        // to follow to hand it over.
        tracks = std::make_shared<MRTracksArray>();
        addTrack(MRTrackTypeVideo, {{0, 1}, {5, 6}});
        show(100);
        timeline.setSnap(true);
        drag(50, c.toX, 30);
        // A tolerance is used because 3.70 has no exact binary form and comes out of pixel
        // arithmetic.
        EXPECT_NEAR(clip(0, 0)->startPt(), c.start, 1e-6) << c.toX;
        undoRedo([&] { EXPECT_DOUBLE_EQ(clip(0, 0)->startPt(), 0.0); },
                 [&] { EXPECT_NEAR(clip(0, 0)->startPt(), c.start, 1e-6); });
    }
}

TEST_F(TimelineEditingTest, ADraggedClipStopsAtZero) {
    addTrack(MRTrackTypeVideo, {{2, 4}});
    show();
    // The drag is 90 px to the left, or 9 s, while the clip has only 2 s of room. It is stopped at
    // 0 rather than refused.
    drag(30, -60, 30);
    EXPECT_DOUBLE_EQ(clip(0, 0)->startPt(), 0.0);
    undoRedo([&] { EXPECT_DOUBLE_EQ(clip(0, 0)->startPt(), 2.0); },
             [&] { EXPECT_DOUBLE_EQ(clip(0, 0)->startPt(), 0.0); });
}

TEST_F(TimelineEditingTest, ACollisionPutsEveryMovedClipBackAndKeepsTheStep) {
    addTrack(MRTrackTypeVideo, {{0, 2}, {3, 5}, {10, 14}});
    show();
    click(10, 30);
    click(40, 30, Qt::ShiftModifier);
    ASSERT_TRUE(clip(0, 0)->isSelected() && clip(0, 1)->isSelected());
    // Shift adds to the selection, so pressing with it keeps both clips selected. The first alone
    // would fit at 8 to 10, but the second would start at 11, inside the clip at 10 to 14. The
    // move is taken back for the whole group, not just for the clip that collides.
    drag(40, 120, 30, Qt::ShiftModifier);  // +8 s: the second lands inside the third
    EXPECT_EQ(starts(0), (std::vector<double>{0, 3, 10}));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Sosumi"});
    // The step stays in the history although nothing ended up elsewhere, so undo and redo both
    // have to leave the same positions.
    EXPECT_TRUE(timeline.history().canUndo());
    undoRedo(
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{0, 3, 10}));
        },
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{0, 3, 10}));
        });
}

TEST_F(TimelineEditingTest, ALockedClipStaysWhileTheOthersMove) {
    addTrack(MRTrackTypeVideo, {{0, 2}, {3, 5}});
    show();
    click(10, 30);
    click(40, 30, Qt::ShiftModifier);
    // Locked after it was selected, so it is part of the selection when the drag starts and has to
    // be passed over by the move itself. The drag is 40 px, or 4 s: the other clip goes from 3 to
    // 7.
    clip(0, 0)->lock();
    drag(40, 80, 30, Qt::ShiftModifier);
    EXPECT_EQ(starts(0), (std::vector<double>{0, 7}));
    undoRedo(
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{0, 3}));
        },
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{0, 7}));
        });
}

TEST_F(TimelineEditingTest, SelectionFollowsTheModifiers) {
    addTrack(MRTrackTypeVideo, {{0, 2}, {3, 5}});
    addTrack(MRTrackTypeAudio, {{0, 4, MRClipTypeAudio}});
    show();
    click(10, 30);
    EXPECT_EQ(timeline.selectedClip(), clip(0, 0));
    // Shift adds to the selection and works across tracks, as the click on the audio row shows
    // next.
    click(40, 30, Qt::ShiftModifier);
    EXPECT_TRUE(clip(0, 0)->isSelected() && clip(0, 1)->isSelected());
    click(10, 70, Qt::ShiftModifier);  // the audio row: 58 .. 83
    EXPECT_TRUE(clip(1, 0)->isSelected());
    // Alt together with Shift takes the one clip out and leaves the rest of the selection alone.
    click(10, 30, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_FALSE(clip(0, 0)->isSelected());
    EXPECT_TRUE(clip(0, 1)->isSelected());
    // Pixel 300 is 30 s, well past the last clip. A plain click on empty space clears the
    // selection on both tracks.
    click(300, 30);
    EXPECT_FALSE(timeline.oneOrMoreClipsSelected());
    // Clicks that moved nothing leave no step.
    EXPECT_FALSE(timeline.history().canUndo());
}

// --- double clicks ---

TEST_F(TimelineEditingTest, ADoubleClickOnATitleOpensItInTheTitleEditor) {
    // Installed before the double click. It records the calls and reads no file, so the .rtfd
    // named below need not exist.
    TitleEditor editor;
    auto title = clipOn(stillFile("t_0001.tiff"));
    title->setType(MRClipTypeBigStill);
    // Marks the clip as a title. The type alone does not: the container in a later test is a big
    // still image too.
    title->useTitleEditor();
    title->setStillImageDurationF(2.0);
    title->setStartPt(1.0);
    auto track = addTrack(MRTrackTypeVideo);
    ASSERT_TRUE(track->addClip(title));
    auto transition = fixtures::spanClip(5, 6, MRClipTypeTransition);
    ASSERT_TRUE(track->addClip(transition));
    show();
    // Taken after show() and compared afterwards, so reads made while the view was being set up do
    // not count.
    const int gets = services.inspectorGets;
    doubleClick(15, 30);
    EXPECT_TRUE(title->isSelected());
    EXPECT_GT(services.inspectorGets, gets);
    const std::string picture = path("t_0001.tiff");
    // The order matters as much as the calls: an open document is closed first, and the window is
    // shown last, once text and save path are in place. The text's path is the picture's with the
    // extension changed to .rtfd.
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"close", "open " + path("t_0001.rtfd"),
                                                      "path " + picture, "save NO", "show"}));
    // A legacy transition acts as on a single click.
    doubleClick(55, 30);
    EXPECT_TRUE(transition->isSelected());
    // Neither the title nor the transition may be loaded in the viewer, which is what a double
    // click does for an ordinary clip.
    EXPECT_TRUE(services.loadedInViewer.empty());
    EXPECT_FALSE(timeline.history().canUndo());
}

TEST_F(TimelineEditingTest, ADoubleClickOnATitleWhoseTextCannotBeReadSaysSo) {
    // The real editor this time, since its reading of the text is what is tested.
    MRTitleEditor editor;  // uninstalls itself when it goes
    MRServices::setTitleEditor(&editor);
    auto title = clipOn(stillFile("t_0001.tiff"));
    title->setType(MRClipTypeBigStill);
    title->useTitleEditor();
    title->setStillImageDurationF(2.0);
    title->setTitleSize({120, 30});
    title->setStartPt(1.0);
    ASSERT_TRUE(addTrack(MRTrackTypeVideo)->addClip(title));
    fs::create_directories(path("t_0001.rtfd"));
    // The text breaks off with both of its groups open, so it cannot be parsed as RTF. The
    // temporary stream is closed at the end of the statement, so the file is complete before the
    // editor looks at it.
    std::ofstream(path("t_0001.rtfd/TXT.rtf")) << "{\\rtf1 {\\b cut";
    show();
    doubleClick(15, 30);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "The title text could not be read.");
    // The file has to survive unchanged. An editor that went on with an empty text and saved it
    // would destroy what can still be rescued by hand.
    EXPECT_EQ(readText(path("t_0001.rtfd/TXT.rtf")), "{\\rtf1 {\\b cut");
    EXPECT_EQ(title->titleSize().width, 120);  // not rendered from an empty text
}

TEST_F(TimelineEditingTest, DoubleClicksOpenScreenMoviesContainersAndOtherClips) {
    const std::string bundle = kapBundle("rec");
    const KapBundle kap(bundle);
    // Three pairs with the same times, so the clip lasts 1.5 s whichever is chosen and they differ
    // in number alone. Pair 3 is selected while the clip is made, and the selection is moved to 1
    // afterwards.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(kap.writePair(i, {0.5, 2.0}));
    ASSERT_TRUE(kap.writeSelectedPair(3));
    auto screen = MRClip::initWithkapPath(bundle);
    ASSERT_TRUE(kap.writeSelectedPair(1));  // the player moved on; the clip still shows pair 3
    screen->setStartPt(0.0);
    auto container = fixtures::spanClip(4, 6, MRClipTypeBigStill);
    container->useAsContainerClip();
    auto video = fixtures::spanClip(8, 10);
    auto track = addTrack(MRTrackTypeVideo);
    for (const auto& c : {screen, container, video}) ASSERT_TRUE(track->addClip(c));
    show();

    doubleClick(5, 30);
    // The bundle's selection was at 1 and has to be put back to the clip's own pair, so that the
    // player opens on what the clip shows.
    EXPECT_EQ(readText(bundle + "/sg"), "3");
    EXPECT_EQ(launched, std::vector<std::string>{bundle});
    doubleClick(45, 30);
    EXPECT_TRUE(timeline.containerTarget());
    doubleClick(85, 30);
    EXPECT_FALSE(timeline.containerTarget());  // cleared at every press
    // Just one clip reached the viewer: the screen movie went to the player and the container
    // became the target instead.
    ASSERT_EQ(services.loadedInViewer.size(), 1u);
    EXPECT_EQ(services.loadedInViewer[0], video);
}

// --- drops ---

TEST_F(TimelineEditingTest, DropsFromTheViewerFollowTheRowAndTheKindRule) {
    addTrack(MRTrackTypeVideo);
    addTrack(MRTrackTypeAudio);
    show();
    const std::string picture = stillFile("p.tiff");
    const std::string sound = soundFile("s.wav");
    std::string next = picture;
    // Captures next by reference, so assigning it later changes what the viewer offers. The
    // payload states merely that the drag comes from the viewer; the clip is fetched at the drop,
    // which is why one payload serves for pictures and sounds.
    services.viewerClip = [&] { return clipOn(next); };
    const QByteArray payload = MRClipDrag::encode(MRClipDrag::Source::Monitor);

    editing->drop(payload, 42, 5, false);  // over the ruler: the first row
    ASSERT_EQ((*tracks)[0]->clipCount(), 1);
    EXPECT_EQ(clip(0, 0)->type(), MRClipTypeStill);
    EXPECT_DOUBLE_EQ(clip(0, 0)->duration(), 2.0);
    EXPECT_DOUBLE_EQ(clip(0, 0)->startPt(), 4.0);  // (42 - 2) / 10

    // With Option held the same picture becomes a big still image and the "Blow" sound is played.
    // The keys are simulated apart from the drop call and have to be let go again below, or the
    // later picture would become a big still too.
    holdKeys(mirelo::ModOption);
    editing->drop(payload, 102, 30, true);
    ASSERT_EQ((*tracks)[0]->clipCount(), 2);
    EXPECT_EQ(clip(0, 1)->type(), MRClipTypeBigStill);
    EXPECT_DOUBLE_EQ(clip(0, 1)->duration(), 2.0);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Blow"});
    holdKeys(0);

    // Wrong rows: a picture on the audio row, a sound on the video row; below the last row.
    editing->drop(payload, 200, 70, false);
    next = sound;
    editing->drop(payload, 200, 30, false);
    editing->drop(payload, 200, 200, false);
    // The three refusals add one beep each: picture on audio, sound on video, and a position below
    // all rows.
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"Blow", "beep", "beep", "beep"}));
    editing->drop(payload, 200, 70, false);
    ASSERT_EQ((*tracks)[1]->clipCount(), 1);
    EXPECT_EQ(clip(1, 0)->type(), MRClipTypeAudio);

    // A drop near the left edge starts at 0.
    next = picture;
    // The same arithmetic gives (1 - 2) / 10 = -0.1 s, which is raised to 0. The picture fills 0
    // to 2, free before the clip at 4.
    editing->drop(payload, 1, 30, false);
    EXPECT_DOUBLE_EQ(clip(0, 2)->startPt(), 0.0);

    // Four drops were accepted, so there are four steps. These two undos remove the picture at 0
    // and the sound, in that order; the next two remove the first two pictures.
    timeline.undo();
    timeline.undo();
    EXPECT_EQ((*tracks)[1]->clipCount(), 0);
    EXPECT_EQ((*tracks)[0]->clipCount(), 2);
    timeline.undo();
    timeline.undo();
    EXPECT_EQ((*tracks)[0]->clipCount(), 0);
    EXPECT_FALSE(timeline.history().canUndo());  // the refused drops left no step
    // As many redos as there were accepted drops bring back three clips on the video row and one
    // on the audio row.
    for (int i = 0; i < 4; ++i) timeline.redo();
    EXPECT_EQ((*tracks)[0]->clipCount(), 3);
    EXPECT_EQ((*tracks)[1]->clipCount(), 1);
}

TEST_F(TimelineEditingTest, ForeignPayloadsAreRefused) {
    addTrack(MRTrackTypeVideo);
    show();
    // The viewer does have a clip to give, so an empty viewer cannot be the reason for the
    // refusals.
    services.viewerClip = [&] { return clipOn(stillFile("p.tiff")); };
    const QByteArray ours = MRClipDrag::encode(MRClipDrag::Source::Monitor);
    QByteArray theirs = ours;
    // Replaces the process token by as many letters a, so the payload keeps its shape and length
    // and differs in the token alone.
    theirs.replace(MRClipDrag::processToken(), QByteArray(MRClipDrag::processToken().size(), 'a'));
    editing->drop(theirs, 40, 30, false);
    // The text without any token line is refused as well.
    editing->drop("It's from the monitor!", 40, 30, false);
    // From the timeline without a single selection.
    editing->drop(MRClipDrag::encode(MRClipDrag::Source::Timeline), 40, 30, false);
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"beep", "beep", "beep"}));
    EXPECT_EQ((*tracks)[0]->clipCount(), 0);
    EXPECT_FALSE(timeline.history().canUndo());
}

TEST_F(TimelineEditingTest, AScreenMovieDraggedOutGivesItsSoundsOnTheAudioRows) {
    const std::string bundle = kapBundle("talk");
    const KapBundle kap(bundle);
    // Times the clip's in and out points: the sound clips made from it below have to start at 1
    // and end at 3.
    ASSERT_TRUE(kap.writePair(1, {1.0, 3.0}));
    using mirelo::kap::KapSound;
    // The recorder's sound files, written here as WAV (FFmpeg reads them by their content).
    for (KapSound s : {KapSound::Microphone, KapSound::System})
        fs::rename(soundFile(s == KapSound::System ? "system.wav" : "mic.wav"),
                   KapBundle::soundFilePath(bundle, s));
    // Linked after the files have been moved into place. The two checks that follow make sure the
    // bundle really offers both sounds before the drops depend on them.
    ASSERT_TRUE(kap.linkSounds());
    ASSERT_TRUE(kap.soundFile(KapSound::Microphone));
    ASSERT_TRUE(kap.soundFile(KapSound::System));
    auto screen = MRClip::initWithkapPath(bundle);
    screen->setStartPt(0.0);
    addTrack(MRTrackTypeVideo)->addClip(screen);
    addTrack(MRTrackTypeAudio);
    addTrack(MRTrackTypeAudio);
    show();
    click(5, 30);
    const auto payload = editing->dragOutPayload(false);
    ASSERT_TRUE(payload);
    // A drop selects its new clip: the screen movie is selected again before each.
    editing->drop(*payload, 2, 70, false);  // A1: 58 .. 83
    click(5, 30);
    editing->drop(*payload, 2, 90, false);  // A2: 83 .. 108
    click(5, 30);
    editing->drop(*payload, 102, 30, false);  // a video row: no clip
    ASSERT_EQ((*tracks)[1]->clipCount(), 1);
    ASSERT_EQ((*tracks)[2]->clipCount(), 1);
    // The row decides which sound is taken: the first audio row gets the system sound and the
    // second the microphone.
    EXPECT_EQ(clip(1, 0)->movie()->path(), KapBundle::soundFilePath(bundle, KapSound::System));
    EXPECT_EQ(clip(2, 0)->movie()->path(), KapBundle::soundFilePath(bundle, KapSound::Microphone));
    for (size_t t : {1u, 2u}) {
        // The sound clips take over the screen movie's in and out points, so they cover the same
        // stretch of the recording.
        EXPECT_DOUBLE_EQ(clip(t, 0)->inPt(), 1.0);
        EXPECT_DOUBLE_EQ(clip(t, 0)->outPt(), 3.0);
        EXPECT_EQ(clip(t, 0)->type(), MRClipTypeAudio);
    }
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    // The refused drop on the video row came last but left no step, so the undo takes back the
    // clip on the second audio row.
    undoRedo([&] { EXPECT_EQ((*tracks)[2]->clipCount(), 0); },
             [&] { EXPECT_EQ((*tracks)[2]->clipCount(), 1); });
}

TEST_F(TimelineEditingTest, ACtrlDragMakesANewClipOnTheSameMedia) {
    auto big = clipOn(stillFile("p.tiff"));
    big->setType(MRClipTypeBigStill);
    big->setStillImageDurationF(3.0);
    big->setStartPt(0.0);
    auto title = fixtures::spanClip(4, 6, MRClipTypeBigStill);
    title->useTitleEditor();
    auto transition = fixtures::spanClip(7, 8, MRClipTypeTransition);
    auto track = addTrack(MRTrackTypeVideo);
    for (const auto& c : {big, title, transition}) ASSERT_TRUE(track->addClip(c));
    show();
    // A title and a legacy transition are not dragged out as new clips (a copy they may be).
    for (int x : {45, 75}) {
        click(x, 30);
        // The argument tells a copy from a new clip on the same media. With false both kinds are
        // refused, with true both are allowed.
        EXPECT_FALSE(editing->dragOutPayload(false)) << x;
        EXPECT_TRUE(editing->dragOutPayload(true)) << x;
    }
    click(5, 30);
    const auto payload = editing->dragOutPayload(false);
    ASSERT_TRUE(payload);
    editing->drop(*payload, 122, 30, false);  // 12 s
    ASSERT_EQ(track->clipCount(), 4);
    const auto made = clip(0, 3);
    EXPECT_EQ(made->movie()->path(), big->movie()->path());
    EXPECT_EQ(made->type(), MRClipTypeBigStill);  // from a big still image: one again, "Blow"
    // The source is 3 s long but the new clip has the 2 s that a picture dropped from the viewer
    // gets. It shares the medium, not the settings of the clip it came from.
    EXPECT_DOUBLE_EQ(made->duration(), 2.0);
    EXPECT_DOUBLE_EQ(made->startPt(), 12.0);
    // Played although no key is held: the kind is taken from the source clip here.
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Blow"});
    undoRedo([&] { EXPECT_EQ(track->clipCount(), 3); }, [&] { EXPECT_EQ(track->clipCount(), 4); });
}

TEST_F(TimelineEditingTest, ACopyKeepsItsKeyframesAndARefusedCopyLeavesNothing) {
    addTrack(MRTrackTypeVideo, {{0, 2}, {6, 8}});
    addTrack(MRTrackTypeAudio);
    show();
    auto source = clip(0, 0);
    source->setKeyframeAtTime(0.5);
    source->setKeyframeAtTime(1.5);
    click(5, 30);
    const auto payload = editing->dragOutPayload(true);
    ASSERT_TRUE(payload);
    // (32 - 2) / 10 is 3 s. The copy fills 3 to 5, between the clips at 0 to 2 and 6 to 8.
    editing->drop(*payload, 32, 30, false);  // 3 s: free
    ASSERT_EQ((*tracks)[0]->clipCount(), 3);
    const auto copy = clip(0, 2);
    EXPECT_EQ(copy->p_keyframeArray().size(), 2u);
    // The copy needs an identity of its own, or a lookup by refID could not tell the two clips
    // apart.
    EXPECT_NE(copy->refID(), source->refID());
    EXPECT_DOUBLE_EQ(copy->startPt(), 3.0);
    // The selection moves from the source to the copy, so the two drops below start from the copy
    // as the selected clip.
    EXPECT_TRUE(copy->isSelected());
    EXPECT_FALSE(source->isSelected());

    // (72 - 2) / 10 is 7 s, in the middle of the last clip. A copy is refused there and does not
    // push anything aside.
    editing->drop(*payload, 72, 30, false);  // inside the clip at 6 s
    editing->drop(*payload, 2, 70, false);   // a video copy on the audio row
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"beep", "beep"}));
    EXPECT_EQ((*tracks)[0]->clipCount(), 3);
    EXPECT_EQ((*tracks)[1]->clipCount(), 0);
    timeline.undo();
    EXPECT_EQ((*tracks)[0]->clipCount(), 2);
    timeline.redo();
    timeline.redo();  // nothing more to redo: the refused copies left no step
    EXPECT_EQ((*tracks)[0]->clipCount(), 3);
    EXPECT_EQ((*tracks)[1]->clipCount(), 0);
}

// --- insertion ---

TEST_F(TimelineEditingTest, InsertPushesTheLaterClipsByTheClipsLength) {
    addTrack(MRTrackTypeVideo, {{4, 8}, {12, 15}});
    show();
    const std::string movie = movieFile("m.mov", 20);  // 2 s
    services.viewerClip = [&] { return clipOn(movie); };
    services.time = 10.0;
    // With no clip given, the one in the viewer is used. The 2 s movie would fit exactly between
    // 10 and 12, yet the later clip is still pushed from 12 to 14. The clip before the playhead
    // stays at 4.
    ASSERT_TRUE(editing->insertClip(nullptr));
    // Starts are listed in the order of the track's array, not by time. The new clip is appended,
    // so its 10 comes last.
    EXPECT_EQ(starts(0), (std::vector<double>{4, 14, 10}));
    EXPECT_EQ(clip(0, 2)->type(), MRClipTypeVideo);
    EXPECT_EQ(timeline.selectedClip(), clip(0, 2));
    // The insertion and the push are a single step: one undo removes the clip and also brings the
    // later one back to 12.
    undoRedo(
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{4, 12}));
        },
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{4, 14, 10}));
        });
}

TEST_F(TimelineEditingTest, InsertingAPictureMakesAStillAndBlowsWithAlt) {
    addTrack(MRTrackTypeVideo, {{12, 15}});
    show();
    const std::string picture = stillFile("p.tiff");
    services.viewerClip = [&] { return clipOn(picture); };
    services.time = 10.0;
    ASSERT_TRUE(editing->insertClip(nullptr));
    EXPECT_EQ(clip(0, 1)->type(), MRClipTypeStill);
    EXPECT_EQ(starts(0), (std::vector<double>{14, 10}));
    holdKeys(mirelo::ModOption);
    // At 0 all existing clips lie after the playhead, so both move by the picture's 2 s: 14 to 16
    // and 10 to 12.
    services.time = 0.0;
    ASSERT_TRUE(editing->insertClip(nullptr));
    EXPECT_EQ(clip(0, 2)->type(), MRClipTypeBigStill);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Blow"});
    EXPECT_EQ(starts(0), (std::vector<double>{16, 12, 0}));
    // Undoes the second insertion alone. The first one stays, with the 14 it had caused.
    undoRedo(
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{14, 10}));
        },
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{16, 12, 0}));
        });
}

TEST_F(TimelineEditingTest, AddModeLeavesLaterClipsAndRefusesAnOverlap) {
    addTrack(MRTrackTypeVideo, {{4, 8}, {12, 15}});
    addTrack(MRTrackTypeAudio);
    show();
    const std::string movie = movieFile("m.mov", 20);
    services.viewerClip = [&] { return clipOn(movie); };
    // Shift switches to adding: the clip goes in at the playhead and nothing is pushed, so 12
    // stays 12.
    holdKeys(mirelo::ModShift);
    services.time = 10.0;
    ASSERT_TRUE(editing->insertClip(nullptr));
    EXPECT_EQ(starts(0), (std::vector<double>{4, 12, 10}));
    services.time = 8.5;  // 8.5 .. 10.5 overlaps the clip just added
    EXPECT_FALSE(editing->insertClip(nullptr));
    EXPECT_EQ(starts(0), (std::vector<double>{4, 12, 10}));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    // A movie without sound on the audio row: the beep, no alert.
    timeline.setSelectedTrackIndex(1);
    EXPECT_FALSE(editing->insertClip(nullptr));
    EXPECT_TRUE(ui.alerts.empty());
    // Both refusals came after the one accepted insertion. The undo reaches that insertion
    // directly, which shows they left nothing in the history.
    undoRedo(
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{4, 12}));
        },
        [&] {
            EXPECT_EQ(starts(0), (std::vector<double>{4, 12, 10}));
        });
    EXPECT_FALSE(timeline.history().canRedo());
}

TEST_F(TimelineEditingTest, InsertInsideAClipIsRefusedWithAnAlert) {
    addTrack(MRTrackTypeVideo, {{4, 8}});
    show();
    services.viewerClip = [&] { return clipOn(stillFile("p.tiff")); };
    // The playhead is inside the clip from 4 to 8. Pushing cannot make room there without cutting
    // the clip, so the insertion is refused and no clip moves.
    services.time = 5.0;
    EXPECT_FALSE(editing->insertClip(nullptr));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Cannot insert clip here.");
    EXPECT_EQ(ui.alerts[0].message, "Move playhead to another location in the selected track.");
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ(starts(0), std::vector<double>{4});
    EXPECT_FALSE(timeline.history().canUndo());
}

// --- creation ---

TEST_F(TimelineEditingTest, TitleClipsTakeTheFirstFreeNumbers) {
    TitleEditor editor;
    prefs.mProjectPath = dir.path().toStdString();
    // Title pictures are numbered inside the tl folder of the project. Numbers 1 and 3 are taken
    // beforehand so that a gap is left at 2.
    fs::create_directories(path("tl"));
    stillFile("tl/t_0001.tiff");
    stillFile("tl/t_0003.tiff");
    addTrack(MRTrackTypeVideo);
    addTrack(MRTrackTypeAudio);
    show();
    editing->addTitleClip();
    services.time = 5.0;
    // The first title fills the gap at 2. The second has to skip 3 and becomes 4, so numbers are
    // searched for, not counted on from the highest.
    editing->addTitleClip();
    ASSERT_EQ((*tracks)[0]->clipCount(), 2);
    EXPECT_EQ(clip(0, 0)->movie()->path(), path("tl/t_0002.tiff"));
    EXPECT_EQ(clip(0, 1)->movie()->path(), path("tl/t_0004.tiff"));
    EXPECT_TRUE(clip(0, 0)->isTitleEditorInUse());
    EXPECT_EQ(clip(0, 1)->titleSize(), (_MRFloatSize{400, 120}));
    EXPECT_EQ(starts(0), (std::vector<double>{0, 5}));
    timeline.setSelectedTrackIndex(1);
    editing->addTitleClip();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title,
              "Cannot insert (add) title clip to audio track. Select a video track.");
    // The refusal on the audio track left no step, so the undo removes the second title.
    undoRedo([&] { EXPECT_EQ((*tracks)[0]->clipCount(), 1); },
             [&] { EXPECT_EQ((*tracks)[0]->clipCount(), 2); });
}

TEST_F(TimelineEditingTest, ACompositionClipIsHalfTheProjectTruncated) {
    prefs.mProjectPath = dir.path().toStdString();
    // Halving 721 by 481 gives 360.5 by 240.5. The expected 360 by 240 shows that the fraction is
    // dropped and not rounded up.
    struct Case {
        int w, h;
        _MRSize size;
    } cases[] = {{640, 480, {320, 240}}, {721, 481, {360, 240}}};
    for (const Case& c : cases) {
        tracks = std::make_shared<MRTracksArray>();
        addTrack(MRTrackTypeVideo);
        show();
        // Set after the view is up, so the clip's size has to be read when the clip is inserted.
        prefs.mWidth = c.w;
        prefs.mHeight = c.h;
        editing->insertCompositionClip();
        ASSERT_EQ((*tracks)[0]->clipCount(), 1);
        EXPECT_EQ(clip(0, 0)->type(), MRClipTypeComposition);
        EXPECT_EQ(clip(0, 0)->size(), c.size);
        EXPECT_TRUE(clip(0, 0)->modelAttached());
        undoRedo([&] { EXPECT_EQ((*tracks)[0]->clipCount(), 0); },
                 [&] { EXPECT_EQ((*tracks)[0]->clipCount(), 1); });
    }
}

TEST_F(TimelineEditingTest, AContainerPushesByItsOwnFiveSeconds) {
    prefs.mProjectPath = dir.path().toStdString();
    addTrack(MRTrackTypeVideo, {{2, 3}});
    show();
    services.time = 1.0;
    // The container lies at 1 to 6 and the later clip moves from 2 to 7, by the container's 5 s.
    // Its own length of 1 s, or the smallest shift that fits, would give another number.
    editing->insertContainerClip();
    ASSERT_EQ((*tracks)[0]->clipCount(), 2);
    EXPECT_TRUE(clip(0, 1)->isContainerClip());
    EXPECT_DOUBLE_EQ(clip(0, 1)->duration(), 5.0);
    EXPECT_EQ(starts(0), (std::vector<double>{7, 1}));
    EXPECT_EQ(clip(0, 1)->size(), (_MRSize{640, 480}));
    undoRedo([&] { EXPECT_EQ(starts(0), std::vector<double>{2}); },
             [&] {
                 EXPECT_EQ(starts(0), (std::vector<double>{7, 1}));
             });
}

TEST_F(TimelineEditingTest, ANewClipIsBroughtToThePlayheadForTheCanvas) {
    // In preview the canvas draws what the clips hold at the playhead: a clip just inserted
    // holds nothing until the clips are positioned there again.
    prefs.mProjectPath = dir.path().toStdString();
    const std::string movie = movieFile("m.mov", 20);
    services.viewerClip = [&] { return clipOn(movie); };
    // Both ways of inserting have to bring the clips to the playhead. The container call returns
    // nothing, so its wrapper reports true and the clip count below decides whether it worked.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"viewer clip", [&] { return editing->insertClip(nullptr); }},
        {"container",
         [&] {
             editing->insertContainerClip();
             return true;
         }},
    };
    for (const auto& [name, insert] : cases) {
        tracks->clear();
        addTrack(MRTrackTypeVideo, {{6, 8}});
        show();
        services.time = 3.0;
        // Emptied after show() and after the time is set, so what is recorded next comes from the
        // insertion.
        services.canvasTimes.clear();
        ASSERT_TRUE(insert()) << name;
        ASSERT_EQ((*tracks)[0]->clipCount(), 2) << name;
        // Compares the whole list: the clips are positioned exactly once, and at the playhead's 3
        // s.
        EXPECT_EQ(services.canvasTimes, std::vector<double>{3.0}) << name;
    }
    // A refused insertion positions nothing.
    services.canvasTimes.clear();
    services.time = 4.0;  // inside the container, now at 3 ... 8
    EXPECT_FALSE(editing->insertClip(nullptr));
    EXPECT_TRUE(services.canvasTimes.empty());
}

TEST_F(TimelineEditingTest, AScreenMovieNeedsItsPairMarked) {
    const std::string bundle = kapBundle("shot");
    const KapBundle kap(bundle);
    ASSERT_TRUE(kap.writeSelectedPair(2));
    addTrack(MRTrackTypeVideo);
    show();
    // An in point of -1 means that it is not marked. The out point alone is not enough.
    ASSERT_TRUE(kap.writePair(2, {-1, 9}));
    ui.openAnswers = {{bundle}};
    editing->addScreenMovie();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Set in & out point first!");
    EXPECT_EQ(ui.alerts[0].message, "Strictly required for .kap screen movie files.");
    // After the alert the player is opened on the bundle, where the points can be set.
    EXPECT_EQ(launched, std::vector<std::string>{bundle});
    EXPECT_EQ((*tracks)[0]->clipCount(), 0);

    ASSERT_TRUE(kap.writePair(2, {3.5, 9}));
    // The file dialog's answer is supplied again for the second attempt, now that the pair is
    // complete.
    ui.openAnswers = {{bundle}};
    editing->addScreenMovie();
    ASSERT_EQ((*tracks)[0]->clipCount(), 1);
    EXPECT_EQ(clip(0, 0)->type(), MRClipTypeScreenMovie);
    // The clip takes its points from pair 2, the one marked as selected in the bundle.
    EXPECT_DOUBLE_EQ(clip(0, 0)->inPt(), 3.5);
    EXPECT_DOUBLE_EQ(clip(0, 0)->outPt(), 9.0);
    undoRedo([&] { EXPECT_EQ((*tracks)[0]->clipCount(), 0); },
             [&] { EXPECT_EQ((*tracks)[0]->clipCount(), 1); });
}

TEST_F(TimelineEditingTest, SplitCutsAtThePlayheadInOneStep) {
    auto whole = clipOn(movieFile("ten.mov", 100));  // 10 s
    whole->setType(MRClipTypeVideo);
    whole->setStartPt(0.0);
    auto slow = fixtures::spanClip(20, 24);
    slow->setRate(0.5);
    auto track = addTrack(MRTrackTypeVideo);
    ASSERT_TRUE(track->addClip(whole));
    ASSERT_TRUE(track->addClip(slow));
    show();
    click(5, 30);
    // Only 0.05 s from the start, closer than the 0.1 s that a split requires.
    services.time = 0.05;
    editing->splitClip();
    services.time = 21.0;
    // Selects the clip at 20 s. The playhead at 21 is well inside it, so the rate of 0.5 is what
    // rules out the split.
    click(205, 30);
    editing->splitClip();
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].title,
              "Move the playhead slider over the selected clip. Keep at least "
              "0.1 sec distance from the start and end point.");
    EXPECT_EQ(ui.alerts[1].title, "Cannot split clips with unless the clip rate is 100%.");

    click(5, 30);
    services.time = 5.0;
    editing->splitClip();
    ASSERT_EQ(track->clipCount(), 3);
    const auto second = clip(0, 2);
    // The first half keeps the original object and has its points written out as 0 to 5. The
    // second is a new clip on 5 to 10 of the same movie, starting at 5 s, so playback runs on
    // across the cut.
    EXPECT_DOUBLE_EQ(whole->inPt(), 0.0);
    EXPECT_DOUBLE_EQ(whole->outPt(), 5.0);
    EXPECT_DOUBLE_EQ(second->startPt(), 5.0);
    EXPECT_DOUBLE_EQ(second->inPt(), 5.0);
    EXPECT_DOUBLE_EQ(second->outPt(), 10.0);
    EXPECT_NE(second->refID(), whole->refID());
    // One Ctrl+Z undoes the whole split, one redo makes it again, and so on.
    for (int round = 0; round < 2; ++round) {
        timeline.undo();
        EXPECT_EQ(track->clipCount(), 2) << round;
        // Before the split the points were unset, and undo has to bring back -1. Writing 0 and 10
        // would play the same but would not be the earlier state.
        EXPECT_DOUBLE_EQ(whole->inPt(), -1.0) << round;
        EXPECT_DOUBLE_EQ(whole->outPt(), -1.0) << round;
        EXPECT_DOUBLE_EQ(whole->startPt(), 0.0) << round;
        // The split is one step and the two refused attempts left none, so a single undo empties
        // the history.
        EXPECT_FALSE(timeline.history().canUndo()) << round;
        timeline.redo();
        ASSERT_EQ(track->clipCount(), 3) << round;
        EXPECT_DOUBLE_EQ(whole->inPt(), 0.0) << round;
        EXPECT_DOUBLE_EQ(whole->outPt(), 5.0) << round;
        EXPECT_DOUBLE_EQ(second->startPt(), 5.0) << round;
        EXPECT_DOUBLE_EQ(second->inPt(), 5.0) << round;
        EXPECT_DOUBLE_EQ(second->outPt(), 10.0) << round;
        EXPECT_FALSE(timeline.history().canRedo()) << round;
    }
}

TEST_F(TimelineEditingTest, DuplicateLandsAtThePlayheadWithItsKeyframes) {
    auto source = clipOn(movieFile("m.mov", 20));
    source->setType(MRClipTypeVideo);
    source->setStartPt(0.0);
    addTrack(MRTrackTypeVideo)->addClip(source);
    show();
    clip(0, 0)->setKeyframeAtTime(1.0);
    click(5, 30);
    // The source ends at 2 s. The playhead is placed away from it, which shows that the duplicate
    // goes to the playhead and not behind its source.
    services.time = 6.0;
    editing->duplicateClip();
    ASSERT_EQ((*tracks)[0]->clipCount(), 2);
    EXPECT_DOUBLE_EQ(clip(0, 1)->startPt(), 6.0);
    EXPECT_EQ(clip(0, 1)->p_keyframeArray().size(), 1u);
    EXPECT_NE(clip(0, 1)->refID(), clip(0, 0)->refID());
    undoRedo([&] { EXPECT_EQ((*tracks)[0]->clipCount(), 1); },
             [&] { EXPECT_EQ((*tracks)[0]->clipCount(), 2); });
}

TEST_F(TimelineEditingTest, ADuplicatedTitleHasFilesOfItsOwn) {
    prefs.mProjectPath = dir.path().toStdString();
    // The title's text is a folder beside its picture, so duplicating a title means copying a
    // directory as well as an image.
    fs::create_directories(path("tl/t_0001.rtfd"));
    std::ofstream(path("tl/t_0001.rtfd/TXT.rtf")) << "first";
    auto title = clipOn(stillFile("tl/t_0001.tiff"));
    title->setType(MRClipTypeBigStill);
    title->useTitleEditor();
    title->setStillImageDurationF(2.0);
    title->setStartPt(0.0);
    addTrack(MRTrackTypeVideo)->addClip(title);
    show();
    click(5, 30);
    services.time = 4.0;
    editing->duplicateClip();
    ASSERT_EQ((*tracks)[0]->clipCount(), 2);
    const auto copy = clip(0, 1);
    // The copy gets the next free number instead of sharing the picture, as a later edit writes to
    // the files named after the clip.
    EXPECT_EQ(copy->movie()->path(), path("tl/t_0002.tiff"));
    ASSERT_TRUE(fs::exists(path("tl/t_0002.rtfd/TXT.rtf")));
    // Writes into the copy's text. If the two shared one file, the original would read "second" in
    // the next check.
    std::ofstream(path("tl/t_0002.rtfd/TXT.rtf")) << "second";  // the copy is edited
    EXPECT_EQ(readText(path("tl/t_0001.rtfd/TXT.rtf")), "first");
    undoRedo([&] { EXPECT_EQ((*tracks)[0]->clipCount(), 1); },
             [&] { EXPECT_EQ((*tracks)[0]->clipCount(), 2); });
}

// A real drag out of the timeline and onto it, through the window system's drag and drop.
TEST_F(TimelineEditingTest, AViewDropOfAForeignPayloadIsRefused) {
    addTrack(MRTrackTypeVideo);
    show();
    // The events borrow the data and do not own it. It has to outlive both of them and is deleted
    // at the end.
    auto* data = new QMimeData;
    data->setData(MRClipDrag::kMimeType, QByteArray("It's from the monitor!\nffff\n"));
    // The mime type is the right one, so the drag is let in. The token does not belong to this
    // process, and that is judged at the drop, where the beep comes from.
    QDragEnterEvent enter(QPoint(40, 30), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(40, 30), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ((*tracks)[0]->clipCount(), 0);
    delete data;
}

}  // namespace

namespace {

// A real drag through the window system: xdotool holds Ctrl+Shift, presses on a clip and drops
// further right on the same row, where the copy lands.
TEST_F(TimelineEditingTest, ARealCtrlShiftDragCopiesTheClip) {
    addTrack(MRTrackTypeVideo, {{0, 2}});
    show();
    view->activateWindow();
    clip(0, 0)->setKeyframeAtTime(1.0);
    const QPoint from = view->viewport()->mapToGlobal(QPoint(10, 30));
    // (82 - 2) / 10 is 8 s. The pointer's position at the drop counts, not where in the clip it
    // was grabbed: the press is 1 s into the clip.
    const QPoint to = view->viewport()->mapToGlobal(QPoint(82, 30));
    // One pointer move in screen coordinates, with an optional sideways offset for the steps just
    // before a target.
    auto at = [](const QPoint& p, int dx = 0) {
        return QStringList{"mousemove", QString::number(p.x() + dx), QString::number(p.y())};
    };
    QStringList script = at(from);
    // The keys go down before the button, so the press is already seen with Ctrl and Shift. The
    // pauses give the window time to handle what has been sent.
    script << "sleep"
           << "0.2"
           << "keydown"
           << "ctrl+shift"
           << "mousedown"
           << "1";
    // Moves in stages: a few pixels to turn the press into a drag, then close to the target, then
    // onto it, so the view sees movement before the button is let go.
    script << "sleep"
           << "0.2" << at(from, 8) << "sleep"
           << "0.2" << at(to, -6);
    script << "sleep"
           << "0.3" << at(to) << "sleep"
           << "0.3"
           << "mouseup"
           << "1";
    // The keys are let go after the button, so they are still held when the drop happens. They
    // must be released in any case, since the state of the keyboard outlasts this test.
    script << "keyup"
           << "ctrl+shift";
    // Runs as a process of its own while this one keeps handling events in the waits below.
    // Waiting without the event loop would stall the drag.
    QProcess xdotool;
    xdotool.start("xdotool", script);
    ASSERT_TRUE(xdotool.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return (*tracks)[0]->clipCount() == 2; }, 8000));
    // The clip appears before the script is finished. Waiting for its end makes sure that the keys
    // are up and that the process is not cut off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 5000));
    ASSERT_EQ((*tracks)[0]->clipCount(), 2);
    const auto copy = clip(0, 1);
    EXPECT_DOUBLE_EQ(copy->startPt(), 8.0);
    EXPECT_EQ(copy->p_keyframeArray().size(), 1u);
    EXPECT_NE(copy->refID(), clip(0, 0)->refID());
    EXPECT_DOUBLE_EQ(clip(0, 0)->startPt(), 0.0);  // the source stays
    undoRedo([&] { EXPECT_EQ((*tracks)[0]->clipCount(), 1); },
             [&] { EXPECT_EQ((*tracks)[0]->clipCount(), 2); });
}

// Real drags out of the timeline, dropped on it (xdotool holds the keys, presses on the clip at
// 4 s of the lower video row and lets go): a copy (Ctrl+Shift) or a new clip on the same movie
// (Ctrl), at 0 s of the upper row or at 10 s of its own. Each is one step, which undoes and
// redoes exactly, again and again; the press and the drag leave no step of their own.
TEST_F(TimelineEditingTest, ADragOutOfTheTimelineIsOneStep) {
    const std::string movie = movieFile("m.mov", 20);  // 2 s
    addTrack(MRTrackTypeVideo);
    addTrack(MRTrackTypeVideo);
    show();
    view->activateWindow();
    // Drops at x = 2 are 0 s and at x = 102 are 10 s. The row index picks the track that is
    // checked: 0 is the upper row at y = 30 and 1 the lower at y = 80, where the source is.
    struct Case {
        const char* keys;
        QPoint to;  // in the view
        size_t row;
        double start;
    } cases[] = {
        {"ctrl+shift", {2, 30}, 0, 0.0},
        {"ctrl", {2, 30}, 0, 0.0},
        {"ctrl+shift", {102, 80}, 1, 10.0},
        {"ctrl", {102, 80}, 1, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " to " + std::to_string(c.start) + " s");
        // A fresh project: the source alone, at 4 s of the lower row.
        tracks = std::make_shared<MRTracksArray>();
        addTrack(MRTrackTypeVideo);
        auto source = clipOn(movie);
        source->setType(MRClipTypeVideo);
        source->setStartPt(4.0);
        ASSERT_TRUE(addTrack(MRTrackTypeVideo)->addClip(source));
        // The same view is kept for all cases and just the tracks are exchanged. The repaint and
        // the processing of events below bring the window up to date before the pointer arrives.
        handOver();
        view->viewport()->update();
        QApplication::processEvents();
        // Pixel 50 is about 5 s, the middle of the source clip that runs from 4 to 6.
        const QPoint from = view->viewport()->mapToGlobal(QPoint(50, 80));
        const QPoint to = view->viewport()->mapToGlobal(c.to);
        auto at = [](const QPoint& p, int dx = 0) {
            return QStringList{"mousemove", QString::number(p.x() + dx), QString::number(p.y()),
                               "sleep", "0.2"};
        };
        QStringList script = at(from);
        script << "keydown" << c.keys << "mousedown"
               << "1"
               << "sleep"
               << "0.2";
        script << at(from, 8) << at(to, 6) << at(to) << "sleep"
               << "0.2";
        script << "mouseup"
               << "1"
               << "keyup" << c.keys;
        QProcess xdotool;
        xdotool.start("xdotool", script);
        ASSERT_TRUE(xdotool.waitForStarted());
        // Waits for the script and not for a clip to appear, so a drop that fails shows up in the
        // comparison below. The short wait after it lets the last events come in.
        EXPECT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 8000));
        QTest::qWait(100);
        // The starts on the row the case drops on, read afresh at each call, so it can be used
        // after each undo and redo.
        const auto placed = [&] {
            std::vector<double> out;
            for (int32_t i = 0; i < (*tracks)[c.row]->clipCount(); ++i)
                out.push_back((*tracks)[c.row]->clipAtIndex(i)->startPt());
            return out;
        };
        // The upper row holds nothing but the new clip. The lower one has the source at 4 first
        // and the new clip appended at 10.
        const std::vector<double> with =
            c.row == 0 ? std::vector<double>{c.start} : std::vector<double>{4.0, c.start};
        const std::vector<double> without =
            c.row == 0 ? std::vector<double>{} : std::vector<double>{4.0};
        ASSERT_EQ(placed(), with);
        EXPECT_EQ(starts(1).front(), 4.0);  // the source stays where it was
        for (int round = 0; round < 2; ++round) {
            timeline.undo();
            EXPECT_EQ(placed(), without) << round;
            EXPECT_FALSE(timeline.history().canUndo()) << round;  // the drop was the only step
            timeline.redo();
            EXPECT_EQ(placed(), with) << round;
            EXPECT_FALSE(timeline.history().canRedo()) << round;
        }
        EXPECT_DOUBLE_EQ(source->startPt(), 4.0);
    }
}

}  // namespace

namespace {

// Run as its own process by the test below: a window that starts a clip drag of the viewer's
// kind when pressed, carrying this process's token.
class DragSource : public QWidget {
  protected:
    void mousePressEvent(QMouseEvent*) override {
        // exec() runs its own event loop and returns when the drag is over. The drag has this
        // widget as its parent.
        auto* drag = new QDrag(this);
        drag->setMimeData(MRClipDrag::mimeData(MRClipDrag::Source::Monitor));
        drag->exec(Qt::CopyAction);
        // The drop reads the payload once the drag has ended here: stay to hand it over.
        QTimer::singleShot(3000, this, &QWidget::close);
    }
};

TEST(TimelineDragSource, Helper) {
    // In a normal run of all tests this one is skipped. Without the variable it would open a
    // window and wait for a drag that nobody makes.
    if (qgetenv("MIRELO_DRAG_SOURCE_HELPER") != "1") GTEST_SKIP() << "run by another test";
    DragSource source;
    xdotool_drag::serve(source);
}

TEST_F(TimelineEditingTest, ADropFromAnotherProcessIsRefused) {
    addTrack(MRTrackTypeVideo);
    show();
    // A clip is ready in this process's viewer, so the drop could succeed if the payload were
    // accepted.
    services.viewerClip = [&] { return clipOn(stillFile("p.tiff")); };
    xdotool_drag::OtherProgram helper("TimelineDragSource.Helper", "MIRELO_DRAG_SOURCE_HELPER",
                                      "1");
    // The same spot at 4 s takes a drop of this kind when it comes from this process. What differs
    // here is the token.
    helper.dragTo(view->viewport()->mapToGlobal(QPoint(42, 30)));
    // The drop arrives from outside at some later moment. Waiting for the beep proves that it did
    // arrive; otherwise the empty track would pass the check before anything had been dropped.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ui.sounds.empty(); }, 8000));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ((*tracks)[0]->clipCount(), 0);
    EXPECT_FALSE(timeline.history().canUndo());
}

}  // namespace

namespace {

// Which rows a movie may go on: its first visual and first sound track, numbered from 1.
TEST(MovieTracks, FirstVisualAndSoundTrackIndexes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&](const char* name) { return dir.filePath(name).toStdString(); };
    mirelo::testing::ColorMovieOptions withSound;
    withSound.withSound = true;
    ASSERT_TRUE(mirelo::testing::writeColorMovie(file("av.mov"), withSound));
    ASSERT_TRUE(mirelo::testing::writeColorMovie(file("v.mov")));
    ASSERT_TRUE(mirelo::testing::writeSoundFile(file("a.wav"), 0.5));
    ASSERT_TRUE(mirelo::testing::writeStill(file("p.tiff"), 8, 8, {1, 2, 3}));
    // The numbers count all tracks of the movie together: with picture and sound the sound is
    // number 2, but in a file with sound alone it is number 1. A still picture counts as visual,
    // and -1 stands for no such track.
    struct Case {
        const char* name;
        int16_t visual, sound;
    } cases[] = {{"av.mov", 1, 2}, {"v.mov", 1, -1}, {"a.wav", -1, 1}, {"p.tiff", 1, -1}};
    for (const Case& c : cases) {
        const auto movie = MRMovie::initWithPath(file(c.name));
        EXPECT_EQ(firstVisualTrackIndex(movie.get()), c.visual) << c.name;
        EXPECT_EQ(firstSoundTrackIndex(movie.get()), c.sound) << c.name;
    }
    // A null movie is a valid argument and gives the same -1 as a movie without such a track.
    EXPECT_EQ(firstVisualTrackIndex(nullptr), -1);
    EXPECT_EQ(firstSoundTrackIndex(nullptr), -1);
}

}  // namespace
