// Transitions on Mesa under Xvfb: every kind drawn from two colour-coded pictures at its ends
// and at chosen progress values, checked at chosen pixels; then transition zones of real
// clips on tracks (which clip draws the pair, the progress, clips that draw nothing) and
// legacy transition clips, drawn by the canvas.

#include <gtest/gtest.h>
#include <QLoggingCategory>

#include <cmath>
#include <functional>

#include "platform/foundation/Log.h"
#include "platform/gl/TextureUpload.h"
#include "render/MRCanvas.h"
#include "render/MRTransition.h"
#include "tests/render/CompositorFixtures.h"

using namespace compositor;

namespace {

constexpr int kW = 160, kH = 120;
constexpr QRgb kClear = qRgba(0, 0, 0, 0);
constexpr QRgb kYellow = qRgba(255, 255, 0, 255), kCyan = qRgba(0, 255, 255, 255),
               kMagenta = qRgba(255, 0, 255, 255), kGrey = qRgba(128, 128, 128, 255),
               kOrange = qRgba(255, 128, 0, 255), kBlack = qRgba(0, 0, 0, 255);

::testing::AssertionResult near(QRgb got, QRgb want, int tol = 8) {
    return compositor::colourNear(got, want, tol);
}

// A picture coded by quarter: top left, top right, bottom left, bottom right.
struct Coding {
    QRgb tl, tr, bl, br;
    QRgb at(int x, int y, int w, int h) const {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        return bottom ? (right ? br : bl) : (right ? tr : tl);
    }
};
// The incoming picture and the outgoing one, of different sizes.
constexpr Coding kIncoming{kRed, kGreen, kBlue, kWhite};
constexpr Coding kOutgoing{kYellow, kCyan, kMagenta, kGrey};

// Points well inside each quarter of the frame and near its corners.
constexpr QPoint kProbes[] = {{40, 30}, {120, 30}, {40, 90}, {120, 90},
                              {3, 3},   {156, 3},  {3, 116}, {156, 116}};

// Whether the frame shows one picture whole and alone.
::testing::AssertionResult shows(const QImage& img, const Coding& picture) {
    for (QPoint p : kProbes) {
        auto r = near(img.pixel(p), picture.at(p.x(), p.y(), kW, kH));
        if (!r) return r << " at " << p.x() << "," << p.y();
    }
    return ::testing::AssertionSuccess();
}

// Draws in place of the composition: an orange layer standing for the tracks below, then
// one transition, in the draw pass's GL state.
struct TransitionPainter : MRFramePainter {
    std::function<void()> draw;
    bool lowerLayer = true;
    void paintFrame(MRCanvas&, double) override {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_TEXTURE_RECTANGLE);
        if (lowerLayer) {
            glColor4f(1.0f, 128.0f / 255.0f, 0.0f, 1.0f);
            glBegin(GL_QUADS);
            glVertex3f(0, 0, 0);
            glVertex3f(0, kH, 0);
            glVertex3f(kW, kH, 0);
            glVertex3f(kW, 0, 0);
            glEnd();
        }
        glEnable(GL_TEXTURE_RECTANGLE);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        draw();
        glDisable(GL_TEXTURE_RECTANGLE);
    }
};

class TransitionDrawTest : public testing::Test {
  protected:
    void SetUp() override {
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
        canvas->setFramePainter(&painter);
        ASSERT_TRUE(canvas->makeContextCurrent());
        fill(incoming, 64, 48, [](int x, int y) { return kIncoming.at(x, y, 64, 48); });
        fill(outgoing, 40, 30, [](int x, int y) { return kOutgoing.at(x, y, 40, 30); });
        fill(white, 8, 8, [](int, int) { return kWhite; });
        fill(black, 8, 8, [](int, int) { return kBlack; });
        fill(transparent, 8, 8, [](int, int) { return kClear; });
    }
    void TearDown() override {
        ASSERT_TRUE(canvas->makeContextCurrent());
        for (auto* t : {&incoming, &outgoing, &white, &black, &transparent}) t->destroy();
        EXPECT_FALSE(log.contains("gl error"));
        canvas.reset();
    }
    static void fill(mirelo::gl::Texture& texture, int w, int h,
                     const std::function<QRgb(int, int)>& colour) {
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = colour(x, y);
                uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
                p[0] = uint8_t(qAlpha(c));
                p[1] = uint8_t(qRed(c));
                p[2] = uint8_t(qGreen(c));
                p[3] = uint8_t(qBlue(c));
            }
        ASSERT_TRUE(texture.upload(mirelo::gl::PixelLayout::ARGB32, px.data(), w, h, w * 4));
    }
    // The frame with the transition drawn from picture A (incoming) and B (outgoing).
    QImage draw(double p, int32_t kind, const mirelo::gl::Texture& A,
                const mirelo::gl::Texture& B) {
        painter.draw = [&] {
            drawTransition(p, kind, A.name(), B.name(), uint32_t(A.width()), uint32_t(A.height()),
                           uint32_t(B.width()), uint32_t(B.height()));
        };
        EXPECT_TRUE(canvas->drawFrame());
        return canvas->readTarget();
    }
    QImage draw(double p, int32_t kind) { return draw(p, kind, incoming, outgoing); }

    Services services;
    mirelo::LogCapture log;
    TransitionPainter painter;
    std::unique_ptr<MRCanvas> canvas;
    mirelo::gl::Texture incoming, outgoing, white, black, transparent;
};

