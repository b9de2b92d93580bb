#pragma once
// A picture drawn as rows x cols tiles, d pixels apart, the grid centred on the clip; every
// tile carries the clip's corner offsets at its own corners.

#include <functional>
#include <vector>

#include "model/MRTypes.h"
#include "render/MRClipGeometry.h"

class MRClip;

// Hands `take` the tiles of a clip of `size` with the subdivision `sub` over the texture window
// `window`, one at a time as they are made, row by row from the top, left to right. None when
// rows or cols is 0; rows and cols are held to kMRMaxSubdivision.
void forEachSubdividedCell(const _MRSubdivide& sub, _MRSize size, const _MR4Corners& corners,
                           const MRTextureWindow& window,
                           const std::function<void(const MRQuad&)>& take);
// The same tiles in a list.
std::vector<MRQuad> subdividedMesh(const _MRSubdivide& sub, _MRSize size,
                                   const _MR4Corners& corners, const MRTextureWindow& window);

// Emits the tiles of the clip at t into the open GL_QUADS primitive.
void drawSubdividedMesh(const MRClip& clip, double t, const MRTextureWindow& window);
