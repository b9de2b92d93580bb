#pragma once
// Hue, colour controls and posterize worked out on the processor, on a picture's way to its
// texture, so that a movie's coloured picture is drawn in one plain draw. Each pixel gets what
// the renderer's CIHueAdjust, CIColorControls and CIColorPosterize give it (Reference.cpp's
// rules, in that order): the turn about the grey axis on premultiplied colour, clamped to the
// alpha; then saturation through the luma, brightness and contrast on straight colour, clamped
// to 0..1; then each straight channel cut to its step of `levels` even ones (from the colour
// before any rounding, as the renderer runs the three in one pass); the result kept as
// straight colour in whole levels, as a filter slot holds it.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mirelo::imaging {

struct ColourSteps {
    bool hue = false;
    float hueAngle = 0;  // radians
    bool controls = false;
    float saturation = 1, brightness = 0, contrast = 1;
    bool posterize = false;
    float levels = 6;  // whole steps a channel, 2 to 256 (below 2: 2, as the renderer's rule)

    bool any() const { return hue || controls || posterize; }
    bool operator==(const ColourSteps&) const = default;
};

class CpuColour {
  public:
    // Runs part(i) for every i in [0, parts) and returns once all are done; the parts may run
    // at once on several threads. Empty: one after the other on the caller's thread.
    using Runner = std::function<void(int parts, const std::function<void(int)>& part)>;

    // Works the steps on `width` x `height` straight-alpha A,R,G,B pixels of `from` (rows
    // `fromRowBytes` apart) into `to`, straight A,R,G,B in whole levels (rows `toRowBytes`
    // apart; `to` may be `from` with the same row length). False, with nothing written, for
    // an empty picture, no step, values that are not numbers, or more than 256 levels.
    static bool apply(const uint8_t* from, size_t fromRowBytes, uint8_t* to, size_t toRowBytes,
                      int width, int height, const ColourSteps& steps, const Runner& runner = {});
};

}  // namespace mirelo::imaging
