#pragma once
// Draws a picture (a texture) as a flat quad in the canvas's scene: top-left corner at
// (x, y, z) in movie units, `width` by `height` units, row 0 of the picture at the top.

#include "platform/gl/GL.h"

struct MRPictureQuad {
    GLenum target = GL_TEXTURE_RECTANGLE;
    GLuint texture = 0;
    int textureWidth = 0, textureHeight = 0;  // pixels, for rectangle textures
    float x = 0, y = 0, z = 0, width = 0, height = 0;
    float alpha = 1.0f;

    void draw() const;
};
