// The canvas on Mesa under Xvfb: geometry, targets, the camera checked on pixels, teardown,
// and a frame shown in a window.

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gl/Framebuffer.h"
#include "platform/gl/GL.h"
#include "render/MRCanvas.h"
#include "render/MRCanvasGeometry.h"
#include "render/MRCanvasWindow.h"
#include "render/MRExportImage.h"
#include "tests/render/CompositorFixtures.h"
#include "tests/render/TestTrack.h"

namespace {

class CanvasTest : public testing::Test {
  protected:
    void SetUp() override { MRServices::setPrefs(&prefs); }
    void TearDown() override { MRServices::setPrefs(nullptr); }

    std::unique_ptr<MRCanvas> makeCanvas(int w, int h) {
        auto canvas = std::make_unique<MRCanvas>();
        canvas->resize(w, h);
        return canvas;
    }
    static bool logHasGLError(const mirelo::LogCapture& log) { return log.contains("gl error"); }
    // Shows the window at the given place and waits (10 s at most) until it is exposed.
    static void showAndWait(QWindow& window, const QRect& place) {
        window.setGeometry(place);
        window.show();
        QElapsedTimer waited;
        waited.start();
        while (!window.isExposed() && waited.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // A context of the canvas's format, current on an offscreen surface of its own.
    struct OwnContext {
        QOpenGLContext context;
        QOffscreenSurface surface;
        bool make() {
            context.setFormat(mirelo::gl::compatibilityFormat());
            if (!context.create()) return false;
            surface.setFormat(context.format());
            surface.create();
            return context.makeCurrent(&surface);
        }
    };

    MRPlainPrefs prefs;
};

TEST(CanvasGeometry, FitsTheMonitorWindow) {
    struct Case {
        QSizeF window;
        int w, h;
        QRectF frame;
    };
    const Case cases[] = {
        {{800, 666}, 640, 480, {0, 0, 800, 600}},
        {{1000, 666}, 640, 480, {100, 0, 800, 600}},
        {{800, 766}, 640, 480, {0, 50, 800, 600}},
        {{1066, 666}, 1280, 720, {0, 0.1875, 1066, 599.625}},
        {{800, 66}, 640, 480, {}},  // nothing left below the strip
    };
    for (const Case& c : cases) {
        QRectF got = MRCanvasGeometry::fitInWindow(c.window, c.w, c.h);
        EXPECT_NEAR(got.x(), c.frame.x(), 1e-3) << c.window.width() << "x" << c.window.height();
        EXPECT_NEAR(got.y(), c.frame.y(), 1e-3);
        EXPECT_NEAR(got.width(), c.frame.width(), 1e-3);
        EXPECT_NEAR(got.height(), c.frame.height(), 1e-3);
    }
}

TEST_F(CanvasTest, ReshapeFitsTheCanvasIntoItsWindow) {
    QWidget window;
    auto* canvas = new MRCanvas(&window);
    const std::pair<QSize, QRect> cases[] = {{{800, 666}, {0, 0, 800, 600}},
                                             {{1000, 666}, {100, 0, 800, 600}},
                                             {{800, 766}, {0, 50, 800, 600}}};
    for (auto [size, frame] : cases) {
        window.resize(size);
        canvas->reshape();
        EXPECT_EQ(canvas->geometry(), frame);
    }
    // Outside a live resize a frame is taken as given.
    canvas->setFrame(QRect(1, 2, 30, 40));
    EXPECT_EQ(canvas->geometry(), QRect(1, 2, 30, 40));
    canvas->viewWillStartLiveResize();
    canvas->setFrame(QRect(1, 2, 30, 40));
    EXPECT_EQ(canvas->geometry(), QRect(0, 50, 800, 600));
    canvas->viewDidEndLiveResize();
}

TEST_F(CanvasTest, SlotsAndSurfaceFollowTheMovieSize) {
    auto canvas = makeCanvas(320, 240);
    struct Case {
        int w, h;
        QSize full, half;
    };
    const Case cases[] = {{640, 480, {640, 480}, {320, 240}},
                          {641, 481, {641, 481}, {320, 240}},
                          {1280, 720, {1280, 720}, {640, 360}}};
    for (const Case& c : cases) {
        prefs.mWidth = c.w;
        prefs.mHeight = c.h;
        mirelo::NotificationCenter::defaultCenter().post("MovieSizePrefsChangedNotif");
        EXPECT_FALSE(canvas->resources().slotsBuilt());
        EXPECT_FALSE(canvas->resources().surfaceBuilt());
        ASSERT_TRUE(canvas->drawFrame());
        auto& r = canvas->resources();
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(QSize(r.slot(n).width(), r.slot(n).height()), c.full) << c.w << " slot " << n;
            EXPECT_TRUE(r.slot(n).isValid());
        }
        for (int n : {4, 5, 9}) {
            EXPECT_EQ(QSize(r.slot(n).width(), r.slot(n).height()), c.half) << c.w << " slot " << n;
        }
        EXPECT_EQ(QSize(r.surface().width(), r.surface().height()), c.full) << c.w;
        // The canvas target is the view's size, not the movie's.
        EXPECT_EQ(QSize(r.target().width(), r.target().height()), QSize(320, 240));
    }
}

TEST_F(CanvasTest, ResizingTheWindowKeepsTheSlots) {
    auto canvas = makeCanvas(320, 240);
    ASSERT_TRUE(canvas->drawFrame());
    GLuint slot0 = canvas->resources().slot(0).framebuffer();
    canvas->resize(400, 300);
    ASSERT_TRUE(canvas->drawFrame());
    EXPECT_EQ(canvas->resources().slot(0).framebuffer(), slot0);
    EXPECT_EQ(canvas->resources().target().width(), 400);
}

// Draws one 64 x 48 rectangle, lit red, at a position of the scene.
struct PicturePainter : MRFramePainter {
    float x = 0, y = 0, z = 0;
    void paintFrame(MRCanvas&, double) override {
        glDisable(GL_TEXTURE_RECTANGLE);
        glColor4f(1.0f, 1.0f, 0.8f, 1.0f);
        glBegin(GL_QUADS);
        glVertex3f(x, y, z);
        glVertex3f(x + 64, y, z);
        glVertex3f(x + 64, y + 48, z);
        glVertex3f(x, y + 48, z);
        glEnd();
    }
};

TEST_F(CanvasTest, CameraShowsTheMovieFrameWithDepthEnlarging) {
    mirelo::LogCapture log;
    auto canvas = makeCanvas(640, 480);
    PicturePainter painter;
    canvas->setFramePainter(&painter);
    struct Case {
        float x, y, z;
        QRect covered;
    };
    const Case cases[] = {
        {288, 216, 250, QRect(QPoint(256, 192), QPoint(383, 287))},  // halfway to the eye: x2
        {0, 0, 0, QRect(0, 0, 64, 48)},                              // z = 0: one unit a pixel
        {576, 432, 0, QRect(576, 432, 64, 48)},                      // bottom right corner
    };
    for (const Case& c : cases) {
        painter.x = c.x;
        painter.y = c.y;
        painter.z = c.z;
        ASSERT_TRUE(canvas->drawFrame());
        QImage img = canvas->readTarget();
        ASSERT_EQ(img.size(), QSize(640, 480));
        auto lit = [&](int px, int py) { return qRed(img.pixel(px, py)) > 128; };
        const QRect r = c.covered;
        EXPECT_TRUE(lit(r.left(), r.top())) << c.z;
        EXPECT_TRUE(lit(r.right(), r.bottom())) << c.z;
        EXPECT_TRUE(lit(r.center().x(), r.center().y())) << c.z;
        if (r.left() > 0) {
            EXPECT_FALSE(lit(r.left() - 1, r.top())) << c.z;
        }
        if (r.top() > 0) {
            EXPECT_FALSE(lit(r.left(), r.top() - 1)) << c.z;
        }
        if (r.right() < 639) {
            EXPECT_FALSE(lit(r.right() + 1, r.bottom())) << c.z;
        }
        if (r.bottom() < 479) {
            EXPECT_FALSE(lit(r.right(), r.bottom() + 1)) << c.z;
        }
    }
    EXPECT_FALSE(logHasGLError(log));
}

TEST_F(CanvasTest, TargetFollowsTheRealPixelSize) {
    struct Case {
        bool retina;
        double ratio;
        QSize logical, pixels;
    };
    const Case cases[] = {{true, 2.0, {400, 300}, {800, 600}},
                          {true, 1.0, {400, 300}, {400, 300}},  // retina asked, plain screen
                          {false, 2.0, {400, 300}, {400, 300}},
                          {true, 1.5, {641, 481}, {961, 721}}};
    auto canvas = makeCanvas(400, 300);
    for (const Case& c : cases) {
        prefs.mRetina = c.retina;
        canvas->setDevicePixelRatioOverride(c.ratio);
        canvas->resize(c.logical);
        mirelo::NotificationCenter::defaultCenter().post("RetinaPrefsChangedNotif");
        EXPECT_EQ(canvas->pixelSize(), c.pixels);
        ASSERT_TRUE(canvas->drawFrame());
        const auto& t = canvas->resources().target();
        EXPECT_EQ(QSize(t.width(), t.height()), c.pixels);
        EXPECT_EQ(canvas->readTarget().size(), c.pixels);
    }
}

TEST_F(CanvasTest, UnbuildableSlotIsLoggedOnceAndTheFrameStillDrawn) {
    mirelo::LogCapture log;
    prefs.mWidth = 1;  // half size is 0: slots 4 and 5 cannot exist
    prefs.mHeight = 1;
    auto canvas = makeCanvas(64, 48);
    PicturePainter painter;  // covers the whole 1 x 1 frame
    canvas->setFramePainter(&painter);
    ASSERT_TRUE(canvas->drawFrame());
    ASSERT_TRUE(canvas->drawFrame());
    EXPECT_EQ(qRed(canvas->readTarget().pixel(10, 10)), 255);
    EXPECT_FALSE(canvas->resources().slot(4).isValid());
    EXPECT_TRUE(canvas->resources().slot(0).isValid());
    size_t mentions = 0;
    for (const auto& line : log.lines())
        if (line.find("filter slot 4") != std::string::npos) ++mentions;
    EXPECT_EQ(mentions, 1u);
    EXPECT_FALSE(logHasGLError(log));
}

TEST_F(CanvasTest, TeardownDeletesEveryObject) {
    mirelo::LogCapture log;
    const int64_t before = mirelo::gl::liveObjects();
    auto canvas = makeCanvas(200, 100);
    auto track = std::make_shared<TestTrack>(MRTrackTypeVideo);
    track->fill(4, 4, 255, 1, 2, 3);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{track}));
    ASSERT_TRUE(canvas->drawFrame());
    ASSERT_TRUE(canvas->makeContextCurrent());
    canvas->resources().accumulation().ensure(200, 100);
    std::vector<GLuint> textures = canvas->resources().textureNames();
    std::vector<GLuint> framebuffers = canvas->resources().framebufferNames();
    EXPECT_EQ(textures.size(), 10u + 10u + 6u + 3u);
    EXPECT_EQ(framebuffers.size(), 6u + 3u);
    EXPECT_GT(mirelo::gl::liveObjects(), before);

