#pragma once
// The draw pass of the canvas: composites the video tracks at the playhead into the canvas's
// target, bottom layer first, clip by clip (a container's children after it), with the
// composition surface for composition clips, motion blur over weighted sub-frames, and the
// overlays and guides of wireframe mode. The finished frame stays in the canvas target.

#include "render/MRClipPicture.h"
#include "render/MRDrawState.h"

class MRCanvas;

class MRCompositor {
  public:
    explicit MRCompositor(MRCanvas& canvas);
    void setFilterChain(MRFilterChain* chain) { mPicture.setFilterChain(chain); }

    // One draw, with the canvas's context current and its target built.
    void drawFrame();
    // Off: every draw takes the general path (depth, blending, linear sampling, full clears,
    // pictures in rectangle textures under the fixed-function path), which the shortcuts are
    // checked against.
    void setShortcutsEnabled(bool on) { mShortcuts = on; }
    // Which shortcuts the last draw took (over all its sub-frames).
    struct Shortcuts {
        bool depthTestLeftOut = false;  // no sub-frame needed the depth test
        int opaqueBases = 0;            // pictures drawn without blending or a clear under them
        int nearestPictures = 0;        // pictures sampled texel for pixel
        int planarPictures = 0;         // pictures converted from Y, Cb, Cr planes
        int foldedPictures = 0;         // pictures filtered within their own draw
        int blurredPictures = 0;        // pictures blurred before upload
        int blursKept = 0;              // of those, blurred by an earlier draw
        int colouredPictures = 0;       // pictures given hue or colour controls before upload
        int colouredAhead = 0;          // of those, coloured where their frame was read ahead
        int plainPictures = 0;          // pictures drawn through the plain picture program
    };
    const Shortcuts& lastShortcuts() const { return mTaken; }
    // Movie pictures as Y, Cb, Cr planes wherever they can be (on) or never (off); until set,
    // where the renderer draws them faster.
    void setPlanarPicturesEnabled(bool on) { mPicture.setPlanarEnabled(on); }
    void releaseGPUResources() { mPicture.releaseGPUResources(); }

    // Whether a clip is drawn at the draw time (also the test that marks the clips drawn
    // into the composition surface, so both agree on the time window).
    static bool isVisible(const MRClip& clip, double t, bool wireframe);

    // The sub-frame times and weights of a blurred draw at T0: N = count (below 1 counts as
    // 1), step s = stepFraction / fps in single precision; times below 0 become 0.
    struct SubFrame {
        double time;
        float weight;
    };
    static std::vector<SubFrame> subFrames(double T0, float count, float stepFraction, float fps);

  private:
    void drawComposition(MRDrawState& state);
    void prepareSubFrame(MRDrawState& state);
    // What the sub-frame can leave out: the depth test when every clip lies in the plane
    // z = 0 (later layers win there whatever the depth), and the colour clear and blending of
    // the first picture drawn when it covers the whole frame opaquely.
    void planSubFrame(MRDrawState& state);
    bool coversFrameOpaquely(const MRClip& clip, const MRTrack& track,
                             const MRDrawState& state) const;
    void clearPendingColour(MRDrawState& state);
    static void setSampling(GLenum target, GLint filter);
    void drawTrack(MRDrawState& state, MRTrack& track);
    // In a motion-blurred sub-frame: the clip of a track in place at the frame time whose
    // picture fills the track's buffer, and whether another clip of the track is in place at
    // the sub-frame's time (see the definitions).
    struct BufferClips {
        const MRClip* atFrameTime = nullptr;
        bool earlierInPlace = false;
    };
    static BufferClips bufferClipsOf(const MRTrack& track, const MRDrawState& state);
    static bool isVisibleInSubFrame(const MRClip& clip, const BufferClips& shared,
                                    const MRDrawState& state);
    static double clipTimeInSubFrame(const MRClip& clip, const BufferClips& shared,
                                     const MRDrawState& state);
    void visitClip(MRDrawState& state);
    void drawPicture(MRDrawState& state);
    void drawOverlays(MRDrawState& state);
    void drawGuides(const MRDrawState& state);
    void bindTarget(MRDrawTarget target);

    MRCanvas& mCanvas;
    MRClipPicture mPicture;
    MRDrawTarget mBound = MRDrawTarget::Canvas;  // rewritten at the start of every draw
    // The canvas target is bound without its depth buffer: the sub-frame needs no depth test
    // (a target without one is what a software rasteriser's fast path draws into).
    bool mColourOnly = false;
    bool mShortcuts = true;
    Shortcuts mTaken;
    BufferClips mBufferClips;  // of the track being drawn
};