TEST_F(TransitionDrawTest, EveryKindShowsOnlyTheOutgoingPictureAtZeroAndTheIncomingAtOne) {
    for (int32_t kind = TransitionDissolve; kind <= TransitionSwap; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_TRUE(shows(draw(0.0, kind), kOutgoing));
        EXPECT_TRUE(shows(draw(1.0, kind), kIncoming));
    }
}

TEST_F(TransitionDrawTest, OtherKindsAndProgressOutsideTheRange) {
    // Kinds 0, 1 and past 12 draw nothing: the layer below stays.
    for (int32_t kind : {0, 1, 13, -2, 1000}) {
        const QImage img = draw(0.5, kind);
        for (QPoint p : kProbes) EXPECT_TRUE(near(img.pixel(p), kOrange)) << kind;
    }
    // Progress is held to 0..1.
    struct Case {
        double p;
        const Coding& picture;
    };
    for (const Case& c : {Case{-3.0, kOutgoing}, Case{7.5, kIncoming}, Case{NAN, kOutgoing}}) {
        for (int32_t kind : {TransitionDissolve, TransitionTiles, TransitionPush}) {
            EXPECT_TRUE(shows(draw(c.p, kind), c.picture)) << c.p << " kind " << kind;
        }
    }
}

TEST_F(TransitionDrawTest, DissolveOfTwoWhitesErasesTheLayersBelow) {
    // A picture dissolved into itself stays as it is, opaque, all the way through; the orange
    // layer below never shows.
    for (const double p : {0.25, 0.5, 0.75}) {
        const QImage img = draw(p, TransitionDissolve, white, white);
        for (QPoint at : kProbes) EXPECT_TRUE(near(img.pixel(at), kWhite, 2)) << p;
    }
}

