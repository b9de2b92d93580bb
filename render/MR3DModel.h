#pragma once
// A clip's 3D model: a Wavefront OBJ file drawn in the clip's place, its faces painted with the
// clip's picture, and its outline over it while the clip is selected in wireframe mode.
//
// The model keeps the file's path and text as they were when it was made; editing the file
// later changes nothing until a new model is made, and a file deleted or moved makes the model
// draw nothing.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/MRTypes.h"
#include "render/MRObjReader.h"

struct MRDrawState;
class MRClip;

// How the picture bound for the model lies on it.
struct MRModelPicture {
    // The picture's extents in texels: texture coordinate (u, v) reads texel (u x width,
    // v x height), v counted from the picture's top row.
    float width = 0, height = 0;
    // Faces without texture coordinates get the picture laid flat over the model's x, y plane:
    // (u, v) = (planeU, planeV) . (x, y, z, 1).
    std::array<float, 4> planeU{}, planeV{};
};

class MR3DModel {
  public:
    // Keeps the path and reads the whole file as text. The model is made even when the file
    // cannot be read; it then has no text and draws nothing.
    static std::shared_ptr<MR3DModel> initWithPath(const std::string& path);
    // Lets clips open their models through this class (the model layer cannot see it).
    static void registerWithClips();

    const std::string& path() const { return mPath; }
    const std::optional<std::string>& modelDesc() const { return mModelDesc; }
    const MRObjModel& obj() const { return mObj; }

    // Draws the model in the current GL context with the current matrices. Solid: the faces in
    // the current colour and texture state (the opacity is the caller's colour already).
    // Wireframe: the outline of every face, in its own colour and without the texture. Nothing
    // is drawn when the path is empty, no file is at the path any more, or there is no text.
    void drawInOpenGLViewWithOpacity(float opacity, bool wireframe,
                                     const MRModelPicture& picture = {}) const;

  private:
    explicit MR3DModel(std::string path);
    void buildArrays();

    std::string mPath;
    std::optional<std::string> mModelDesc;
    MRObjModel mObj;
    // The faces as triangles ready for drawing: those with texture coordinates, those laid
    // with the flat picture; and each face's edges as line pairs.
    struct Triangles {
        std::vector<float> positions, normals, texCoords;
        size_t count() const { return positions.size() / 3; }
    };
    Triangles mTextured, mFlat;
    std::vector<float> mEdges;
};

// Where a model lies in its clip's frame: its origin at the centre of the clip's picture
// rectangle, one model unit as long as the shorter side of the clip's size, times the 3D scale.
struct MRModelPlacement {
    float originX = 0, originY = 0;  // pixels of the clip's frame
    float unit = 0;                  // pixels per model unit at a 3D scale of 100
    float scale = 1;                 // the 3D scale as a factor
};
// Empty (unit 0) for a size with no area.
MRModelPlacement modelPlacement(_MRSize size, int32_t scale3DPercent);

// The picture laid flat on a model without texture coordinates: it falls on the model as the
// clip's flat picture would lie under it.
MRModelPicture flatModelPicture(_MRSize size, float textureWidth, float textureHeight);

// Whether the clip's kind shows its model (other kinds show nothing while they have one).
bool showsModel(const MRClip& clip);

// The model pass of a clip visit, after its picture is made: draws the clip's model in the
// clip's place with the visit's picture, and its outline when the clip is selected in
// wireframe mode.
void drawClipModel(const MRDrawState& state);
