// The compositor on Mesa under Xvfb: compositions of small colour-coded movies on real tracks,
// drawn by the canvas and checked at chosen pixels; the arithmetic of the quad, the mesh and
// the motion-blur sub-frames on its own.

#include <gtest/gtest.h>
#include <QApplication>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "model/MRFrameBuffer.h"
#include "model/MRKapRecord.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/gl/TextureUpload.h"
#include "recorder/bundle/KapBundle.h"
#include "render/MRCanvas.h"
#include "render/MRCanvasResources.h"
#include "render/MRClipGeometry.h"
#include "render/MRClipPicture.h"
#include "render/MRCompositor.h"
#include "render/MRPlainPicture.h"
#include "render/MRSubdividedMesh.h"
#include "tests/render/CompositorFixtures.h"

using namespace compositor;

namespace {

constexpr int kW = 160, kH = 120;
constexpr QRgb kBlack = qRgba(0, 0, 0, 0);

class CompositorTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        quarterMovie = dir.filePath("quarters.mov").toStdString();
        ASSERT_TRUE(writeMovie(quarterMovie, 64, 48, 10,
                               [](int x, int y) { return quarters(x, y, 64, 48); }));
        for (auto [name, c] : {std::pair{"red", Argb{255, 255, 0, 0}},
                               {"green", Argb{255, 0, 255, 0}},
                               {"blue", Argb{255, 0, 0, 255}},
                               {"white", Argb{255, 255, 255, 255}}}) {
            std::string path = dir.filePath(QString(name) + ".mov").toStdString();
            ASSERT_TRUE(writeMovie(path, 40, 30, 10, [c = c](int, int) { return c; }));
            solid[name] = path;
        }
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
    }
    void TearDown() override {
        canvas.reset();
        tracks.reset();
    }

    // Video tracks (as many as asked) over two audio tracks, handed to the canvas.
    void makeTracks(int video) {
        tracks = std::make_shared<MRTracksArray>();
        for (int i = 0; i < video; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        for (int i = 0; i < 2; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
        canvas->p_setTracksArray(tracks);
    }
    MRTrack& track(size_t i) { return *(*tracks)[i]; }

    // Scrubs to t and draws; the target's pixels.
    QImage drawAt(double t) {
        QImage img = scrubAndDraw(*canvas, *tracks, t, primed);
        EXPECT_EQ(img.size(), QSize(services.mWidth, services.mHeight));
        return img;
    }

    Services services;
    mirelo::LogCapture log;
    QTemporaryDir dir;
    std::string quarterMovie;
    std::map<std::string, std::string> solid;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
    bool primed = false;
};

// Colours compared within a small tolerance (filtering at picture edges aside).
::testing::AssertionResult near(QRgb got, QRgb want, int tol = 8) {
    return colourNear(got, want, tol);
}

struct Probe {
    int x, y;
    QRgb colour;
};

// Whether a smoothed line of `colour` passes through (x, y) or a pixel next to it: a line
// one pixel wide on a pixel edge lights two pixels at about half strength.
bool lineAt(const QImage& img, int x, int y, QRgb colour) {
    int best = 1000;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            QRgb p = img.pixel(std::clamp(x + dx, 0, img.width() - 1),
                               std::clamp(y + dy, 0, img.height() - 1));
            best = std::min(best, std::max({std::abs(qRed(p) - qRed(colour)),
                                            std::abs(qGreen(p) - qGreen(colour)),
                                            std::abs(qBlue(p) - qBlue(colour))}));
        }
    return best <= 130;
}

// --- arithmetic ---

TEST(ClipGeometry, QuadCropAndCorners) {
    struct Case {
        const char* name;
        _MRCrop crop;
        _MR4Corners corners;
        MRQuad quad;
    };
    // A 64 x 48 picture drawn 100 x 50.
    const Case cases[] = {
        {"plain", {}, {}, {{{0, 0, 0, 0}, {0, 48, 0, 50}, {64, 48, 100, 50}, {64, 0, 100, 0}}}},
        {"left half cropped",
         {50, 0, 0, 0},
         {},
         {{{32, 0, 0, 0}, {32, 48, 0, 50}, {64, 48, 100, 50}, {64, 0, 100, 0}}}},
        {"30 each side",
         {30, 30, 0, 0},
         {},
         {{{19.2f, 0, 0, 0}, {19.2f, 48, 0, 50}, {44.8f, 48, 100, 50}, {44.8f, 0, 100, 0}}}},
        {"top and bottom",
         {0, 0, 25, 50},
         {},
         {{{0, 24, 0, 0}, {0, 36, 0, 50}, {64, 36, 100, 50}, {64, 24, 100, 0}}}},
        {"corners in and out",
         {},
         {20, 5, 7, -20},
         {{{0, 0, 0, 20}, {0, 48, 5, 50}, {64, 48, 100, 43}, {64, 0, 120, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MRQuad q = clipQuad(textureWindow(64, 48, cropFractions(c.crop)), c.corners, {100, 50});
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(q[i].s, c.quad[i].s, 1e-4) << i;
            EXPECT_NEAR(q[i].t, c.quad[i].t, 1e-4) << i;
            EXPECT_FLOAT_EQ(q[i].x, c.quad[i].x) << i;
            EXPECT_FLOAT_EQ(q[i].y, c.quad[i].y) << i;
        }
    }
}

TEST(ClipGeometry, PlacementAnchorsThePivot) {
    Services services;
    auto clip = plainClip(MRClipTypeVideo, 0, 1);
    struct Case {
        _MRPosition pos;
        _MRSize size;
        bool alt;
        double ax, ay;
        float px, py;
    };
    const Case cases[] = {
        {{100, 50, 0}, {200, 100}, false, 200, 100, 100, 50},
        {{0, 0, 0}, {101, 31}, false, 50, 15, 50, 15},  // the pivot divides as integers
        {{0, 0, 0}, {80, 60}, true, 80, 60, 40, 30},    // centred in the 160 x 120 frame
        {{10, -5, 0}, {81, 60}, true, 10 + 40 + 80 - 40.5, -5 + 30 + 60 - 30, 40, 30},
    };
    for (const Case& c : cases) {
        clip->setPosition(c.pos);
        clip->setSize(c.size);
        clip->setAltCoordSys(c.alt);
        MRClipPlacement p = clipPlacement(*clip, 0.5, 160, 120);
        EXPECT_DOUBLE_EQ(p.anchorX, c.ax);
        EXPECT_DOUBLE_EQ(p.anchorY, c.ay);
        EXPECT_FLOAT_EQ(p.pivotX, c.px);
        EXPECT_FLOAT_EQ(p.pivotY, c.py);
    }
}

TEST(SubdividedMesh, TilesAndGaps) {
    const MRTextureWindow whole{0, 0, 300, 200};
    // 2 rows, 3 columns, 50 apart on 300 x 200: cells of 100 x 100, columns shifted -50, 0,
    // +50 and rows -25, +25.
    auto cells = subdividedMesh({1, 2, 3, 50}, {300, 200}, {}, whole);
    ASSERT_EQ(cells.size(), 6u);
    const float xs[3] = {-50, 100, 250}, ys[2] = {-25, 125};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const MRQuad& q = cells[size_t(r * 3 + c)];
            EXPECT_FLOAT_EQ(q[0].x, xs[c]) << r << c;
            EXPECT_FLOAT_EQ(q[0].y, ys[r]) << r << c;
            EXPECT_FLOAT_EQ(q[2].x - q[0].x, 100);
            EXPECT_FLOAT_EQ(q[2].y - q[0].y, 100);
            EXPECT_FLOAT_EQ(q[0].s, 100.0f * c);
            EXPECT_FLOAT_EQ(q[2].t, 100.0f * (r + 1));
        }
    // One cell is the single quad for every gap.
    for (uint32_t d : {0u, 7u, 100u}) {
        auto one = subdividedMesh({1, 1, 1, d}, {300, 200}, {3, 4, 5, 6}, whole);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0], clipQuad(whole, {3, 4, 5, 6}, {300, 200}));
    }
    // Gap 0: the cells meet and carry the corner offsets at their own corners.
    auto meet = subdividedMesh({1, 2, 2, 0}, {100, 100}, {10, 0, 0, 0}, {20, 0, 100, 100});
    EXPECT_FLOAT_EQ(meet[0][3].x, meet[1][0].x);
    EXPECT_FLOAT_EQ(meet[0][3].s, meet[1][0].s);
    EXPECT_FLOAT_EQ(meet[0][0].s, 20);  // a left crop starts the first column
    EXPECT_FLOAT_EQ(meet[1][3].s, 100);
    EXPECT_FLOAT_EQ(meet[1][0].y, 10);
    EXPECT_FLOAT_EQ(meet[3][0].y, 60);
    EXPECT_TRUE(subdividedMesh({1, 0, 3, 5}, {300, 200}, {}, whole).empty());
    EXPECT_TRUE(subdividedMesh({1, 3, 0, 5}, {300, 200}, {}, whole).empty());
    // Counts from outside (a project, a keyframe) are held to the bound, tiles emitted one by
    // one: 30,000 x 30,000 asked for gigabytes in a single allocation.
    size_t emitted = 0;
    forEachSubdividedCell({1, 30000, 30000, 0}, {300, 200}, {}, whole,
                          [&](const MRQuad&) { ++emitted; });
    EXPECT_EQ(emitted, size_t(kMRMaxSubdivision) * kMRMaxSubdivision);
}

