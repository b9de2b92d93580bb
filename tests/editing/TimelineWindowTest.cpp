// The timeline window on the display: what it paints in each colour scheme (read back from the
// screen), the track bar and zoom driven through Qt's events, the actions and their Shift
// titles, and the window arrangement at the end of a live resize with Shift.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iostream>

#include "TimelineFixtures.h"
#include "editing/MRTimeline.h"
#include "editing/MRTimelineGeometry.h"
#include "editing/MRTimelinePainter.h"
#include "editing/MRTimelineTrackBarView.h"
#include "editing/MRTimelineView.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRProjectArchive.h"
#include "platform/foundation/BackgroundWork.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/ClipFixtures.h"
#include "tests/support/Waits.h"

using namespace fixtures;
using C = MRTimelineCommand;

namespace {

class TimelineWindow : public TimelineTest {
  protected:
    std::unique_ptr<MRTimeline> window;

    void SetUp() override {
        // Rows: V2 V1 (video), A1 A2 (audio).
        addTrack(MRTrackTypeVideo, {{1, 4}, {6, 14}});
        addTrack(MRTrackTypeVideo, {{2, 9, MRClipTypeBigStill}});
        addTrack(MRTrackTypeAudio, {{0, 30, MRClipTypeAudio}});
        addTrack(MRTrackTypeAudio);
        window = std::make_unique<MRTimeline>();
        window->p_sendTracksArray(tracks);
        window->setGeometry(100, 100, 900, 260);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), mirelo::test::kWaitMs));
    }
    QWidget* viewport() const { return window->view()->viewport(); }
    // The viewport as the screen shows it.
    QImage shot() const {
        QApplication::processEvents();
        QTest::qWait(50);
        QWidget* port = viewport();
        const QPoint origin = port->mapToGlobal(QPoint(0, 0));
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen->grabWindow(0, origin.x(), origin.y(), port->width(), port->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
};

void expectNear(const QColor& got, const QColor& want, const char* what) {
    EXPECT_NEAR(got.red(), want.red(), 2) << what;
    EXPECT_NEAR(got.green(), want.green(), 2) << what;
    EXPECT_NEAR(got.blue(), want.blue(), 2) << what;
}

QColor shadeOf(const QColor& c) {
    return QColor::fromRgbF(c.redF() * 0.7f, c.greenF() * 0.7f, c.blueF() * 0.7f);
}

TEST_F(TimelineWindow, PaintsEachColourScheme) {
    clip(0, 1)->select();
    struct Scheme {
        int index;
        QColor background, line, video, audio;
    } schemes[] = {
        {0, QColor(170, 170, 170), Qt::black, QColor::fromRgbF(0, 0.68f, 0.97f),
         QColor::fromRgbF(0.97f, 0.031f, 0.52f)},
        {1, QColor(170, 170, 170), Qt::black,
         QColor::fromRgbF(135 / 256.f, 180 / 256.f, 235 / 256.f),
         QColor::fromRgbF(151 / 256.f, 190 / 256.f, 170 / 256.f)},
        {2, QColor(51, 51, 51), Qt::white, QColor::fromRgbF(78 / 256.f, 96 / 256.f, 118 / 256.f),
         QColor::fromRgbF(95 / 256.f, 121 / 256.f, 92 / 256.f)},
    };
    services.time = 20;  // the playhead at x 200
    window->controller().playheadPositionChanged();
    for (const Scheme& s : schemes) {
        prefs.mColorScheme = s.index;
        viewport()->update();
        const QImage image = shot();
        const QString file = QDir::temp().filePath(QString("timeline-scheme-%1.png").arg(s.index));
        // The whole window, track bar and control strip included, for a look.
        QGuiApplication::primaryScreen()
            ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
            .save(file);
        std::cout << "screenshot: " << file.toStdString() << "\n";
        // Rows: V 10..58, V 58..106, A 106..131, A 131..156.
        expectNear(at(image, 300, 30), s.background, "background");
        expectNear(at(image, 300, 5), QColor(85, 85, 85), "ruler band");
        expectNear(at(image, 300, 10), Qt::black, "ruler line");
        expectNear(at(image, 300, 58), Qt::black, "row line");
        expectNear(at(image, 200, 150), s.line, "playhead line");
        expectNear(at(image, 200, 4), QColor(230, 40, 40), "playhead arrow");
        expectNear(at(image, 30, 30), s.video, "video clip");
        expectNear(at(image, 30, 11), Qt::black, "clip frame");
        expectNear(at(image, 130, 50), shadeOf(s.video), "selected clip");
        expectNear(at(image, 61, 13), QColor(128, 128, 128), "selected clip's inner frame");
        expectNear(at(image, 85, 90), QColor::fromRgbF(0.4f, 0.4f, 1.0f), "big still clip");
        expectNear(at(image, 250, 110), s.audio, "audio clip");
        expectNear(at(image, 300, 200), QColor(85, 85, 85), "below the rows: the area's gray");
    }
}

// A scrolled view repaints a strip of itself; what it paints there is what a whole paint
// shows, also for clips that start far left of the strip (their end thumbnail, end audio
// picture and transition bar stand at the clip's end, not somewhere past it).
TEST_F(TimelineWindow, APartialRepaintPaintsWhatAWholePaintShows) {
    // Ten pixels a second: clips from 20 s (x 200) to 340 s (x 3400).
    auto video = spanClip(20, 340);
    video->setTransition({2, 0});
    ASSERT_TRUE((*tracks)[0]->addClip(video));
    auto sound = spanClip(20, 340, MRClipTypeAudio);
    ASSERT_TRUE((*tracks)[3]->addClip(sound));
    window->p_sendTracksArray(tracks);
    const MRTimelineController& timeline = window->controller();
    const int W = 4000, H = timeline::contentHeight(*tracks);

    QImage whole(W, H, QImage::Format_RGB32);
    whole.fill(Qt::magenta);
    {
        QPainter p(&whole);
        MRPaintTimeline(p, timeline, QRect(0, 0, W, H), W, 0);
    }
    for (const QRect strip : {QRect(3300, 0, 200, H), QRect(3350, 20, 120, 100),
                              QRect(1000, 0, 300, H), QRect(3390, 0, 4, H)}) {
        QImage part(W, H, QImage::Format_RGB32);
        part.fill(Qt::magenta);
        {
            QPainter p(&part);
            p.setClipRect(strip);
            MRPaintTimeline(p, timeline, strip, W, 0);
        }
        int differing = 0;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                differing += part.pixel(x, y) != whole.pixel(x, y);
        EXPECT_EQ(differing, 0) << "strip at x " << strip.x() << ", " << strip.width() << " wide";
    }
    // The transition bar ends the clip: gray at 3394..3398, not past the end.
    EXPECT_NEAR(qRed(whole.pixel(3396, 30)), 128, 1);
    EXPECT_EQ(whole.pixel(3396, 30), whole.pixel(3396, 40));
}

// The mark stands at the canvas time from the first composition the timeline shows.
TEST_F(TimelineWindow, ThePlayheadMarkStartsAtTheCanvasTime) {
    EXPECT_EQ(window->controller().playheadPosition(), 0);  // the canvas at 0 s
    services.time = 7.5;
    window->p_sendTracksArray(tracks);
    EXPECT_EQ(window->controller().playheadPosition(), 75);
}

TEST_F(TimelineWindow, ALabelClickSelectsItsTrack) {
    MRTimelineTrackBarView* bar = window->view()->trackBar();
    // A2 is the fourth row: its label at y 48 x 2 + 2 x 25 - 13 = 133.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(20, 140));
    EXPECT_EQ(window->controller().selectedTrackIndex(), 3u);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(20, 25));  // V2
    EXPECT_EQ(window->controller().selectedTrackIndex(), 0u);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(45, 25));  // right of the label
    EXPECT_EQ(window->controller().selectedTrackIndex(), 0u);

    // The selected label is black, the others dark gray.
    QApplication::processEvents();
    QTest::qWait(50);
    const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, origin.x(), origin.y(), bar->width(), 200)
                             .toImage();
    auto darkest = [&](int y0, int y1) {
        int v = 255;
        for (int y = y0; y < y1; ++y)
            for (int x = 10; x < 40; ++x) v = std::min(v, qGray(image.pixel(x, y)));
        return v;
    };
    EXPECT_LT(darkest(20, 42), 30);  // V2, selected
    EXPECT_GT(darkest(68, 90), 60);  // V1
    EXPECT_LT(darkest(68, 90), 110);

    // Alt-press drags the window instead.
    const QPoint before = window->pos();
    QTest::mousePress(bar, Qt::LeftButton, Qt::AltModifier, QPoint(20, 140));
    EXPECT_TRUE(bar->windowDragInProgress());
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 170), bar->mapToGlobal(QPointF(60, 170)),
                     Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::AltModifier, QPoint(60, 170));
    QTest::qWait(50);
    EXPECT_EQ(window->pos(), before + QPoint(40, 30));
    EXPECT_EQ(window->controller().selectedTrackIndex(), 0u);
}

