// Editing a clip in the canvas under Xvfb: mouse and key events sent to a shown canvas in
// wireframe mode, the clip's static values and its keyframe at the playhead read back, and the
// frame the canvas redraws checked at chosen pixels.

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include "model/MRKeyframe.h"
#include "platform/foundation/Log.h"
#include "render/MRCanvas.h"
#include "tests/render/CompositorFixtures.h"
#include "tests/support/Waits.h"

using namespace compositor;

namespace {

// The project is 640 x 480 shown in a view of 320 x 240: one view pixel is two project pixels.
constexpr int kViewW = 320, kViewH = 240;
constexpr double kPlayhead = 1.0;

struct GestureServices : Services {
    int plays = 0, gets = 0;
    void playNPause() override { ++plays; }
    void get() override { ++gets; }
};

// What a clip holds in one place (its static values or its keyframe at the playhead).
struct Values {
    _MRPosition position;
    _MRSize size;
    _MRRotation rotation;
    _MRCrop crop;
    bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Values& v) {
    return os << "pos (" << v.position.x << "," << v.position.y << "," << v.position.z << ") size "
              << v.size.width << "x" << v.size.height << " rot (" << v.rotation.phi << ","
              << v.rotation.theta << "," << v.rotation.psi << ") crop l" << v.crop.cropLeft << " r"
              << v.crop.cropRight << " b" << v.crop.cropBottom << " t" << v.crop.cropTop;
}

Values staticValues(const MRClip& c) {
    return {c.position(), c.size(), c.rotation(), c.crop()};
}
Values keyframeValues(const MRKeyframe& k) {
    return {k.position(), k.size(), k.rotation(), k.crop()};
}

// How a case sets the clip up: motion on or off, with or without a keyframe at the playhead.
// With motion on a second keyframe later on makes the one at the playhead the shown value.
struct ClipState {
    bool motion = false;
    std::optional<Values> keyframe;
};

class CanvasManipulation : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        services.mWidth = 640;
        services.mHeight = 480;
        const std::string red = dir.filePath("red.mov").toStdString();
        ASSERT_TRUE(writeMovie(red, 40, 30, 10, [](int, int) { return Argb{255, 255, 0, 0}; }));
        tracks = std::make_shared<MRTracksArray>(MRTracksArray{
            MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeAudio)});
        clip = movieClip(red, 0, 4, {}, {});
        ASSERT_TRUE(clip);
        (*tracks)[0]->addClip(clip);
        services.timelineClip = services.inspectorClip = clip;

        canvas = std::make_unique<MRCanvas>();
        canvas->p_setTracksArray(tracks);
        canvas->resize(kViewW, kViewH);
        canvas->setWireframeMode(true);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get(), mirelo::test::kWaitMs));
        // The first draw starts the playhead at 0; then the clip's frame at the playhead.
        ASSERT_TRUE(canvas->drawFrame());
        scrubTo(*tracks, kPlayhead);
        canvas->setInScrubMode(true);
        canvas->setTime(kPlayhead);
        QApplication::processEvents();
    }
    void TearDown() override {
        canvas.reset();
        tracks.reset();
    }

    void reset(const Values& v, const ClipState& setup) {
        clip->disableMotion();
        while (clip->keyframeCount() > 0) clip->removeKeyframeAtIndex(0);
        put(v);
        if (setup.keyframe) {
            clip->setKeyframeAtTime(kPlayhead);
            MRKeyframe& k = *clip->keyframeAtTime(kPlayhead);
            k.setPosition(setup.keyframe->position);
            k.setSize(setup.keyframe->size);
            k.setRotation(setup.keyframe->rotation);
            k.setCrop(setup.keyframe->crop);
            clip->setKeyframeAtTime(3.0);
        }
        if (setup.motion) clip->enableMotion();
    }
    void put(const Values& v) {
        clip->setPosition(v.position);
        clip->setSize(v.size);
        clip->setRotation(v.rotation);
        clip->setCrop(v.crop);
    }
    std::optional<Values> keyframe() const {
        const MRKeyframe* k = clip->keyframeAtTime(kPlayhead);
        return k ? std::optional<Values>(keyframeValues(*k)) : std::nullopt;
    }

    // A press at `from` and a drag to `to`, in the view's logical pixels.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(canvas.get(), Qt::LeftButton, modifiers, from);
        QTest::mouseMove(canvas.get(), to);
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, modifiers, to);
    }
    // Keys pressed at least the fast-key interval after the last one move and crop by one.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        QTest::qSleep(250);
        QTest::keyClick(canvas.get(), k, modifiers);
    }

    // The frame the canvas draws by itself after `gesture` asked it to.
    template <class Gesture>
    QImage redrawn(Gesture gesture) {
        paints = 0;
        gesture();
        const bool painted = [&] {
            for (int i = 0; i < 200 && paints == 0; ++i) QTest::qWait(10);
            return paints > 0;
        }();
        EXPECT_TRUE(painted) << "no redraw after the gesture";
        return canvas->readTarget();
    }

    GestureServices services;
    mirelo::LogCapture log;
    QTemporaryDir dir;
    std::shared_ptr<MRTracksArray> tracks;
    std::shared_ptr<MRClip> clip;
    std::unique_ptr<MRCanvas> canvas;
    int paints = 0;
};