TEST(MotionBlur, SubFrameTimesAndWeights) {
    struct Case {
        double T0;
        float count;
        std::vector<double> times;
        std::vector<float> weights;
    };
    const Case cases[] = {
        {1.0, 3, {0.96, 0.98, 1.0}, {1 / 6.f, 2 / 6.f, 3 / 6.f}},
        {0.01, 3, {0.0, 0.02, 0.04}, {1 / 6.f, 2 / 6.f, 3 / 6.f}},
        {2.0, 0, {2.0}, {1.0f}},  // below 1 counts as 1
        {2.0, 4, {1.94, 1.96, 1.98, 2.0}, {0.1f, 0.2f, 0.3f, 0.4f}},
    };
    for (const Case& c : cases) {
        auto frames = MRCompositor::subFrames(c.T0, c.count, 0.5f, 25.0f);
        ASSERT_EQ(frames.size(), c.times.size()) << c.T0;
        float sum = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_NEAR(frames[k].time, c.times[k], 1e-6) << c.T0 << " " << k;
            EXPECT_FLOAT_EQ(frames[k].weight, c.weights[k]);
            sum += frames[k].weight;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6);
    }
}

TEST(Compositor, VisibilityAtAClipsEnd) {
    Services services;
    struct Case {
        uint32_t transition;
        bool wireframe, selected;
        double t;
        bool visible;
    };
    const Case cases[] = {
        {0, false, false, 4.99, true}, {0, false, false, 5.0, false},
        {0, true, true, 5.0, true},    {0, true, false, 5.0, false},
        {2, false, false, 5.5, true},  {2, false, false, 6.0, false},
        {0, false, false, 2.0, true},  {0, false, false, 1.99, false},
    };
    for (const Case& c : cases) {
        auto clip = plainClip(MRClipTypeVideo, 2.0, 5.0);
        clip->setTransition({c.transition, 0});
        clip->setInScrubMode(true);
        if (c.selected) clip->select();
        EXPECT_EQ(MRCompositor::isVisible(*clip, c.t, c.wireframe), c.visible)
            << c.transition << " " << c.wireframe << " " << c.t;
    }
    auto stopped = plainClip(MRClipTypeVideo, 2.0, 5.0);
    EXPECT_FALSE(MRCompositor::isVisible(*stopped, 3.0, false));  // neither playing nor scrubbing
}

TEST_F(CompositorTest, TrackIndexForKey) {
    makeTracks(3);
    EXPECT_EQ(canvas->trackIndexForKey(""), 2);
    const std::pair<const char*, int> cases[] = {{"V1", 2},  {"V3", 0},   {"V4", -1},
                                                 {"V0", -1}, {"V11", -1}, {"v1", -1},
                                                 {"X1", -1}, {"V01", -1}, {"V10", -1}};
    for (auto [key, index] : cases) EXPECT_EQ(canvas->trackIndexForKey(key), index) << key;
}

// --- pixels ---

TEST_F(CompositorTest, EmptyCompositionIsClearedAndTheDefaultTracksAreMade) {
    services.scrubEnded = true;
    ASSERT_TRUE(canvas->drawFrame());
    ASSERT_TRUE(canvas->p_tracksArray());
    const MRTracksArray& made = *canvas->p_tracksArray();
    ASSERT_EQ(made.size(), 4u);
    const int32_t types[] = {MRTrackTypeVideo, MRTrackTypeVideo, MRTrackTypeAudio,
                             MRTrackTypeAudio};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(made[i]->type(), types[i]);
    QImage img = canvas->readTarget();
    for (QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(159, 119)})
        EXPECT_EQ(img.pixel(p), kBlack);
    EXPECT_FALSE(services.scrubEnded);  // every draw clears the scrub-ended flag

    // A frame drawn before leaves nothing behind once its clip is gone.
    makeTracks(1);
    track(0).addClip(movieClip(solid["red"], 0, 1, {0, 0, 0}, {kW, kH}));
    EXPECT_TRUE(near(drawAt(0.5).pixel(80, 60), kRed));
    track(0).removeClipAtIndex(0);
    EXPECT_EQ(drawAt(0.5).pixel(80, 60), kBlack);
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, TopTrackCoversTheOthers) {
    makeTracks(3);
    track(0).addClip(movieClip(solid["red"], 0, 1, {0, 0, 0}, {80, 120}));
    track(1).addClip(movieClip(solid["green"], 0, 1, {40, 0, 0}, {80, 120}));
    track(2).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {kW, kH}));
    QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(20, 60), kRed));
    EXPECT_TRUE(near(img.pixel(60, 60), kRed));  // red (top) over green
    EXPECT_TRUE(near(img.pixel(100, 60), kGreen));
    EXPECT_TRUE(near(img.pixel(140, 60), kBlue));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, FullFrameClipKeepsItsColourToTheLastPixel) {
    // A flat movie much smaller than the project, magnified onto the whole frame: linear
    // filtering near the picture's right and bottom edges must only see the picture, never the
    // cleared rest of the track's buffer beyond its box.
    constexpr Argb kOrange{255, 255, 128, 0};
    const QRgb orange = qRgba(255, 128, 0, 255);
    const std::string path = dir.filePath("orange.mov").toStdString();
    ASSERT_TRUE(writeMovie(path, 64, 48, 10, [&](int, int) { return kOrange; }));
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{kW, kH}, Case{640, 480}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        services.mWidth = c.w;
        services.mHeight = c.h;
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(c.w, c.h);
        primed = false;
        makeTracks(1);
        auto clip = movieClip(path, 0, 1, {0, 0, 0}, {c.w, c.h});
        ASSERT_TRUE(clip);
        track(0).addClip(clip);
        const QImage img = drawAt(0.5);
        ASSERT_EQ(img.size(), QSize(c.w, c.h));

        // The decoded picture is the movie's colour over its whole box, edges included.
        const _MRFloatSize box = clip->movieBoxSize();
        ASSERT_EQ(int(box.width), 64);
        ASSERT_EQ(int(box.height), 48);
        const std::shared_ptr<MRFrameBuffer> buffer = track(0).PBuffer();
        ASSERT_TRUE(buffer);
        for (const auto& [x, y] : {std::pair{63, 0}, {0, 47}, {63, 47}, {63, 24}, {32, 47}}) {
            const uint8_t* p = buffer->row(y) + size_t(x) * 4;
            EXPECT_EQ(qRgba(p[1], p[2], p[3], p[0]), orange) << "buffer (" << x << "," << y << ")";
        }

        // Every pixel of the frame's last column and last row (and its first ones) shows it.
        int wrong = 0;
        const auto check = [&](int x, int y) {
            const ::testing::AssertionResult same = near(img.pixel(x, y), orange, 2);
            if (!same && wrong++ < 4)
                ADD_FAILURE() << "(" << x << "," << y << ") " << same.message();
        };
        for (int y = 0; y < c.h; ++y) {
            check(0, y);
            check(c.w - 1, y);
        }
        for (int x = 0; x < c.w; ++x) {
            check(x, 0);
            check(x, c.h - 1);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(near(img.pixel(c.w / 2, c.h / 2), orange, 2));
        canvas.reset();
    }
    EXPECT_FALSE(log.contains("gl error"));
}

