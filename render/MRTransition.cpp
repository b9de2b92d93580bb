#include "render/MRTransition.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "render/MRDrawState.h"

// One line for every transition frame drawn: off unless asked for
// (QT_LOGGING_RULES="mirelo.render.transition.debug=true").
Q_LOGGING_CATEGORY(lcTransition, "mirelo.render.transition", QtInfoMsg)

namespace {

// A picture of the pair: its texture and its extent in texels.
struct Picture {
    GLuint texture;
    float w, h;
};

// The vertex colour: white (clamped from 3.0 by the fixed pipeline) with the given alpha.
void colour(float alpha) {
    glColor4f(3.0f, 3.0f, 3.0f, alpha);
}

void vertex(float s, float t, float x, float y, float z = 0) {
    glTexCoord2f(s, t);
    glVertex3f(x, y, z);
}

// The texels [s0, s1] x [t0, t1] of the bound texture on the frame rectangle [x0, x1] x
// [y0, y1]; corners top-left, bottom-left, bottom-right, top-right.
void rect(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
    vertex(s0, t0, x0, y0);
    vertex(s0, t1, x0, y1);
    vertex(s1, t1, x1, y1);
    vertex(s1, t0, x1, y0);
}

// The whole picture over the frame moved by (dx, dy), as one quad of its own.
void frameQuad(const Picture& pic, float alpha, float W, float H, float dx = 0, float dy = 0) {
    glBindTexture(GL_TEXTURE_RECTANGLE, pic.texture);
    glBegin(GL_QUADS);
    colour(alpha);
    rect(dx, dy, W + dx, H + dy, 0, 0, pic.w, pic.h);
    glEnd();
}

// Tile (c, r) of the 10 x 10 grid: that tenth of the frame showing that tenth of the picture.
void tile(const Picture& pic, int c, int r, float W, float H) {
    const float x = W * 0.1f * float(c), y = H * 0.1f * float(r);
    const float s = pic.w * 0.1f * float(c), t = pic.h * 0.1f * float(r);
    rect(x, y, x + W * 0.1f, y + H * 0.1f, s, t, s + pic.w * 0.1f, t + pic.h * 0.1f);
}

void spin(double p, const Picture& A, const Picture& B, int Wi, int Hi) {
    const float s = float(p < 0.5 ? 1.0 - p : p);
    const Picture& pic = p < 0.5 ? B : A;
    const float W = float(Wi), H = float(Hi);
    glPushMatrix();
    glTranslatef(float(Wi / 2), float(Hi / 2), 0);
    glRotated(360.0 * p, 0, 0, 1);
    glTranslatef(-float(Wi / 2), -float(Hi / 2), 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, pic.texture);
    glBegin(GL_QUADS);
    colour(1);
    rect(0, 0, W * s, H * s, 0, 0, pic.w, pic.h);
    glEnd();
    glPopMatrix();
}

void quadrants(double p, const Picture& A, const Picture& B, int Wi, int Hi) {
    const float W = float(Wi), H = float(Hi);
    const float mx = float(Wi / 2), my = float(Hi / 2);
    const float ms = B.w * 0.5f, mt = B.h * 0.5f;
    frameQuad(A, 1, W, H);
    glBindTexture(GL_TEXTURE_RECTANGLE, B.texture);
    glBegin(GL_QUADS);
    colour(1);
    if (p < 1.0) rect(0, 0, mx, my, 0, 0, ms, mt);      // top left
    if (p < 0.75) rect(0, my, mx, H, 0, mt, ms, B.h);   // bottom left
    if (p < 0.5) rect(mx, my, W, H, ms, mt, B.w, B.h);  // bottom right
    if (p < 0.25) rect(mx, 0, W, my, ms, 0, B.w, mt);   // top right
    glEnd();
}

void cube(double p, const Picture& A, const Picture& B, float W, float H) {
    glPushMatrix();
    // Every vertex x goes to R(x - c) + v, c the frame's centre.
    glTranslated((1.0 - p) * W / 2, H / 2, -p * W / 2);
    glRotated(90.0 * p, 0, -1, 0);
    glTranslatef(-W / 2, -H / 2, 0);
    auto right = [&] {
        glBindTexture(GL_TEXTURE_RECTANGLE, A.texture);
        glBegin(GL_QUADS);
        colour(1);
        vertex(0, 0, W, 0, 0);
        vertex(0, A.h, W, H, 0);
        vertex(A.w, A.h, W, H, -W);
        vertex(A.w, 0, W, 0, -W);
        glEnd();
    };
    auto front = [&] { frameQuad(B, 1, W, H); };
    if (p < 0.5) {
        right();
        front();
    } else {
        front();
        right();
    }
    glPopMatrix();
}

void tear(double p, const Picture& A, const Picture& B, int Wi, int Hi) {
    const float W = float(Wi), H = float(Hi), w = B.w, h = B.h;
    const float d = float(double(Hi / 2) * p);
    frameQuad(A, 1, W, H);
    glBindTexture(GL_TEXTURE_RECTANGLE, B.texture);
    // Each piece is a fan from its first vertex, which sees the whole piece: the upper one
    // from its top-left corner, the lower one from the foot of its tooth.
    glBegin(GL_TRIANGLE_FAN);
    colour(1);
    vertex(0, 0, 0, -d);
    vertex(0, h / 2, 0, H / 2 - d);
    vertex(w / 10, h * 0.4f, W / 10, H * 0.4f - d);
    vertex(w / 5, h / 2, W / 5, H / 2 - d);
    vertex(w, h / 2, W, H / 2 - d);
    vertex(w, 0, W, -d);
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    colour(1);
    vertex(w * 0.2f, h * 0.5f, W * 0.2f, H * 0.5f + d);
    vertex(w * 0.1f, h * 0.4f, W * 0.1f, H * 0.4f + d);
    vertex(0, h / 2, 0, H / 2 + d);
    vertex(0, h, 0, H + d);
    vertex(w, h, W, H + d);
    vertex(w, h / 2, W, H / 2 + d);
    glEnd();
}

void flip(double p, const Picture& A, const Picture& B, float W, float H) {
    glPushMatrix();
    glTranslatef(W / 2, H / 2, 0);
    glRotated(180.0 * p, 0, -1, 0);
    glTranslatef(-W / 2, -H / 2, 0);
    if (p < 0.5) {
        frameQuad(B, 1, W, H);
    } else {
        // The back of the card: mirrored, so that it reads the right way round once turned.
        glBindTexture(GL_TEXTURE_RECTANGLE, A.texture);
        glBegin(GL_QUADS);
        colour(1);
        rect(0, 0, W, H, A.w, 0, 0, A.h);
        glEnd();
    }
    glPopMatrix();
}

void tiles(double p, const Picture& A, const Picture& B, float W, float H) {
    frameQuad(B, 1, W, H);
    const int k = int(std::trunc(10.0 * p));
    const float f = float(k) / 10.0f;
    glBindTexture(GL_TEXTURE_RECTANGLE, A.texture);
    glBegin(GL_QUADS);
    for (int r = 0; r < 10 && r < 10.0 * p; ++r) {
        if (r < k) {
            colour(1);
            for (int c = 0; c < 10; ++c) tile(A, c, r, W, H);
            continue;
        }
        // The row being built grows from the left, its tiles fading out to the right.
        for (int c = 0; c < 10 && c < 100.0 * (p - double(f)); ++c) {
            colour(float(double(9 - c) * 0.1));
            tile(A, c, r, W, H);
        }
    }
    glEnd();
}

void columns(double p, const Picture& A, const Picture& B, float W, float H) {
    static constexpr int kOrder[10] = {7, 2, 5, 9, 3, 1, 8, 0, 4, 6};
    frameQuad(B, 1, W, H);
    const int n = std::min(int(int16_t(std::floor(10.0 * p))), 10);
    glBindTexture(GL_TEXTURE_RECTANGLE, A.texture);
    glBegin(GL_QUADS);
    colour(1);
    for (int r = 0; r < 10; ++r)
        for (int i = 0; i < n; ++i) tile(A, kOrder[i], r, W, H);
    glEnd();
}

void swap(double p, const Picture& A, const Picture& B, float W, float H) {
    glPushMatrix();
    glTranslated(0.6 * W * std::cos(3.1415 * p + 1.57075), 0, -(1.0 - p) * 500.0);
    frameQuad(A, 1, W, H);
    glPopMatrix();
    glPushMatrix();
    glTranslated(0.6 * W * std::cos(3.1415 * p + 4.71225), 0, -p * 500.0);
    frameQuad(B, 1, W, H);
    glPopMatrix();
}

bool clearsTheFrame(int32_t kind) {
    return kind == TransitionDissolve || kind == TransitionSpin || kind == TransitionCube ||
           kind == TransitionFlip || kind == TransitionSwap;
}

// Sizes reach the drawing cut to whole pixels.
struct PictureSize {
    uint32_t w = 0, h = 0;
};

PictureSize wholePixels(_MRFloatSize f) {
    return {f.width > 0 ? uint32_t(f.width) : 0, f.height > 0 ? uint32_t(f.height) : 0};
}

// The size of the visit's main picture: the fitted size when it went through the filter chain
// (kept aside when the auxiliary picture followed it), else the box it was uploaded from.
PictureSize mainSize(const MRPictureState& p, bool auxFollowed) {
    if (!p.filtered) return {p.mainWidth, p.mainHeight};
    return wholePixels(auxFollowed ? p.previousFittedSize : p.fittedSize);
}

PictureSize auxSize(const MRPictureState& p) {
    if (!p.filtered) return {p.auxWidth, p.auxHeight};
    return wholePixels(p.auxFittedSize);
}

double unitRange(double v) {
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

bool transitionUsesDepth(int32_t kind) {
    return kind == TransitionSpin || kind == TransitionCube || kind == TransitionFlip ||
           kind == TransitionSwap;
}

void drawTransition(double p, int32_t kind, GLuint textureA, GLuint textureB, uint32_t widthA,
                    uint32_t heightA, uint32_t widthB, uint32_t heightB) {
    if (kind < TransitionDissolve || kind > TransitionSwap) return;
    const MRPrefsService& prefs = MRServices::prefs();
    const int Wi = prefs.width(), Hi = prefs.height();
    if (Wi <= 0 || Hi <= 0) return;
    p = unitRange(p);
    const float W = float(Wi), H = float(Hi);
    const Picture A{textureA, float(widthA), float(heightA)};
    const Picture B{textureB, float(widthB), float(heightB)};

    if (clearsTheFrame(kind)) {
        // Whatever lies under the transition is erased; it is drawn in frame coordinates.
        glMatrixMode(GL_MODELVIEW);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
    }
    switch (kind) {
        case TransitionDissolve:
            // The incoming picture whole, the outgoing one over it at 1 - p: p of the one and
            // 1 - p of the other, so a picture dissolved into itself neither dims nor turns
            // see-through half way.
            frameQuad(A, 1.0f, W, H);
            frameQuad(B, float(1.0 - p), W, H);
            break;
        case TransitionSpin:
            spin(p, A, B, Wi, Hi);
            break;
        case TransitionQuadrants:
            quadrants(p, A, B, Wi, Hi);
            break;
        case TransitionPush:
            frameQuad(A, 1, W, H, 0, float(-(1.0 - p) * H));
            frameQuad(B, 1, W, H, 0, float(p * H));
            break;
        case TransitionUncover:
            frameQuad(A, 1, W, H);
            frameQuad(B, 1, W, H, 0, float(p * H));
            break;
        case TransitionCube:
            cube(p, A, B, W, H);
            break;
        case TransitionTear:
            tear(p, A, B, Wi, Hi);
            break;
        case TransitionFlip:
            flip(p, A, B, W, H);
            break;
        case TransitionTiles:
            tiles(p, A, B, W, H);
            break;
        case TransitionColumns:
            columns(p, A, B, W, H);
            break;
        case TransitionSwap:
            swap(p, A, B, W, H);
            break;
        default:
            break;
    }
}

namespace MRTransitions {

bool drawsTail(const MRClip& clip, double t) {
    return (clip.isPlaying() || clip.inScrubMode()) && clip.scrubOver_TZone(t) &&
           clip.scrubOver_T_o(t);
}

void holdZonePicture(MRDrawState& state) {
    if (!state.trackZone) return;
    MRZonePair& pair = state.zonePair;
    // A third clip met would draw the pair again over a picture another clip has since
    // replaced in the track's buffers: only the first two take part.
    if (++pair.clipsMet > 2) return;
    const MRPictureState& p = state.picture;
    if (state.outgoing) {
        if (state.zoneFirstClip) {
            pair.heldTexture = p.auxTexture;
            pair.held = p.hasAux;
        }
        const PictureSize s = auxSize(p);
        pair.outgoingWidth = s.w;
        pair.outgoingHeight = s.h;
    } else if (state.zoneFirstClip) {
        pair.heldTexture = p.mainTexture;
        pair.held = p.hasMain;
        const PictureSize s = mainSize(p, false);
        pair.incomingWidth = s.w;
        pair.incomingHeight = s.h;
    }
}

void drawClipTransition(MRDrawState& state) {
    const MRClip& clip = *state.clip;
    const MRPictureState& p = state.picture;
    if (!state.trackZone) {
        // A legacy transition clip: its main picture is the later clip, its auxiliary one the
        // earlier, over the clip's whole duration.
        const double duration = clip.duration();
        if (!(duration > 0) || !p.hasMain || !p.hasAux) return;
        const PictureSize a = mainSize(p, p.auxMade), b = auxSize(p);
        drawTransition(unitRange((state.t - clip.startPt()) / duration),
                       int32_t(clip.transition().type), p.mainTexture, p.auxTexture, a.w, a.h, b.w,
                       b.h);
        return;
    }
    MRZonePair& pair = state.zonePair;
    if (pair.clipsMet > 2) return;
    // The pair is drawn once, at the second clip met.
    const bool first = state.zoneFirstClip;
    state.zoneFirstClip = false;
    if (first || !pair.held) return;
    if (state.incoming) {
        if (!p.hasMain) return;
        const PictureSize a = mainSize(p, false);
        pair.incomingWidth = a.w;
        pair.incomingHeight = a.h;
        qCDebug(lcTransition, "2nd circle 2nd src clip");
        drawTransition(unitRange(state.t - clip.startPt()), int32_t(state.outgoingTransitionKind),
                       p.mainTexture, pair.heldTexture, a.w, a.h, pair.outgoingWidth,
                       pair.outgoingHeight);
    } else {
        if (!p.hasAux) return;
        qCDebug(lcTransition, "2nd circle 1st src clip");
        drawTransition(unitRange(state.t - clip.endPt()), int32_t(clip.transition().type),
                       pair.heldTexture, p.auxTexture, pair.incomingWidth, pair.incomingHeight,
                       pair.outgoingWidth, pair.outgoingHeight);
    }
}

}  // namespace MRTransitions