// Counts the canvas's paints, which draw the frame into its target.
struct PaintCounter : QObject {
    int& count;
    explicit PaintCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

// A picture colour under the wireframe's fill: 0.3 of (0, 1, 0.5) over it.
QRgb tinted(QRgb c) {
    return qRgba(int(0.7 * qRed(c) + 0.5), int(0.7 * qGreen(c) + 76.5 + 0.5),
                 int(0.7 * qBlue(c) + 38.25 + 0.5), 255);
}

::testing::AssertionResult shows(const QImage& img, int x, int y, QRgb want) {
    const QRgb got = img.pixel(x, y);
    const int d = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                            std::abs(qBlue(got) - qBlue(want))});
    if (d <= 10) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << "," << y << ") got (" << qRed(got) << "," << qGreen(got) << ","
           << qBlue(got) << ") want (" << qRed(want) << "," << qGreen(want) << "," << qBlue(want)
           << ")";
}
bool empty(const QImage& img, int x, int y) {
    const QRgb p = img.pixel(x, y);
    return std::max({qRed(p), qGreen(p), qBlue(p)}) < 30;
}

// The quarters picture (red, green over blue, white) filling `r` in view pixels, probed off the
// overlay's outline and diagonals, with nothing drawn just beside it.
void expectQuarters(const QImage& img, QRect r, QRgb tl = kRed, QRgb tr = kGreen, QRgb bl = kBlue,
                    QRgb br = kWhite) {
    const int left = r.x() + r.width() * 4 / 10, right = r.x() + r.width() * 6 / 10;
    const int top = r.y() + r.height() / 10, bottom = r.y() + r.height() * 9 / 10;
    EXPECT_TRUE(shows(img, left, top, tinted(tl)));
    EXPECT_TRUE(shows(img, right, top, tinted(tr)));
    EXPECT_TRUE(shows(img, left, bottom, tinted(bl)));
    EXPECT_TRUE(shows(img, right, bottom, tinted(br)));
    const int mid = r.y() + r.height() / 2;
    EXPECT_TRUE(empty(img, r.x() - 4, mid));
    EXPECT_TRUE(empty(img, r.x() + r.width() + 4, mid));
}

const Values kPlain{{150, 180, 3}, {200, 100}, {10, 20, 30}, {}};