// Every shortcut of the draw (no depth test for flat compositions, the bottom picture drawn
// without blending or a clear under it, nearest sampling at one texel a pixel) against the
// general path, pixel for pixel, on compositions that take them and compositions that must not.
TEST_F(CompositorTest, ShortcutsGiveTheGeneralPathsPicture) {
    using mirelo::media::VideoCodec;
    const std::string opaque = dir.filePath("opaque.mp4").toStdString();
    ASSERT_TRUE(writeMovie(
        opaque, kW, kH, 10,
        [](int x, int y) {
            return Argb{255, uint8_t(x * 3 / 2), uint8_t(y * 2), uint8_t(x ^ y)};
        },
        VideoCodec::H264));
    const std::string translucent = dir.filePath("translucent.mov").toStdString();
    ASSERT_TRUE(writeMovie(translucent, kW, kH, 10, [](int x, int y) {
        return Argb{uint8_t(x < 80 ? 255 : 90), uint8_t(y * 2), 40, uint8_t(x)};
    }));
    struct Case {
        const char* name;
        std::function<void()> build;  // fills the tracks (top track first)
        bool depthLeftOut;
        int opaqueBases, nearest;
        QSize view = {kW, kH};
        bool blur = false, wireframe = false;
    };
    const auto base = [&](MRTrack& t, const std::string& path) {
        auto clip = movieClip(path, 0, 1, {0, 0, 0}, {kW, kH});
        t.addClip(clip);
        return clip;
    };
    const auto quartersAt = [&](MRTrack& t, _MRPosition p, _MRSize size) {
        auto clip = movieClip(quarterMovie, 0, 1, p, size);
        t.addClip(clip);
        return clip;
    };
    // Track 3 is the bottom layer; track 0 holds a full-frame flash drawn before each picture.
    const Case cases[] = {
        {"opaque full frame alone", [&] { base(track(3), opaque); }, true, 1, 1},
        {"layers over an opaque base",
         [&] {
             base(track(3), opaque);
             quartersAt(track(2), {10, 20, 0}, {64, 48});  // texel for pixel, with alpha
             auto turned = quartersAt(track(1), {50, 30, 0}, {90, 70});
             turned->setRotation({17, 0, 0});
             turned->setOpacity(0.6f);
         },
         true, 1, 2},
        {"a clip off the plane needs depth",
         [&] {
             base(track(3), opaque);
             quartersAt(track(2), {10, 20, 0}, {64, 48});
             quartersAt(track(1), {30, 10, -40}, {64, 48});
         },
         false, 1, 2},
        {"a clip turned about x needs depth",
         [&] {
             base(track(3), opaque);
             quartersAt(track(2), {20, 20, 0}, {64, 48})->setRotation({0, 35, 0});
         },
         false, 1, 1},
        {"a base at partial opacity is blended over the cleared frame",
         [&] {
             base(track(3), opaque)->setOpacity(0.7f);
             quartersAt(track(2), {10, 20, 0}, {64, 48});
         },
         true, 0, 2},
        {"a base with alpha is blended", [&] { base(track(3), translucent); }, true, 0, 1},
        {"a base off by a pixel leaves a column to clear",
         [&] {
             track(3).addClip(movieClip(opaque, 0, 1, {1, 0, 0}, {kW, kH}));
         },
         true, 0, 1},
        {"a cropped base",
         [&] {
             base(track(3), opaque)->setCrop({10, 0, 0, 0});
         },
         true, 0, 0},
        {"a view of another size samples linearly",
         [&] {
             base(track(3), opaque);
             quartersAt(track(2), {10, 20, 0}, {64, 48});
         },
         true, 1, 0, QSize(200, 150)},
        {"motion blur over an opaque base",
         [&] {
             base(track(3), opaque);
             quartersAt(track(2), {10, 20, 0}, {64, 48});
         },
         true, 3, 6, QSize(kW, kH), true},
        {"wireframe overlays",
         [&] {
             base(track(3), opaque);
             auto clip = quartersAt(track(2), {10, 20, 0}, {64, 48});
             clip->select();
             services.inspectorClip = clip;
         },
         true, 1, 2, QSize(kW, kH), false, true},
    };
    const auto draw = [&](double t) {
        scrubTo(*tracks, t);
        canvas->setInScrubMode(true);
        canvas->setTime(t);
        EXPECT_TRUE(canvas->drawFrame());
        return canvas->readTarget();
    };
    services.mMotionBlur = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(c.view);
        makeTracks(4);
        c.build();
        canvas->setMotionBlur(c.blur);
        services.exporting = c.blur;  // an export draws blurred
        canvas->setWireframeMode(c.wireframe);
        // A frame of something else first: what the shortcut does not clear must not show.
        track(0).addClip(movieClip(solid["green"], 0.9, 1, {0, 0, 0}, {kW, kH}));
        EXPECT_TRUE(canvas->drawFrame());
        draw(0.95);
        const QImage fast = draw(0.35);
        const MRCompositor::Shortcuts taken = canvas->lastDrawShortcuts();
        EXPECT_EQ(taken.depthTestLeftOut, c.depthLeftOut);
        EXPECT_EQ(taken.opaqueBases, c.opaqueBases);
        EXPECT_EQ(taken.nearestPictures, c.nearest);
        canvas->setDrawShortcutsEnabled(false);
        draw(0.95);
        const QImage general = draw(0.35);
        EXPECT_EQ(canvas->lastDrawShortcuts().opaqueBases, 0);
        EXPECT_EQ(canvas->lastDrawShortcuts().nearestPictures, 0);
        EXPECT_FALSE(canvas->lastDrawShortcuts().depthTestLeftOut);
        ASSERT_EQ(fast.size(), c.view);
        ASSERT_EQ(general.size(), c.view);
        int differ = 0;
        for (int y = 0; y < fast.height(); ++y)
            for (int x = 0; x < fast.width(); ++x)
                if (fast.pixel(x, y) != general.pixel(x, y) && differ++ < 3)
                    ADD_FAILURE() << "(" << x << "," << y << ") "
                                  << near(fast.pixel(x, y), general.pixel(x, y), 0).message();
        EXPECT_EQ(differ, 0);
        canvas.reset();
        services.inspectorClip.reset();
    }
    services.exporting = false;
    EXPECT_FALSE(log.contains("gl error"));
}

// A still picture file of w x h made by the test, opaque or with every alpha level in its
// right half.
std::shared_ptr<MRClip> stillClip(const QTemporaryDir& dir, const char* name, int w, int h,
                                  _MRPosition p, bool opaque) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgba(x * 4, 255 - y * 5, (x * y) & 255,
                               opaque || x < w / 2 ? 255 : (y * (w - w / 2) + x - w / 2) & 255));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path, "PNG"));
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path.toStdString()));
    if (!clip) return nullptr;
    clip->setType(MRClipTypeStill);
    clip->setStartPt(0);
    clip->setStillImageDurationF(1);
    clip->setPosition(p);
    clip->setSize({w, h});
    return clip;
}