TEST_F(TimelineWindow, TheZoomSliderScalesTheRows) {
    services.time = 3;
    window->controller().playheadPositionChanged();
    QSlider* slider = window->view()->zoomSlider();
    QScrollBar* scroller = window->view()->horizontalScrollBar();
    const int port = viewport()->width();
    EXPECT_EQ(window->controller().scaleFactor(), 10.0f);
    EXPECT_EQ(scroller->maximum(), 300 + int(std::lround(0.8 * port)) - port);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(window->controller().scaleFactor(), 100.0f);
    EXPECT_EQ(window->controller().playheadPosition(), 300);
    // 30 s at 100 plus 0.8 of the viewport, less the viewport.
    EXPECT_EQ(scroller->maximum(), 3000 + int(std::lround(0.8 * port)) - port);
    const QImage wide = shot();
    expectNear(at(wide, 300, 150), Qt::black, "playhead line at 3 s x 100");
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(window->controller().scaleFactor(), 1.0f);
    EXPECT_EQ(scroller->maximum(), 0);

    // Scrolled content paints at the offset: the audio clip's right end (30 s).
    QTest::keyClick(slider, Qt::Key_End);
    scroller->setValue(2800);
    const QImage scrolled = shot();
    expectNear(at(scrolled, 199, 110), Qt::black, "the audio clip's frame at 3000 - 2800 - 1");
    expectNear(at(scrolled, 198, 110), QColor::fromRgbF(0.97f, 0.031f, 0.52f), "inside it");
    expectNear(at(scrolled, 200, 110), QColor(170, 170, 170), "after it");
}