TEST_F(CanvasManipulation, MouseGesturesWriteStaticValuesAndTheKeyframeAtThePlayhead) {
    struct Case {
        const char* name;
        ClipState state;
        Qt::KeyboardModifiers modifiers;
        QPoint from, to;
        Values wantStatic;
        std::optional<Values> wantKeyframe;
        int axisKey = 0;   // "1" to "3" pressed before the gesture
        double ratio = 0;  // the retina setting on at this device pixel ratio
        Values start = kPlain;
    };
    const Values kf{{300, 200, 7}, {80, 60}, {1, 2, 3}, {}};
    const Values moved{{170, 180, 3}, {200, 100}, {10, 20, 30}, {}};
    const Case cases[] = {
        // The pointer at (200, 200) in project pixels is 50, 20 off the clip: a drag of 10 view
        // pixels moves it by 20.
        {"move", {}, {}, {100, 100}, {110, 100}, moved, {}},
        {"move, up and left past the frame",
         {},
         {},
         {100, 100},
         {-20, -30},
         {{-90, -80, 3}, {200, 100}, {10, 20, 30}, {}},
         {}},
        // Motion off: what the canvas shows is the static value; both get the new place and
        // each keeps its own depth.
        {"move, motion off with a keyframe",
         {false, kf},
         {},
         {100, 100},
         {110, 100},
         moved,
         Values{{170, 180, 7}, {80, 60}, {1, 2, 3}, {}}},
        {"move, motion on without a keyframe", {true, {}}, {}, {100, 100}, {110, 100}, kPlain, {}},
        // Motion on: the keyframe is the clip at the playhead, 100 right of the pointer.
        {"move, motion on with a keyframe",
         {true, kf},
         {},
         {100, 100},
         {110, 95},
         kPlain,
         Values{{320, 190, 7}, {80, 60}, {1, 2, 3}, {}}},
        // Fifty view pixels down scale by 1.5 about the centre.
        {"scale",
         {},
         Qt::ShiftModifier,
         {100, 100},
         {100, 150},
         {{100, 155, 3}, {300, 150}, {10, 20, 30}, {}},
         {},
         0,
         0,
         {{150, 180, 3}, {200, 100}, {10, 20, 30}, {}}},
        // Three hundred up: the factor -2 is taken as 2.
        {"scale past nothing",
         {},
         Qt::ShiftModifier,
         {100, 100},
         {100, -200},
         {{50, 130, 3}, {400, 200}, {10, 20, 30}, {}},
         {}},
        {"scale, motion on without a keyframe: only the static position",
         {true, {}},
         Qt::ShiftModifier,
         {100, 100},
         {100, 150},
         {{100, 155, 3}, {200, 100}, {10, 20, 30}, {}},
         {}},
        {"scale, motion on with a keyframe",
         {true, kf},
         Qt::ShiftModifier,
         {100, 100},
         {100, 150},
         {{280, 185, 3}, {200, 100}, {10, 20, 30}, {}},
         Values{{280, 185, 7}, {120, 90}, {1, 2, 3}, {}}},
        // At a pixel ratio of two, 25 points are 50 view pixels.
        {"scale on a retina screen",
         {},
         Qt::ShiftModifier,
         {100, 100},
         {100, 125},
         {{100, 155, 3}, {300, 150}, {10, 20, 30}, {}},
         {},
         0,
         2.0},
        // Fifteen view pixels down are 30 project pixels: 30 degrees about the axis chosen.
        {"turn phi",
         {},
         Qt::AltModifier,
         {100, 100},
         {160, 115},
         {{150, 180, 3}, {200, 100}, {40, 20, 30}, {}},
         {},
         1},
        {"turn theta after \"2\"",
         {},
         Qt::AltModifier,
         {100, 100},
         {100, 115},
         {{150, 180, 3}, {200, 100}, {10, 50, 30}, {}},
         {},
         2},
        {"turn psi up after \"3\"",
         {},
         Qt::AltModifier,
         {100, 100},
         {100, 90},
         {{150, 180, 3}, {200, 100}, {10, 20, 10}, {}},
         {},
         3},
        // Shift with Alt turns, measured in project pixels like a plain turn: no jump.
        {"turn with Shift and Alt",
         {},
         Qt::AltModifier | Qt::ShiftModifier,
         {100, 100},
         {100, 115},
         {{150, 180, 3}, {200, 100}, {40, 20, 30}, {}},
         {},
         1},
        {"turn, motion on with a keyframe",
         {true, kf},
         Qt::AltModifier,
         {100, 100},
         {100, 115},
         kPlain,
         Values{{300, 200, 7}, {80, 60}, {1, 2, 33}, {}},
         3},
        {"turn, motion off with a keyframe",
         {false, kf},
         Qt::AltModifier,
         {100, 100},
         {100, 115},
         {{150, 180, 3}, {200, 100}, {40, 20, 30}, {}},
         Values{{300, 200, 7}, {80, 60}, {40, 2, 3}, {}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.mRetina = c.ratio > 0;
        canvas->setDevicePixelRatioOverride(c.ratio);
        reset(c.start, c.state);
        if (c.axisKey) QTest::keyClick(canvas.get(), Qt::Key(Qt::Key_0 + c.axisKey));
        const int gets = services.gets;
        drag(c.from, c.to, c.modifiers);
        EXPECT_TRUE(canvas->manipulation().inDrag());
        EXPECT_EQ(staticValues(*clip), c.wantStatic);
        EXPECT_EQ(keyframe(), c.wantKeyframe);
        EXPECT_EQ(services.gets, gets + 1) << "the inspector reads the clip after each drag";
    }
    services.mRetina = false;
    canvas->setDevicePixelRatioOverride(0);
}

TEST_F(CanvasManipulation, PressesThatStartNoDrag) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"wireframe mode off", [&] { canvas->setWireframeMode(false); },
         [&] { canvas->setWireframeMode(true); }},
        {"no clip in the inspector", [&] { services.inspectorClip = nullptr; },
         [&] { services.inspectorClip = clip; }},
        {"a sound clip", [&] { clip->setType(MRClipTypeAudio); },
         [&] { clip->setType(MRClipTypeVideo); }},
        {"a legacy transition", [&] { clip->setType(MRClipTypeTransition); },
         [&] { clip->setType(MRClipTypeVideo); }},
        {"an undefined clip", [&] { clip->setType(MRClipTypeUndefined); },
         [&] { clip->setType(MRClipTypeVideo); }},
        {"playing", [&] { canvas->start(); }, [&] { canvas->stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(kPlain, {});
        // A drag started before: the next press clears it first.
        QTest::mousePress(canvas.get(), Qt::LeftButton, {}, {100, 100});
        ASSERT_TRUE(canvas->manipulation().inDrag());
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, {100, 100});
        c.arrange();
        log.clear();
        const int gets = services.gets;
        QTest::mousePress(canvas.get(), Qt::LeftButton, {}, {100, 100});
        EXPECT_TRUE(log.contains("mouseDown: wireframe mode: "));
        EXPECT_FALSE(canvas->manipulation().inDrag());
        // Not even once the refusal is over, while the button is still down.
        c.undo();
        QTest::mouseMove(canvas.get(), {150, 150});
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, {150, 150});
        EXPECT_EQ(services.gets, gets);
        EXPECT_EQ(staticValues(*clip), kPlain);
    }
}

