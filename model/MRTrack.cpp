#include "model/MRTrack.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QOpenGLContext>
#include <QSurface>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "model/MRTextureContext.h"
#include "platform/foundation/Log.h"
#include "platform/gl/RectangleTexture.h"

namespace {

std::atomic<uint64_t> gTrackRefIDCounter{0};

// How long before a clip starts in playback its decoders are got ready.
constexpr double kPrerollSeconds = 1.0;

bool isHalfSize(int32_t code) {
    return code == MRQualityHalfSize || code == MRQualityAdaptiveHalf;
}

bool hasBuffers(int32_t code) {
    return isHalfSize(code) || code == MRQualityFullSize || code == MRQualityAdaptive ||
           code == MRQualityAdaptiveFull;
}

// A code the adaptive clock set that already has the buffer size of the preferences' code:
// 11 with 1, 12 with 2, and the reverse.
bool sameSizeOtherCode(int32_t prefs, int32_t code) {
    return (code == MRQualityAdaptiveHalf && prefs == MRQualityHalfSize) ||
           (code == MRQualityAdaptiveFull && prefs == MRQualityFullSize) ||
           (code == MRQualityHalfSize && prefs == MRQualityAdaptiveHalf) ||
           (code == MRQualityFullSize && prefs == MRQualityAdaptiveFull);
}

_MRFloatSize sizeOf(const std::shared_ptr<MRFrameBuffer>& buffer) {
    if (!buffer) return {};
    return {float(buffer->width()), float(buffer->height())};
}

}  // namespace

// --- construction ---

MRTrack::MRTrack(int32_t type) : mRefID(nextRefID()), mType(type) {
    if (mType == MRTrackTypeVideo) rebuildBuffers(MRQualityFullSize);
    mDurationObservation = mirelo::NotificationCenter::defaultCenter().observe(
        "ClipDurationChangedNotif", nullptr, [this](const mirelo::Notification& n) {
            clipDurationChanged(static_cast<const MRClip*>(n.object));
        });
}

MRTrack::~MRTrack() {
    mDurationObservation.reset();
    // A clip kept elsewhere (the undo pool, the clipboard) must not stay bound to buffers
    // that go with the track.
    for (const ClipPtr& clip : mClips) releaseClip(*clip);
    vq_deleteTexture();
    vq_deleteAuxTexture();
}

uint64_t MRTrack::nextRefID() {
    return gTrackRefIDCounter.fetch_add(1) + 1;
}

void MRTrack::registerRefID(uint64_t id) {
    uint64_t current = gTrackRefIDCounter.load();
    while (id > current && !gTrackRefIDCounter.compare_exchange_weak(current, id)) {
    }
}

void MRTrack::resetRefIDs() {
    gTrackRefIDCounter.store(0);
}

// --- clips ---

bool MRTrack::clipCouldBeAdded(const MRClip& clip) const {
    const double start = clip.startPt(), end = clip.endPt();
    return std::none_of(mClips.begin(), mClips.end(),
                        [&](const ClipPtr& c) { return start < c->endPt() && c->startPt() < end; });
}

bool MRTrack::addClip(const ClipPtr& clip) {
    if (!clip || !clipCouldBeAdded(*clip)) return false;
    appendClip(clip);
    prepareClip(*clip);
    postAdded();
    return true;
}

void MRTrack::addClip(const ClipPtr& clip, bool /*force*/) {
    if (!clip) return;
    appendClip(clip);
    prepareClip(*clip);
    postAdded();
}

void MRTrack::pseudoAddClip(const ClipPtr& clip) {
    if (clip) appendClip(clip);
}

void MRTrack::appendClip(const ClipPtr& clip) {
    clip->setInTrackOfType(mType);
    clip->setTrackRefID(mRefID);
    // A clip placed while the playhead is being scrubbed is scrubbed with the others: it shows
    // the frame at the playhead, and its sound does not start.
    clip->setInScrubMode(mInScrubMode);
    mClips.push_back(clip);
}

void MRTrack::postAdded() {
    auto& center = mirelo::NotificationCenter::defaultCenter();
    center.post("NeedRefreshedTimeline", this);
    center.post("NeedSizeToFitTimeline", this);
}

MRTrack::ClipPtr MRTrack::clipAtIndex(int32_t index) const {
    if (index < 0 || size_t(index) >= mClips.size()) return nullptr;
    return mClips[size_t(index)];
}

void MRTrack::removeClipAtIndex(int32_t index) {
    if (index < 0 || size_t(index) >= mClips.size()) return;
    ClipPtr clip = std::move(mClips[size_t(index)]);
    mClips.erase(mClips.begin() + index);
    releaseClip(*clip);
}

double MRTrack::calcDuration() {
    double duration = 0.0;
    for (const ClipPtr& c : mClips) duration = std::max(duration, c->startPt() + c->duration());
    mDuration = duration;
    return duration;
}

