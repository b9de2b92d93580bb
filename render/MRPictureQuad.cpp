/*
 * Draws one textured quad through the fixed-function pipeline and leaves its target unbound and
 * disabled afterwards.
 */
#include "render/MRPictureQuad.h"

void MRPictureQuad::draw() const {
    if (!texture) return;
    // Rectangle textures are addressed in texels, other targets from 0 to 1: a 720 x 480 rectangle
    // picture ends at s = 720, t = 480.
    const float s = target == GL_TEXTURE_RECTANGLE ? float(textureWidth) : 1.0f;
    const float t = target == GL_TEXTURE_RECTANGLE ? float(textureHeight) : 1.0f;
    glEnable(target);
    glBindTexture(target, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // White above 1.0 is clamped by the fixed pipeline to plain white.
    glColor4f(3.0f, 3.0f, 3.0f, alpha);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(x, y, z);
    glTexCoord2f(s, 0);
    glVertex3f(x + width, y, z);
    glTexCoord2f(s, t);
    glVertex3f(x + width, y + height, z);
    glTexCoord2f(0, t);
    glVertex3f(x, y + height, z);
    glEnd();
    glBindTexture(target, 0);
    glDisable(target);
}
