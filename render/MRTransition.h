#pragma once
// Transitions. A clip with a transition kind other than 0 lives on for a second past its end
// (its tail, drawn from the track's auxiliary buffer) while the next clip of its track blends,
// slides, turns or tiles in over it; a legacy transition clip does the same between its two
// movies over its whole duration. The draw pass keeps the zone's first picture here and hands
// the pair to drawTransition when it reaches the second.

#include <cstdint>

#include "platform/gl/GL.h"

class MRClip;
struct MRDrawState;

enum MRTransitionKind : int32_t {
    TransitionNone = 0,
    TransitionDissolve = 2,
    TransitionSpin = 3,
    TransitionQuadrants = 4,
    TransitionPush = 5,
    TransitionUncover = 6,
    TransitionCube = 7,
    TransitionTear = 8,
    TransitionFlip = 9,
    TransitionTiles = 10,
    TransitionColumns = 11,
    TransitionSwap = 12,
};

// Draws transition `kind` at progress p (0: only the outgoing picture B, 1: only the incoming
// picture A; held to 0..1) from two rectangle textures whose pictures are widthA x heightA and
// widthB x heightB texels, each mapped whole onto the frame of the preferences' W x H. Runs in
// the draw pass's GL state (blending over, depth test less-or-equal, rectangle texturing with
// the modulate environment). The kinds that turn pictures in depth or fade them (dissolve,
// spin, cube, flip, swap) clear the current target and draw in frame coordinates; the others
// draw in the model-view matrix in force. Any other kind draws nothing.
void drawTransition(double p, int32_t kind, GLuint textureA, GLuint textureB, uint32_t widthA,
                    uint32_t heightA, uint32_t widthB, uint32_t heightB);

// Whether the kind needs the depth test (its pictures leave the frame plane).
bool transitionUsesDepth(int32_t kind);

namespace MRTransitions {

// Whether the clip, playing or scrubbing, is in its tail at t and still drawn: this makes its
// track a transition zone. The tail's last instant (end + 1 s) is not drawn, so there the next
// clip is drawn on its own rather than the whole track left out.
bool drawsTail(const MRClip& clip, double t);

// After a clip's picture phase, on a zone track: the first clip met keeps its picture (the
// outgoing clip's auxiliary one, the incoming clip's main one) and each clip its size.
void holdZonePicture(MRDrawState& state);

// In place of the quad of a zone clip or a legacy transition clip: draws the pair when the
// second zone clip is reached (only the first two clips met on a track take part), or the
// legacy clip's two movies with the progress through its duration.
void drawClipTransition(MRDrawState& state);

}  // namespace MRTransitions
