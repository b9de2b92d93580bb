#pragma once
// Where a clip's picture goes in the canvas scene: the clip transform (and a container's
// around it), the crop window and the four corner offsets of its quad. The arithmetic is
// kept apart from the GL calls so it can be checked on its own.

#include <array>

#include "model/MRTypes.h"

class MRClip;
struct MRDrawState;

// One vertex of a clip quad: texture coordinate in texels, position in the clip's frame.
struct MRQuadVertex {
    float s = 0, t = 0, x = 0, y = 0;
    bool operator==(const MRQuadVertex&) const = default;
};
// Top-left, bottom-left, bottom-right, top-right.
using MRQuad = std::array<MRQuadVertex, 4>;

// Crop of each side as a fraction of the picture.
struct MRCropFractions {
    float left = 0, right = 0, bottom = 0, top = 0;
};
MRCropFractions cropFractions(const _MRCrop& crop);

// The texels a quad shows: [left, right] across, [top, bottom] down.
struct MRTextureWindow {
    float left = 0, top = 0, right = 0, bottom = 0;
};
MRTextureWindow textureWindow(float textureWidth, float textureHeight, const MRCropFractions& c);

// The picture as one quad of w x h with the window mapped corner to corner onto the shape the
// corner offsets give it.
MRQuad clipQuad(const MRTextureWindow& window, const _MR4Corners& corners, _MRSize size);

// The mapping of a clip's frame into its parent: translate by `anchor`, turn by phi about z,
// theta about x, psi about z, translate by -pivot.
struct MRClipPlacement {
    double anchorX = 0, anchorY = 0, anchorZ = 0;
    float pivotX = 0, pivotY = 0;
    _MRRotation rotation;
};
// For the clip at t in a movie frame of movieWidth x movieHeight.
MRClipPlacement clipPlacement(const MRClip& clip, double t, int movieWidth, int movieHeight);

// Whether the clip at t can be hidden behind or drawn over others only with the depth test:
// it leaves the plane z = 0 (a depth position, a turn about x, a title's moving letters) or is
// a 3D model.
bool needsDepth(const MRClip& clip, double t);

// The pixels of the movie frame a clip covers when its picture lies flat in the frame: no turn,
// no crop, square corners, no mesh, no title letters, at whole-pixel x, y. Empty (w == 0) for any other clip.
struct MRFlatRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const MRFlatRect&) const = default;
};
MRFlatRect flatRect(const MRClip& clip, double t, int movieWidth, int movieHeight);

namespace MRClipGeometry {

// Pushes the model-view matrix and applies the clip's placement at the draw time.
void applyClipTransform(const MRClip& clip, const MRDrawState& state);

// Emits one quad's texture coordinates and vertices into the open GL_QUADS primitive.
void emitQuad(const MRQuad& quad);

// A composition clip's picture (the composition surface, movie-sized, bound by the picture
// phase) as a quad primitive of its own.
void drawCompositionQuad(const MRClip& clip, const MRDrawState& state);

// What the quad set-up tells the draw to do next.
enum class QuadSetUp {
    Transition,  // the transition drawing follows; nothing was begun
    NoQuad,      // a composition clip or a model: straight to the overlays
    Quad,        // a GL_QUADS primitive is open with its colour set; end it with endClipQuad
};
QuadSetUp setUpClipQuad(const MRClip& clip, const MRDrawState& state);
// Ends the primitive begun by setUpClipQuad and puts the draw's depth test back.
void endClipQuad(const MRDrawState& state);
// Turns the depth test on or off as the sub-frame needs it.
void applyDepthTest(const MRDrawState& state);

// The single quad of a picture with texture extents TW x TH, at the draw time.
void drawClipQuad(const MRClip& clip, const MRDrawState& state, float textureWidth,
                  float textureHeight);

}  // namespace MRClipGeometry
