#include "render/MRCompositor.h"

#include <algorithm>

#include "model/MRClip.h"
#include "model/MRFrameBuffer.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/gl/GL.h"
#include "render/MR3DModel.h"
#include "render/MRCanvas.h"
#include "render/MRClipGeometry.h"
#include "render/MRTitleEffects.h"
#include "render/MRTransition.h"

namespace {

const float kChildPick[3] = {109.0f / 255.0f, 94.0f / 255.0f, 1.0f};  // inspector's child
const float kSelected[3] = {0.0f, 1.0f, 0.5f};

}  // namespace

MRCompositor::MRCompositor(MRCanvas& canvas) : mCanvas(canvas), mPicture(canvas.resources()) {}

bool MRCompositor::isVisible(const MRClip& clip, double t, bool wireframe) {
    if (!clip.isPlaying() && !clip.inScrubMode()) return false;
    if (clip.scrubOver_T_o(t)) return true;
    // A selected clip in wireframe mode shows at its very end too.
    return wireframe && clip.isSelected() && clip.startPt() <= t && t <= clip.endPt();
}

namespace {

// A clip whose one picture is its track's main buffer, where the tick leaves it.
bool drawsFromTrackBuffer(const MRClip& clip) {
    return (clip.type() == MRClipTypeVideo || clip.type() == MRClipTypeStill) &&
           clip.transitionTail() == 0.0;
}

// Draws the clip visited at its own time, the sub-frame's time back in place afterwards.
class ClipTime {
  public:
    ClipTime(MRDrawState& state, double t) : mState(state), mSubFrameTime(state.t) { state.t = t; }
    ~ClipTime() { mState.t = mSubFrameTime; }
    ClipTime(const ClipTime&) = delete;
    ClipTime& operator=(const ClipTime&) = delete;

  private:
    MRDrawState& mState;
    double mSubFrameTime;
};

}  // namespace

// The sub-frames of a motion-blurred draw show the pictures the tick at the frame time brought
// into the tracks' buffers. At a cut the clip after it has taken its track's buffer: the clip
// before it, in place in the earlier sub-frames, has no picture left to show (and in playback
// has stopped), so those sub-frames used to show nothing and the frame came out dark, nearly
// black with many sub-frames. There the clip after the cut is drawn instead, as at its start:
// the nearest picture there is. Before a clip that follows a gap nothing is in place, and the
// sub-frames there stay empty as before.
MRCompositor::BufferClips MRCompositor::bufferClipsOf(const MRTrack& track,
                                                      const MRDrawState& state) {
    BufferClips shared;
    if (!state.blur) return shared;
    for (int32_t c = 0; c < track.clipCount() && !shared.atFrameTime; ++c) {
        const std::shared_ptr<MRClip> clip = track.clipAtIndex(c);
        if (clip && drawsFromTrackBuffer(*clip) &&
            isVisible(*clip, state.startTime, state.wireframe))
            shared.atFrameTime = clip.get();
    }
    if (!shared.atFrameTime || state.t >= shared.atFrameTime->startPt()) return shared;
    for (int32_t c = 0; c < track.clipCount() && !shared.earlierInPlace; ++c) {
        const std::shared_ptr<MRClip> clip = track.clipAtIndex(c);
        shared.earlierInPlace = clip && clip.get() != shared.atFrameTime &&
                                drawsFromTrackBuffer(*clip) && clip->scrubOver_T_o(state.t);
    }
    return shared;
}

bool MRCompositor::isVisibleInSubFrame(const MRClip& clip, const BufferClips& shared,
                                       const MRDrawState& state) {
    if (shared.atFrameTime && drawsFromTrackBuffer(clip)) {
        if (&clip == shared.atFrameTime)
            return shared.earlierInPlace || isVisible(clip, state.t, state.wireframe);
        // Its picture has gone to the clip in place at the frame time.
        if (!isVisible(clip, state.startTime, state.wireframe)) return false;
    }
    return isVisible(clip, state.t, state.wireframe);
}

double MRCompositor::clipTimeInSubFrame(const MRClip& clip, const BufferClips& shared,
                                        const MRDrawState& state) {
    return &clip == shared.atFrameTime ? std::max(state.t, clip.startPt()) : state.t;
}