TEST_F(TimelineWindow, ActionsFollowSelectionHistoryAndShift) {
    EXPECT_FALSE(window->action(C::Delete)->isEnabled());
    EXPECT_FALSE(window->action(C::Undo)->isEnabled());
    clip(0, 0)->select();
    EXPECT_TRUE(window->action(C::Delete)->isEnabled());
    EXPECT_TRUE(window->action(C::GotoStart)->isEnabled());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), mirelo::test::kWaitMs));
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    EXPECT_EQ((*tracks)[0]->clipCount(), 1);
    EXPECT_TRUE(window->action(C::Undo)->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ((*tracks)[0]->clipCount(), 2);
    EXPECT_TRUE(window->action(C::Redo)->isEnabled());
    EXPECT_EQ(window->editActions().size(), 9);
    // Split Clip and Duplicate Clip, then the inspector's three commands after a separator,
    // for a single selected clip only.
    const QList<QAction*> items = window->timelineActions();
    ASSERT_EQ(items.size(), 20);
    QStringList inspectorItems;
    for (QAction* a : items.mid(17)) inspectorItems << a->text();
    EXPECT_EQ(inspectorItems,
              (QStringList{"Save Animation Preset…", "Animation Presets…", "Animate Using File…"}));
    const bool wasSelected = clip(0, 0)->isSelected();
    clip(0, 0)->select();
    window->updateActions();
    EXPECT_TRUE(items[17]->isEnabled());
    EXPECT_TRUE(items[19]->isEnabled());
    clip(0, 0)->deselect();
    window->updateActions();
    EXPECT_FALSE(items[17]->isEnabled());
    EXPECT_FALSE(items[19]->isEnabled());
    if (wasSelected) clip(0, 0)->select();

    // Close Gap arms the pointing hand; a click in a row closes the gap there.
    window->action(C::CloseGap)->trigger();
    EXPECT_EQ(viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(50, 30));  // 5 s in V2
    auto now = starts(0);
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<double>{1, 4}));  // 6..14 moved to the end of 1..4
    EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);

    QMenu menu;
    for (QAction* a : window->timelineActions()) a ? menu.addAction(a) : void(menu.addSeparator());
    window->attachMenu(&menu);
    menu.popup(QPoint(50, 50));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, mirelo::test::kWaitMs));
    EXPECT_EQ(window->action(C::AddTitleClip)->text(), "Insert Title Clip");
    holdKeys(mirelo::ModShift);
    QTest::keyPress(&menu, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(window->action(C::AddTitleClip)->text(), "Add Title Clip");
    EXPECT_EQ(window->action(C::AddCompositionClip)->text(), "Add Composition Clip");
    holdKeys(0);
    QTest::keyRelease(&menu, Qt::Key_Shift);
    EXPECT_EQ(window->action(C::AddScreenMovie)->text(), "Insert Screen Movie");
    menu.close();
}

