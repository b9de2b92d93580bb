/*
 * Builds a picture as a graph of nodes; no pixel is touched here. A texture makes a leaf, and each
 * transform, crop or filter makes a new node that points back at its input's node, so pictures
 * derived from one source share it. Every node gets its extent as it is made, worked out from its
 * input's. Filters are looked up by name in one table; a filter holds its settings by position in
 * its definition's input list and turns them into a node when its output is asked for. A request
 * that cannot be met yields a null image, a null filter or false.
 */
#include "platform/imaging/Image.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/ImageNode.h"

namespace mirelo::imaging {

namespace {

using K = InputKind;
constexpr std::array<float, 4> kNone{0, 0, 0, 0};
// A lone number fills the first of four places, so numbers, vectors and colours are all stored in
// one shape.
std::array<float, 4> num(float v) {
    return {v, 0, 0, 0};
}

InputInfo image(const char* key) {
    return {key, K::Image, kNone};
}

}  // namespace

// Built on the first call and kept until the program ends. The order of inputs within an entry
// matters, since a filter's values and images are matched to them by position. In the PerPixel
// entries each $ name in the call text is one of that entry's keys, except $p in the halftone.
const std::vector<FilterDef>& filterDefs() {
    static const std::vector<FilterDef> defs = {
        {"CIHueAdjust",
         FilterKind::PerPixel,
         {image("inputImage"), {"inputAngle", K::Number, num(0)}},
         "hueAdjust($inputImage, $inputAngle)"},
        {"CIColorControls",
         FilterKind::PerPixel,
         {image("inputImage"),
          {"inputSaturation", K::Number, num(1)},
          {"inputBrightness", K::Number, num(0)},
          {"inputContrast", K::Number, num(1)}},
         "colorControls($inputImage, $inputSaturation, $inputBrightness, $inputContrast)"},
        {"CIGaussianBlur",
         FilterKind::Gaussian,
         {image("inputImage"), {"inputRadius", K::Number, num(10)}},
         ""},
        {"CIUnsharpMask",
         FilterKind::Unsharp,
         {image("inputImage"),
          {"inputRadius", K::Number, num(2.5f)},
          {"inputIntensity", K::Number, num(0.5f)}},
         ""},
        {"CIConstantColorGenerator",
         FilterKind::PerPixel,
         {{"inputColor", K::Colour, {0, 0, 0, 1}}},
         "constantColor($inputColor)"},
        {"CIDifferenceBlendMode",
         FilterKind::PerPixel,
         {image("inputImage"), image("inputBackgroundImage")},
         "differenceBlend($inputImage, $inputBackgroundImage)"},
        {"ThresholdFilter",
         FilterKind::PerPixel,
         {image("inputImage"), {"inputThreshold", K::Number, num(0.5f)}},
         "threshold($inputImage, $inputThreshold)"},
        {"CIMaskToAlpha", FilterKind::PerPixel, {image("inputImage")}, "maskToAlpha($inputImage)"},
        {"CISourceAtopCompositing",
         FilterKind::PerPixel,
         {image("inputImage"), image("inputBackgroundImage")},
         "sourceAtop($inputImage, $inputBackgroundImage)"},
        {"CISourceInCompositing",
         FilterKind::PerPixel,
         {image("inputImage"), image("inputBackgroundImage")},
         "sourceIn($inputImage, $inputBackgroundImage)"},
        {"CISourceOutCompositing",
         FilterKind::PerPixel,
         {image("inputImage"), image("inputBackgroundImage")},
         "sourceOut($inputImage, $inputBackgroundImage)"},
        // The halftone's screen is anchored at (150, 150) picture pixels, 6 pixels a cell,
        // unturned, with a fairly sharp dot edge.
        {"CICMYKHalftone",
         FilterKind::PerPixel,
         {image("inputImage"),
          {"inputCenter", K::Vector, {150, 150, 0, 0}},
          {"inputWidth", K::Number, num(6)},
          {"inputAngle", K::Number, num(0)},
          {"inputSharpness", K::Number, num(0.7f)},
          {"inputGCR", K::Number, num(1)},
          {"inputUCR", K::Number, num(0.5f)}},
         "cmykHalftone($inputImage, $p, $inputCenter, $inputWidth, $inputAngle, $inputSharpness, "
         "$inputGCR, $inputUCR)"},
        {"CIColorPosterize",
         FilterKind::PerPixel,
         {image("inputImage"), {"inputLevels", K::Number, num(6)}},
         "posterize($inputImage, $inputLevels)"},
        {"CIEdges",
         FilterKind::Edges,
         {image("inputImage"), {"inputIntensity", K::Number, num(1)}},
         ""},
    };
    return defs;
}

// An infinite rectangle leaves the other as it is. Rectangles that do not meet give a size of 0,
// never a negative one: {0, 0, 10, 10} with {20, 5, 10, 10} gives {20, 5, 0, 5}.
Rect intersect(Rect a, Rect b) {
    if (a.isInfinite()) return b;
    if (b.isInfinite()) return a;
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width);
    const float y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

Image Image::fromTexture(GLuint texture, float width, float height, SourceAlpha alpha) {
    // Written as !(width > 0) so that a NaN size is turned away too; width <= 0 would let it
    // through.
    if (!texture || !(width > 0) || !(height > 0)) return Image();
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Texture;
    node->texture = texture;
    node->alpha = alpha;
    node->extent = {0, 0, width, height};
    return Image(std::move(node));
}

Rect Image::extent() const {
    return mNode ? mNode->extent : Rect{};
}

// A point (x, y) goes to (a x + c y + tx, b x + d y + ty). The node keeps the way back, from a
// point of the result to one of the input.
Image Image::transformed(float a, float b, float c, float d, float tx, float ty) const {
    const float det = a * d - b * c;
    // A matrix that flattens the picture has no inverse, and the divisions by det below rely on
    // this check.
    if (!mNode || !std::isfinite(det) || std::abs(det) < 1e-12f) return Image();
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Transform;
    node->input = mNode;
    // Inverse of [a c tx; b d ty].
    const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // Scaling by 2 and moving by tx = 10 stores {0.5, 0, 0, 0.5, -5, 0}: x = 30 in the result
    // comes from 10 in the input.
    node->inverse = {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    const Rect e = mNode->extent;
    if (e.isInfinite()) {
        node->extent = e;
    } else {
        // The extent is the upright box around the four moved corners, so a slanted turn gives a
        // box larger than the picture itself. A quarter turn (a 0, b 1, c -1, d 0) of {0, 0, 4, 2}
        // gives {-2, 0, 2, 4}.
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (float cx : {e.x, e.x + e.width})
            for (float cy : {e.y, e.y + e.height}) {
                const float x = a * cx + c * cy + tx, y = b * cx + d * cy + ty;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        node->extent = {x0, y0, x1 - x0, y1 - y0};
    }
    return Image(std::move(node));
}

// A crop can only shrink the extent, and an infinite picture takes on rect itself. A crop that
// misses the picture still gives a node, with an extent of no area.
Image Image::cropped(Rect rect) const {
    if (!mNode) return Image();
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Crop;
    node->input = mNode;
    node->extent = intersect(mNode->extent, rect);
    return Image(std::move(node));
}

// --- filters by name

std::unique_ptr<Filter> Filter::withName(const std::string& name) {
    for (const FilterDef& def : filterDefs())
        if (def.name == name) return std::unique_ptr<Filter>(new Filter(def));
    return nullptr;
}

std::vector<std::string> Filter::names() {
    std::vector<std::string> out;
    for (const FilterDef& def : filterDefs()) out.push_back(def.name);
    return out;
}

Filter::Filter(const FilterDef& def) : mDef(def) {
    setDefaults();
}

const std::string& Filter::name() const {
    return mDef.name;
}

const std::vector<InputInfo>& Filter::inputs() const {
    return mDef.inputs;
}

// Both lists are refilled to the length of the definition's inputs, which lets the setters index
// them unchecked. Images set earlier are dropped, and an Image input's place among the values is
// only a filler.
void Filter::setDefaults() {
    mValues.clear();
    mImages.assign(mDef.inputs.size(), Image());
    for (const InputInfo& in : mDef.inputs) mValues.push_back(in.defaultValue);
}

int Filter::indexOf(const std::string& key, InputKind kind) const {
    for (size_t i = 0; i < mDef.inputs.size(); ++i) {
        const InputInfo& in = mDef.inputs[i];
        if (in.key != key) continue;
        const bool valueKinds = kind != InputKind::Image && in.kind != InputKind::Image;
        // An exact kind matches, and a request for Vector also takes Number and Colour inputs. So
        // four values may be set on inputAngle, but a single number on inputColor is refused with
        // -1.
        if (in.kind == kind || (valueKinds && kind == InputKind::Vector)) return int(i);
        return -1;
    }
    return -1;
}

bool Filter::setValue(const std::string& key, float value) {
    const int i = indexOf(key, InputKind::Number);
    if (i < 0 || !std::isfinite(value)) return false;
    mValues[size_t(i)] = num(value);
    return true;
}

bool Filter::setValue(const std::string& key, std::array<float, 4> value) {
    const int i = indexOf(key, InputKind::Vector);
    if (i < 0) return false;
    // All four parts are checked before any is stored, so a refused call leaves the old value
    // whole.
    for (float v : value)
        if (!std::isfinite(v)) return false;
    mValues[size_t(i)] = value;
    return true;
}

bool Filter::setImage(const std::string& key, const Image& image) {
    const int i = indexOf(key, InputKind::Image);
    if (i < 0) return false;
    mImages[size_t(i)] = image;
    return true;
}

// An unknown key and an Image input both give four zeros, which cannot be told from a value set to
// zero.
std::array<float, 4> Filter::value(const std::string& key) const {
    for (size_t i = 0; i < mDef.inputs.size(); ++i)
        if (mDef.inputs[i].key == key) return mValues[i];
    return kNone;
}

Image Filter::outputImage() const {
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Filter;
    node->def = &mDef;
    node->values = mValues;
    // Stands for a filter with no Image input, such as CIConstantColorGenerator, which has no
    // picture to bound it.
    node->extent = Rect::infinite();
    // Only the first Image input sets the extent, so this leans on the table listing inputImage
    // ahead of inputBackgroundImage. Neither the background nor a blur's radius widens it.
    bool first = true;
    for (size_t i = 0; i < mDef.inputs.size(); ++i) {
        if (mDef.inputs[i].kind != InputKind::Image) {
            // An empty place keeps images in step with the definition's inputs, so one index
            // serves both.
            node->images.push_back(nullptr);
            continue;
        }
        // One unset image is enough to make the whole output null.
        if (mImages[i].isNull()) return Image();
        node->images.push_back(mImages[i].node());
        // The result covers the picture under "inputImage".
        if (first) node->extent = mImages[i].extent();
        first = false;
    }
    return Image(std::move(node));
}

}  // namespace mirelo::imaging