TEST_F(CanvasManipulation, KeysNudgeCropChooseTheAxisAndPlay) {
    struct Case {
        const char* name;
        ClipState state;
        Values start;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int quickRepeats;  // more presses right after the first (three percent each)
        Values wantStatic;
        std::optional<Values> wantKeyframe;
        int16_t kind = MRClipTypeVideo;
    };
    const _MRSize sz{200, 100};
    const Values at100{{100, 50, 0}, sz, {}, {}};
    const Values kf{{40, 60, 5}, {80, 60}, {}, {2, 0, 0, 1}};
    const auto crop = [&](float l, float r, float b, float t) {
        return Values{{100, 50, 0}, sz, {}, {l, r, b, t}};
    };
    const Qt::KeyboardModifiers Alt = Qt::AltModifier;
    const Case cases[] = {
        {"right", {}, at100, Qt::Key_Right, {}, 0, {{101, 50, 0}, sz, {}, {}}, {}},
        {"left", {}, at100, Qt::Key_Left, {}, 0, {{99, 50, 0}, sz, {}, {}}, {}},
        {"up", {}, at100, Qt::Key_Up, {}, 0, {{100, 49, 0}, sz, {}, {}}, {}},
        // Fast presses still move by one pixel.
        {"down three times", {}, at100, Qt::Key_Down, {}, 2, {{100, 53, 0}, sz, {}, {}}, {}},
        // Motion off with a keyframe: one step, and the keyframe takes the shown place.
        {"right, motion off with a keyframe",
         {false, kf},
         at100,
         Qt::Key_Right,
         {},
         0,
         {{101, 50, 0}, sz, {}, {}},
         Values{{101, 60, 5}, {80, 60}, {}, {2, 0, 0, 1}}},
        {"up, motion on with a keyframe",
         {true, kf},
         at100,
         Qt::Key_Up,
         {},
         0,
         at100,
         Values{{40, 59, 5}, {80, 60}, {}, {2, 0, 0, 1}}},
        {"right, motion on without a keyframe", {true, {}}, at100, Qt::Key_Right, {}, 0, at100, {}},
        {"right on a composition clip",
         {},
         at100,
         Qt::Key_Right,
         {},
         0,
         at100,
         {},
         MRClipTypeComposition},
        // The crop window moves across the picture.
        {"Alt-left", {}, crop(2, 0, 0, 0), Qt::Key_Left, Alt, 0, crop(1, 1, 0, 0), {}},
        // The second press comes fast: step 3 > left 1, nothing moves.
        {"Alt-left twice fast", {}, crop(2, 0, 0, 0), Qt::Key_Left, Alt, 1, crop(1, 1, 0, 0), {}},
        {"Alt-right", {}, crop(0, 5, 0, 0), Qt::Key_Right, Alt, 1, crop(4, 1, 0, 0), {}},
        {"Alt-up", {}, crop(0, 0, 0, 3), Qt::Key_Up, Alt, 0, crop(0, 0, 1, 2), {}},
        {"Alt-down without a bottom crop",
         {},
         crop(0, 0, 0, 3),
         Qt::Key_Down,
         Alt,
         0,
         crop(0, 0, 0, 3),
         {}},
        {"Alt-left, motion on with a keyframe",
         {true, kf},
         at100,
         Qt::Key_Left,
         Alt,
         0,
         at100,
         Values{{40, 60, 5}, {80, 60}, {}, {1, 1, 0, 1}}},
        {"Alt-Return", {}, crop(0, 0, 0, 0), Qt::Key_Return, Alt, 0, crop(0, 1, 1, 0), {}},
        {"Alt-Return three times fast",
         {},
         crop(0, 0, 0, 0),
         Qt::Key_Return,
         Alt,
         2,
         crop(0, 7, 7, 0),
         {}},
        {"Alt-Return at the edge",
         {},
         crop(0, 99.5f, 0, 0),
         Qt::Key_Return,
         Alt,
         0,
         crop(0, 100, 1, 0),
         {}},
        {"Alt-Return, motion off with a keyframe",
         {false, kf},
         crop(0, 0, 0, 0),
         Qt::Key_Return,
         Alt,
         0,
         crop(0, 1, 1, 0),
         Values{{40, 60, 5}, {80, 60}, {}, {0, 1, 1, 0}}},
        {"Alt-Backspace", {}, crop(5, 0, 2, 0), Qt::Key_Backspace, Alt, 0, crop(4, 0, 1, 0), {}},
        {"Alt-Backspace from the right and the top",
         {},
         crop(5, 3, 0, 4),
         Qt::Key_Backspace,
         Alt,
         0,
         crop(5, 2, 0, 3),
         {}},
        {"Alt-Backspace with nothing to give back",
         {},
         crop(0.5f, 0, 0, 0),
         Qt::Key_Backspace,
         Alt,
         0,
         crop(0.5f, 0, 0, 0),
         {}},
        // Without Alt these keys are not the canvas's.
        {"Return", {}, crop(0, 0, 0, 0), Qt::Key_Return, {}, 0, crop(0, 0, 0, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.start, c.state);
        clip->setType(c.kind);
        key(c.key, c.modifiers);
        for (int i = 0; i < c.quickRepeats; ++i) QTest::keyClick(canvas.get(), c.key, c.modifiers);
        clip->setType(MRClipTypeVideo);
        EXPECT_EQ(staticValues(*clip), c.wantStatic);
        EXPECT_EQ(keyframe(), c.wantKeyframe);
    }
}

TEST_F(CanvasManipulation, KeysWithoutAClipAxisKeysAndSpace) {
    services.timelineClip = nullptr;
    reset(kPlain, {});
    int gets = services.gets;
    // Crop keys redraw and refresh the inspector even with nothing to change; arrows pass.
    key(Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(services.gets, ++gets);
    key(Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(services.gets, ++gets);
    key(Qt::Key_Right);
    EXPECT_EQ(services.gets, gets);
    EXPECT_EQ(staticValues(*clip), kPlain);

    for (int axis : {2, 3, 1}) {
        QTest::keyClick(canvas.get(), Qt::Key(Qt::Key_0 + axis));
        EXPECT_EQ(canvas->manipulation().wireframeRotationKey(), axis);
    }
    // Space is the monitor's play command, whatever the selection.
    QTest::keyClick(canvas.get(), Qt::Key_Space);
    services.timelineClip = clip;
    QTest::keyClick(canvas.get(), Qt::Key_Space);
    EXPECT_EQ(services.plays, 2);
}

TEST_F(CanvasManipulation, ClickTakesTheKeyboardFocus) {
    EXPECT_EQ(canvas->focusPolicy(), Qt::ClickFocus);
    canvas->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get(), mirelo::test::kWaitMs));
    canvas->clearFocus();
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, {10, 10});
    EXPECT_TRUE(canvas->hasFocus());
}