// Movie and still pictures drawn texel for pixel go through their own 2D textures and program
// (the rasteriser's fast path); the pixels are exactly those of the general path, at any
// opacity and place, blended or not, over other layers and with alpha of their own, and so
// are pictures given hue and colour controls alone. Pictures drawn at another size, turned or
// filtered otherwise stay on the general path, and a turned picture keeps the depth buffer's
// target (its edge pixels are clipped as before).
TEST_F(CompositorTest, PlainPicturesGiveTheGeneralPathsPicture) {
    using mirelo::media::VideoCodec;
    const std::string opaque = dir.filePath("plain-opaque.mp4").toStdString();
    ASSERT_TRUE(writeMovie(
        opaque, kW, kH, 10,
        [](int x, int y) {
            return Argb{255, uint8_t(x * 3 / 2), uint8_t(y * 2), uint8_t(x ^ y)};
        },
        VideoCodec::H264));
    const std::string translucent = dir.filePath("plain-translucent.mov").toStdString();
    ASSERT_TRUE(writeMovie(translucent, 64, 48, 10, [](int x, int y) {
        return Argb{uint8_t(x < 32 ? 255 : 3 * y), uint8_t(y * 5), 40, uint8_t(x * 4)};
    }));
    struct Case {
        const char* name;
        std::function<void()> build;  // fills the tracks (top track first)
        int plain;                    // pictures expected on the plain path
    };
    const auto add = [&](MRTrack& t, const std::string& path, _MRPosition p, _MRSize size,
                         float opacity) {
        auto clip = movieClip(path, 0, 1, p, size);
        clip->setOpacity(opacity);
        t.addClip(clip);
        return clip;
    };
    const Case cases[] = {
        {"full frame, opaque",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f);
         },
         1},
        {"full frame at 0.8",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 0.8f);
         },
         1},
        {"at 0.5, a half level",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 0.5f);
         },
         1},
        {"at 0.7",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 0.7f);
         },
         1},
        {"at nothing",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 0.0f);
         },
         1},
        {"four layers at 0.8, moved",
         [&] {
             for (int i = 0; i < 4; ++i)
                 add(track(i), opaque, {8 * i - 12, 5 * i - 9, 0}, {kW, kH}, 0.8f);
         },
         4},
        {"alpha of its own over a layer",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f);
             add(track(2), translucent, {30, 40, 0}, {64, 48}, 1.0f);
             // Partly outside, partly transparent: the general path.
             add(track(1), translucent, {100, 90, 0}, {64, 48}, 0.6f);
         },
         2},
        {"drawn larger stays general",
         [&] {
             add(track(3), translucent, {10, 10, 0}, {96, 72}, 0.8f);
         },
         0},
        {"turned stays general",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 0.8f)->setRotation({3, 0, 0});
         },
         0},
        {"a turned layer over a plain one",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 0.8f);
             add(track(2), translucent, {40, 30, 0}, {64, 48}, 0.9f)->setRotation({10, 0, 0});
         },
         1},
        {"an opaque still at 0.7 over a movie",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f);
             auto still = stillClip(dir, "plain-opaque-still.png", 48, 40, {20, 30, 0}, true);
             still->setOpacity(0.7f);
             track(2).addClip(still, true);
         },
         2},
        {"a still with alpha of its own, partly outside",
         [&] {
             auto still = stillClip(dir, "plain-still-out.png", 48, 40, {130, -10, 0}, false);
             track(3).addClip(still, true);
         },
         1},
        // Its half levels round differently on the fast path: the general path draws it.
        {"a still with every alpha level at 0.5 stays general",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f);
             auto still = stillClip(dir, "plain-still-half.png", 32, 24, {20, 30, 0}, false);
             still->setOpacity(0.5f);
             track(2).addClip(still, true);
         },
         1},
        {"a still with every alpha level at 0.7 stays general",
         [&] {
             auto still = stillClip(dir, "plain-still-seven.png", 32, 24, {20, 30, 0}, false);
             still->setOpacity(0.7f);
             track(3).addClip(still, true);
         },
         0},
        {"a still drawn smaller stays general",
         [&] {
             auto still = stillClip(dir, "plain-still-small.png", 48, 40, {10, 10, 0}, true);
             still->setSize({24, 20});
             track(3).addClip(still, true);
         },
         0},
        // Hue and colour controls alone are worked out before the upload: the coloured
        // picture is drawn as a plain one.
        {"a coloured layer",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f)->setFilters({30, 150, 10, 120, 0});
         },
         1},
        {"a coloured layer at 0.8 over a plain one",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f);
             add(track(2), opaque, {8, 5, 0}, {kW, kH}, 0.8f)->setFilters({0, 40, -20, 100, 0});
         },
         2},
        {"a coloured still with alpha of its own",
         [&] {
             auto still = stillClip(dir, "plain-still-hue.png", 48, 40, {20, 30, 0}, false);
             still->setFilters({250, 100, 0, 100, 0});
             track(3).addClip(still, true);
         },
         1},
        {"colour with a blur stays general",
         [&] {
             add(track(3), opaque, {0, 0, 0}, {kW, kH}, 1.0f)->setFilters({0, 150, 0, 100, -40});
         },
         0},
        {"colour drawn smaller stays general",
         [&] {
             add(track(3), opaque, {10, 10, 0}, {kW / 2, kH / 2}, 1.0f)
                 ->setFilters({0, 150, 0, 100, 0});
         },
         0},
    };
    const auto draw = [&](double t) {
        scrubTo(*tracks, t);
        canvas->setInScrubMode(true);
        canvas->setTime(t);
        EXPECT_TRUE(canvas->drawFrame());
        return canvas->readTarget();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
        makeTracks(4);
        c.build();
        // The first frame builds the program's variants, the second is drawn on the fast path.
        draw(0.35);
        const QImage plain = draw(0.35);
        EXPECT_EQ(canvas->lastDrawShortcuts().plainPictures, c.plain);
        canvas->setDrawShortcutsEnabled(false);
        const QImage general = draw(0.35);
        EXPECT_EQ(canvas->lastDrawShortcuts().plainPictures, 0);
        ASSERT_EQ(plain.size(), QSize(kW, kH));
        ASSERT_EQ(general.size(), QSize(kW, kH));
        int differ = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (plain.pixel(x, y) != general.pixel(x, y) && differ++ < 3)
                    ADD_FAILURE() << "(" << x << "," << y << ") "
                                  << near(plain.pixel(x, y), general.pixel(x, y), 0).message();
        EXPECT_EQ(differ, 0);
        canvas.reset();
    }
    EXPECT_FALSE(log.contains("gl error"));
}