std::vector<MRCompositor::SubFrame> MRCompositor::subFrames(double T0, float count,
                                                            float stepFraction, float fps) {
    const int N = count < 1.0f ? 1 : int(count);
    const float s = fps > 0 ? stepFraction / fps : 0.0f;
    const float S = float(N) * float(N + 1) / 2.0f;
    std::vector<SubFrame> frames;
    frames.reserve(size_t(N));
    double time = T0;
    for (int k = 0; k < N; ++k) {
        time = k == 0 ? T0 - double(s) * double(N - 1) : time + double(s);
        if (time < 0) time = 0;
        frames.push_back({time, float(k + 1) / S});
    }
    return frames;
}

void MRCompositor::bindTarget(MRDrawTarget target) {
    MRCanvasResources& res = mCanvas.resources();
    const MRPrefsService& prefs = MRServices::prefs();
    glMatrixMode(GL_PROJECTION);
    if (target == MRDrawTarget::Surface && res.surface().isValid()) {
        res.surface().bind();
        MRCanvasResources::loadSurfaceProjection(prefs.width(), prefs.height());
    } else {
        target = MRDrawTarget::Canvas;
        if (mColourOnly)
            res.target().bindColourOnly();
        else
            res.target().bind();
        MRCanvasResources::loadCanvasProjection(prefs.width(), prefs.height());
    }
    glMatrixMode(GL_MODELVIEW);
    mBound = target;
}

void MRCompositor::drawFrame() {
    MRCanvasResources& res = mCanvas.resources();
    const MRPrefsService& prefs = MRServices::prefs();
    MRDrawState state;
    state.movieWidth = prefs.width();
    state.movieHeight = prefs.height();
    state.wireframe = mCanvas.wireframeMode();
    mTaken = {.depthTestLeftOut = true};
    mColourOnly = false;
    mPicture.setPlainEnabled(mShortcuts);
    mPicture.forgetTracksOutside(mCanvas.p_tracksArray().get());

    bindTarget(MRDrawTarget::Canvas);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);

    MRMonitorService* monitor = MRServices::monitor();
    state.blur = mCanvas.motionBlur() && (mCanvas.isPlaying() || (monitor && monitor->inExport()) ||
                                          mirelo::modifierHeld(mirelo::ModShift));
    state.startTime = mCanvas.time();
    state.subFrame = 0;
    mirelo::gl::AccumulationBuffer& accum = res.accumulation();
    if (state.blur && !accum.ensure(res.target().width(), res.target().height())) {
        mirelo::logLine("MRCanvas: no accumulation buffer; drawn without motion blur");
        state.blur = false;
    }

    if (!state.blur) {
        state.t = state.startTime;
        drawComposition(state);
    } else {
        accum.clear();
        for (const SubFrame& f :
             subFrames(state.startTime, prefs.motionBlur(), prefs.motionBlurStep(), prefs.fps())) {
            mCanvas.transport().setDrawTime(f.time);
            state.t = f.time;
            bindTarget(MRDrawTarget::Canvas);
            drawComposition(state);
            bindTarget(MRDrawTarget::Canvas);
            accum.accumulate(res.target(), f.weight);
            ++state.subFrame;
        }
        mCanvas.transport().setDrawTime(state.startTime);
        state.t = state.startTime;
        bindTarget(MRDrawTarget::Canvas);
        accum.returnTo(1.0f);
    }

    bindTarget(MRDrawTarget::Canvas);
    drawGuides(state);
    glEnable(GL_DEPTH_TEST);  // the canvas's fixed state between draws
    if (MRTimelineService* timeline = MRServices::timeline()) timeline->setTmpKAPCFlag(false);
    glFlush();
}