    canvas->releaseGPUResources();
    ASSERT_TRUE(canvas->makeContextCurrent());
    for (GLuint t : textures) EXPECT_FALSE(mirelo::gl::isTextureName(t)) << t;
    for (GLuint f : framebuffers) EXPECT_FALSE(mirelo::gl::isFramebufferName(f)) << f;
    EXPECT_EQ(mirelo::gl::liveObjects(), before);
    EXPECT_FALSE(mirelo::gl::logErrors("after teardown"));

    // Drawing again builds everything anew; destroying the canvas frees it all again.
    ASSERT_TRUE(canvas->drawFrame());
    canvas.reset();
    EXPECT_EQ(mirelo::gl::liveObjects(), before);
    EXPECT_FALSE(logHasGLError(log));
}

TEST_F(CanvasTest, ShowsAColouredFullFrameClipInAWindow) {
    // An orange movie with a blue mark in its middle, played full frame through a real track.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("orange.mov").toStdString();
    ASSERT_TRUE(compositor::writeMovie(path, 64, 48, 10, [](int x, int y) {
        if (x >= 28 && x < 36 && y >= 20 && y < 28) return compositor::Argb{255, 0, 0, 255};
        return compositor::Argb{255, 255, 128, 0};
    }));
    QWidget window;
    window.setWindowTitle("canvas");
    window.resize(640, 480);
    auto* canvas = new MRCanvas(&window);
    canvas->setGeometry(0, 0, 640, 480);
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    ASSERT_TRUE(track->addClip(compositor::movieClip(path, 0, 1, {0, 0, 0}, {640, 480})));
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{track, MRTrack::initWithType(MRTrackTypeAudio)}));
    canvas->setInScrubMode(true);
    canvas->setTime(0.5);
    canvas->kapTask();  // the clip brings its frame into the track's buffer
    // Drawn once before the window exists: the canvas's context then shares with nothing yet.
    ASSERT_TRUE(canvas->drawFrame());
    window.show();

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage shot;
    QElapsedTimer waited;
    waited.start();
    // Wait until the window server shows the frame.
    while (waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window.isVisible() || !canvas->isVisible()) continue;
        QPoint origin = canvas->mapToGlobal(QPoint(0, 0));
        shot = screen->grabWindow(0, origin.x(), origin.y(), 640, 480).toImage();
        if (!shot.isNull() && qRed(shot.pixel(10, 10)) > 200 && qBlue(shot.pixel(320, 240)) > 200)
            break;
    }
    ASSERT_FALSE(shot.isNull());
    if (const QByteArray dir = qgetenv("MIRELO_SCREENSHOT_DIR"); !dir.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath("canvas-window.png"));
    EXPECT_EQ(shot.pixel(10, 10), qRgb(255, 128, 0));
    EXPECT_EQ(shot.pixel(630, 470), qRgb(255, 128, 0));
    // The last column and row show the picture's own edge, nothing beyond it.
    EXPECT_EQ(shot.pixel(639, 240), qRgb(255, 128, 0));
    EXPECT_EQ(shot.pixel(320, 479), qRgb(255, 128, 0));
    EXPECT_EQ(shot.pixel(639, 479), qRgb(255, 128, 0));
    EXPECT_EQ(shot.pixel(320, 240), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(270, 240), qRgb(255, 128, 0));
    // The window shows the target's texture itself: its context and the canvas's share.
    ASSERT_NE(canvas->openGLContext(), nullptr);
    EXPECT_TRUE(canvas->presentationWindow()->sharesWith(canvas->openGLContext()));
}