// On llvmpipe the plain pictures are drawn by its fast path: told to pass the opacity as given,
// a layer at 0.5 comes out a level lower in alpha than on the general path (the fast path
// truncates the constant to 8 bits, the general path rounds it), once the program has drawn a
// frame, colour controls worked out before the upload or not; a frame with a turned layer in
// it keeps the target's depth buffer and so the general path's picture.
TEST_F(CompositorTest, PlainPicturesTakeTheSoftwareRasterisersFastPath) {
    const std::string opaque = dir.filePath("fast-opaque.mp4").toStdString();
    ASSERT_TRUE(writeMovie(
        opaque, kW, kH, 10,
        [](int x, int y) {
            return Argb{255, uint8_t(x), uint8_t(y), 200};
        },
        mirelo::media::VideoCodec::H264));
    struct Restore {
        ~Restore() { MRPlainPictures::setOpacityAsGiven(false); }
    } restore;
    struct Case {
        const char* name;
        bool turnedLayer;  // a small turned layer in the corner too
        bool coloured;     // the full-frame layer with colour controls
        bool fast;         // the full-frame layer's alpha shows the fast path
    };
    const Case cases[] = {{"plain layers alone", false, false, true},
                          {"a coloured layer", false, true, true},
                          {"with a turned layer", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
        ASSERT_TRUE(canvas->makeContextCurrent());
        const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (renderer.find("llvmpipe") == std::string::npos)
            GTEST_SKIP() << "not llvmpipe: " << renderer;
        makeTracks(2);
        auto layer = movieClip(opaque, 0, 1, {0, 0, 0}, {kW, kH});
        layer->setOpacity(0.5f);
        if (c.coloured) layer->setFilters({0, 120, 5, 110, 0});
        track(1).addClip(layer);
        if (c.turnedLayer) {
            auto turned = movieClip(opaque, 0, 1, {4, 4, 0}, {16, 12});
            turned->setRotation({10, 0, 0});
            track(0).addClip(turned);
        }
        const auto alphaAt = [&](bool asGiven) {
            MRPlainPictures::setOpacityAsGiven(asGiven);
            scrubTo(*tracks, 0.35);
            canvas->setInScrubMode(true);
            canvas->setTime(0.35);
            EXPECT_TRUE(canvas->drawFrame());
            EXPECT_TRUE(canvas->drawFrame());
            EXPECT_EQ(canvas->lastDrawShortcuts().plainPictures, 1);
            return qAlpha(canvas->readTarget().pixel(kW - 10, kH - 10));
        };
        EXPECT_EQ(alphaAt(false), 128);
        EXPECT_EQ(alphaAt(true), c.fast ? 127 : 128);
        canvas.reset();
    }
}

TEST_F(CompositorTest, GeometryAtChosenPixels) {
    struct Case {
        const char* name;
        std::function<void(MRClip&)> set;
        std::vector<Probe> probes;
    };
    // The quarters movie (red, green / blue, white), drawn 64 x 48 at (10, 20) unless a case
    // says otherwise.
    const Case cases[] = {
        {"plain",
         [](MRClip&) {},
         {{12, 22, kRed},
          {70, 22, kGreen},
          {12, 64, kBlue},
          {70, 64, kWhite},
          {8, 22, kBlack},
          {76, 22, kBlack},
          {12, 70, kBlack}}},
        {"size",
         [](MRClip& c) {
             c.setSize({128, 96});
         },
         {{14, 24, kRed}, {130, 110, kWhite}, {80, 24, kGreen}, {140, 24, kBlack}}},
        {"phi 90 turns clockwise about the pivot",
         [](MRClip& c) {
             c.setRotation({90, 0, 0});
         },
         // pivot at (42, 44): the picture covers x 18..66, y 12..76, red top right
         {{60, 28, kRed},
          {60, 60, kGreen},
          {24, 28, kBlue},
          {24, 60, kWhite},
          {12, 22, kBlack},
          {70, 44, kBlack}}},
        {"psi 90 alone turns like phi",
         [](MRClip& c) {
             c.setRotation({0, 0, 90});
         },
         {{60, 28, kRed}, {60, 60, kGreen}, {24, 28, kBlue}, {24, 60, kWhite}}},
        {"theta 180 turns it upside down about x",
         [](MRClip& c) {
             c.setRotation({0, 180, 0});
         },
         {{12, 64, kRed}, {70, 64, kGreen}, {12, 22, kBlue}, {70, 22, kWhite}}},
        {"theta 90 shows it edge-on",
         [](MRClip& c) {
             c.setRotation({0, 90, 0});
         },
         {{30, 30, kBlack}, {30, 58, kBlack}}},
        {"z towards the eye enlarges about the frame centre",
         [](MRClip& c) {
             c.setPosition({48, 36, 250});  // centred: doubled to 128 x 96 about (80, 60)
         },
         {{18, 14, kRed}, {142, 106, kWhite}, {14, 10, kBlack}}},
        {"crop left",
         [](MRClip& c) {
             c.setCrop({50, 0, 0, 0});
         },
         {{12, 22, kGreen}, {70, 22, kGreen}, {12, 64, kWhite}}},
        {"crop right",
         [](MRClip& c) {
             c.setCrop({0, 50, 0, 0});
         },
         {{12, 22, kRed}, {70, 22, kRed}, {70, 64, kBlue}}},
        {"crop top",
         [](MRClip& c) {
             c.setCrop({0, 0, 0, 50});
         },
         {{12, 22, kBlue}, {70, 22, kWhite}, {12, 64, kBlue}}},
        {"crop bottom",
         [](MRClip& c) {
             c.setCrop({0, 0, 50, 0});
         },
         {{12, 64, kRed}, {70, 64, kGreen}, {12, 22, kRed}}},
        {"corner m1 moves the top left down",
         [](MRClip& c) {
             c.setFourCorners({20, 0, 0, 0});
         },
         {{11, 30, kBlack}, {11, 45, kRed}, {70, 21, kGreen}}},
        {"corner m4 outwards moves the top right beyond the edge",
         [](MRClip& c) {
             c.setFourCorners({0, 0, 0, -20});
         },
         {{80, 21, kGreen}, {90, 21, kGreen}, {96, 21, kBlack}}},
        {"corner m2 moves the bottom left right",
         [](MRClip& c) {
             c.setFourCorners({0, 20, 0, 0});
         },
         {{12, 66, kBlack}, {40, 66, kBlue}}},
        {"corner m3 moves the bottom right up",
         [](MRClip& c) {
             c.setFourCorners({0, 0, 20, 0});
         },
         {{72, 66, kBlack}, {72, 44, kWhite}}},
        {"alternative coordinates centre the picture",
         [](MRClip& c) {
             c.setPosition({0, 0, 0});
             c.setAltCoordSys(true);
         },
         {{50, 38, kRed}, {46, 38, kBlack}, {110, 82, kWhite}, {114, 82, kBlack}}},
        {"opacity halves the picture's alpha",
         [](MRClip& c) { c.setOpacity(0.5f); },
         // (the target's alpha is the coverage of "over": 0.5)
         {{12, 22, qRgba(128, 0, 0, 128)}}},
    };
    makeTracks(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = movieClip(quarterMovie, 0, 1, {10, 20, 0}, {64, 48});
        ASSERT_TRUE(clip);
        c.set(*clip);
        if (track(0).clipCount()) track(0).removeClipAtIndex(0);
        ASSERT_TRUE(track(0).addClip(clip));
        QImage img = drawAt(0.5);
        for (const Probe& p : c.probes)
            EXPECT_TRUE(near(img.pixel(p.x, p.y), p.colour, 12)) << "at " << p.x << "," << p.y;
    }
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, DepthSwitchOfATitleClip) {
    makeTracks(2);
    // A white clip in the frame plane on the lower track, and a red title further away on
    // the upper one: hidden by depth unless its depth test is off.
    track(1).addClip(movieClip(solid["white"], 0, 1, {0, 0, 0}, {kW, kH}));
    auto title = plainClip(MRClipTypeBigStill, 0, 1);
    QImage red(40, 30, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0));
    title->reloadForTitleEditor(red);
    title->useTitleEditor();
    title->setPosition({60, 45, -100});
    track(0).addClip(title);
    EXPECT_TRUE(near(drawAt(0.5).pixel(80, 60), kWhite));
    title->disableDepthTest();
    QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(80, 60), kRed));
    EXPECT_TRUE(near(img.pixel(10, 10), kWhite));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, ContainerCarriesItsChildren) {
    makeTracks(1);
    // A container turned half round, out of its own time, with a child inside its own.
    auto container = plainClip(MRClipTypeBigStill, 5, 6);
    container->useAsContainerClip();
    container->setSize({100, 60});
    container->setRotation({180, 0, 0});
    auto child = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {20, 20});
    container->insertChildClip(child, 0);
    // Through the track alone: the child takes its container's track type, scrub mode and
    // buffers.
    track(0).addClip(container);
    QImage img = drawAt(0.5);
    // The child covers x 80..100, y 40..60, upside down: its red quarter at the bottom right.
    EXPECT_TRUE(near(img.pixel(97, 57), kRed));
    EXPECT_TRUE(near(img.pixel(83, 43), kWhite));
    EXPECT_EQ(img.pixel(5, 5), kBlack);
    EXPECT_EQ(img.pixel(103, 50), kBlack);
    // Moving the container moves the child.
    container->setRotation({});
    container->setPosition({30, 40, 0});
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(32, 42), kRed));
    EXPECT_TRUE(near(img.pixel(48, 58), kWhite));
    EXPECT_EQ(img.pixel(28, 42), kBlack);
    // A child put into a container already on the track is drawn too.
    container->removeChildClipAtIndex(0);
    container->insertChildClip(movieClip(solid["green"], 0, 1, {60, 0, 0}, {20, 20}), 0);
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(100, 50), kGreen));
    EXPECT_EQ(img.pixel(32, 42), kBlack);
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, MeshTilesAndGaps) {
    makeTracks(1);
    auto clip = movieClip(solid["red"], 0, 1, {40, 30, 0}, {64, 48});
    clip->setSubdivide({1, 2, 2, 10});
    track(0).addClip(clip);
    QImage img = drawAt(0.5);
    // Columns at x 35..67 and 77..109, rows at y 25..49 and 59..83.
    for (Probe p : std::vector<Probe>{{37, 27, kRed},
                                      {65, 47, kRed},
                                      {79, 61, kRed},
                                      {107, 81, kRed},
                                      {72, 40, kBlack},
                                      {50, 54, kBlack},
                                      {72, 54, kBlack},
                                      {33, 40, kBlack}})
        EXPECT_TRUE(near(img.pixel(p.x, p.y), p.colour)) << p.x << "," << p.y;
}

