/*
 * Turns a clip's values at one time into a texture window, four corners and a placement, and sends
 * them to GL in immediate mode. applyClipTransform pushes a matrix that the caller has to pop. For
 * an ordinary picture setUpClipQuad binds the texture and opens the quad, drawClipQuad gives the
 * vertices and endClipQuad closes it; a composition's quad is opened and closed by
 * drawCompositionQuad itself.
 */
#include "render/MRClipGeometry.h"

#include <cmath>

#include "model/MRClip.h"
#include "platform/gl/GL.h"
#include "render/MRDrawState.h"
#include "render/MRSubdividedMesh.h"
#include "render/MRTitleEffects.h"

MRCropFractions cropFractions(const _MRCrop& crop) {
    // Divided in double precision, kept as floats.
    return {float(double(crop.cropLeft) / 100.0), float(double(crop.cropRight) / 100.0),
            float(double(crop.cropBottom) / 100.0), float(double(crop.cropTop) / 100.0)};
}

// The result is in the unit of tw and th. A width of 200 with left 0.1 and right 0.25 gives 20 to
// 150.
MRTextureWindow textureWindow(float tw, float th, const MRCropFractions& c) {
    return {tw * c.left, th * c.top, tw - tw * c.right, th - th * c.bottom};
}

// Each corner slides along one edge: m1 down the left, m2 along the bottom, m3 up the right, m4
// back along the top. At 100 x 50, an m3 of 10 puts the bottom right corner at (100, 40). A crop
// narrows only the texture window, so what remains is stretched over the full size.
MRQuad clipQuad(const MRTextureWindow& win, const _MR4Corners& m, _MRSize size) {
    const float w = float(size.width), h = float(size.height);
    return {{{win.left, win.top, 0, float(m.m1)},
             {win.left, win.bottom, float(m.m2), h},
             {win.right, win.bottom, w, h - float(m.m3)},
             {win.right, win.top, w - float(m.m4), 0}}};
}

MRClipPlacement clipPlacement(const MRClip& clip, double t, int W, int H) {
    const _MRPosition p = clip.position(t);
    const _MRSize s = clip.size(t);
    // The pivot is half the size divided as integers, so an odd width turns about x = w/2
    // rounded towards zero while the unturned picture still starts at the position.
    const int32_t px = s.width / 2, py = s.height / 2;
    MRClipPlacement out;
    out.pivotX = float(px);
    out.pivotY = float(py);
    out.anchorX = double(p.x) + px;
    out.anchorY = double(p.y) + py;
    out.anchorZ = double(p.z);
    if (clip.altCoordSys()) {
        // Position (0, 0) centres the picture in the movie frame.
        out.anchorX += double(W) / 2.0 - double(s.width) / 2.0;
        // Halved as doubles, unlike the pivot: at y = 0, a height of 101 in a 1080 frame gives 50
        // + 540 - 50.5 = 539.5, a top edge at 489.5, which flatRect then refuses.
        out.anchorY += double(H) / 2.0 - double(s.height) / 2.0;
    }
    out.rotation = clip.rotation(t);
    return out;
}

// Only theta counts among the angles, because phi and psi turn about z and keep a flat picture in
// its plane.
bool needsDepth(const MRClip& clip, double t) {
    return clip.model() || clip.position(t).z != 0 || clip.rotation(t).theta != 0.0f ||
           MRTitleEffects::lettersLeavePlane(clip);
}

MRFlatRect flatRect(const MRClip& clip, double t, int W, int H) {
    const MRClipPlacement pl = clipPlacement(clip, t, W, H);
    const _MRSize size = clip.size(t);
    if (pl.rotation != _MRRotation{} || pl.anchorZ != 0 || clip.crop(t) != _MRCrop{} ||
        clip.fourCorners() != _MR4Corners{} || clip.subdivide().enabled ||
        MRTitleEffects::drawnByLetters(clip) || size.width <= 0 || size.height <= 0)
        return {};
    const double x = pl.anchorX - double(pl.pivotX), y = pl.anchorY - double(pl.pivotY);
    // The rectangle is in whole pixels, so a fractional edge is refused; the 1e9 limit keeps the
    // casts to int in range.
    if (x != std::floor(x) || y != std::floor(y) || std::abs(x) > 1e9 || std::abs(y) > 1e9)
        return {};
    return {int(x), int(y), int(size.width), int(size.height)};
}

namespace MRClipGeometry {

// GL applies the last call first: the pivot moves to the origin, then come psi, theta and phi, and
// last the move to the anchor.
void applyClipTransform(const MRClip& clip, const MRDrawState& state) {
    const MRClipPlacement pl = clipPlacement(clip, state.t, state.movieWidth, state.movieHeight);
    glPushMatrix();
    glTranslated(pl.anchorX, pl.anchorY, pl.anchorZ);
    glRotatef(pl.rotation.phi, 0, 0, 1);
    glRotatef(pl.rotation.theta, 1, 0, 0);
    glRotatef(pl.rotation.psi, 0, 0, 1);
    glTranslatef(-pl.pivotX, -pl.pivotY, 0);
}

void emitQuad(const MRQuad& quad) {
    for (const MRQuadVertex& v : quad) {
        glTexCoord2f(v.s, v.t);
        glVertex3f(v.x, v.y, 0);
    }
}

void drawCompositionQuad(const MRClip& clip, const MRDrawState& state) {
    const MRPictureState& p = state.picture;
    const float W = p.filtered ? float(uint32_t(p.fittedSize.width)) : float(state.movieWidth);
    const float H = p.filtered ? float(uint32_t(p.fittedSize.height)) : float(state.movieHeight);
    const MRTextureWindow win = textureWindow(W, H, cropFractions(clip.crop(state.t)));
    glBegin(GL_QUADS);
    glColor4f(3.0f, 3.0f, 3.0f, clip.opacity(state.t));
    emitQuad(clipQuad(win, clip.fourCorners(), clip.size(state.t)));
    glEnd();
}

// Only the Quad result leaves glBegin open and needs endClipQuad. Binding and the depth switch
// come before glBegin, since GL refuses them inside it.
QuadSetUp setUpClipQuad(const MRClip& clip, const MRDrawState& state) {
    if (clip.type() == MRClipTypeTransition || state.trackZone) return QuadSetUp::Transition;
    glBindTexture(state.picture.mainPlain ? GL_TEXTURE_2D : GL_TEXTURE_RECTANGLE,
                  state.picture.mainTexture);
    if (clip.type() == MRClipTypeComposition || clip.model()) return QuadSetUp::NoQuad;
    if (clip.type() == MRClipTypeBigStill && clip.isTitleEditorInUse() &&
        !clip.subdivide().enabled && clip.depthTestDisabled())
        glDisable(GL_DEPTH_TEST);
    glBegin(GL_QUADS);
    glColor4f(3.0f, 3.0f, 3.0f, clip.opacity(state.t));
    return QuadSetUp::Quad;
}

void endClipQuad(const MRDrawState& state) {
    glEnd();
    // Restores the depth test that setUpClipQuad may have turned off; this has to follow glEnd.
    applyDepthTest(state);
}

void applyDepthTest(const MRDrawState& state) {
    if (state.depth)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
}

void drawClipQuad(const MRClip& clip, const MRDrawState& state, float tw, float th) {
    const MRTextureWindow win = textureWindow(tw, th, cropFractions(clip.crop(state.t)));
    if (clip.subdivide().enabled) {
        drawSubdividedMesh(clip, state.t, win);
        return;
    }
    emitQuad(clipQuad(win, clip.fourCorners(), clip.size(state.t)));
}

}  // namespace MRClipGeometry