void MRCompositor::drawComposition(MRDrawState& state) {
    prepareSubFrame(state);
    planSubFrame(state);
    // A sub-frame of plain pictures alone is drawn into the target without its depth buffer,
    // which a software rasteriser's fast path needs. Any other keeps it: without one, llvmpipe
    // clips turned pictures crossing the frame's edge differently (a level at an edge pixel).
    mColourOnly = mShortcuts && !state.depth && !state.wireframe && state.everyPicturePlain;
    bindTarget(MRDrawTarget::Canvas);
    // The colour under an opaque full-frame picture is never seen; the depth of a flat
    // composition is never read.
    state.colourClearPending = state.opaqueBase != nullptr;
    const GLbitfield clear =
        (state.opaqueBase ? 0 : GL_COLOR_BUFFER_BIT) | (state.depth ? GL_DEPTH_BUFFER_BIT : 0);
    if (clear) glClear(clear);
    MRClipGeometry::applyDepthTest(state);
    if (state.depth) mTaken.depthTestLeftOut = false;
    const std::shared_ptr<MRTracksArray> tracks = mCanvas.p_tracksArray();
    if (tracks) {
        // The first video track is the top layer: the last one is drawn first.
        for (size_t i = tracks->size(); i-- > 0;) {
            MRTrack* track = (*tracks)[i].get();
            if (!track || track->type() != MRTrackTypeVideo) continue;
            if (!track->isPlaying() && !track->inScrubMode()) continue;
            drawTrack(state, *track);
        }
    }
    state.track = nullptr;
    state.clip = state.topClip = nullptr;
    bindTarget(MRDrawTarget::Canvas);
    clearPendingColour(state);
}

void MRCompositor::clearPendingColour(MRDrawState& state) {
    if (!state.colourClearPending) return;
    glClear(GL_COLOR_BUFFER_BIT);
    state.colourClearPending = false;
}

bool MRCompositor::coversFrameOpaquely(const MRClip& clip, const MRTrack& track,
                                       const MRDrawState& state) const {
    if (clip.type() != MRClipTypeVideo || clip.model() || clip.opacity(state.t) < 1.0f ||
        mPicture.mayLoseOpacity(clip, clip.filters(state.t)))
        return false;
    const MRFlatRect rect = flatRect(clip, state.t, state.movieWidth, state.movieHeight);
    if (rect != MRFlatRect{0, 0, state.movieWidth, state.movieHeight}) return false;
    // The picture drawn is the part of the track's buffer the movie's box fills.
    const std::shared_ptr<MRFrameBuffer>& buffer = track.PBuffer();
    const _MRFloatSize box = clip.movieBoxSize();
    return buffer && buffer->opaque() && box.width >= 1 && box.height >= 1 &&
           box.width <= float(buffer->width()) && box.height <= float(buffer->height());
}

void MRCompositor::planSubFrame(MRDrawState& state) {
    state.depth = false;
    state.opaqueBase = nullptr;
    state.everyPicturePlain = true;
    const std::shared_ptr<MRTracksArray> tracks = mCanvas.p_tracksArray();
    if (!mShortcuts) state.depth = true;
    if (!tracks || !mShortcuts) return;
    bool firstCanvasDraw = true;  // nothing drawn into the canvas's target yet
    for (size_t i = tracks->size(); i-- > 0;) {
        MRTrack* track = (*tracks)[i].get();
        if (!track || track->type() != MRTrackTypeVideo) continue;
        if (!track->isPlaying() && !track->inScrubMode()) continue;
        bool zone = false;
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            auto clip = track->clipAtIndex(c);
            if (clip && MRTransitions::drawsTail(*clip, state.t)) {
                zone = true;
                if (transitionUsesDepth(int32_t(clip->transition().type))) state.depth = true;
            }
        }
        const BufferClips shared = bufferClipsOf(*track, state);
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            const std::shared_ptr<MRClip> top = track->clipAtIndex(c);
            if (!top) continue;
            const bool topVisible = isVisibleInSubFrame(*top, shared, state);
            bool anyVisible = topVisible;
            for (int32_t k = 0; k < top->childClipCount(); ++k) {
                const std::shared_ptr<MRClip> child = top->childClipAtIndex(k);
                if (!child || !isVisible(*child, state.t, state.wireframe)) continue;
                anyVisible = true;
                state.everyPicturePlain = false;
                if (needsDepth(*child, state.t)) state.depth = true;
            }
            if (!anyVisible) continue;
            const ClipTime at(state, clipTimeInSubFrame(*top, shared, state));
            // A container's own placement carries its children, seen or not.
            if (needsDepth(*top, state.t)) state.depth = true;
            if (topVisible && top->type() == MRClipTypeTransition &&
                transitionUsesDepth(int32_t(top->transition().type)))
                state.depth = true;
            if (topVisible &&
                !mPicture.drawsPlain(
                    *top, state, top->filters(state.t), zone, false,
                    top->usedForComp ? MRDrawTarget::Surface : MRDrawTarget::Canvas))
                state.everyPicturePlain = false;
            if (top->usedForComp || !firstCanvasDraw) continue;
            firstCanvasDraw = false;
            if (topVisible && !zone && coversFrameOpaquely(*top, *track, state))
                state.opaqueBase = top.get();
        }
    }
}

