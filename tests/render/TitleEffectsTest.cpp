// The geometry of big-still pictures and title effects, recorded from the emitter without GL:
// each effect's quads at chosen states, the whole-picture quad and the mesh, the shuffled
// letter orders, and the letter outlines.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/MRClip.h"
#include "render/MRClipGeometry.h"
#include "render/MRSubdividedMesh.h"
#include "render/MRTitleEffects.h"

using namespace MRTitleEffects;

namespace {

// Everything the title drawing emits, in order.
struct Recorder : MRTitleEmitter {
    struct Event {
        enum Kind { Colour, Quad, Loop, Strip } kind;
        std::array<float, 4> colour{};
        MRTitleQuad quad{};
        MROutlineLine line{};
    };
    std::vector<Event> events;

    void colour(float r, float g, float b, float a) override {
        events.push_back({Event::Colour, {r, g, b, a}});
    }
    void quad(const MRTitleQuad& q) override { events.push_back({Event::Quad, {}, q}); }
    void lineLoop(const MROutlineLine& l) override { events.push_back({Event::Loop, {}, {}, l}); }
    void lineStrip(const MROutlineLine& l) override { events.push_back({Event::Strip, {}, {}, l}); }
    std::vector<MRTitleQuad> quads() const {
        std::vector<MRTitleQuad> out;
        for (const Event& e : events)
            if (e.kind == Event::Quad) out.push_back(e.quad);
        return out;
    }
};

// A title whose picture is 100 x 50 with the given letters, drawn `size` big.
std::shared_ptr<MRClip> titleClip(uint32_t effect, uint32_t state,
                                  const std::vector<_MRRect>& rects, _MRSize size = {100, 50},
                                  _MRFloatSize titleSize = {100, 50}) {
    auto clip = MRClip::init();
    clip->setType(MRClipTypeBigStill);
    QImage picture(100, 50, QImage::Format_RGBA8888);
    picture.fill(Qt::white);
    clip->reloadForTitleEditor(picture);
    clip->useTitleEditor();
    clip->setSize(size);
    clip->setTitleSize(titleSize);
    for (const _MRRect& r : rects) clip->appendTitleLetterRect(r);
    clip->setTitleEffect(effect);
    clip->setTitleEffectState(state);
    return clip;
}

// n letters 10 x 20 in a row, 15 apart, from (5, 10).
std::vector<_MRRect> row(int n) {
    std::vector<_MRRect> rects;
    for (int i = 0; i < n; ++i) rects.push_back({5.0f + 15.0f * float(i), 10, 10, 20});
    return rects;
}

std::vector<MRTitleQuad> draw(const MRClip& clip, float tw = 100, float th = 50) {
    Recorder rec;
    drawTitlePicture(clip, 0.0, tw, th, rec);
    return rec.quads();
}

// The quad of a letter lying at rest: its box scaled, texture from the box.
MRTitleQuad atRest(const _MRRect& r, float sx = 1, float sy = 1) {
    const LetterBox b = letterBox(r);
    const float l = b.left, t = b.top, rt = b.right, bt = b.bottom;
    return {{{l, t, l * sx, t * sy, 0},
             {l, bt, l * sx, bt * sy, 0},
             {rt, bt, rt * sx, bt * sy, 0},
             {rt, t, rt * sx, t * sy, 0}}};
}

// Whether two quads agree to within tol in every coordinate.
::testing::AssertionResult sameQuad(const MRTitleQuad& got, const MRTitleQuad& want,
                                    float tol = 1e-3f) {
    for (size_t k = 0; k < 4; ++k) {
        const MRTitleVertex &g = got[k], &w = want[k];
        const float d[] = {g.s - w.s, g.t - w.t, g.x - w.x, g.y - w.y, g.z - w.z};
        for (float v : d)
            if (!(std::abs(v) <= tol))
                return ::testing::AssertionFailure()
                       << "vertex " << k << ": got (" << g.s << "," << g.t << " | " << g.x << ","
                       << g.y << "," << g.z << ") want (" << w.s << "," << w.t << " | " << w.x
                       << "," << w.y << "," << w.z << ")";
    }
    return ::testing::AssertionSuccess();
}

// The letter of a quad: its texture's left edge over the letter boxes of row().
int letterOf(const MRTitleQuad& q) {
    return int(std::lround((q[0].s - 5.0f) / 15.0f));
}

// --- letter boxes and counts ---

TEST(TitleLetters, BoxesCutTowardZeroAndSaturate) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        _MRRect rect;
        LetterBox box;
    } cases[] = {
        {{10.7f, 5.2f, 8.6f, 12.5f}, {10, 5, 19, 17}},
        {{-0.5f, -3.9f, 2.0f, 1.0f}, {0, -3, 1, -2}},  // toward zero, not down
        {{1e9f, -1e9f, 5, 5}, {INT16_MAX, INT16_MIN, INT16_MAX, INT16_MIN}},
        {{inf, -inf, 0, 0}, {INT16_MAX, INT16_MIN, INT16_MAX, INT16_MIN}},
        {{nan, 2, nan, 3}, {0, 2, 0, 5}},
        {{32766.5f, 0, 1.0f, 0}, {32766, 0, 32767, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y);
        EXPECT_EQ(letterBox(c.rect), c.box);
    }
}

