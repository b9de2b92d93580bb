#pragma once
// The inside of a picture recipe, shared by the filters and the renderer.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/Image.h"

namespace mirelo::imaging {

// How the renderer carries a filter out.
enum class FilterKind {
    PerPixel,  // a GLSL expression of its inputs at the same position: fused with its neighbours
    Gaussian,  // a separable blur of its picture
    Unsharp,   // the picture sharpened against its blur
    Edges,     // a 3 x 3 gradient of its picture
};

struct FilterDef {
    std::string name;
    FilterKind kind;
    std::vector<InputInfo> inputs;
    // PerPixel: the expression, with $key for each input and $p for the position.
    std::string expression;
};

const std::vector<FilterDef>& filterDefs();

struct ImageNode {
    enum class Kind { Texture, Filter, Crop, Transform } kind;
    Rect extent;
    // Texture
    GLuint texture = 0;
    SourceAlpha alpha = SourceAlpha::Straight;
    // Filter: values and pictures in the order of the definition's inputs
    const FilterDef* def = nullptr;
    std::vector<std::array<float, 4>> values;
    std::vector<std::shared_ptr<const ImageNode>> images;
    // Crop: extent is the rectangle. Transform: the inverse map, picture to source:
    // x = inv[0] x' + inv[2] y' + inv[4], y = inv[1] x' + inv[3] y' + inv[5].
    std::array<float, 6> inverse{};
    std::shared_ptr<const ImageNode> input;
};

Rect intersect(Rect a, Rect b);

}  // namespace mirelo::imaging
