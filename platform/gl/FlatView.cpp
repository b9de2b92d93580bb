/*
 * Sets up a flat fixed-function view and draws textured quads in its coordinates. beginFlatView()
 * comes first in a frame, as it clears the picture and leaves its matrices and blending in force
 * for the quads that follow.
 */
#include "platform/gl/FlatView.h"

namespace mirelo::gl {

void beginFlatView(int viewportWidth, int viewportHeight, double width, double height) {
    glViewport(0, 0, viewportWidth, viewportHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // View units need not be pixels: a width of 960 in a viewport of 1920 makes one unit two
    // pixels wide.
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

void drawTextureQuad(Texture& texture, float x0, float y0, float x1, float y1, float s0, float t0,
                     float s1, float t1) {
    if (!texture.name()) return;
    glEnable(GL_TEXTURE_RECTANGLE);
    texture.bind(GL_TEXTURE_RECTANGLE);
    // The texel replaces the current colour, so an earlier glColor call cannot tint the picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y1);
    glEnd();
    glDisable(GL_TEXTURE_RECTANGLE);
}

}  // namespace mirelo::gl