// A window whose context cannot share with the canvas's shows the frame from memory, read back,
// the right way up and over the whole window.
TEST_F(CanvasTest, AWindowThatSharesNothingShowsTheFrameReadBack) {
    // The frame in a context of its own: orange above, blue below.
    OwnContext own;
    ASSERT_TRUE(own.make());
    QOpenGLContext& context = own.context;
    mirelo::gl::Framebuffer target;
    ASSERT_TRUE(target.create("frame", 64, 48));
    target.bind();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 24, 64, 24);  // GL rows count from the bottom
    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    MRExportImage pixels;
    ASSERT_TRUE(pixels.resize(64, 48));
    ASSERT_TRUE(pixels.readFrom(target));
    target.destroy();
    context.doneCurrent();

    int exposures = 0;
    MRCanvasWindow window([&] { ++exposures; });
    showAndWait(window, {100, 100, 320, 240});
    EXPECT_GT(exposures, 0);
    ASSERT_TRUE(window.makeCurrent(nullptr));
    EXPECT_FALSE(window.sharesWith(&context));
    window.present(nullptr, &pixels);
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, 100, 100, 320, 240).toImage();
    EXPECT_EQ(shot.pixel(160, 50), qRgb(255, 128, 0));
    EXPECT_EQ(shot.pixel(5, 5), qRgb(255, 128, 0));
    EXPECT_EQ(shot.pixel(160, 190), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(314, 234), qRgb(0, 0, 255));

    // No frame: the window is black.
    ASSERT_TRUE(window.makeCurrent(nullptr));
    window.present(nullptr, nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()
                  ->grabWindow(0, 100, 100, 320, 240)
                  .toImage()
                  .pixel(160, 50),
              qRgb(0, 0, 0));
}