void MRTrack::clipDurationChanged(const MRClip* clip) {
    if (!mDurationChangedNotifOn || !clip) return;
    const auto held = std::find_if(mClips.begin(), mClips.end(),
                                   [clip](const ClipPtr& c) { return c.get() == clip; });
    if (held == mClips.end()) return;
    const double oldEnd = clip->endPtBeforeDurationChange();
    const double delta = clip->endPt() - oldEnd;
    // The changed clip itself never moves: a zero-length clip starts at its own old end and
    // would otherwise slide along with its followers onto its neighbour.
    for (const ClipPtr& x : mClips)
        if (x.get() != clip && x->startPt() >= oldEnd) x->setStartPt(x->startPt() + delta);
}

// --- playback ---

void MRTrack::rebuildBuffers(int32_t code) {
    mPBuffer.reset();
    mAuxPBuffer.reset();
    if (!hasBuffers(code)) return;
    const int32_t w = MRServices::prefs().width(), h = MRServices::prefs().height();
    const int32_t bw = isHalfSize(code) ? w / 2 : w;
    const int32_t bh = isHalfSize(code) ? h / 2 : h;
    // Rows exactly 4 bytes a pixel: the renderer uploads them with that row length.
    mPBuffer = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, bw, bh);
    mAuxPBuffer = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, bw, bh);
    if (!mPBuffer || !mAuxPBuffer) {
        mirelo::logf("MRTrack: no frame buffers for %d x %d", bw, bh);
        mPBuffer.reset();
        mAuxPBuffer.reset();
    }
}

void MRTrack::prepareClip(MRClip& clip) {
    if (mType == MRTrackTypeAudio) {
        clip.preparePlaybackWithGWorld(nullptr, nullptr, 0);
        return;
    }
    // A clip still bound to other buffers (another track's, or ones since freed) lets go of
    // them first: a prepared clip otherwise answers at once and would keep drawing there.
    if (clip.playbackPrepared() && clip.gworldOfTrack() != mPBuffer) clip.finishPlayback();
    clip.preparePlaybackWithGWorld(mPBuffer, mAuxPBuffer, mQuality);
}

void MRTrack::releaseClip(MRClip& clip) {
    clip.finishPlayback();
    clip.setGWorldsOfTrack({}, {});
}

void MRTrack::prepareClips() {
    // By index, re-reading the size: a clip's preparation may reach back into the track.
    for (size_t i = 0; i < mClips.size(); ++i) {
        ClipPtr clip = mClips[i];
        prepareClip(*clip);
    }
}

void MRTrack::preparePlayback() {
    const int32_t prefsQuality = MRServices::prefs().quality();
    bool rebuild = false;
    if (mPBuffer) {
        const int32_t w = MRServices::prefs().width(), h = MRServices::prefs().height();
        const _MRFloatSize expected = isHalfSize(mQuality)
                                          ? _MRFloatSize{float(w / 2), float(h / 2)}
                                          : _MRFloatSize{float(w), float(h)};
        rebuild = !(PBufferSize() == expected);
    }
    if (!rebuild) {
        if (mType == MRTrackTypeAudio) {
            prepareClips();
            return;
        }
        if (mType != MRTrackTypeVideo) return;
        if (prefsQuality != mQuality) {
            if (prefsQuality == MRQualityAdaptive && mQuality != MRQualityHalfSize &&
                mQuality != MRQualityFullSize) {
                // Adaptive playback has set 11 or 12: its buffers stay.
            } else if (sameSizeOtherCode(prefsQuality, mQuality)) {
                // The buffers already have the right size; the clips are prepared next time.
                mQuality = prefsQuality;
                return;
            } else {
                rebuild = true;
            }
        }
    }
    if (rebuild) {
        finishPlayback();
        mQuality = prefsQuality;
        rebuildBuffers(mQuality);
    }
    if (!mPBuffer) mirelo::logLine("MRTrack:preparePlayback mGWorld NULL");
    prepareClips();
}

void MRTrack::finishPlayback() {
    if (mType != MRTrackTypeVideo && mType != MRTrackTypeAudio) return;
    for (size_t i = 0; i < mClips.size(); ++i) {
        ClipPtr clip = mClips[i];
        clip->finishPlayback();
    }
}

void MRTrack::setQuality(int32_t code) {
    if (mType == MRTrackTypeAudio) return;
    const int32_t old = mQuality;
    mQuality = code;
    if (MRServices::prefs().quality() != MRQualityAdaptive) return;
    if (code == old) return;
    finishPlayback();
    rebuildBuffers(code);
    prepareClips();
}

void MRTrack::stopPlayback() {
    for (size_t i = 0; i < mClips.size(); ++i) {
        ClipPtr clip = mClips[i];
        clip->stopPlayback();
    }
}

