#pragma once
// A big still's picture in the canvas: the whole picture as one quad or a mesh, or a title's
// letters brought in by its title effect; and the outlines of a selected title's letters in
// wireframe mode. The geometry goes through an emitter, so it can be checked without GL.

#include <array>
#include <cstdint>
#include <vector>

#include "model/MRTypes.h"

class MRClip;

// Title effect codes, as the clip and the project archive store them (the inspector's menu
// index). Codes from 10 up draw nothing.
enum MRTitleEffectCode : uint32_t {
    TitleEffectNone = 0,
    TitleEffectTypewriter = 1,
    TitleEffectFlyIn = 2,
    TitleEffectConverge = 3,
    TitleEffectSwing = 4,
    TitleEffectRoll = 5,
    TitleEffectRandomReveal = 6,
    TitleEffectBounce = 7,
    TitleEffectRiseFromDepth = 8,
    TitleEffectSpinIn = 9,
};

// One vertex: texture coordinate in texels, position in the clip's frame (y down, z toward
// the viewer).
struct MRTitleVertex {
    float s = 0, t = 0, x = 0, y = 0, z = 0;
    bool operator==(const MRTitleVertex&) const = default;
};
// Top-left, bottom-left, bottom-right, top-right.
using MRTitleQuad = std::array<MRTitleVertex, 4>;

struct MROutlinePoint {
    int16_t x = 0, y = 0;
    bool operator==(const MROutlinePoint&) const = default;
};
using MROutlineLine = std::array<MROutlinePoint, 4>;

// Where the title drawing goes: into GL, or into a recorder in the tests.
class MRTitleEmitter {
  public:
    virtual ~MRTitleEmitter() = default;
    // The current colour, in force for the vertices that follow.
    virtual void colour(float r, float g, float b, float a) = 0;
    // One quad of the open quad list.
    virtual void quad(const MRTitleQuad& quad) = 0;
    // A closed line loop and an open line strip, at z = 0.
    virtual void lineLoop(const MROutlineLine& points) = 0;
    virtual void lineStrip(const MROutlineLine& points) = 0;
};

namespace MRTitleEffects {

// A float cut toward zero to a signed 16-bit integer, held within its range (NaN gives 0).
int16_t truncToInt16(float v);

// A letter rectangle's whole-pixel box: each edge cut toward zero.
struct LetterBox {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const LetterBox&) const = default;
};
LetterBox letterBox(const _MRRect& rect);

// How many of n letters a state shows (typewriter, random reveal, bounce): n * s / 100 to the
// nearest whole number, halves away from zero, never more than n.
int32_t shownLetters(int32_t n, uint32_t state);

// The letter order of the random reveal (seed 2) and the spin-in (seed 1): the indexes
// 0 .. n - 1 shuffled by a generator of our own, the same for a given n and seed on every
// draw and every machine.
inline constexpr uint64_t kRandomRevealSeed = 2, kSpinInSeed = 1;
std::vector<int32_t> shuffledOrder(int32_t n, uint64_t seed);

// Whether the clip's picture is drawn letter by letter (a big still with an effect from 1 to
// 9 and no mesh), and whether those letters can leave the plane z = 0.
bool drawnByLetters(const MRClip& clip);
bool lettersLeavePlane(const MRClip& clip);

// A big still's picture at t into the open quad list: the mesh when its subdivision is on,
// else the effect's quads. The picture's texture is textureWidth x textureHeight texels (the
// picture's own size, or the filter slot's fitted size).
void drawTitlePicture(const MRClip& clip, double t, float textureWidth, float textureHeight,
                      MRTitleEmitter& out);
void drawTitlePicture(const MRClip& clip, double t, float textureWidth, float textureHeight);

// Every letter's box at its resting place, scaled to the clip's size at t: grey, the box and
// both diagonals.
void drawLetterOutlines(const MRClip& clip, double t, MRTitleEmitter& out);
void drawLetterOutlines(const MRClip& clip, double t);

}  // namespace MRTitleEffects