TEST_F(CompositorTest, CompositionClipShowsItsSwitchedOnLayers) {
    makeTracks(3);
    // V1 is track 2 (blue, top left), V2 track 1 (green, bottom left); the composition clip
    // on track 0 shows its surface shifted 80 to the right.
    track(2).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {40, 40}));
    track(1).addClip(movieClip(solid["green"], 0, 1, {0, 60, 0}, {40, 40}));
    auto comp = plainClip(MRClipTypeComposition, 0, 1);
    comp->setPosition({80, 0, 0});
    comp->setSize({kW, kH});
    comp->composition()["V1"] = true;
    comp->composition()["V2"] = false;
    track(0).addClip(comp);
    QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(100, 20), kBlue));  // through the surface
    EXPECT_EQ(img.pixel(20, 20), kBlack);          // not on the canvas
    EXPECT_TRUE(near(img.pixel(20, 80), kGreen));  // switched off: drawn as usual
    EXPECT_EQ(img.pixel(100, 80), kBlack);
    EXPECT_TRUE(track(2).clipAtIndex(0)->usedForComp);
    EXPECT_FALSE(track(1).clipAtIndex(0)->usedForComp);

    comp->composition()["V2"] = true;
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(100, 80), kGreen));
    EXPECT_EQ(img.pixel(20, 80), kBlack);

    // Its crop and opacity apply to the surface's picture; the frame's alpha is the coverage
    // of "over" (half), not its square.
    comp->setOpacity(0.5f);
    EXPECT_TRUE(near(drawAt(0.5).pixel(100, 20), qRgba(0, 0, 128, 128)));
    comp->setOpacity(1.0f);

    // At its very end the clip is gone, and so are the clips it marked: nothing is drawn
    // into the surface that the frame does not show.
    img = drawAt(1.0);
    EXPECT_EQ(img.pixel(100, 20), kBlack);
    EXPECT_FALSE(track(2).clipAtIndex(0)->usedForComp);

    // A switch naming the clip's own track (or one above) marks nothing.
    track(0).removeClipAtIndex(0);
    comp->composition().clear();
    comp->composition()["V1"] = true;
    track(2).removeClipAtIndex(0);
    track(2).addClip(comp);
    track(1).removeClipAtIndex(0);
    auto blue = movieClip(solid["blue"], 0, 1, {0, 0, 0}, {40, 40});
    track(1).addClip(blue);
    img = drawAt(0.5);
    EXPECT_FALSE(blue->usedForComp);
    EXPECT_TRUE(near(img.pixel(20, 20), kBlue));
    EXPECT_FALSE(log.contains("gl error"));
}

// Alpha composes as "over": a half-opaque clip leaves half coverage in the frame (an exported
// frame's alpha), and inside a composition surface it keeps that alpha, so the composition
// clip shows it at a quarter rather than an eighth.
TEST_F(CompositorTest, AlphaComposesOver) {
    makeTracks(2);
    auto half = movieClip(solid["blue"], 0, 1, {0, 0, 0}, {40, 40});
    half->setOpacity(0.5f);
    track(1).addClip(half);
    QImage img = drawAt(0.5);
    EXPECT_EQ(qAlpha(img.pixel(20, 20)), 128);
    EXPECT_NEAR(qBlue(img.pixel(20, 20)), 128, 2);

    auto comp = plainClip(MRClipTypeComposition, 0, 1);
    comp->setPosition({80, 0, 0});
    comp->setSize({kW, kH});
    comp->composition()["V1"] = true;
    track(0).addClip(comp);
    img = drawAt(0.5);
    EXPECT_NEAR(qBlue(img.pixel(100, 20)), 64, 2);
    EXPECT_NEAR(qAlpha(img.pixel(100, 20)), 128, 2);
    EXPECT_FALSE(log.contains("gl error"));
}

// Eleven titles in one draw use up the title textures; the eleventh, drawn after a composition
// clip, must not take the composition surface's texture for its picture.
TEST_F(CompositorTest, TitlesBeyondThePoolLeaveTheSurfaceAlone) {
    makeTracks(2);
    QImage red(20, 10, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0));
    auto title = [&](int x, int y) {
        auto clip = plainClip(MRClipTypeBigStill, 0, 1);
        clip->reloadForTitleEditor(red);
        clip->setPosition({x, y, 0});
        return clip;
    };
    for (int i = 0; i < MRCanvasResources::kTexturePoolSize; ++i)
        track(1).addClip(title(20 * (i % 5), 10 * (i / 5)), true);
    auto comp = plainClip(MRClipTypeComposition, 0, 1);
    comp->setSize({kW, kH});
    track(1).addClip(comp, true);
    track(0).addClip(title(100, 100), true);
    QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(110, 105), kRed));  // the eleventh title is drawn
    EXPECT_TRUE(log.contains("all textClipTexturesInUse"));
    ASSERT_TRUE(canvas->makeContextCurrent());
    const auto& surface = canvas->resources().surface();
    ASSERT_TRUE(surface.isValid());
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_RECTANGLE, surface.texture());
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
}

