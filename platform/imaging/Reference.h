#pragma once
// The per-pixel rules of the named filters in plain C++, one beside each GLSL rule of
// shaders/filters.glsl: what the tests hold the programs against. Pictures are premultiplied
// floats, row 0 at the top; neighbourhood rules repeat the edge pixels.

#include <array>
#include <cstddef>
#include <vector>

namespace mirelo::imaging::reference {

using Rgba = std::array<float, 4>;

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;  // rows top first
    Picture() = default;
    Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {}
    Rgba& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const Rgba& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // The pixel at (x, y) with the position held inside the picture.
    const Rgba& clamped(int x, int y) const;
};

Rgba straight(Rgba c);
Rgba premultiply(Rgba c);

Rgba hueAdjust(Rgba c, float angle);
Rgba colorControls(Rgba c, float saturation, float brightness, float contrast);
Rgba constantColor(Rgba straightColour);
Rgba differenceBlend(Rgba s, Rgba b);
Rgba threshold(Rgba c, float t);
Rgba maskToAlpha(Rgba c);
Rgba sourceAtop(Rgba s, Rgba b);
Rgba sourceIn(Rgba s, Rgba b);
Rgba sourceOut(Rgba s, Rgba b);
Rgba posterize(Rgba c, float levels);
// (x, y): the pixel's centre in picture pixels.
Rgba cmykHalftone(Rgba c, float x, float y, float centerX, float centerY, float width, float angle,
                  float sharpness, float gcr, float ucr);
Rgba unsharpMask(Rgba c, Rgba blurred, float intensity);

Picture gaussianBlur(const Picture& in, float sigma);
Picture unsharpMask(const Picture& in, float radius, float intensity);
Picture edges(const Picture& in, float intensity);

}  // namespace mirelo::imaging::reference