TEST(TitleLetters, LettersShownByAState) {
    struct Case {
        int32_t n;
        uint32_t s;
        int32_t m;
    } cases[] = {{5, 50, 3},      {5, 0, 0},   {5, 100, 5},         {5, 9, 0},
                 {5, 10, 1},      {3, 50, 2},  {1, 49, 0},          {1, 50, 1},
                 {199, 100, 199}, {5, 300, 5}, {5, 0xFFFFFFFFu, 5}, {0, 50, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(shownLetters(c.n, c.s), c.m) << c.n << " letters at " << c.s;
}

// --- the effects ---

TEST(TitleEffects, TypewriterShowsTheFirstLettersAtRest) {
    // Twice the title size: letters twice as far and as big; texture from the boxes.
    auto clip = titleClip(TitleEffectTypewriter, 50, row(5), {200, 100});
    std::vector<MRTitleQuad> quads = draw(*clip);
    ASSERT_EQ(quads.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameQuad(quads[size_t(i)], atRest(row(5)[size_t(i)], 2, 2)));
    EXPECT_EQ(quads[1][2], (MRTitleVertex{30, 30, 60, 60, 0}));
    // Fractional rectangles: the box, not the rectangle, places the letter.
    clip = titleClip(TitleEffectTypewriter, 100, {{10.7f, 5.2f, 8.6f, 12.5f}}, {200, 100});
    quads = draw(*clip);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(
        quads[0],
        (MRTitleQuad{
            {{10, 5, 20, 10, 0}, {10, 17, 20, 34, 0}, {19, 17, 38, 34, 0}, {19, 5, 38, 10, 0}}}));
    // A filtered picture lying at half size in its slot: the texture window follows.
    quads = draw(*clip, 50, 25);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_FLOAT_EQ(quads[0][2].s, 9.5f);
    EXPECT_FLOAT_EQ(quads[0][2].t, 8.5f);
    EXPECT_FLOAT_EQ(quads[0][2].x, 38.0f);
    // State 0 shows nothing; a state stored past 100 shows every letter.
    EXPECT_TRUE(draw(*titleClip(TitleEffectTypewriter, 0, row(5))).empty());
    EXPECT_EQ(draw(*titleClip(TitleEffectTypewriter, 1000, row(5))).size(), 5u);
}

TEST(TitleEffects, FlyInAndRiseFromDepth) {
    struct Case {
        int n;
        uint32_t s;
        std::vector<float> depth;  // of each letter, fly-in
    } cases[] = {
        {4, 0, {500, 500, 500, 500}},
        // start 22.5 i, span 37.5: the last letter is still on its way at 100.
        {4, 100, {0, 0, 0, 500 - (500 / 37.5f) * 32.5f}},
        {4, 30, {500 - (500 / 37.5f) * 30, 500 - (500 / 37.5f) * 7.5f, 500, 500}},
        // A letter exactly at its start has not moved.
        {4, 45, {0, 500 - (500 / 37.5f) * 22.5f, 500, 500}},
        {1, 100, {500 - (500 / 150.0f) * 100}},  // about 166.7
        {1, 75, {250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " letters at " << c.s);
        const std::vector<_MRRect> rects = row(c.n);
        std::vector<MRTitleQuad> quads = draw(*titleClip(TitleEffectFlyIn, c.s, rects));
        ASSERT_EQ(quads.size(), size_t(c.n));
        for (size_t i = 0; i < quads.size(); ++i) {
            MRTitleQuad want = atRest(rects[i]);
            for (MRTitleVertex& v : want) v.z = c.depth[i];
            EXPECT_TRUE(sameQuad(quads[i], want, 2e-3f)) << "letter " << i;
        }
        // Rising: the same letters from behind, each after a colour of its own alpha; the
        // clip's opacity plays no part.
        auto clip = titleClip(TitleEffectRiseFromDepth, c.s, rects);
        clip->setOpacity(0.0f);
        Recorder rec;
        drawTitlePicture(*clip, 0.0, 100, 50, rec);
        ASSERT_EQ(rec.events.size(), 2 * size_t(c.n));
        for (size_t i = 0; i < size_t(c.n); ++i) {
            const Recorder::Event& colour = rec.events[2 * i];
            const Recorder::Event& quad = rec.events[2 * i + 1];
            ASSERT_EQ(colour.kind, Recorder::Event::Colour);
            ASSERT_EQ(quad.kind, Recorder::Event::Quad);
            EXPECT_EQ(colour.colour[0], 3.0f);
            EXPECT_NEAR(colour.colour[3], (500 - c.depth[i]) / 500, 1e-5);
            for (const MRTitleVertex& v : quad.quad) EXPECT_NEAR(v.z, -c.depth[i], 2e-3);
        }
    }
}

TEST(TitleEffects, ConvergeFromAlternatingDepthsAndHeights) {
    const std::vector<_MRRect> rects = row(6);
    struct Case {
        uint32_t s;
        std::vector<float> depth, offset;
    } cases[] = {
        {0, {100, -200, 300, -100, 200, -300}, {40, -80, 120, -40, 80, -120}},
        {100, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        // The wobble's constant is 6.28: at 50 it leaves a trace of depth, in the letter's
        // own direction.
        {50, {}, {20, -40, 60, -20, 40, -60}},
    };
    const float wobble50 = float(std::sin(50 * 6.28 * 2 / 100) * 10 * (10 - std::sqrt(50.0)));
    ASSERT_NEAR(wobble50, -0.0933f, 1e-3);
    cases[2].depth = {50 - wobble50,  -100 + wobble50, 150 - wobble50,
                      -50 + wobble50, 100 - wobble50,  -150 + wobble50};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        // Half the title size: offsets are in picture pixels, scaled with the letter.
        std::vector<MRTitleQuad> quads =
            draw(*titleClip(TitleEffectConverge, c.s, rects, {50, 25}));
        ASSERT_EQ(quads.size(), rects.size());
        for (size_t i = 0; i < rects.size(); ++i) {
            MRTitleQuad want = atRest(rects[i], 0.5f, 0.5f);
            for (MRTitleVertex& v : want) {
                v.y += c.offset[i] * 0.5f;
                v.z = c.depth[i];
            }
            EXPECT_TRUE(sameQuad(quads[i], want)) << "letter " << i;
        }
    }
}

TEST(TitleEffects, SwingAndRollTurnOneAfterAnother) {
    // Letter 0 of two turns from s = 25 to 75: a quarter turn at 37.5, half at 50.
    const std::vector<_MRRect> rects = {{10.5f, 4.25f, 20, 30}, {40, 4, 20, 30}};
    struct Case {
        uint32_t s;
        float angle0, angle1;
    } cases[] = {{0, 0, 0},
                 {25, 0, 0},
                 {38, float(M_PI) * 0.52f, 0},
                 {50, float(M_PI), 0},
                 {75, 2 * float(M_PI), float(M_PI)},
                 {100, 2 * float(M_PI), 2 * float(M_PI)}};
    const float sx = 2, sy = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        std::vector<MRTitleQuad> swing = draw(*titleClip(TitleEffectSwing, c.s, rects, {200, 150}));
        std::vector<MRTitleQuad> roll = draw(*titleClip(TitleEffectRoll, c.s, rects, {200, 150}));
        ASSERT_EQ(swing.size(), 2u);
        ASSERT_EQ(roll.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const _MRRect& r = rects[i];
            const float a = i == 0 ? c.angle0 : c.angle1;
            const LetterBox b = letterBox(r);
            // The left edge stays; the right edge swings about it toward the viewer first.
            MRTitleQuad want = atRest(r, sx, sy);
            const float e = (r.x + r.width * std::cos(a)) * sx, ze = r.width * std::sin(a) * sx;
            want[2].x = want[3].x = e;
            want[2].z = want[3].z = ze;
            EXPECT_TRUE(sameQuad(swing[i], want, 2e-3f)) << "swing " << i;
            // Turned about the horizontal centre line, the top edge toward the viewer first.
            const float yc = r.y + r.height / 2, q = r.height / 2;
            want = atRest(r, sx, sy);
            want[0].y = want[3].y = (yc - q * std::cos(a)) * sy;
            want[1].y = want[2].y = (yc + q * std::cos(a)) * sy;
            want[0].z = want[3].z = q * std::sin(a) * sy;
            want[1].z = want[2].z = -q * std::sin(a) * sy;
            EXPECT_TRUE(sameQuad(roll[i], want, 2e-3f)) << "roll " << i;
            EXPECT_EQ(roll[i][2].x, float(b.right) * sx);
        }
    }
    // A quarter turn: the swinging letter stands straight out of the plane.
    std::vector<MRTitleQuad> quarter =
        draw(*titleClip(TitleEffectSwing, 38, {{10, 4, 20, 30}, {40, 4, 20, 30}}));
    EXPECT_NEAR(quarter[0][2].z, 20 * std::sin(float(M_PI) * 0.52f), 1e-3);
    EXPECT_GT(quarter[0][2].z, 19.9f);
}

TEST(TitleEffects, RandomRevealShowsTheFirstOfAShuffledOrder) {
    const std::vector<_MRRect> rects = row(6);
    const std::vector<int32_t> order = shuffledOrder(6, kRandomRevealSeed);
    for (uint32_t s : {0u, 17u, 50u, 84u, 100u}) {
        SCOPED_TRACE(s);
        std::vector<MRTitleQuad> quads = draw(*titleClip(TitleEffectRandomReveal, s, rects));
        ASSERT_EQ(quads.size(), size_t(shownLetters(6, s)));
        for (size_t k = 0; k < quads.size(); ++k)
            EXPECT_TRUE(sameQuad(quads[k], atRest(rects[size_t(order[k])]), 0)) << k;
    }
}

TEST(TitleEffects, BounceDiesOutAndMovesTheNewestLettersFarther) {
    const std::vector<_MRRect> rects = row(5);
    struct Case {
        uint32_t s;
        size_t shown;
    } cases[] = {{0, 0}, {30, 2}, {80, 4}, {100, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        std::vector<MRTitleQuad> quads = draw(*titleClip(TitleEffectBounce, c.s, rects));
        ASSERT_EQ(quads.size(), c.shown);
        const int m = int(c.shown);
        for (int i = 0; i < m; ++i) {
            const float h = rects[size_t(i)].height;
            const double A = std::max(h - h * float(c.s) / 100.0f, 0.0f);
            const double wave = A * 0.03 * c.s * std::sin(31.4 * (c.s / 100.0 - i / 5.0));
            const double dy = wave * (i >= m - 3 ? 1.2 : 0.4);
            MRTitleQuad want = atRest(rects[size_t(i)]);
            for (MRTitleVertex& v : want) v.y += float(dy);
            EXPECT_TRUE(sameQuad(quads[size_t(i)], want, 2e-3f)) << "letter " << i;
        }
    }
    // At 80 the first letter moves with 0.4 of the wave, the three newest with 1.2.
    std::vector<MRTitleQuad> quads = draw(*titleClip(TitleEffectBounce, 80, rects));
    const double A = 20 - 20 * 0.8f;
    EXPECT_NEAR(quads[0][0].y - 10, 0.4 * A * 0.03 * 80 * std::sin(31.4 * 0.8), 2e-3);
    EXPECT_NEAR(quads[1][0].y - 10, 1.2 * A * 0.03 * 80 * std::sin(31.4 * 0.6), 2e-3);
}

TEST(TitleEffects, SpinInTurnsTogetherAndSettlesInAStableOrder) {
    const std::vector<_MRRect> rects = row(4);
    const std::vector<int32_t> order = shuffledOrder(4, kSpinInSeed);
    // t_k = 25 k; at 30 positions 0 and 1 have settled, 2 and 3 turn by the same angle
    // 2 pi * 4 * 30 / 100.
    const float turning = float(2 * M_PI * 4 * 30 / 100);
    auto clip = titleClip(TitleEffectSpinIn, 30, rects);
    const std::vector<MRTitleQuad> first = draw(*clip);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(draw(*clip), first);  // the same order on every draw
    for (size_t k = 0; k < 4; ++k) {
        const _MRRect& r = rects[size_t(order[k])];
        EXPECT_EQ(letterOf(first[k]), order[k]);
        const float a = k < 2 ? 2 * float(M_PI) * float(k) : turning;
        const float yc = r.y + r.height / 2, q = r.height / 2;
        EXPECT_NEAR(first[k][0].y, yc - q * std::cos(a), 2e-3) << k;
        EXPECT_NEAR(first[k][0].z, q * std::sin(a), 2e-3) << k;
    }
    // At 0 every letter lies flat at rest; at 100 every letter has settled.
    for (uint32_t s : {0u, 100u}) {
        const std::vector<MRTitleQuad> quads = draw(*titleClip(TitleEffectSpinIn, s, rects));
        ASSERT_EQ(quads.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            const _MRRect& r = rects[size_t(order[k])];
            MRTitleQuad want = atRest(r);
            want[0].y = want[3].y = r.y;
            want[1].y = want[2].y = r.y + r.height;
            EXPECT_TRUE(sameQuad(quads[k], want, 1e-2f)) << s << " position " << k;
        }
    }
}

TEST(TitleEffects, ShuffledOrdersAreFixedPermutations) {
    // The generator's arithmetic is fixed: the same orders on every machine.
    EXPECT_EQ(shuffledOrder(8, kRandomRevealSeed), (std::vector<int32_t>{6, 2, 7, 4, 1, 3, 5, 0}));
    EXPECT_EQ(shuffledOrder(8, kSpinInSeed), (std::vector<int32_t>{1, 7, 6, 3, 0, 5, 2, 4}));
    EXPECT_EQ(shuffledOrder(1, kSpinInSeed), (std::vector<int32_t>{0}));
    EXPECT_TRUE(shuffledOrder(0, kSpinInSeed).empty());
    // Every count a title can hold ends in a permutation, the same one twice.
    for (uint64_t seed : {kSpinInSeed, kRandomRevealSeed}) {
        for (int32_t n = 1; n <= kMRMaxTitleLetterRects; ++n) {
            std::vector<int32_t> order = shuffledOrder(n, seed);
            ASSERT_EQ(order, shuffledOrder(n, seed));
            std::sort(order.begin(), order.end());
            std::vector<int32_t> all(static_cast<size_t>(n));
            std::iota(all.begin(), all.end(), 0);
            ASSERT_EQ(order, all) << n << " letters, seed " << seed;
        }
    }
    EXPECT_NE(shuffledOrder(20, kSpinInSeed), shuffledOrder(20, kRandomRevealSeed));
}

// --- the whole picture ---

TEST(TitleEffects, NoEffectIsOneQuadWithCropAndCorners) {
    auto clip = titleClip(TitleEffectNone, 50, row(3), {200, 100});
    clip->setCrop({10, 30, 40, 20});  // left, right, bottom, top
    clip->setFourCorners({1, 2, 3, 4});
    std::vector<MRTitleQuad> quads = draw(*clip);
    ASSERT_EQ(quads.size(), 1u);
    // Window 10..70 across, 10..30 down of the 100 x 50 picture; corners moved inward.
    EXPECT_TRUE(sameQuad(
        quads[0],
        {{{10, 10, 0, 1, 0}, {10, 30, 2, 100, 0}, {70, 30, 200, 97, 0}, {70, 10, 196, 0, 0}}},
        1e-4f));
    clip->setOpacity(0.0f);
    EXPECT_TRUE(draw(*clip).empty());
}

TEST(TitleEffects, MeshReplacesTheEffectAndTheLetters) {
    for (uint32_t effect : {0u, 1u, 4u, 9u, 12u}) {
        SCOPED_TRACE(effect);
        auto clip = titleClip(effect, 30, row(5), {200, 100});
        clip->setCrop({0, 0, 0, 50});
        clip->setFourCorners({0, 3, 0, 0});
        clip->setSubdivide({1, 2, 3, 10});
        clip->setOpacity(0.0f);  // a mesh is drawn whatever the opacity
        const std::vector<MRQuad> cells =
            subdividedMesh({1, 2, 3, 10}, {200, 100}, {0, 3, 0, 0}, {0, 25, 100, 50});
        std::vector<MRTitleQuad> quads = draw(*clip);
        ASSERT_EQ(quads.size(), 6u);
        for (size_t i = 0; i < quads.size(); ++i)
            for (size_t k = 0; k < 4; ++k) {
                const MRQuadVertex& v = cells[i][k];
                EXPECT_EQ(quads[i][k], (MRTitleVertex{v.s, v.t, v.x, v.y, 0})) << i << "," << k;
            }
    }
}

TEST(TitleEffects, WhatDrawsNothing) {
    struct Case {
        const char* name;
        uint32_t effect;
        std::vector<_MRRect> rects;
        _MRFloatSize titleSize = {100, 50};
    } cases[] = {
        {"code 10", 10, row(3)},
        {"code 11", 11, row(3)},
        {"the largest code", 0xFFFFFFFFu, row(3)},
        {"typewriter without letters", TitleEffectTypewriter, {}},
        {"spin-in without letters", TitleEffectSpinIn, {}},
        {"fly-in without a title size", TitleEffectFlyIn, row(3), {0, 0}},
        {"bounce without a title height", TitleEffectBounce, row(3), {100, 0}},
    };
    for (const Case& c : cases) {
        auto clip = titleClip(c.effect, 100, c.rects, {100, 50}, c.titleSize);
        Recorder rec;
        drawTitlePicture(*clip, 0.0, 100, 50, rec);
        EXPECT_TRUE(rec.events.empty()) << c.name;
    }
}

TEST(TitleEffects, WhichTitlesLeaveThePlane) {
    struct Case {
        uint32_t effect;
        bool letters, subdivided, byLetters, offPlane;
    } cases[] = {
        {TitleEffectNone, true, false, false, false},
        {TitleEffectTypewriter, true, false, true, false},
        {TitleEffectBounce, true, false, true, false},
        {TitleEffectFlyIn, true, false, true, true},
        {TitleEffectSpinIn, true, false, true, true},
        {TitleEffectFlyIn, false, false, true, false},
        {TitleEffectConverge, true, true, false, false},
        {10, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.effect << (c.letters ? " letters" : "") << (c.subdivided ? " mesh" : ""));
        auto clip = titleClip(c.effect, 50, c.letters ? row(2) : std::vector<_MRRect>{});
        if (c.subdivided) clip->setSubdivide({1, 2, 2, 0});
        EXPECT_EQ(drawnByLetters(*clip), c.byLetters);
        EXPECT_EQ(lettersLeavePlane(*clip), c.offPlane);
        // Off the plane the draw needs the depth test; letters never cover the clip's
        // rectangle as one flat picture.
        EXPECT_EQ(needsDepth(*clip, 0.0), c.offPlane);
        EXPECT_EQ(flatRect(*clip, 0.0, 160, 120).w != 0, !c.byLetters && !c.subdivided);
    }
}

// --- letter outlines ---

TEST(LetterOutlines, GreyBoxAndDiagonalsAtRestingPlaces) {
    // Twice the title size, and an effect that moves the letters: the outlines stay put.
    auto clip =
        titleClip(TitleEffectFlyIn, 10, {{10.7f, 5.2f, 8.6f, 12.5f}, {30, 0, 10, 20}}, {200, 100});
    Recorder rec;
    drawLetterOutlines(*clip, 0.0, rec);
    using E = Recorder::Event;
    ASSERT_EQ(rec.events.size(), 6u);
    const MROutlinePoint L0T0{20, 10}, L0B0{20, 34}, R0B0{38, 34}, R0T0{38, 10};
    const MROutlinePoint L1T1{60, 0}, L1B1{60, 40}, R1B1{80, 40}, R1T1{80, 0};
    const struct {
        E::Kind kind;
        MROutlineLine line;
    } want[] = {
        {E::Colour, {}}, {E::Loop, {L0T0, L0B0, R0B0, R0T0}}, {E::Strip, {L0T0, R0B0, L0B0, R0T0}},
        {E::Colour, {}}, {E::Loop, {L1T1, L1B1, R1B1, R1T1}}, {E::Strip, {L1T1, R1B1, L1B1, R1T1}}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rec.events[i].kind, want[i].kind) << i;
        if (want[i].kind == E::Colour)
            EXPECT_EQ(rec.events[i].colour, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));
        else
            EXPECT_EQ(rec.events[i].line, want[i].line) << i;
    }
    // Huge letters are held at the 16-bit limits rather than wrapped.
    clip = titleClip(TitleEffectNone, 50, {{1e9f, -1e9f, 10, 10}}, {200, 100});
    rec.events.clear();
    drawLetterOutlines(*clip, 0.0, rec);
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[1].line[0], (MROutlinePoint{INT16_MAX, INT16_MIN}));
    EXPECT_EQ(rec.events[1].line[2], (MROutlinePoint{INT16_MAX, INT16_MIN}));
    // No title size: no place for outlines.
    clip = titleClip(TitleEffectNone, 50, row(2), {200, 100}, {0, 50});
    rec.events.clear();
    drawLetterOutlines(*clip, 0.0, rec);
    EXPECT_TRUE(rec.events.empty());
}

}  // namespace