// The part of a frame buffer a clip's picture fills, into the bound texture through the one
// upload: exactly the part's size, rows of any length, 32-bit and 16-bit pixels, and a 16-bit
// frame laid over a 32-bit buffer.
TEST_F(CompositorTest, FrameBufferPartsUploadThroughTheOnePath) {
    ASSERT_TRUE(canvas->makeContextCurrent());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    auto size = [] {
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &h);
        return QSize(w, h);
    };
    // Texels as 8-bit R, G, B, A, each 1-5-5-5 field widened.
    auto texels = [](int n) {
        std::vector<uint8_t> back(static_cast<size_t>(n) * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        return back;
    };
    auto widened = [](uint16_t c) {
        auto five = [](int v) { return uint8_t((v << 3) | (v >> 2)); };
        return std::vector<uint8_t>{five((c >> 10) & 31), five((c >> 5) & 31), five(c & 31),
                                    uint8_t(c & 0x8000 ? 255 : 0)};
    };

    // 32-bit, rows padded to 40 bytes: a 5 x 3 part.
    auto argb = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 8, 4, 40);
    ASSERT_TRUE(argb);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = argb->row(y) + x * 4;
            p[0] = 255, p[1] = uint8_t(x * 30), p[2] = uint8_t(y * 60), p[3] = 7;
        }
    ASSERT_TRUE(uploadFrameBufferPart(*argb, 5, 3));
    EXPECT_EQ(size(), QSize(5, 3));
    std::vector<uint8_t> back(5 * 3 * 4);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA,
                  mirelo::gl::uploadType(mirelo::gl::PixelLayout::ARGB32), back.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(0, std::memcmp(&back[size_t(y * 5 + x) * 4], argb->row(y) + x * 4, 4))
                << x << "," << y;
    // Larger than the buffer: only what it holds.
    ASSERT_TRUE(uploadFrameBufferPart(*argb, 20, 20));
    EXPECT_EQ(size(), QSize(8, 4));

    // 16-bit 1-5-5-5, its top bit kept as alpha.
    auto rgb555 = MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, 3, 2);
    ASSERT_TRUE(rgb555);
    const uint16_t colours[6] = {0x8000 | 31 << 10, 0x8000 | 31 << 5, 0x8000 | 31, 0xFFFF, 0x0000,
                                 0x8000 | 0x1234};
    for (int i = 0; i < 6; ++i) std::memcpy(rgb555->row(i / 3) + (i % 3) * 2, &colours[i], 2);
    ASSERT_TRUE(uploadFrameBufferPart(*rgb555, 3, 2));
    EXPECT_EQ(size(), QSize(3, 2));
    const std::vector<uint8_t> got = texels(6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + i * 4, got.begin() + i * 4 + 4),
                  widened(colours[i]))
            << i;

    // A 16-bit frame in a 32-bit buffer's memory: rows 2 x width bytes.
    auto over = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 2, 2);
    std::memcpy(over->data(), colours, 12);
    ASSERT_TRUE(uploadFrameBufferPart(*over, 3, 4, true));
    EXPECT_EQ(size(), QSize(3, 2));  // never past the buffer's 16 bytes
    const std::vector<uint8_t> first = texels(6);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4), widened(colours[0]));
    EXPECT_FALSE(uploadFrameBufferPart(*over, 0, 4));

    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDeleteTextures(1, &name);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(CompositorTest, CompositionClipIsNeverDrawnIntoASurface) {
    makeTracks(3);
    track(2).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {40, 40}));
    auto lower = plainClip(MRClipTypeComposition, 0, 1);
    lower->setSize({kW, kH});
    lower->composition()["V1"] = true;
    track(1).addClip(lower);
    auto upper = plainClip(MRClipTypeComposition, 0, 1);
    upper->setSize({kW, kH});
    upper->setPosition({80, 0, 0});
    upper->composition()["V2"] = true;  // names the lower composition clip's track
    track(0).addClip(upper);
    QImage img = drawAt(0.5);
    EXPECT_FALSE(lower->usedForComp);
    EXPECT_TRUE(near(img.pixel(100, 20), kBlue));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, MotionBlurWeighsTheSubFrames) {
    services.mMotionBlur = 3;
    services.mMotionBlurStep = 0.5f;
    services.mFps = 25;
    makeTracks(1);
    // White from 0.97: in the sub-frames at 0.98 and 1.0 (weights 2/6 and 3/6), not 0.96.
    track(0).addClip(movieClip(solid["white"], 0.97, 2, {0, 0, 0}, {kW, kH}));
    canvas->setMotionBlur(true);

    services.exporting = false;  // not playing, exporting or holding Shift: one plain draw
    EXPECT_TRUE(near(drawAt(1.0).pixel(80, 60), kWhite));

    services.exporting = true;
    QImage img = drawAt(1.0);
    const int grey = int(std::lround(255.0 * 5.0 / 6.0));
    EXPECT_TRUE(near(img.pixel(80, 60), qRgba(grey, grey, grey, grey), 2));
    EXPECT_DOUBLE_EQ(canvas->time(), 1.0);  // the playhead is back at T0

    services.exporting = false;
    mirelo::setModifierOverride(mirelo::ModShift);
    img = drawAt(1.0);
    mirelo::setModifierOverride(std::nullopt);
    EXPECT_TRUE(near(img.pixel(80, 60), qRgba(grey, grey, grey, grey), 2));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, ClipEndWithAndWithoutATransition) {
    makeTracks(1);
    auto clip = movieClip(solid["green"], 0, 1, {0, 0, 0}, {kW, kH});
    track(0).addClip(clip);
    EXPECT_TRUE(near(drawAt(0.9).pixel(80, 60), kGreen));
    EXPECT_EQ(drawAt(1.0).pixel(80, 60), kBlack);
    canvas->setWireframeMode(true);
    clip->select();
    EXPECT_TRUE(near(drawAt(1.0).pixel(100, 30), kGreen));  // off the overlay's lines
    clip->deselect();
    canvas->setWireframeMode(false);

    // With a transition the clip lives on for a second, drawn only with a next clip to
    // transition to (see the auxiliary buffer's test below).
    clip->setTransition({2, 0});
    EXPECT_EQ(drawAt(1.5).pixel(80, 60), kBlack);
    track(0).addClip(movieClip(solid["red"], 1, 3, {0, 0, 0}, {kW, kH}), true);
    const QImage mid = drawAt(1.5);  // a dissolve halfway: both pictures in the frame
    EXPECT_GT(qRed(mid.pixel(80, 60)), 40);
    EXPECT_GT(qGreen(mid.pixel(80, 60)), 40);
    EXPECT_TRUE(near(drawAt(2.0).pixel(80, 60), kRed));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, WireframeGuidesAndOverlays) {
    makeTracks(1);
    canvas->setWireframeMode(true);
    QImage img = drawAt(0.5);
    // The safe area (yellow) through W/10 = 16 and 9H/10 = 108, the border (blue) at 1.
    const QRgb yellow = qRgba(255, 255, 0, 255);
    EXPECT_TRUE(lineAt(img, 16, 60, yellow));
    EXPECT_TRUE(lineAt(img, 80, 108, yellow));
    EXPECT_TRUE(lineAt(img, 144, 30, yellow));
    EXPECT_TRUE(lineAt(img, 1, 60, kBlue));
    EXPECT_TRUE(lineAt(img, 80, 118, kBlue));
    EXPECT_EQ(img.pixel(80, 60), kBlack);
    EXPECT_EQ(img.pixel(30, 30), kBlack);

    auto clip = movieClip(solid["red"], 0, 1, {40, 30, 0}, {64, 48});
    track(0).addClip(clip);
    clip->select();
    services.timelineClip = clip;
    services.inspectorClip = clip;
    img = drawAt(0.5);
    // Filled with green at 0.3 over red; the outline and both diagonals in green.
    // (over an opaque picture the target stays opaque)
    EXPECT_TRUE(near(img.pixel(72, 40), qRgba(178, 77, 38, 255), 6));
    EXPECT_TRUE(lineAt(img, 40, 50, kGreen));
    EXPECT_TRUE(lineAt(img, 72, 54, kGreen));
    EXPECT_TRUE(lineAt(img, 56, 42, kGreen));
    EXPECT_TRUE(lineAt(img, 56, 66, kGreen));

    // A child clip picked in the inspector (no single timeline selection): purple.
    services.timelineClip = nullptr;
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(72, 40), qRgba(211, 28, 77, 255), 6));
    EXPECT_TRUE(lineAt(img, 40, 50, qRgba(109, 94, 255, 255)));

    // Turned about x: outline and diagonals, no fill.
    services.timelineClip = clip;
    clip->setRotation({0, 30, 0});
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(72, 45), kRed, 12));

    // Not selected and not the inspector's: no overlay at all.
    clip->setRotation({});
    clip->deselect();
    services.inspectorClip = nullptr;
    img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(72, 40), kRed));
    EXPECT_TRUE(near(img.pixel(40, 50), kRed, 12));
    EXPECT_FALSE(lineAt(img, 72, 54, kGreen));
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, ScreenMovieFramesAreSixteenBit) {
    makeTracks(1);
    auto clip = plainClip(MRClipTypeScreenMovie, 0, 1);
    clip->setSize({kW, kH});
    MRClip::ScreenMovieHooks hooks;
    hooks.boxSize = [](const MRClip&) { return _MRFloatSize{8, 6}; };
    MRClip::setScreenMovieHooks(hooks);
    track(0).addClip(clip);
    scrubTo(*tracks, 0.5);
    // The screen movie lays its 8 x 6 frame of 1-5-5-5 pixels over the track's buffer.
    auto buffer = track(0).PBuffer();
    ASSERT_TRUE(buffer);
    auto* px = reinterpret_cast<uint16_t*>(buffer->data());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            uint16_t v = 0x8000 | (31 << 10) | (16 << 5);  // opaque orange
            if (x >= 4) v = 0x8000 | 31;                   // opaque blue
            if (y >= 3 && x < 4) v = 0;                    // transparent
            px[y * 8 + x] = v;
        }
    canvas->setInScrubMode(true);
    canvas->setTime(0.5);
    ASSERT_TRUE(canvas->drawFrame());
    QImage img = canvas->readTarget();
    MRClip::setScreenMovieHooks(MRKapPlaybackHooks());
    EXPECT_TRUE(near(img.pixel(20, 20), qRgba(255, 132, 0, 255), 6));
    EXPECT_TRUE(near(img.pixel(140, 20), kBlue, 6));
    EXPECT_TRUE(near(img.pixel(20, 100), kBlack, 6));
    EXPECT_FALSE(log.contains("gl error"));
}