// Chosen pixels part way through: the coded incoming picture is red, green / blue, white by
// quarter, the outgoing one yellow, cyan / magenta, grey; orange is the layer below.
TEST_F(TransitionDrawTest, PicturesPartWayThrough) {
    struct Probe {
        int x, y;
        QRgb colour;
    };
    struct Case {
        const char* name;
        int32_t kind;
        double p;
        bool transparentIncoming;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // The layer below shows through the transparent incoming picture, above the
        // outgoing one, which has slid down by half the frame.
        {"uncover, kept below",
         TransitionUncover,
         0.5,
         true,
         {{40, 30, kOrange}, {120, 55, kOrange}, {40, 75, kYellow}, {120, 110, kCyan}}},
        // A quarter of the incoming picture and three quarters of the outgoing one: red
        // into yellow, white into grey.
        {"dissolve a quarter of the way",
         TransitionDissolve,
         0.25,
         false,
         {{40, 30, qRgba(255, 191, 0, 255)}, {120, 90, qRgba(160, 160, 160, 255)}}},
        // The incoming picture's lower half over the outgoing one's upper half.
        {"push",
         TransitionPush,
         0.5,
         false,
         {{40, 30, kBlue}, {120, 30, kWhite}, {40, 90, kYellow}, {120, 90, kCyan}}},
        // The halves 30 apart each way; the tooth of the lower piece, from y = 78 to 90 at
        // the left, goes with it.
        {"tear halfway",
         TransitionTear,
         0.5,
         false,
         {{120, 15, kCyan},
          {120, 50, kGreen},
          {40, 70, kBlue},
          {16, 86, kYellow},
          {120, 100, kGrey}}},
        // Only the tooth is left, between y = 108 and the bottom.
        {"tear at 1",
         TransitionTear,
         1.0,
         false,
         {{16, 117, kYellow}, {16, 100, kBlue}, {60, 117, kBlue}, {1, 112, kBlue}}},
        // The incoming picture at half size, turned half a turn about the centre, upside down
        // in the bottom-right quarter; the rest erased.
        {"spin halfway",
         TransitionSpin,
         0.5,
         false,
         {{100, 70, kWhite},
          {140, 110, kRed},
          {140, 70, kBlue},
          {40, 30, kClear},
          {120, 30, kClear}}},
        // Both 250 deep, the incoming one swung out to the left, the outgoing one to the
        // right, the cleared frame between and around them.
        {"swap halfway",
         TransitionSwap,
         0.5,
         false,
         {{30, 40, kGreen},
          {130, 40, kYellow},
          {80, 60, kClear},
          {80, 10, kClear},
          {30, 110, kClear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img =
            draw(c.p, c.kind, c.transparentIncoming ? transparent : incoming, outgoing);
        for (const Probe& pr : c.probes)
            EXPECT_TRUE(near(img.pixel(pr.x, pr.y), pr.colour)) << pr.x << "," << pr.y;
    }
}

TEST_F(TransitionDrawTest, QuadrantsVanishOneByOne) {
    struct Case {
        double p;
        bool tl, bl, br, tr;  // which quarters of the outgoing picture remain
    };
    const Case cases[] = {
        {0.1, true, true, true, true},     {0.25, true, true, true, false},
        {0.3, true, true, true, false},    {0.6, true, true, false, false},
        {0.75, true, false, false, false}, {0.99, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        const QImage img = draw(c.p, TransitionQuadrants);
        EXPECT_TRUE(near(img.pixel(40, 30), c.tl ? kYellow : kRed));
        EXPECT_TRUE(near(img.pixel(40, 90), c.bl ? kMagenta : kBlue));
        EXPECT_TRUE(near(img.pixel(120, 90), c.br ? kGrey : kWhite));
        EXPECT_TRUE(near(img.pixel(120, 30), c.tr ? kCyan : kGreen));
    }
}

// The grey of tile (c, r): incoming white over outgoing black.
using TileGrey = std::function<int(int c, int r)>;

void expectTiles(const QImage& img, const TileGrey& grey) {
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            const int v = grey(c, r);
            EXPECT_TRUE(near(img.pixel(16 * c + 8, 12 * r + 6), qRgba(v, v, v, 255), 3))
                << "tile " << c << "," << r;
        }
}

TEST_F(TransitionDrawTest, TilesBuildUpRowByRow) {
    // At 0.35 rows 0 to 2 are whole and row 3 holds tiles 0 to 4, fading from 0.9 to 0.5.
    expectTiles(draw(0.35, TransitionTiles, white, black), [](int c, int r) {
        if (r < 3) return 255;
        if (r == 3 && c < 5) return int(std::lround(255 * (9 - c) * 0.1));
        return 0;
    });
    // At 0.3 exactly: rows 0 to 2 and no row being built.
    expectTiles(draw(0.3, TransitionTiles, white, black),
                [](int, int r) { return r < 3 ? 255 : 0; });
}

TEST_F(TransitionDrawTest, ColumnsShowInTheirFixedOrder) {
    const auto shown = [](std::initializer_list<int> cols) {
        return [cols](int c, int) {
            return std::find(cols.begin(), cols.end(), c) != cols.end() ? 255 : 0;
        };
    };
    expectTiles(draw(0.45, TransitionColumns, white, black), shown({7, 2, 5, 9}));
    expectTiles(draw(0.1, TransitionColumns, white, black), shown({7}));
    expectTiles(draw(0.09, TransitionColumns, white, black), shown({}));
}

TEST_F(TransitionDrawTest, CubeTurnsTheIncomingFaceIn) {
    // Halfway the front face (outgoing) fills the left of the frame and the right face
    // (incoming) the right, their edge a little right of the middle.
    const QImage img = draw(0.5, TransitionCube);
    const auto oneOf = [](QRgb got, std::initializer_list<QRgb> want) {
        return std::any_of(want.begin(), want.end(), [&](QRgb w) { return bool(near(got, w)); });
    };
    EXPECT_TRUE(oneOf(img.pixel(20, 30), {kYellow, kCyan}));
    EXPECT_TRUE(oneOf(img.pixel(20, 90), {kMagenta, kGrey}));
    EXPECT_TRUE(oneOf(img.pixel(150, 30), {kRed, kGreen}));
    EXPECT_TRUE(oneOf(img.pixel(150, 90), {kBlue, kWhite}));
}

// --- zones of real clips and legacy transition clips

class TransitionZoneTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (auto [name, c] : {std::pair{"red", Argb{255, 255, 0, 0}},
                               {"green", Argb{255, 0, 255, 0}},
                               {"blue", Argb{255, 0, 0, 255}},
                               {"white", Argb{255, 255, 255, 255}}}) {
            // Three seconds: the tails and a legacy clip's movies lie past the first.
            const std::string path = dir.filePath(QString(name) + ".mov").toStdString();
            ASSERT_TRUE(writeMovie(path, 40, 30, 30, [c = c](int, int) { return c; }));
            solid[name] = path;
        }
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
        tracks = std::make_shared<MRTracksArray>();
        for (int i = 0; i < 2; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        canvas->p_setTracksArray(tracks);
    }
    void TearDown() override {
        EXPECT_FALSE(log.contains("gl error"));
        EXPECT_FALSE(log.contains("2nd circle"));  // a debug line, never the log's
        canvas.reset();
    }
    MRTrack& track(size_t i) { return *(*tracks)[i]; }
    // A clip of a solid movie, drawn small and away from the origin: a zone clip's own
    // placement is not applied.
    std::shared_ptr<MRClip> clip(const char* colour, double start, double end,
                                 uint32_t transition = 0) {
        auto c = movieClip(solid[colour], start, end, {100, 80, 0}, {40, 30});
        c->setTransition({transition, 0});
        return c;
    }
    QImage drawAt(double t) { return scrubAndDraw(*canvas, *tracks, t, primed); }
    // Uncover at p: the incoming red above y = 120 p, the outgoing green below.
    void expectUncover(const QImage& img, double p) {
        const int edge = int(std::lround(120 * p));
        for (int x : {20, 80, 150}) {
            EXPECT_TRUE(near(img.pixel(x, edge - 4), kRed)) << x;
            EXPECT_TRUE(near(img.pixel(x, edge + 4), kGreen)) << x;
        }
    }

    Services services;
    mirelo::LogCapture log;
    QTemporaryDir dir;
    std::map<std::string, std::string> solid;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
    bool primed = false;
};

TEST_F(TransitionZoneTest, DissolveOfTwoWhitesErasesTheLowerTracks) {
    track(1).addClip(movieClip(solid["blue"], 0, 3, {0, 0, 0}, {kW, kH}));
    track(0).addClip(clip("white", 0, 1, TransitionDissolve));
    track(0).addClip(clip("white", 1, 3), true);
    const QImage img = drawAt(1.5);
    for (QPoint p : kProbes) EXPECT_TRUE(near(img.pixel(p), kWhite, 3));
}

TEST_F(TransitionZoneTest, ThePairIsDrawnAtTheSecondClipWhateverTheirOrder) {
    struct Case {
        const char* name;
        bool outgoingFirst;
        double incomingStart, t, p;
    };
    const Case cases[] = {
        {"outgoing first: p from the incoming clip's start", true, 1.0, 1.25, 0.25},
        {"incoming first: p from the outgoing clip's end", false, 1.0, 1.25, 0.25},
        {"next clip later, outgoing first", true, 1.5, 1.75, 0.25},
        {"next clip later, incoming first: p from the end", false, 1.5, 1.75, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (track(0).clipCount() > 0) track(0).removeClipAtIndex(0);
        auto out = clip("green", 0, 1, TransitionUncover);
        auto in = clip("red", c.incomingStart, 3);
        if (c.outgoingFirst) {
            track(0).addClip(out, true);
            track(0).addClip(in, true);
        } else {
            track(0).addClip(in, true);
            track(0).addClip(out, true);
        }
        expectUncover(drawAt(c.t), c.p);
    }
}

// The line for each transition frame goes to a debug category, off unless asked for.
std::vector<std::string>* gMessages = nullptr;
void collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (gMessages && QString(context.category) == "mirelo.render.transition")
        gMessages->push_back(text.toStdString());
}

TEST_F(TransitionZoneTest, EachTransitionFrameIsOneDebugLine) {
    std::vector<std::string> messages;
    gMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    track(0).addClip(clip("green", 0, 1, TransitionUncover));
    track(0).addClip(clip("red", 1, 3), true);
    drawAt(1.5);
    EXPECT_TRUE(messages.empty());  // off by default
    QLoggingCategory::setFilterRules("mirelo.render.transition.debug=true");
    drawAt(1.5);
    drawAt(1.6);
    drawAt(2.5);  // no transition
    EXPECT_EQ(messages, std::vector<std::string>(2, "2nd circle 2nd src clip"));
    messages.clear();
    auto in = track(0).clipAtIndex(1);
    track(0).removeClipAtIndex(1);
    track(0).removeClipAtIndex(0);
    track(0).addClip(in, true);
    track(0).addClip(clip("green", 0, 1, TransitionUncover), true);
    drawAt(1.5);
    EXPECT_EQ(messages, std::vector<std::string>(1, "2nd circle 1st src clip"));
    QLoggingCategory::setFilterRules("");
    qInstallMessageHandler(previous);
    gMessages = nullptr;
}

TEST_F(TransitionZoneTest, ATailWithoutItsPartnerDrawsNothing) {
    track(1).addClip(movieClip(solid["blue"], 0, 3, {0, 0, 0}, {kW, kH}));
    auto last = clip("green", 0, 1, TransitionQuadrants);
    last->setPosition({0, 0, 0});
    last->setSize({kW, kH});
    track(0).addClip(last);
    EXPECT_TRUE(near(drawAt(0.5).pixel(80, 60), kGreen));
    // In the tail with no next clip the track shows nothing: the track below does.
    EXPECT_TRUE(near(drawAt(1.5).pixel(80, 60), kBlue));
    // The same while the next clip has not begun yet; drawn once it has.
    track(0).addClip(clip("red", 1.6, 3), true);
    EXPECT_TRUE(near(drawAt(1.5).pixel(80, 60), kBlue));
    const QImage img = drawAt(1.9);  // p = 0.3: only the top-right quarter has gone
    EXPECT_TRUE(near(img.pixel(40, 30), kGreen));
    EXPECT_TRUE(near(img.pixel(120, 30), kRed));
    EXPECT_TRUE(near(img.pixel(120, 90), kGreen));
}

TEST_F(TransitionZoneTest, PicturesTurnedInDepthAreSortedByTheDepthTest) {
    // Swap at 0.75: the incoming picture, drawn first, is nearer than the outgoing one where
    // they overlap (x from 74 to 89). Nothing else in the composition leaves the frame plane.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy transition clip" : "zone");
        while (track(0).clipCount() > 0) track(0).removeClipAtIndex(0);
        if (legacy) {
            auto later = clip("red", 0, 2);
            later->setInPt(1.0);
            auto transition = MRClip::initAsTransitionWithSrcAPath(*clip("green", 0, 2), *later);
            transition->setTransition({TransitionSwap, 0});
            transition->setStartPt(1.0);
            track(0).addClip(transition, true);
        } else {
            track(0).addClip(clip("green", 0, 1, TransitionSwap), true);
            track(0).addClip(clip("red", 1, 3), true);
        }
        const QImage img = drawAt(1.75);
        EXPECT_TRUE(near(img.pixel(20, 60), kRed));
        EXPECT_TRUE(near(img.pixel(84, 60), kRed));
        EXPECT_TRUE(near(img.pixel(120, 60), kGreen));
    }
}

TEST_F(TransitionZoneTest, FilteredPicturesOfAZone) {
    // Both clips desaturated: each picture goes through the filter chain into a slot of its
    // own, and the first one held stays the outgoing clip's.
    auto out = clip("green", 0, 1, TransitionQuadrants);
    auto in = clip("red", 1, 3);
    for (auto* c : {&out, &in}) (*c)->setFilters({0, 0, 0, 100, 0});
    track(0).addClip(out);
    track(0).addClip(in, true);
    const QImage img = drawAt(1.5);
    const auto grey = [](int v) { return qRgba(v, v, v, 255); };
    EXPECT_TRUE(near(img.pixel(40, 60), grey(182), 3));  // green's luma
    EXPECT_TRUE(near(img.pixel(120, 60), grey(54), 3));  // red's
}

TEST_F(TransitionZoneTest, AtTheTailsLastInstantTheNextClipIsInItsPlace) {
    track(0).addClip(clip("green", 0, 1, TransitionQuadrants));
    track(0).addClip(clip("red", 1, 3), true);
    QImage img = drawAt(1.99);  // the transition, over the whole frame
    EXPECT_TRUE(near(img.pixel(40, 30), kGreen));
    EXPECT_TRUE(near(img.pixel(120, 95), kRed));
    img = drawAt(2.0);  // the outgoing clip is gone: the incoming one at its own placement
    EXPECT_TRUE(near(img.pixel(40, 30), kClear));
    EXPECT_TRUE(near(img.pixel(120, 95), kRed));
}

TEST_F(TransitionZoneTest, KindsWithoutADrawingHideTheTrackInTheTail) {
    track(1).addClip(movieClip(solid["blue"], 0, 3, {0, 0, 0}, {kW, kH}));
    for (uint32_t kind : {1u, 13u, 0xFFFFFFFFu}) {
        while (track(0).clipCount() > 0) track(0).removeClipAtIndex(0);
        track(0).addClip(clip("green", 0, 1, kind), true);
        track(0).addClip(clip("red", 1, 3), true);
        EXPECT_TRUE(near(drawAt(1.5).pixel(80, 60), kBlue)) << kind;
    }
}

TEST_F(TransitionZoneTest, OnlyTheFirstTwoClipsOfAZoneTakePart) {
    track(0).addClip(clip("green", 0, 1, TransitionUncover));
    track(0).addClip(clip("red", 1, 3), true);
    // A third clip visible in the zone (laid over the second) would draw the pair again at
    // its own progress, 0.3.
    track(0).addClip(clip("red", 1.2, 2), true);
    expectUncover(drawAt(1.5), 0.5);
}

TEST_F(TransitionZoneTest, LegacyTransitionClipOverItsWholeDuration) {
    auto earlier = clip("green", 0, 2);
    auto later = clip("red", 0, 2);
    later->setInPt(1.0);
    auto legacy = MRClip::initAsTransitionWithSrcAPath(*earlier, *later);
    legacy->setStartPt(1.0);
    track(0).addClip(legacy);
    ASSERT_EQ(legacy->transition().type, uint32_t(TransitionDissolve));
    // At its start only the earlier clip's movie; near its end almost only the later one.
    QImage img = drawAt(1.0);
    for (QPoint p : kProbes) EXPECT_TRUE(near(img.pixel(p), kGreen));
    img = drawAt(1.95);
    // Red whole, then green at 0.05 over it.
    const int r = int(std::lround(255 * 0.95)), g = int(std::lround(255 * 0.05));
    EXPECT_TRUE(near(img.pixel(80, 60), qRgba(r, g, 0, 255), 4));

    // A kind in the frame plane is drawn inside the clip's own placement.
    legacy->setTransition({TransitionUncover, 0});
    legacy->setPosition({80, 0, 0});
    img = drawAt(1.5);
    EXPECT_TRUE(near(img.pixel(40, 30), kClear));
    EXPECT_TRUE(near(img.pixel(120, 30), kRed));
    EXPECT_TRUE(near(img.pixel(120, 90), kGreen));

    // Kind 0 draws nothing.
    legacy->setTransition({TransitionNone, 0});
    EXPECT_TRUE(near(drawAt(1.5).pixel(120, 30), kClear));
}

TEST_F(TransitionZoneTest, LegacyTransitionClipOfNoDurationDrawsNothing) {
    // Selected in wireframe mode it is visited at its start, with 0 seconds to divide by.
    canvas->setWireframeMode(true);
    for (uint32_t kind : {TransitionDissolve, TransitionTiles, TransitionPush}) {
        while (track(0).clipCount() > 0) track(0).removeClipAtIndex(0);
        auto earlier = clip("green", 0, 2);
        auto later = clip("red", 0, 2);
        later->setInPt(1.0);
        auto legacy = MRClip::initAsTransitionWithSrcAPath(*earlier, *later);
        legacy->setOutPt(legacy->inPt());
        ASSERT_EQ(legacy->duration(), 0.0);
        legacy->setTransition({kind, 0});
        legacy->select();
        track(0).addClip(legacy, true);
        const QImage img = drawAt(0.0);
        EXPECT_TRUE(near(img.pixel(100, 30), kClear)) << kind;  // off the overlay's lines
        EXPECT_TRUE(near(img.pixel(60, 90), kClear)) << kind;
    }
}

}  // namespace