TEST_F(TimelineWindow, TheSharedTimelineServesTheModelAndKeepsItsPlace) {
    MRTimeline* shared = MRTimeline::sharedTimeline();
    EXPECT_EQ(MRTimeline::sharedTimeline(), shared);
    EXPECT_EQ(MRServices::timeline(), shared);
    shared->p_sendTracksArray(tracks);
    clip(1, 0)->select();
    EXPECT_EQ(MRServices::timeline()->selectedClip(), clip(1, 0));
    MRServices::timeline()->setTmpKAPCFlag(true);
    EXPECT_TRUE(shared->tmpKAPCFlag());
    MRTimeline::releaseSharedTimeline();
    EXPECT_EQ(MRServices::timeline(), nullptr);

    // The frame of the last window shown comes back with the next one.
    window->setGeometry(130, 140, 820, 240);
    QTest::qWait(50);
    MRTimeline again;
    EXPECT_EQ(again.geometry(), window->geometry());
}

// The other windows as the shell would offer them.
struct Windows : MRWindowsService {
    QWidget inspector, browser, monitor;
    Windows() { MRServices::setWindows(this); }
    ~Windows() override { MRServices::setWindows(nullptr); }
    bool inspectorVisible() const override { return inspector.isVisible(); }
    QRect inspectorFrame() const override { return inspector.frameGeometry(); }
    void setInspectorFrame(const QRect& r) override { inspector.setGeometry(r); }
    void setBrowserFrame(const QRect& r) override { browser.setGeometry(r); }
    void setMonitorFrame(const QRect& r) override { monitor.setGeometry(r); }
};

TEST_F(TimelineWindow, ShiftAtTheEndOfALiveResizeArrangesTheWindows) {
    const int S = QGuiApplication::primaryScreen()->geometry().height();
    Windows windows;
    windows.inspector.show();
    // The timeline at y 100 from the bottom of the screen, 250 high.
    window->setGeometry(40, S - 100 - 250, 1000, 250);
    QTest::qWait(400);  // that resize ended without Shift: nothing moves
    EXPECT_EQ(windows.monitor.geometry().width(), 640);  // a new widget's default
    holdKeys(mirelo::ModShift);
    window->resize(1000, 260);
    window->move(40, S - 100 - 260);
    QTest::qWait(700);
    const int y = std::min(100 + 223, S - 442), h = std::max(S - 32 - y, 410);
    auto flip = [S](QRect r) { return timeline::flipScreenRect(r, S); };
    EXPECT_EQ(windows.inspector.geometry(), flip({20, y, 300, h}));
    EXPECT_EQ(windows.browser.geometry(), windows.inspector.geometry());
    EXPECT_EQ(windows.monitor.geometry(), flip({330, y, 1040 - 330, h}));
    EXPECT_EQ(window->frameGeometry(), flip({20, std::min(100, y - 223), 1020, 213}));
}

