#pragma once
// The ranges the inspector lets the user give a clip's and a keyframe's values. A value read
// from a file (a project archive, its keyframes, an animation preset) is held within them
// before anything draws it: a foreign sharpness of -2000 makes a blur that takes half a minute
// a frame, a tolerance of millions or a size of billions draws nothing sensible at all.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/MRTypes.h"

namespace MRLimits {

inline constexpr int32_t kPosition = 100000;       // x, y, z: -kPosition .. kPosition
inline constexpr int32_t kSize = 100000;           // width, height: 0 .. kSize
inline constexpr float kRotation = 36000.0f;       // degrees, either way
inline constexpr int32_t kCorner = 100000;         // corner offsets, either way
inline constexpr int32_t kHue = 628;               // -kHue .. kHue: a turn (hue / 100 radians)
inline constexpr int32_t kSaturation = 200;        // 0 .. kSaturation
inline constexpr int32_t kBrightness = 100;        // -kBrightness .. kBrightness
inline constexpr int32_t kContrast = 200;          // 0 .. kContrast
inline constexpr int32_t kSharpness = 100;         // -kSharpness (blur) .. kSharpness
inline constexpr int32_t kVolume = 100;            // 0 .. kVolume
inline constexpr uint32_t kKeyingTolerance = 100;  // 0 .. kKeyingTolerance
inline constexpr uint32_t kTitleEffectState = 100;
inline constexpr uint32_t kMaskOffset = 10000;
inline constexpr uint32_t kSubdivisionTiles = 64;  // rows and columns
inline constexpr uint32_t kSubdivisionGap = 2000;  // d
inline constexpr uint32_t kScale3DMin = 1, kScale3DMax = 10000;

inline int32_t held(int32_t v, int32_t lo, int32_t hi) {
    return std::clamp(v, lo, hi);
}
inline uint32_t held(uint32_t v, uint32_t lo, uint32_t hi) {
    return std::clamp(v, lo, hi);
}
// NaN reads as 0.
inline float held(float v, float lo, float hi) {
    return std::isnan(v) ? std::clamp(0.0f, lo, hi) : std::clamp(v, lo, hi);
}

inline _MRPosition position(_MRPosition p) {
    return {held(p.x, -kPosition, kPosition), held(p.y, -kPosition, kPosition),
            held(p.z, -kPosition, kPosition)};
}
inline _MRSize size(_MRSize s) {
    return {held(s.width, 0, kSize), held(s.height, 0, kSize)};
}
inline _MRRotation rotation(_MRRotation r) {
    return {held(r.phi, -kRotation, kRotation), held(r.theta, -kRotation, kRotation),
            held(r.psi, -kRotation, kRotation)};
}
inline _MR4Corners corners(_MR4Corners c) {
    return {held(c.m1, -kCorner, kCorner), held(c.m2, -kCorner, kCorner),
            held(c.m3, -kCorner, kCorner), held(c.m4, -kCorner, kCorner)};
}
inline _MRFilters filters(_MRFilters f) {
    return {held(f.hue, -kHue, kHue), held(f.saturation, 0, kSaturation),
            held(f.brightness, -kBrightness, kBrightness), held(f.contrast, 0, kContrast),
            held(f.sharpness, -kSharpness, kSharpness)};
}
inline _MRSubdivide subdivide(_MRSubdivide s) {
    return {s.enabled, held(s.rows, 0u, kSubdivisionTiles), held(s.cols, 0u, kSubdivisionTiles),
            held(s.d, 0u, kSubdivisionGap)};
}
// Opacity is a fraction.
inline float opacity(float v) {
    return held(v, 0.0f, 1.0f);
}

}  // namespace MRLimits