void MRTrack::trackTask(double t) {
    if (t >= mDuration && !mInScrubMode) {
        stopPlayback();
        releaseDecodersAwayFrom(t);
        return;
    }
    // By index, holding each clip: a tick may post notifications whose observers edit the
    // list, and the tick must not allocate.
    for (size_t i = 0; i < mClips.size(); ++i) {
        ClipPtr clip = mClips[i];
        clip->clipTask(t);
    }
    releaseDecodersAwayFrom(t);
}

void MRTrack::releaseDecodersAwayFrom(double t) {
    // A decoder holds its file, its codec's memory and threads: a project of hundreds of
    // clips keeps about one per track this way, however many clips have played.
    MRClip* next = nullptr;
    for (const ClipPtr& clip : mClips)
        if (clip->startPt() > t && (!next || clip->startPt() < next->startPt())) next = clip.get();
    for (const ClipPtr& clip : mClips)
        if (clip.get() != next && !clip->scrubOver_T(t)) clip->releaseDecoders();
    // The next clip's decoder is got ready before the clip starts, off this thread: opened and
    // positioned at its first frame in its own tick, it would make that tick late.
    if (next && !mInScrubMode && next->startPt() - t <= kPrerollSeconds)
        next->prerollDecodersAt(next->startPt());
}

bool MRTrack::isPlaying() const {
    return std::any_of(mClips.begin(), mClips.end(),
                       [](const ClipPtr& c) { return c->isPlaying(); });
}

void MRTrack::setInScrubMode(bool on) {
    mInScrubMode = on;
    for (const ClipPtr& clip : mClips) clip->setInScrubMode(on);
}

_MRFloatSize MRTrack::PBufferSize() const {
    return sizeOf(mPBuffer);
}

_MRFloatSize MRTrack::auxPBufferSize() const {
    return sizeOf(mAuxPBuffer);
}

void MRTrack::readPBuffer(const std::function<void(const MRPlaybackFrame&)>& use) const {
    const std::shared_ptr<MRFrameBuffer> buffer = mPBuffer;
    if (!buffer) return;
    std::lock_guard lock(buffer->mutex());
    buffer->resolvePlanes();
    MRPlaybackFrame frame;
    frame.pixels = buffer->data();
    frame.width = buffer->width();
    frame.height = buffer->height();
    frame.rowBytes = buffer->rowBytes();
    frame.rgb555 = buffer->format() == MRFrameBuffer::Format::RGB555;
    use(frame);
}

// --- textures ---

void MRTrack::vq_generateTexture() {
    if (mTextureGenerated) {
        mirelo::gl::bindRectangleTexture(mTextureName);
        return;
    }
    mTextureName = mirelo::gl::createRectangleTexture();
    mTextureGenerated = mTextureName != 0;
    if (mTextureGenerated) mTextureMaker = MRTextureContext::installed();
}

void MRTrack::vq_generateAuxTexture() {
    if (mAuxTextureGenerated) {
        mirelo::gl::bindRectangleTexture(mAuxTextureName);
        return;
    }
    mAuxTextureName = mirelo::gl::createRectangleTexture();
    mAuxTextureGenerated = mAuxTextureName != 0;
    if (mAuxTextureGenerated) mTextureMaker = MRTextureContext::installed();
}

void MRTrack::deleteInMaker(uint32_t& name, bool& generated, const char* what) {
    if (!generated) return;
    MRTextureContext* context = MRTextureContext::installed();
    if (context && mTextureMaker && context != mTextureMaker) {
        // A name means nothing in another context, and could be one of its own textures.
        mirelo::logf("%s: the context that made texture %u is gone", what, name);
        generated = false;
        name = 0;
        return;
    }
    // The caller's context, put back afterwards: a deletion never leaves another current.
    QOpenGLContext* callers = QOpenGLContext::currentContext();
    QSurface* callersSurface = callers ? callers->surface() : nullptr;
    if (!context || !context->makeCurrent()) {
        mirelo::logf("err: %s", what);
        return;
    }
    mirelo::gl::deleteTexture(name);
    generated = false;
    name = 0;
    if (QOpenGLContext::currentContext() == callers) return;
    if (callers && callersSurface)
        callers->makeCurrent(callersSurface);
    else if (QOpenGLContext* ours = QOpenGLContext::currentContext())
        ours->doneCurrent();
}

void MRTrack::vq_deleteTexture() {
    deleteInMaker(mTextureName, mTextureGenerated, "vq_deleteTexture");
}

void MRTrack::vq_deleteAuxTexture() {
    deleteInMaker(mAuxTextureName, mAuxTextureGenerated, "vq_deleteAuxTexture");
}

// --- the canvas's context ---

namespace {
MRTextureContext* gTextureContext = nullptr;
}

MRTextureContext* MRTextureContext::installed() {
    return gTextureContext;
}

void MRTextureContext::install(MRTextureContext* context) {
    gTextureContext = context;
}