// A saved project of many clips opens in the timeline: only the clips whose pictures the
// timeline draws decode them, each once, at their exact in and out frames. Clips scrolled
// away, or too narrow at the scale to show a picture, decode nothing until they are drawn;
// a project closing while pictures are made takes none of them.
class TimelineOpening : public TimelineTest {
  protected:
    static constexpr int kClips = 50;
    static constexpr double kClipSeconds = 4.0;
    QTemporaryDir dir;
    std::unique_ptr<MRTimeline> window;
    std::shared_ptr<MRTracksArray> opened;
    mirelo::LogCapture log;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const std::string project = dir.path().toStdString() + "/Open.mrlo";
        for (const char* folder : {"src", "tl", "mk"})
            std::filesystem::create_directories(project + "/" + folder);
        prefs.mProjectPath = project;
        const std::string movie = project + "/src/colours.mov";
        ASSERT_TRUE(fixtures::writeColourMovie(movie, 60));  // 6 s at 10 frames a second
        auto track = MRTrack::initWithType(MRTrackTypeVideo);
        for (int i = 0; i < kClips; ++i) {
            auto clip = MRClip::initWithMovie(MRMovie::initWithPath(movie));
            clip->setType(MRClipTypeVideo);
            clip->setInPt(inFrame(i) / 10.0);
            clip->setOutPt(outFrame(i) / 10.0);
            clip->setStartPt(kClipSeconds * i);
            clip->setClipNotInTrackF(false);
            track->addClip(clip, true);
        }
        ASSERT_EQ(track->clipCount(), kClips);
        const std::string data = project + "/data";
        ASSERT_TRUE(MRProjectArchive::writeProjectFile(
            {track, MRTrack::initWithType(MRTrackTypeAudio)}, data));
        auto read = MRProjectArchive::readProjectFile(data, project);
        ASSERT_TRUE(read);
        opened = std::make_shared<MRTracksArray>(std::move(*read));
        ASSERT_EQ((*opened)[0]->clipCount(), kClips);
        log.clear();

        window = std::make_unique<MRTimeline>();
        window->p_sendTracksArray(opened);
        window->setGeometry(100, 100, 900, 260);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), mirelo::test::kWaitMs));
    }
    void TearDown() override {
        if (opened) MRClip::cancelThumbnails(*opened);
        MRClip::waitForThumbnailWorkers();
        QCoreApplication::processEvents();
    }
    static int inFrame(int i) { return 1 + i % 20; }
    static int outFrame(int i) { return inFrame(i) + 30; }
    std::shared_ptr<MRClip> clipAt(int i) const { return (*opened)[0]->clipAtIndex(i); }
    static bool showsFrame(const QImage& picture, int frame) {
        if (picture.size() != QSize(60, 45)) return false;
        const QColor c = picture.pixelColor(30, 22);
        return std::abs(c.red() - fixtures::frameRed(frame)) <= 3 &&
               std::abs(c.green() - fixtures::frameGreen(frame)) <= 3 &&
               std::abs(c.blue() - fixtures::kFrameBlue) <= 3;
    }
    bool made(int i) const {
        return showsFrame(clipAt(i)->thumbnail1(), inFrame(i)) &&
               showsFrame(clipAt(i)->thumbnail2(), outFrame(i));
    }
    // Paints, lets every picture asked for be made and delivered, paints again.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            window->view()->viewport()->repaint();
            MRClip::waitForThumbnailWorkers();
            QApplication::processEvents();
        }
    }
    int decodes() const {
        const auto lines = log.lines();
        return int(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("thumbnailThread start") != std::string::npos;
        }));
    }
    // The clips whose left or right picture lies within `margin` pixels of the viewport.
    std::vector<int> clipsDrawnWithPictures(int margin) const {
        const double scale = window->controller().scaleFactor();
        const int left = window->view()->horizontalScrollBar()->value() - margin;
        const int right = left + window->view()->viewport()->width() + 2 * margin;
        std::vector<int> out;
        for (int i = 0; i < kClips; ++i) {
            const double x = kClipSeconds * i * scale, w = kClipSeconds * scale;
            if (w >= 60 && x + w >= left && x <= right) out.push_back(i);
        }
        return out;
    }
};