// The canvas's own target (a 2D texture in B, G, R, A order) is shown pixel for pixel through
// the window's frame program: every pixel of the window is the target's, on the first
// presentation and the next ones (from the second on, a software rasteriser's fast path).
TEST_F(CanvasTest, AWindowShowsATwoDimensionalTargetPixelForPixel) {
    constexpr int W = 320, H = 240;
    int exposures = 0;
    MRCanvasWindow window([&] { ++exposures; });
    showAndWait(window, {100, 100, W, H});
    ASSERT_TRUE(window.isExposed());
    OwnContext own;
    ASSERT_TRUE(own.make());
    QOpenGLContext& context = own.context;
    mirelo::gl::Framebuffer target;
    ASSERT_TRUE(target.create("frame", W, H, mirelo::gl::Framebuffer::Color::BGRA8,
                              mirelo::gl::Framebuffer::Depth::None, GL_TEXTURE_2D));
    // Every pixel its own colour (B, G, R, A bytes; GL rows from the bottom), alpha varied.
    std::vector<uint8_t> bgra(size_t(W) * H * 4);
    const auto colour = [](int x, int y) { return qRgb(x & 255, (y * 3) & 255, (x ^ y) & 255); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb c = colour(x, H - 1 - y);
            uint8_t* p = &bgra[(size_t(y) * W + size_t(x)) * 4];
            p[0] = uint8_t(qBlue(c));
            p[1] = uint8_t(qGreen(c));
            p[2] = uint8_t(qRed(c));
            p[3] = uint8_t(x * y);
        }
    glBindTexture(GL_TEXTURE_2D, target.texture());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
    glFinish();
    context.doneCurrent();

    for (int shown = 0; shown < 3; ++shown) {
        SCOPED_TRACE(shown);
        ASSERT_TRUE(window.makeCurrent(&context));
        ASSERT_TRUE(window.sharesWith(&context));
        window.present(&target, nullptr);
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, 100, 100, W, H).toImage();
        ASSERT_EQ(shot.size(), QSize(W, H));
        int differ = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if ((shot.pixel(x, y) & 0xFFFFFF) != (colour(x, y) & 0xFFFFFF) && differ++ < 3)
                    ADD_FAILURE() << "(" << x << "," << y << ") " << std::hex << shot.pixel(x, y)
                                  << " want " << colour(x, y);
        EXPECT_EQ(differ, 0);
    }
    ASSERT_TRUE(context.makeCurrent(&own.surface));
    target.destroy();
    context.doneCurrent();
}

TEST_F(CanvasTest, APlaybackStartedBeforeAnyDrawPlaysFromThePlayhead) {
    // The start of a playback draws the playhead's frame before the clock runs; when that is
    // the canvas's very first draw, its one-time set-up must leave the playhead alone.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("grey.mov").toStdString();
    ASSERT_TRUE(compositor::writeMovie(path, 32, 24, 30, [](int, int) {
        return compositor::Argb{255, 90, 90, 90};
    }));
    auto canvas = makeCanvas(320, 240);
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    ASSERT_TRUE(track->addClip(compositor::movieClip(path, 0, 3, {0, 0, 0}, {640, 480})));
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{track, MRTrack::initWithType(MRTrackTypeAudio)}));
    canvas->setInScrubMode(true);
    canvas->setTime(1.5);
    canvas->start();
    EXPECT_TRUE(canvas->isPlaying());
    EXPECT_NEAR(canvas->time(), 1.5, 1e-9);
    canvas->stop();
    EXPECT_NEAR(canvas->time(), 1.5, 0.5);  // stopped near where it started, not at 0
}

}  // namespace
