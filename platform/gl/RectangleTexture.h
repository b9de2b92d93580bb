#pragma once
// The rectangle textures through which the canvas shows a track's frame buffers: made and
// bound in the current context, filled afterwards with sub-image uploads. Kept free of GL
// types so the model can call it without including OpenGL.

#include <cstdint>

namespace mirelo::gl {

// Generates a texture name, binds it to GL_TEXTURE_RECTANGLE and sets linear filters,
// clamped edges and the modulate texture environment. 0 when the context gave no name.
uint32_t createRectangleTexture();
// Binds an existing texture to GL_TEXTURE_RECTANGLE.
void bindRectangleTexture(uint32_t name);
// Deletes a texture of the current context.
void deleteTexture(uint32_t name);

}  // namespace mirelo::gl