TEST_F(CanvasManipulation, TheRedrawShowsTheClipWhereTheGestureLeftIt) {
    const std::string quarterMovie = dir.filePath("quarters.mov").toStdString();
    ASSERT_TRUE(
        writeMovie(quarterMovie, 64, 48, 10, [](int x, int y) { return quarters(x, y, 64, 48); }));
    clip = movieClip(quarterMovie, 0, 4, {}, {});
    ASSERT_TRUE(clip);
    (*tracks)[0]->removeClipAtIndex(0);
    (*tracks)[0]->addClip(clip);
    scrubTo(*tracks, kPlayhead);
    services.timelineClip = services.inspectorClip = clip;
    PaintCounter counter(paints);
    canvas->installEventFilter(&counter);
    // 200 x 100 at (100, 100): view pixels 50 to 150 across, 50 to 100 down.
    reset({{100, 100, 0}, {200, 100}, {}, {}}, {});
    expectQuarters(redrawn([&] { canvas->update(); }), {50, 50, 100, 50});

    // Moved 50 view pixels right.
    QImage img = redrawn([&] { drag({60, 60}, {110, 60}); });
    ASSERT_EQ(clip->position(), (_MRPosition{200, 100, 0}));
    expectQuarters(img, {100, 50, 100, 50});

    // Doubled about its centre: 400 x 200 at (100, 50), view 50 to 250 by 25 to 125.
    img = redrawn([&] { drag({60, 60}, {60, 160}, Qt::ShiftModifier); });
    ASSERT_EQ(clip->size(), (_MRSize{400, 200}));
    expectQuarters(img, {50, 25, 200, 100});

    // Fast Alt-Returns cut 1, 3, 3 ... percent from the right and the bottom: at 49 only
    // the red quarter is left, stretched over the whole quad.
    img = redrawn([&] {
        key(Qt::Key_Return, Qt::AltModifier);
        for (int i = 0; i < 16; ++i) QTest::keyClick(canvas.get(), Qt::Key_Return, Qt::AltModifier);
    });
    ASSERT_EQ(clip->crop(), (_MRCrop{0, 49, 49, 0}));
    expectQuarters(img, {50, 25, 200, 100}, kRed, kRed, kRed, kRed);

    // A quarter turn about the centre (300, 150): standing 200 x 400, view 100 to 200 across.
    clip->setCrop({});
    QTest::keyClick(canvas.get(), Qt::Key_1);
    img = redrawn([&] { drag({60, 60}, {60, 105}, Qt::AltModifier); });
    ASSERT_EQ(clip->rotation().phi, 90.0f);
    EXPECT_FALSE(empty(img, 150, 5));
    EXPECT_FALSE(empty(img, 150, 165));
    EXPECT_TRUE(empty(img, 90, 75));
    EXPECT_TRUE(empty(img, 210, 75));
    EXPECT_FALSE(log.contains("gl error"));
}

}  // namespace