void MRCompositor::prepareSubFrame(MRDrawState& state) {
    state.compositionInUse = false;
    const std::shared_ptr<MRTracksArray> tracks = mCanvas.p_tracksArray();
    mCanvas.trackIndexForKey("");
    if (!tracks) return;
    for (const auto& track : *tracks)
        if (track) track->preparePlayback();
    for (const auto& track : *tracks) {
        if (!track) continue;
        for (int32_t c = 0; c < track->clipCount(); ++c)
            if (auto clip = track->clipAtIndex(c)) clip->usedForComp = false;
    }
    const bool surface = mCanvas.resources().surface().isValid();
    for (size_t i = 0; surface && i < tracks->size(); ++i) {
        const auto& track = (*tracks)[i];
        if (!track || track->type() != MRTrackTypeVideo) continue;
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            auto clip = track->clipAtIndex(c);
            if (!clip || clip->type() != MRClipTypeComposition ||
                !isVisible(*clip, state.t, state.wireframe))
                continue;
            state.compositionInUse = true;
            for (const auto& [key, on] : clip->composition()) {
                if (!on) continue;
                const int32_t index = mCanvas.trackIndexForKey(key);
                // Only tracks below the composition clip's own.
                if (index == -1 || size_t(index) <= i) continue;
                const auto& below = (*tracks)[size_t(index)];
                if (!below) continue;
                const BufferClips shared = bufferClipsOf(*below, state);
                for (int32_t k = 0; k < below->clipCount(); ++k) {
                    auto marked = below->clipAtIndex(k);
                    // A composition clip never draws into a composition surface: it would
                    // sample the picture it is drawn into.
                    if (marked && marked->type() != MRClipTypeComposition &&
                        isVisibleInSubFrame(*marked, shared, state))
                        marked->usedForComp = true;
                }
            }
        }
    }
    if (state.compositionInUse) {
        bindTarget(MRDrawTarget::Surface);
        glLoadIdentity();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        bindTarget(MRDrawTarget::Canvas);
    }
}

void MRCompositor::drawTrack(MRDrawState& state, MRTrack& track) {
    state.track = &track;
    state.trackZone = false;
    for (int32_t c = 0; c < track.clipCount(); ++c) {
        auto clip = track.clipAtIndex(c);
        if (clip && MRTransitions::drawsTail(*clip, state.t)) {
            state.trackZone = true;
            break;
        }
    }
    state.incoming = state.outgoing = false;
    state.zoneFirstClip = true;
    state.zonePair = {};
    state.outgoingTransitionKind = 0;  // a zone without an outgoing clip draws nothing
    mBufferClips = bufferClipsOf(track, state);

    for (int32_t c = 0; c < track.clipCount(); ++c) {
        const std::shared_ptr<MRClip> top = track.clipAtIndex(c);
        if (!top) continue;
        state.topClip = top.get();
        state.clip = top.get();
        state.childCount = top->childClipCount();
        state.childIndex = 0;
        state.visitingChildren = false;
        state.clipAngles = {};
        state.containerMatrix = false;
        // Every phase of the visit, and of the children's visits, draws into one target.
        state.visitTarget = top->usedForComp ? MRDrawTarget::Surface : MRDrawTarget::Canvas;
        bindTarget(state.visitTarget);
        visitClip(state);
        while (state.childIndex < state.childCount) {
            state.visitingChildren = true;
            const std::shared_ptr<MRClip> child = top->childClipAtIndex(state.childIndex++);
            if (!child) continue;
            bindTarget(state.visitTarget);
            state.clip = child.get();
            MRClipGeometry::applyClipTransform(*top, state);
            state.containerMatrix = true;
            visitClip(state);
        }
    }
}

