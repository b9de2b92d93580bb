#pragma once
// Pictures and the named filters that work on them. A picture is a recipe: a texture of the
// current context, a constant colour, or a filter's output, cropped or transformed. Nothing
// runs until a Renderer draws it; the renderer fuses runs of per-pixel steps into one GLSL
// pass. Inside a recipe colours are premultiplied; positions are picture pixels with row 0 at
// the top of the picture (texel row 0 of a source texture).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/GL.h"

namespace mirelo::imaging {

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool isInfinite() const { return width >= kInfinite; }
    static constexpr float kInfinite = 1e30f;
    static Rect infinite() { return {-kInfinite / 2, -kInfinite / 2, kInfinite, kInfinite}; }
};

// What the alpha of a source texture means.
enum class SourceAlpha { Straight, Premultiplied };

struct ImageNode;
struct FilterDef;

class Image {
  public:
    Image() = default;
    // A rectangle texture of the current context holding a width x height picture.
    static Image fromTexture(GLuint texture, float width, float height,
                             SourceAlpha alpha = SourceAlpha::Straight);

    bool isNull() const { return !mNode; }
    Rect extent() const;
    // The picture through x' = a x + c y + tx, y' = b x + d y + ty (a non-invertible
    // transform gives a null picture).
    Image transformed(float a, float b, float c, float d, float tx, float ty) const;
    Image cropped(Rect rect) const;

    const std::shared_ptr<const ImageNode>& node() const { return mNode; }

  private:
    friend class Filter;
    explicit Image(std::shared_ptr<const ImageNode> node) : mNode(std::move(node)) {}
    std::shared_ptr<const ImageNode> mNode;
};

enum class InputKind { Number, Vector, Colour, Image };

struct InputInfo {
    std::string key;
    InputKind kind;
    std::array<float, 4> defaultValue;  // numbers in [0], vectors in [0..1], colours RGBA
};

// A filter found by name, with its inputs set by key; its result is outputImage().
class Filter {
  public:
    // Null for an unknown name.
    static std::unique_ptr<Filter> withName(const std::string& name);
    // Every name the layer answers to.
    static std::vector<std::string> names();

    const std::string& name() const;
    const std::vector<InputInfo>& inputs() const;
    // Every value input back to its default; pictures are cleared.
    void setDefaults();
    // False for a key the filter has not or of another kind.
    bool setValue(const std::string& key, float value);
    bool setValue(const std::string& key, std::array<float, 4> value);  // vectors, colours
    bool setImage(const std::string& key, const Image& image);
    std::array<float, 4> value(const std::string& key) const;

    // The result, "outputImage": null while a picture input is missing.
    Image outputImage() const;

  private:
    explicit Filter(const FilterDef& def);
    int indexOf(const std::string& key, InputKind kind) const;

    const FilterDef& mDef;
    std::vector<std::array<float, 4>> mValues;
    std::vector<Image> mImages;
};

}  // namespace mirelo::imaging