TEST_F(TimelineOpening, OnlyTheClipsWhosePicturesAreDrawnDecodeThem) {
    const QImage placeholder = MRNamedImage("MissingThn");
    // Ten pixels a second: every clip is in view, 40 pixels wide, too narrow for a picture.
    settle();
    EXPECT_EQ(window->controller().scaleFactor(), 10.0f);
    EXPECT_EQ(decodes(), 0);
    for (int i = 0; i < kClips; ++i) {
        EXPECT_TRUE(clipAt(i)->thumbnailsWaitForSight()) << i;
        EXPECT_EQ(clipAt(i)->thumbnail1().convertToFormat(placeholder.format()), placeholder) << i;
    }

    // A hundred pixels a second: the first clips show their pictures, the rest wait.
    QTest::keyClick(window->view()->zoomSlider(), Qt::Key_End);
    ASSERT_EQ(window->controller().scaleFactor(), 100.0f);
    settle();
    const std::vector<int> first = clipsDrawnWithPictures(300);
    ASSERT_FALSE(first.empty());
    ASSERT_LT(first.back(), 10);
    for (int i : first) EXPECT_TRUE(made(i)) << "clip " << i << " in view";
    for (int i = first.back() + 1; i < kClips; ++i) {
        EXPECT_TRUE(clipAt(i)->thumbnailsWaitForSight()) << i;
        EXPECT_FALSE(made(i)) << i;
    }
    EXPECT_EQ(decodes(), int(first.size()));

    // Scrolled to the end: the last clips are made, each once; those in between never were.
    QScrollBar* scroller = window->view()->horizontalScrollBar();
    scroller->setValue(scroller->maximum());
    settle();
    const std::vector<int> last = clipsDrawnWithPictures(300);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), kClips - 1);
    for (int i : last) EXPECT_TRUE(made(i)) << "clip " << i << " in view at the end";
    EXPECT_EQ(decodes(), int(first.size() + last.size()));
    for (int i = first.back() + 1; i < last.front(); ++i) EXPECT_FALSE(made(i)) << i;

    // Drawn again, nothing is decoded again.
    scroller->setValue(0);
    settle();
    EXPECT_EQ(decodes(), int(first.size() + last.size()));
}

TEST_F(TimelineOpening, AProjectClosingWhilePicturesAreMadeTakesNoneOfThem) {
    std::vector<const void*> clips;
    for (int i = 0; i < kClips; ++i) clips.push_back(clipAt(i).get());
    int posts = 0;
    auto observation = mirelo::NotificationCenter::defaultCenter().observe(
        "NeedRefreshedTimeline", nullptr, [&](const mirelo::Notification& n) {
            posts += int(std::count(clips.begin(), clips.end(), n.object));
        });
    QTest::keyClick(window->view()->zoomSlider(), Qt::Key_End);
    window->view()->viewport()->repaint();  // the pictures in view are asked for
    std::vector<int> asked;
    for (int i = 0; i < kClips; ++i)
        if (!clipAt(i)->thumbnailsWaitForSight()) asked.push_back(i);
    ASSERT_FALSE(asked.empty());
    // The project closes before any result reached the main thread.
    MRClip::cancelThumbnails(*opened);
    MRClip::waitForThumbnailWorkers();
    QApplication::processEvents();
    EXPECT_EQ(posts, 0);
    for (int i = 0; i < kClips; ++i) EXPECT_FALSE(made(i)) << i;
    // Pictures not finished are made should the clips be drawn once more.
    for (int i : asked) EXPECT_TRUE(clipAt(i)->thumbnailsWaitForSight()) << i;

    // The closed project's clips go, with requests of theirs still queued: nothing runs after.
    window->view()->viewport()->repaint();
    const std::weak_ptr<MRClip> watched = clipAt(asked.front());
    MRClip::cancelThumbnails(*opened);
    window->p_sendTracksArray(std::make_shared<MRTracksArray>());
    opened.reset();
    EXPECT_TRUE(watched.expired());
    MRClip::waitForThumbnailWorkers();
    QApplication::processEvents();
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(mirelo::BackgroundWork::shared().counts().waiting, 0u);
    EXPECT_EQ(mirelo::BackgroundWork::shared().counts().running, 0u);
}

}  // namespace