void MRCompositor::visitClip(MRDrawState& state) {
    MRClip& clip = *state.clip;
    // Child clips draw from their container's buffers: the sub-frame's own time.
    const BufferClips shared = state.visitingChildren ? BufferClips{} : mBufferClips;
    if (isVisibleInSubFrame(clip, shared, state)) {
        const ClipTime at(state, clipTimeInSubFrame(clip, shared, state));
        MRClipGeometry::applyDepthTest(state);
        if (clip.type() == MRClipTypeComposition && mBound == MRDrawTarget::Surface)
            bindTarget(MRDrawTarget::Canvas);
        state.filtersAtT = clip.filters(state.t);
        state.clipAngles = {};
        if (state.trackZone) {
            state.incoming = clip.startPt() <= state.t && state.t <= clip.startPt() + 1.0;
            state.outgoing = !state.incoming;
            if (state.outgoing) state.outgoingTransitionKind = clip.transition().type;
        } else {
            MRClipGeometry::applyClipTransform(clip, state);
            state.clipMatrix = true;
        }
        mPicture.makeClipPicture(state);
        MRTransitions::holdZonePicture(state);
        drawPicture(state);
        drawOverlays(state);
    }
    if (state.clipMatrix && !state.trackZone) {
        glPopMatrix();
        state.clipMatrix = false;
    }
    if (state.containerMatrix) {
        glPopMatrix();
        state.containerMatrix = false;
    }
}

void MRCompositor::drawPicture(MRDrawState& state) {
    MRClip& clip = *state.clip;
    const MRPictureState& p = state.picture;
    // A filtered picture may be one too when its filters change colours alone and the slot did
    // not shrink it (a shrunk one is drawn stretched, its edges mixed with the slot's clear).
    const bool keptOpaque = !p.filtered || (p.fittedSize.width == float(p.mainWidth) &&
                                            p.fittedSize.height == float(p.mainHeight) &&
                                            !mPicture.mayLoseOpacity(clip, state.filtersAtT));
    const bool opaqueBase = &clip == state.opaqueBase && !state.visitingChildren && p.hasMain &&
                            keptOpaque && mBound == MRDrawTarget::Canvas;
    if (!opaqueBase && mBound == MRDrawTarget::Canvas) clearPendingColour(state);
    // Zone pictures held for the transition and the 3D model are phases of their own.
    drawClipModel(state);
    if (clip.type() == MRClipTypeComposition && !clip.model() && p.hasMain)
        MRClipGeometry::drawCompositionQuad(clip, state);
    if (state.trackZone || clip.type() == MRClipTypeTransition) {
        MRTransitions::drawClipTransition(state);
        return;
    }
    if (clip.type() == MRClipTypeComposition || clip.model() || !p.hasMain) return;
    float tw = float(p.mainWidth), th = float(p.mainHeight);
    if (p.filtered) {
        tw = float(uint32_t(p.fittedSize.width));
        th = float(uint32_t(p.fittedSize.height));
    }
    // A picture whose texels land 1:1 on the target's pixels samples the same with the
    // nearest texel as with the linear filter, for less work.
    const MRFlatRect rect = state.containerMatrix
                                ? MRFlatRect{}
                                : flatRect(clip, state.t, state.movieWidth, state.movieHeight);
    const mirelo::gl::Framebuffer& target = mCanvas.resources().target();
    const bool oneToOne = mShortcuts && rect.w != 0 && float(rect.w) == tw && float(rect.h) == th &&
                          mBound == MRDrawTarget::Canvas && target.width() == state.movieWidth &&
                          target.height() == state.movieHeight;
    // State changes go in before the quad's primitive begins.
    const GLenum texture = p.mainPlain ? GL_TEXTURE_2D : GL_TEXTURE_RECTANGLE;
    glBindTexture(texture, p.mainTexture);
    if (oneToOne) setSampling(texture, GL_NEAREST);
    if (opaqueBase) glDisable(GL_BLEND);
    const bool planar = p.mainPlanar && mPicture.beginPlanar(state);
    if (planar) ++mTaken.planarPictures;
    // Point-wise filters run in this draw: without their program the picture is not shown
    // unfiltered.
    const bool folded = p.folded && mPicture.beginFolded(oneToOne);
    if (folded) ++mTaken.foldedPictures;
    if (p.preColoured) ++mTaken.colouredPictures;
    if (p.preBlurred) ++mTaken.blurredPictures;
    if (p.preBlurred && p.blurKept) ++mTaken.blursKept;
    if (p.preColoured && p.colouredAhead) ++mTaken.colouredAhead;
    const bool plain = p.mainPlain && mPicture.beginPlain(tw, th, clip.opacity(state.t));
    if (plain) ++mTaken.plainPictures;
    if ((folded || !p.folded) &&
        MRClipGeometry::setUpClipQuad(clip, state) == MRClipGeometry::QuadSetUp::Quad) {
        // A big still draws its own picture: the whole of it, a mesh, or a title's letters.
        if (clip.type() == MRClipTypeBigStill)
            MRTitleEffects::drawTitlePicture(clip, state.t, tw, th);
        else
            MRClipGeometry::drawClipQuad(clip, state, tw, th);
        MRClipGeometry::endClipQuad(state);
        if (opaqueBase) {
            state.colourClearPending = false;
            ++mTaken.opaqueBases;
        }
        if (oneToOne) ++mTaken.nearestPictures;
    }
    if (planar) mPicture.endPlanar();
    if (folded) mPicture.endFolded();
    if (plain) mPicture.endPlain();
    if (opaqueBase) glEnable(GL_BLEND);
    if (oneToOne) setSampling(texture, GL_LINEAR);
    clearPendingColour(state);  // nothing drawn after all: the frame is cleared
}

