#pragma once
// The plain value structures shared by the composition model, the renderer and the editing
// windows. Their widths are part of the project archive and of the keyframe arithmetic, so
// they are pinned here and checked at compile time. Every member starts at zero; the clip
// and the keyframe give their own defaults.

#include <cstdint>
#include <string>

#include <QColor>

// A clip's position in project pixels (origin top left, y downward) and its depth.
struct _MRPosition {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const _MRPosition&) const = default;
};

// A clip picture's size in pixels.
struct _MRSize {
    int32_t width = 0, height = 0;
    bool operator==(const _MRSize&) const = default;
};

// Rotation angles in degrees, applied about z, then x, then z.
struct _MRRotation {
    float phi = 0, theta = 0, psi = 0;
    bool operator==(const _MRRotation&) const = default;
};

// Offsets of the four corners of a clip's quad in pixels.
struct _MR4Corners {
    int32_t m1 = 0, m2 = 0, m3 = 0, m4 = 0;
    bool operator==(const _MR4Corners&) const = default;
};

// Offset between the pointer and a clip during a timeline drag.
struct _MRDoublePoint {
    double x = 0, y = 0;
    bool operator==(const _MRDoublePoint&) const = default;
};

// Transition kind (0 none, 2 to 12) and its option.
struct _MRTransition {
    uint32_t type = 0, option = 0;
    bool operator==(const _MRTransition&) const = default;
};

// Colour filters in percent; neutral is 0, 100, 0, 100, 0.
struct _MRFilters {
    int32_t hue = 0, saturation = 0, brightness = 0, contrast = 0, sharpness = 0;
    bool operator==(const _MRFilters&) const = default;
};

// Crop per side in percent of the picture, each within 0 to 100.
struct _MRCrop {
    float cropLeft = 0, cropRight = 0, cropBottom = 0, cropTop = 0;
    bool operator==(const _MRCrop&) const = default;
};

// Draws a picture as rows by cols tiles, d pixels apart, when enabled. Keyframes interpolate
// rows, cols and d, never the flag.
struct _MRSubdivide {
    uint8_t enabled = 0;
    uint32_t rows = 0, cols = 0, d = 0;
    bool operator==(const _MRSubdivide&) const = default;
};

// The most rows and the most columns a subdivision has: more tiles than this show nothing
// finer, and a stored or interpolated count far above it would make the draw run out of memory.
inline constexpr uint32_t kMRMaxSubdivision = 256;
inline _MRSubdivide MRBoundSubdivide(_MRSubdivide s) {
    s.rows = s.rows < kMRMaxSubdivision ? s.rows : kMRMaxSubdivision;
    s.cols = s.cols < kMRMaxSubdivision ? s.cols : kMRMaxSubdivision;
    return s;
}

// One of the eight group slots of a clip's 3D model.
struct _MRModelGroup {
    uint8_t visisble = 0;
    QColor bgColor;  // invalid when the slot holds no colour
    uint32_t imageFrom = 0;
    std::string imageFromFile;
    bool operator==(const _MRModelGroup&) const = default;
};

// One pending track change of the timeline.
struct _MRT {
    int16_t mTrackOperation = 0;  // 1 track added, 2 track removed, 3 none
    int32_t mIndex = 0;
    int32_t mTrackType = 0;
    uint64_t mTrackRefID = 0;
    bool operator==(const _MRT&) const = default;
};

// A rectangle of four 32-bit floats (a title letter's box, in picture pixels).
struct _MRRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const _MRRect&) const = default;
};

// Two 32-bit floats: a picture's width and height.
struct _MRFloatSize {
    float width = 0, height = 0;
    bool operator==(const _MRFloatSize&) const = default;
};

static_assert(sizeof(_MRPosition) == 12 && sizeof(_MRPosition::x) == 4);
static_assert(sizeof(_MRSize) == 8);
static_assert(sizeof(_MRRotation) == 12 && sizeof(_MRRotation::phi) == 4);
static_assert(sizeof(_MR4Corners) == 16);
static_assert(sizeof(_MRDoublePoint) == 16);
static_assert(sizeof(_MRTransition) == 8);
static_assert(sizeof(_MRFilters) == 20);
static_assert(sizeof(_MRCrop) == 16 && sizeof(_MRCrop::cropTop) == 4);
static_assert(sizeof(_MRSubdivide::enabled) == 1 && sizeof(_MRSubdivide::rows) == 4);
static_assert(sizeof(_MRModelGroup::visisble) == 1 && sizeof(_MRModelGroup::imageFrom) == 4);
static_assert(sizeof(_MRT::mTrackOperation) == 2 && sizeof(_MRT::mIndex) == 4 &&
              sizeof(_MRT::mTrackRefID) == 8);
static_assert(sizeof(_MRRect) == 16 && sizeof(_MRFloatSize) == 8);
