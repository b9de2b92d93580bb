#pragma once
// The state one draw of the canvas hands from phase to phase. It lives on the stack of the
// draw and dies with it: nothing of a draw survives it except the canvas's GPU resources.

#include <cstdint>

#include "model/MRTypes.h"
#include "platform/gl/GL.h"

class MRClip;
class MRTrack;

// Where a clip visit draws: the canvas's own target or the composition surface.
enum class MRDrawTarget { Canvas, Surface };

// What the picture phase leaves for the drawing of a clip visit. A value a visit does not
// set keeps the one of an earlier visit of the same draw.
struct MRPictureState {
    bool auxPass = false;   // the picture being made is the auxiliary picture
    bool auxMade = false;   // the visit made its auxiliary picture
    bool filtered = false;  // a picture of the visit went through the filter chain
    GLuint mainTexture = 0;
    GLuint auxTexture = 0;
    _MRFloatSize fittedSize, auxFittedSize, previousFittedSize;  // texels, filtered pictures
    // Whether the visit has a picture to draw at all (false: nothing uploaded).
    bool hasMain = false, hasAux = false;
    // Texture extents of the pictures made without the filter chain, whole texels.
    uint32_t mainWidth = 0, mainHeight = 0, auxWidth = 0, auxHeight = 0;
    // The main picture is in Y, Cb, Cr planes (mainTexture the luma): drawn through the
    // clip picture's planar program.
    bool mainPlanar = false;
    // The main picture's filters are all point-wise and go into its own draw: mainTexture is
    // the plain picture, drawn through the filter chain's folded program (no filter slot).
    bool folded = false;
    // The main picture was blurred as it was uploaded, by the blur that leads its chain: the
    // chain leaves that blur out.
    bool preBlurred = false;
    // Of those, the blurred picture was kept from an earlier draw of the same picture.
    bool blurKept = false;
    // The main picture was coloured as it was uploaded, by the hue and colour controls that
    // lead its chain (and a posterize right after them): the chain leaves them out.
    bool preColoured = false;
    // Of those, the picture came coloured from playback's read-ahead of its frame.
    bool colouredAhead = false;
    // The main picture is a 2D texture drawn through the plain picture program
    // (MRPlainPictures); every other picture is a rectangle texture.
    bool mainPlain = false;
};

// What the first clip met on a transition zone track leaves for the second (MRTransition).
struct MRZonePair {
    int32_t clipsMet = 0;  // zone clips visited on the track so far
    bool held = false;     // the held picture was made
    GLuint heldTexture = 0;
    uint32_t incomingWidth = 0, incomingHeight = 0, outgoingWidth = 0, outgoingHeight = 0;
};

struct MRDrawState {
    // --- the draw
    double startTime = 0;             // T0: the playhead when the draw began, restored at its end
    bool blur = false;                // this draw is motion-blurred
    int32_t subFrame = 0;             // sub-frames accumulated so far
    int32_t filterSlotCounter = 0;    // pictures that went through the filter chain
    int32_t titleTextureCounter = 0;  // big-still pictures uploaded
    double t = 0;                     // the draw time of the sub-frame being drawn
    int32_t movieWidth = 0, movieHeight = 0;  // W and H of the preferences
    bool wireframe = false;

    // --- the sub-frame
    bool compositionInUse = false;  // the composition surface was cleared for this sub-frame
    // Work the sub-frame can leave out with the same pixels as a result (see MRCompositor).
    bool depth = true;                   // some clip needs the depth test
    bool everyPicturePlain = false;      // every picture seen goes the plain way (MRClipPicture)
    const MRClip* opaqueBase = nullptr;  // drawn first, opaque over the whole frame
    bool colourClearPending = false;     // the target's colour is cleared before the next draw

    // --- the track loop
    MRTrack* track = nullptr;
    bool trackZone = false;     // a clip of the track is in its transition tail at t
    bool zoneFirstClip = true;  // read and cleared by the transition drawing
    MRZonePair zonePair;

    // --- the clip loop
    MRClip* clip = nullptr;     // the clip being drawn (a child during a container's children)
    MRClip* topClip = nullptr;  // the clip of the track whose visit this is
    int32_t childCount = 0, childIndex = 0;
    bool visitingChildren = false;
    MRDrawTarget visitTarget = MRDrawTarget::Canvas;  // chosen once per top-level visit
    bool incoming = false, outgoing = false;
    uint32_t outgoingTransitionKind = 0;
    _MRFilters filtersAtT;
    _MRRotation clipAngles;        // read by direct manipulation
    bool clipMatrix = false;       // the clip transform was pushed
    bool containerMatrix = false;  // the container transform was pushed

    MRPictureState picture;
};