void MRCompositor::setSampling(GLenum target, GLint filter) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
}

void MRCompositor::drawOverlays(MRDrawState& state) {
    glDisable(GL_TEXTURE_RECTANGLE);
    if (!state.wireframe) return;
    MRClip& clip = *state.clip;
    const double t = state.t;
    MRInspectorService* inspector = MRServices::inspector();
    const std::shared_ptr<MRClip> inspected = inspector ? inspector->selectedClip() : nullptr;
    if (!clip.isSelected() && inspected.get() != &clip) return;
    if (!(clip.startPt() <= t && t <= clip.endPt())) return;
    if (clip.isTitleEditorInUse() && clip.type() == MRClipTypeBigStill && clip.depthTestDisabled())
        glDisable(GL_DEPTH_TEST);
    if (clip.isSelected() && clip.isTitleEditorInUse() && clip.type() == MRClipTypeBigStill)
        MRTitleEffects::drawLetterOutlines(clip, t);
    MRTimelineService* timeline = MRServices::timeline();
    const bool noTimelineClip = !timeline || !timeline->selectedClip();
    const _MRSize size = clip.size(t);
    const float w = float(size.width), h = float(size.height);
    if (inspected && clip.position(t).z == 0 && clip.rotation(t).theta == 0.0f) {
        const float* c = noTimelineClip ? kChildPick : kSelected;
        glColor4f(c[0], c[1], c[2], 0.3f);
        glBegin(GL_QUADS);
        glVertex3f(0, 0, 0);
        glVertex3f(0, h, 0);
        glVertex3f(w, h, 0);
        glVertex3f(w, 0, 0);
        glEnd();
    }
    const float* c = noTimelineClip && inspected ? kChildPick : kSelected;
    glColor4f(c[0], c[1], c[2], 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(0, 0, 0);
    glVertex3f(0, h, 0);
    glVertex3f(w, h, 0);
    glVertex3f(w, 0, 0);
    glEnd();
    glBegin(GL_LINE_STRIP);
    glVertex3f(0, 0, 0);
    glVertex3f(w, h, 0);
    glVertex3f(0, h, 0);
    glVertex3f(w, 0, 0);
    glEnd();
    MRClipGeometry::applyDepthTest(state);
}

void MRCompositor::drawGuides(const MRDrawState& state) {
    if (!state.wireframe) return;
    const bool retina = MRServices::prefs().retina();
    const int W = state.movieWidth, H = state.movieHeight;
    glLoadIdentity();
    glDisable(GL_TEXTURE_RECTANGLE);
    // The safe area.
    glLineWidth(retina ? 2.0f : 1.0f);
    glColor4f(1, 1, 0, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(float(W / 10), float(H / 10), 0);
    glVertex3f(float(W / 10), float(9 * H / 10), 0);
    glVertex3f(float(9 * W / 10), float(9 * H / 10), 0);
    glVertex3f(float(9 * W / 10), float(H / 10), 0);
    glEnd();
    // The frame border.
    glLineWidth(retina ? 4.0f : 2.0f);
    glColor4f(0, 0, 1, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(1, 1, 0);
    glVertex3f(1, float(H - 1), 0);
    glVertex3f(float(W - 1), float(H - 1), 0);
    glVertex3f(float(W - 1), 1, 0);
    glEnd();
    glLineWidth(1.0f);
}
