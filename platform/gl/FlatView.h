#pragma once
// Fixed-function drawing of flat pictures: a 2-D view with y growing upward, and rectangle
// textures laid on it as quads. The player draws its frame and pointer this way.

#include "platform/gl/TextureUpload.h"

namespace mirelo::gl {

// Viewport (0, 0, viewportWidth, viewportHeight) in device pixels, an orthographic projection
// of 0..width by 0..height, identity modelview, blending by source alpha, depth test off, and
// the view cleared to transparent black.
void beginFlatView(int viewportWidth, int viewportHeight, double width, double height);

// Draws a rectangle texture over the quad (x0, y0)-(x1, y1); the texture coordinates, in
// texels, are (s0, t0) at the first corner and (s1, t1) at the second.
void drawTextureQuad(Texture& texture, float x0, float y0, float x1, float y1, float s0, float t0,
                     float s1, float t1);

}  // namespace mirelo::gl
