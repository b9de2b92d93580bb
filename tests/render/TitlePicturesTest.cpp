// Titles drawn by the canvas on Mesa under Xvfb: letters brought in by their effects, the
// whole picture as a mesh, codes that draw nothing, the letter outlines of wireframe mode, and
// the draw's shortcuts against its general path with letters off the plane.

#include <gtest/gtest.h>
#include <QApplication>

#include "platform/foundation/Log.h"
#include "render/MRCanvas.h"
#include "render/MRTitleEffects.h"
#include "tests/render/CompositorFixtures.h"

using namespace compositor;

namespace {

constexpr int kW = 160, kH = 120;
constexpr QRgb kBlack = qRgba(0, 0, 0, 0);
const QRgb kBlocks[5] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255),
                         qRgba(255, 255, 255, 255), qRgba(255, 255, 0, 255)};

::testing::AssertionResult near(QRgb got, QRgb want, int tol = 10) {
    return colourNear(got, want, tol);
}

// Whether a grey line lights (x, y) or a pixel next to it (smoothed lines spread).
bool greyLineAt(const QImage& img, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb p = img.pixel(x + dx, y + dy);
            const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
            const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
            if (lo >= 40 && hi - lo <= 16) return true;
        }
    return false;
}

class TitlePicturesTest : public testing::Test {
  protected:
    void SetUp() override {
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
        tracks = std::make_shared<MRTracksArray>();
        for (int i = 0; i < 2; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        canvas->p_setTracksArray(tracks);
    }
    void TearDown() override {
        canvas.reset();
        tracks.reset();
    }
    MRTrack& track(size_t i) { return *(*tracks)[i]; }

    // A title 100 x 20 of five coloured blocks 20 wide, one letter inside each block
    // (2 pixels in from its edges), at (x, y) and at its own size.
    std::shared_ptr<MRClip> blockTitle(uint32_t effect, uint32_t state, int x, int y,
                                       int letters = 5) {
        QImage picture(100, 20, QImage::Format_RGBA8888);
        for (int px = 0; px < 100; ++px)
            for (int py = 0; py < 20; ++py) picture.setPixel(px, py, kBlocks[px / 20]);
        auto clip = plainClip(MRClipTypeBigStill, 0, 1);
        clip->reloadForTitleEditor(picture);
        clip->useTitleEditor();
        clip->setTitleSize({100, 20});
        for (int i = 0; i < letters; ++i)
            clip->appendTitleLetterRect({float(20 * i + 2), 2, 16, 16});
        clip->setTitleEffect(effect);
        clip->setTitleEffectState(state);
        clip->setPosition({x, y, 0});
        return clip;
    }

    QImage drawAt(double t) { return scrubAndDraw(*canvas, *tracks, t, primed); }

    Services services;
    mirelo::LogCapture log;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
    bool primed = false;
};

TEST_F(TitlePicturesTest, TypewriterShowsItsFirstLettersScaledWithTheClip) {
    auto title = blockTitle(TitleEffectTypewriter, 50, 30, 50);
    track(0).addClip(title);
    QImage img = drawAt(0.5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(near(img.pixel(40 + 20 * i, 60), i < 3 ? kBlocks[i] : kBlack)) << i;
    // Outside the letters the picture is not drawn.
    EXPECT_EQ(img.pixel(31, 60), kBlack);
    EXPECT_EQ(img.pixel(40, 51), kBlack);
    // Twice the title size: letter 0 covers x 14..46 and y 44..76.
    title->setPosition({10, 40, 0});
    title->setSize({200, 40});
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(16, 46), kBlocks[0]));
    EXPECT_TRUE(near(img.pixel(44, 74), kBlocks[0]));
    EXPECT_EQ(img.pixel(12, 60), kBlack);
    EXPECT_TRUE(near(img.pixel(56, 60), kBlocks[1]));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(TitlePicturesTest, LettersFromDepth) {
    // One letter whose centre lies at the frame's centre.
    auto title = blockTitle(TitleEffectFlyIn, 0, 70, 50, 1);
    track(0).addClip(title);
    // At depth 500 the letter is at the camera: not seen.
    QImage img = drawAt(0.5);
    EXPECT_EQ(img.pixel(80, 60), kBlack);
    // At 100 a lone letter is still at 500 - 500/150 * 100: half as big again about the
    // centre, x 68..92 rather than 72..88.
    title->setTitleEffectState(100);
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(80, 60), kBlocks[0]));
    EXPECT_TRUE(near(img.pixel(70, 60), kBlocks[0]));
    EXPECT_TRUE(near(img.pixel(90, 50), kBlocks[0]));
    EXPECT_EQ(img.pixel(66, 60), kBlack);

    // Rising from behind at opacity 0: each letter at its own fading alpha. At 100 the
    // first four are at rest, the last at depth -500/30 * 2 = -33.3 (alpha 0.933), a little
    // smaller about the centre.
    track(0).removeClipAtIndex(0);
    title = blockTitle(TitleEffectRiseFromDepth, 100, 30, 50);
    title->setOpacity(0.0f);
    track(0).addClip(title);
    img = drawAt(0.5);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(img.pixel(40 + 20 * i, 60), kBlocks[i])) << i;
    EXPECT_TRUE(near(img.pixel(118, 60), qRgba(238, 238, 0, 238)));
    title->setTitleEffectState(0);
    img = drawAt(0.5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(img.pixel(40 + 20 * i, 60), kBlack) << i;
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(TitlePicturesTest, MeshShowsTheWholePictureAndHighCodesNothing) {
    auto title = blockTitle(TitleEffectSwing, 30, 30, 50);
    title->setSubdivide({1, 1, 2, 10});
    track(0).addClip(title);
    // Two columns 50 wide, 10 apart and centred: x 25..75 and 85..135, letters or not.
    QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(27, 60), kBlocks[0]));
    EXPECT_TRUE(near(img.pixel(27, 51), kBlocks[0]));
    EXPECT_EQ(img.pixel(80, 60), kBlack);
    EXPECT_TRUE(near(img.pixel(133, 60), kBlocks[4]));
    // Without the mesh, a code above 9 draws nothing at all.
    title->setSubdivide({0, 1, 2, 10});
    title->setTitleEffect(10);
    img = drawAt(0.5);
    for (int x = 20; x < 140; x += 4) ASSERT_EQ(img.pixel(x, 60), kBlack) << x;
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(TitlePicturesTest, LetterOutlinesOfTheSelectedTitle) {
    canvas->setWireframeMode(true);
    auto clip = plainClip(MRClipTypeBigStill, 0, 1);
    QImage picture(60, 20, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    clip->reloadForTitleEditor(picture);
    clip->useTitleEditor();
    clip->setTitleSize({60, 20});
    clip->appendTitleLetterRect({4, 4, 10, 12});
    clip->appendTitleLetterRect({30, 2, 20, 16});
    clip->setTitleEffect(TitleEffectConverge);  // outlines keep to the resting places
    clip->setTitleEffectState(0);
    clip->setPosition({20, 40, 0});
    clip->setSize({120, 40});
    track(0).addClip(clip);
    clip->select();
    services.timelineClip = clip;
    QImage img = drawAt(0.5);
    // Letter 0 boxed at x 28..48, y 48..72; letter 1 at x 80..120, y 44..76.
    EXPECT_TRUE(greyLineAt(img, 28, 60));
    EXPECT_TRUE(greyLineAt(img, 48, 66));
    EXPECT_TRUE(greyLineAt(img, 38, 48));
    EXPECT_TRUE(greyLineAt(img, 38, 60));  // where the diagonals cross
    EXPECT_TRUE(greyLineAt(img, 120, 60));
    EXPECT_TRUE(greyLineAt(img, 100, 76));
    EXPECT_EQ(img.pixel(31, 60), kBlack);
    EXPECT_EQ(img.pixel(84, 66), kBlack);

    // A title that is not selected shows no outlines.
    clip->deselect();
    services.timelineClip = nullptr;
    img = drawAt(0.5);
    EXPECT_FALSE(greyLineAt(img, 28, 60));
    EXPECT_FALSE(greyLineAt(img, 120, 60));
    EXPECT_FALSE(log.contains("gl error"));
}

// Converging letters start in front of and behind the frame plane: the depth test decides
// what a layer drawn later shows, so the shortcuts must keep it.
TEST_F(TitlePicturesTest, LettersOffThePlaneKeepTheDepthTest) {
    auto title = blockTitle(TitleEffectConverge, 0, 30, 20);
    track(1).addClip(title);
    auto cover = plainClip(MRClipTypeBigStill, 0, 1);
    QImage blue(kW, kH, QImage::Format_RGBA8888);
    blue.fill(QColor(0, 0, 255));
    cover->reloadForTitleEditor(blue);
    track(0).addClip(cover);
    const QImage fast = drawAt(0.5);
    EXPECT_FALSE(canvas->lastDrawShortcuts().depthTestLeftOut);
    canvas->setDrawShortcutsEnabled(false);
    const QImage general = drawAt(0.5);
    // Letter 0: 40 pixels lower and 100 in front, so a quarter larger about the centre: it
    // hides the cover around (30, 72).
    EXPECT_TRUE(near(fast.pixel(30, 72), kBlocks[0]));
    EXPECT_TRUE(near(fast.pixel(150, 10), kBlocks[2]));
    int differ = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (fast.pixel(x, y) != general.pixel(x, y) && differ++ < 3)
                ADD_FAILURE() << x << "," << y << ": "
                              << near(fast.pixel(x, y), general.pixel(x, y), 0).message();
    EXPECT_EQ(differ, 0);
    EXPECT_FALSE(log.contains("gl error"));
}

}  // namespace