// A screen-movie clip filling the frame, on a bundle of two slots of one whole picture: red on
// the left half, blue on the right. Null when the bundle cannot be made or read.
std::shared_ptr<MRClip> halvesScreenMovie(const std::string& bundlePath) {
    std::filesystem::create_directories(bundlePath);
    mirelo::kap::KapBundle bundle(bundlePath);
    mirelo::kap::KapIndex index;
    mirelo::kap::KapFrameBuffer frame(32, 24);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            frame.setPixel(x, y, uint16_t(0x8000 | (x < 16 ? 31 << 10 : 31)));  // red | blue
    std::vector<uint8_t> data;
    if (!frame.encodeImage({0, 0, 32, 24}, data) || !bundle.writeImage(0, data)) return nullptr;
    index.appendImage({0, 0, 32, 24});
    index.appendSlot(0);
    index.appendSlot(0);
    index.setElapsedSeconds(1.0);
    if (!bundle.writeIndex(index) || !bundle.writeFormatMarker()) return nullptr;
    auto clip = MRClip::initWithkapPath(bundlePath);
    if (!clip || !clip->kapRecord() || !clip->kapRecord()->index) return nullptr;
    clip->setStartPt(0);
    clip->setSize({kW, kH});
    return clip;
}

// A screen movie as the program plays it: its record's own 16-bit buffers, filled from the
// bundle by the screen-movie reader, are what the canvas shows.
TEST_F(CompositorTest, ScreenMovieDrawnThroughItsRecordsOwnBuffers) {
    auto clip = halvesScreenMovie(dir.filePath("rec.kap").toStdString());
    ASSERT_TRUE(clip);
    makeTracks(1);
    track(0).addClip(clip, true);
    QImage img = drawAt(0.1);                // slot 1: the whole frame
    ASSERT_TRUE(clip->kapRecord()->gWorld);  // the record's buffer, not the track's
    EXPECT_EQ(clip->kapRecord()->gWorld->format(), MRFrameBuffer::Format::RGB555);
    EXPECT_TRUE(near(img.pixel(20, 60), kRed, 8));
    EXPECT_TRUE(near(img.pixel(140, 60), kBlue, 8));
    EXPECT_FALSE(log.contains("gl error"));
}

// Stopping playback lets the screen movie's buffers go; the frame at the playhead is still
// what the canvas shows next, without moving the playhead.
TEST_F(CompositorTest, ScreenMovieShownWhenPlaybackStops) {
    auto clip = halvesScreenMovie(dir.filePath("rec.kap").toStdString());
    ASSERT_TRUE(clip);
    makeTracks(1);
    track(0).addClip(clip, true);
    drawAt(0.1);
    canvas->start();
    canvas->stop();
    // A picture the recording's reader rebuilds in the background arrives through the events.
    clip->waitForKapCompletion();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(canvas->drawFrame());
    const QImage img = canvas->readTarget();
    EXPECT_TRUE(near(img.pixel(20, 60), kRed, 8));
    EXPECT_TRUE(near(img.pixel(140, 60), kBlue, 8));
}

// In a transition's tail the outgoing clip shows from the track's auxiliary buffer while the
// incoming one shows from the main buffer: halfway through the quadrants the left half is
// still the outgoing clip's.
TEST_F(CompositorTest, OutgoingClipOfATransitionFromTheAuxiliaryBuffer) {
    makeTracks(1);
    auto outgoing = movieClip(solid["green"], 0, 1, {0, 0, 0}, {80, kH});
    outgoing->setTransition({4, 0});
    track(0).addClip(outgoing);
    track(0).addClip(movieClip(solid["red"], 1, 3, {80, 0, 0}, {80, kH}), true);
    QImage img = drawAt(1.5);
    EXPECT_TRUE(near(img.pixel(40, 60), kGreen));
    EXPECT_TRUE(near(img.pixel(120, 60), kRed));
    EXPECT_FALSE(log.contains("gl error"));
}

// A composition clip's crop cuts its surface's picture as a plain clip's crop cuts its own.
QRgb quarterColour(int x, int y) {
    const Argb c = quarters(x, y, kW, kH);
    return qRgba(c.r, c.g, c.b, c.a);
}

TEST_F(CompositorTest, CompositionClipIsCroppedLikeAPlainClip) {
    makeTracks(2);
    const _MRCrop crop{25, 10, 20, 0};
    auto plain = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {kW, kH});
    plain->setCrop(crop);
    track(0).addClip(plain);
    const QImage expected = drawAt(0.5);
    track(0).removeClipAtIndex(0);

    track(1).addClip(movieClip(quarterMovie, 0, 1, {0, 0, 0}, {kW, kH}));
    auto comp = plainClip(MRClipTypeComposition, 0, 1);
    comp->setSize({kW, kH});
    comp->setCrop(crop);
    comp->composition()["V1"] = true;
    track(0).addClip(comp);
    const QImage img = drawAt(0.5);
    int differ = 0;
    for (int y = 2; y < kH; y += 4)
        for (int x = 2; x < kW; x += 4) {
            EXPECT_TRUE(near(img.pixel(x, y), expected.pixel(x, y), 40)) << x << "," << y;
            differ += !near(img.pixel(x, y), qRgba(0, 0, 0, 0), 40) &&
                      !near(img.pixel(x, y), quarterColour(x, y), 40);
        }
    EXPECT_GT(differ, 0);  // the crop shows: the picture is not the uncropped one
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(CompositorTest, NothingInADrawAsksTheUser) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    makeTracks(2);
    track(0).addClip(movieClip(solid["red"], 0, 1, {0, 0, 0}, {kW, kH}));
    track(1).addClip(plainClip(MRClipTypeVideo, 0, 1));  // a clip without a movie
    drawAt(0.5);
    QApplication::processEvents();
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_TRUE(ui.sounds.empty());
}

}  // namespace
