// Clip playback: binding a clip to its track's frame buffers, and the tick that brings the
// clip's media at a timeline time into them (pictures) and to the mixer (sound).
//
// A movie here has no clock of its own: "started" means its sound voice runs and each tick
// draws the frame at the tick's time. Frames are always chosen by the one mapping of
// mediaTime(); a clip that plays forward decodes forward, so the decoder never seeks per tick.

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/audio/AudioMixer.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/audio/MovieAudioSource.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"

namespace media = mirelo::media;

namespace {

MRClip::ScreenMovieHooks& screenMovieHooks() {
    static MRClip::ScreenMovieHooks hooks = MRKapPlaybackHooks();
    return hooks;
}

MRClip::VoiceStarter& voiceStarter() {
    static MRClip::VoiceStarter starter;
    return starter;
}

std::shared_ptr<mirelo::AudioVoice> startVoice(std::shared_ptr<mirelo::AudioSource> source,
                                               double startSeconds, double rate, float gain,
                                               std::chrono::steady_clock::time_point dueAt) {
    if (const auto& starter = voiceStarter())
        return starter(std::move(source), startSeconds, rate, gain, dueAt);
    return mirelo::AudioPlayback::shared().startVoice(std::move(source), startSeconds, rate, gain,
                                                      dueAt);
}

// The missing-buffer alert must not open inside a draw or a tick (a modal loop there would
// run the clock and the renderer re-entrantly): it is queued once and shown from the event
// loop, however many clips fail in the meantime.
bool gMissingBufferAlertQueued = false;

void queueMissingBufferAlert() {
    mirelo::logLine("preparePlaybackWithGWorld: the track has no frame buffer");
    if (gMissingBufferAlertQueued) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    gMissingBufferAlertQueued = true;
    QMetaObject::invokeMethod(
        app,
        [] {
            gMissingBufferAlertQueued = false;
            auto& ui = mirelo::UserInteraction::current();
            ui.beep();
            ui.runAlert({"Error occured (preparePlaybackWithGWorld)", "", {"OK"}});
        },
        Qt::QueuedConnection);
}

bool isMovieKind(int16_t kind) {
    return kind == MRClipTypeVideo || kind == MRClipTypeAudio || kind == MRClipTypeUndefined ||
           kind == MRClipTypeComposition;
}

int64_t toInt64(double v) {
    // Out-of-range values saturate instead of being undefined.
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    if (v <= double(std::numeric_limits<int64_t>::min()))
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

void setMovieTime(MRMovie& movie, int64_t timeValue) {
    movie.QTMovie().currentTimeValue = timeValue;
}

void fitBoxInto(MRMovie& movie, int32_t quality) {
    movie.QTMovie().box =
        MRClip::fittedBox(float(movie.movieWidth()), float(movie.movieHeight()), quality);
}

// Whether buffer holds the movie's frame at timeValue in the movie's box, as serviceMovie
// writes it; a movie serviceMovie would not draw needs nothing.
bool holdsMovieFrame(const std::shared_ptr<MRMovie>& movie,
                     const std::shared_ptr<MRFrameBuffer>& buffer, int64_t timeValue) {
    if (!movie) return true;
    const media::Movie& m = movie->QTMovie();
    if (!buffer || m.box.isEmpty() || !m.hasPicture() ||
        buffer->format() != MRFrameBuffer::Format::ARGB32)
        return true;
    const media::FrameDecoder* decoder = movie->currentDecoder();
    if (!decoder) return false;
    std::lock_guard<std::mutex> lock(buffer->mutex());
    return buffer->content() == MRFrameBuffer::Content{true, decoder->serial(), timeValue, m.box};
}

_MRFloatSize boxSizeOf(const std::shared_ptr<MRMovie>& movie) {
    if (!movie) return {};
    const media::Box& b = movie->QTMovie().box;
    return {float(b.width), float(b.height)};
}

}  // namespace

// --- time ---

double MRClip::transitionTail() const {
    return mTransition.type != 0 && mType != MRClipTypeTransition ? 1.0 : 0.0;
}

bool MRClip::scrubOver(double t) const {
    return mStartPt <= t && t <= endPt();
}

bool MRClip::scrubOver_T(double t) const {
    return mStartPt <= t && t <= endPt() + transitionTail();
}

bool MRClip::scrubOver_T_o(double t) const {
    return mStartPt <= t && t < endPt() + transitionTail();
}

bool MRClip::scrubOver_TZone(double t) const {
    const double tail = transitionTail();
    if (tail == 0.0) return false;
    const double e = endPt();
    return e < t && t <= e + tail;
}

double MRClip::mediaTime(double t) const {
    return (t - mStartPt) * std::fabs(mRate) + effectiveInPt();
}

int64_t MRClip::unclampedTimeValueFor(double mediaSeconds, int32_t timeScale) {
    return toInt64(std::round(mediaSeconds * double(timeScale)));
}

int64_t MRClip::timeValueFor(double mediaSeconds, int32_t timeScale, int64_t durationValue) {
    const int64_t v = unclampedTimeValueFor(mediaSeconds, timeScale);
    return std::clamp<int64_t>(v, 0, std::max<int64_t>(durationValue, 0));
}

uint32_t MRClip::screenMovieSlot(double t, uint32_t slotCount) const {
    if (!(mDuration > 0.0)) return 0;
    // The rate the clip's length is measured with: a stored rate outside the valid ones (0, 20)
    // plays at 1, as in duration().
    const double rate = std::fabs(isValidRate(mRate) ? mRate : 1.0);
    const double media = (t - mStartPt) * rate + effectiveInPt();
    const double k = std::round(media / mDuration * double(float(slotCount)));
    // Before the clip or a damaged time: the first slot; far beyond it: the last number.
    if (!(k > 0)) return 0;
    constexpr double kLast = double(std::numeric_limits<uint32_t>::max());
    return k >= kLast ? std::numeric_limits<uint32_t>::max() : uint32_t(k);
}

// --- fitting ---

namespace {

// A positive size scaled down, aspect kept, to fit the project's frame (half of it at the
// half-size qualities 1 and 11); a size that fits stays as it is.
std::pair<float, float> fitWithinProject(float width, float height, int32_t quality) {
    const MRPrefsService& prefs = MRServices::prefs();
    int32_t limitW = prefs.width(), limitH = prefs.height();
    if (quality == 1 || quality == 11) {
        limitW /= 2;
        limitH /= 2;
    }
    float w = width, h = height;
    const float aspect = w / h;
    if (w > float(limitW)) {
        w = float(limitW);
        h = float(limitW) / aspect;
    }
    if (h > float(limitH)) {
        h = float(limitH);
        w = float(limitH) * aspect;
    }
    return {w, h};
}

}  // namespace

media::Box MRClip::fittedBox(float width, float height, int32_t quality) {
    // A picture without a size has nothing to fit (and no aspect to keep).
    if (!(width > 0.0f) || !(height > 0.0f)) return {};
    auto [w, h] = fitWithinProject(width, height, quality);
    return {0, 0, std::max(0, int(w)), std::max(0, int(h))};
}

media::Box MRClip::fittedScreenMovieBox(float width, float height, int32_t quality) {
    if (!(width > 0.0f) || !(height > 0.0f)) return {};
    auto [w, h] = fitWithinProject(width, height, quality);
    // Lowered in floating point before truncation, so 1003.5 and 1007.9 both give 1000.
    w -= float(int(w) % 8);
    h -= float(int(h) % 8);
    return {0, 0, std::max(0, int(w)), std::max(0, int(h))};
}

_MRFloatSize MRClip::movieBoxSize() const {
    if (mType == MRClipTypeScreenMovie) {
        const auto& hooks = screenMovieHooks();
        return hooks.boxSize ? hooks.boxSize(*this) : _MRFloatSize{};
    }
    return boxSizeOf(mMovie);
}

_MRFloatSize MRClip::auxMovieBoxSize() const {
    return boxSizeOf(mAuxMovie);
}

void MRClip::setScreenMovieHooks(ScreenMovieHooks hooks) {
    screenMovieHooks() = std::move(hooks);
}

void MRClip::setVoiceStarter(VoiceStarter starter) {
    voiceStarter() = std::move(starter);
}

// --- preparing and finishing ---

void MRClip::preparePlaybackWithGWorld(const std::shared_ptr<MRFrameBuffer>& gworld,
                                       const std::shared_ptr<MRFrameBuffer>& auxGWorld,
                                       int32_t quality) {
    // Children draw into their container's buffers as clips of its track (a child read from
    // a project may carry another type of its own).
    for (const ClipPtr& child : mChildClips) {
        if (!child) continue;
        if (child->mInTrackOfType != mInTrackOfType) {
            child->finishPlayback();
            child->setInTrackOfType(mInTrackOfType);
        }
        child->preparePlaybackWithGWorld(gworld, auxGWorld, quality);
    }
    if (mPlaybackPrepared) return;
    mPlaybackPrepared = true;
    mGWorldOfTrack = gworld;
    mAuxGWorldOfTrack = auxGWorld;

    if (mInTrackOfType == 1) {
        if (mType == MRClipTypeBigStill) {
            if (mMovie) mMovie->QTMovie().volume = 0.0;
        } else if (mType == MRClipTypeScreenMovie) {
            if (const auto& prepare = screenMovieHooks().prepare)
                prepare(*this, gworld, auxGWorld, quality);
        } else {
            if (!gworld) queueMissingBufferAlert();
            if (mMovie) {
                fitBoxInto(*mMovie, quality);
                mMovieGWorld = gworld;
                mMovie->QTMovie().volume = 0.0;
            }
            if (mAuxMovie) {
                fitBoxInto(*mAuxMovie, quality);
                mAuxMovieGWorld = auxGWorld;
                mAuxMovie->QTMovie().volume = 0.0;
            }
            mScaledStill = QImage();
            if (mType == MRClipTypeStill) setType(MRClipTypeStill);
        }
    } else if (mInTrackOfType == 2) {
        if (mMovie) {
            mMovie->QTMovie().box = {};
            mMovieGWorld.reset();
            mMovie->QTMovie().volume = double(movieVolumeFor(mVolume)) / 256.0;
        }
    }

    mIsPlaying = false;
    if (mMovie) {
        switch (mType) {
            case MRClipTypeVideo:
            case MRClipTypeAudio:
                mMovie->QTMovie().preferredRate = mRate;
                break;
            case MRClipTypeStill:
            case MRClipTypeBigStill:
            case MRClipTypeTransition:
                mMovie->QTMovie().preferredRate = 1.0;
                break;
            default:
                break;
        }
    }
}

void MRClip::finishPlayback() {
    for (const ClipPtr& child : mChildClips)
        if (child) child->finishPlayback();
    mIsPlaying = false;
    if (mType == MRClipTypeScreenMovie) {
        if (mPlaybackPrepared)
            if (const auto& finish = screenMovieHooks().finish) finish(*this);
    } else {
        stopMovies();
        if (mMovie) mMovie->QTMovie().box = {};
        mMovieGWorld.reset();
        if (mAuxMovie) mAuxMovie->QTMovie().box = {};
        mAuxMovieGWorld.reset();
        mAuxGWorldOfTrack.reset();
        mScaledStill = QImage();
    }
    mPlaybackPrepared = false;
}

void MRClip::stopPlayback() {
    mIsPlaying = false;
    if (mType != MRClipTypeScreenMovie) stopMovies();
}

void MRClip::stopMovies() {
    if (mMovie) mMovie->QTMovie().rate = 0.0;
    if (mAuxMovie) mAuxMovie->QTMovie().rate = 0.0;
    if (mVoice) {
        mVoice->stop();
        mVoice.reset();
    }
}

void MRClip::releaseDecoders() {
    for (const ClipPtr& child : mChildClips)
        if (child) child->releaseDecoders();
    if (mMovie) mMovie->releaseDecoder();
    if (mAuxMovie) mAuxMovie->releaseDecoder();
}

void MRClip::prerollDecodersAt(double t) {
    for (const ClipPtr& child : mChildClips)
        if (child) child->prerollDecodersAt(t);
    if (!mPlaybackPrepared || mInTrackOfType != 1) return;  // pictures of a video track only
    // The movies serviceMovie would draw, at the times the clip's tick there gives them.
    const auto preroll = [](const std::shared_ptr<MRMovie>& movie, double seconds) {
        if (!movie) return;
        const media::Movie& m = movie->QTMovie();
        if (m.box.isEmpty() || !m.hasPicture()) return;
        movie->prerollDecoder(timeValueFor(seconds, m.timeScale(), m.durationValue()));
    };
    if (mType == MRClipTypeTransition) {
        preroll(mMovie, t - mStartPt + effectiveInPt());
        preroll(mAuxMovie, t - mStartPt + mAuxInPt);
    } else if (isMovieKind(mType) && mType != MRClipTypeComposition) {
        preroll(mMovie, mediaTime(t));
    }
}

// --- the tick ---

void MRClip::aimMovieAt(double t) {
    std::shared_ptr<MRFrameBuffer> target = mTransition.type != 0 && scrubOver_TZone(t)
                                                ? mAuxGWorldOfTrack.lock()
                                                : mGWorldOfTrack.lock();
    if (mMovieGWorld.lock() != target) {
        mMovieGWorld = target;
        mScaledStill = QImage();
    }
}

void MRClip::serviceMovie(const std::shared_ptr<MRMovie>& movie,
                          const std::weak_ptr<MRFrameBuffer>& gworld, std::optional<int64_t> ahead,
                          std::shared_ptr<media::PictureWork> aheadWork) {
    if (!movie) return;
    const std::shared_ptr<MRFrameBuffer> target = gworld.lock();
    const media::Movie& m = movie->QTMovie();
    if (!target || m.box.isEmpty() || !m.hasPicture()) return;
    if (target->format() != MRFrameBuffer::Format::ARGB32) return;
    if (MRDecodeBatch* batch = MRDecodeBatch::current()) {
        batch->addDecode(movie->sharedDecoder(), m.currentTimeValue, target, m.box, ahead,
                         std::move(aheadWork));
        return;
    }
    std::lock_guard<std::mutex> lock(target->mutex());
    const media::MediaError error =
        decodeIntoBuffer(movie->decoder(), m.currentTimeValue, *target, m.box);
    if (error != media::MediaError::None && error != media::MediaError::NoPicture)
        mirelo::logf("clipTask: %s", media::describe(error));
}

void MRClip::drawStill(double t) {
    aimMovieAt(t);
    const std::shared_ptr<MRFrameBuffer> target = mMovieGWorld.lock();
    if (!target || !mMovie) return;
    const media::Box box = mMovie->QTMovie().box;
    if (box.isEmpty()) return;
    if (mStillImageBitmapRep.isNull()) {
        // A picture without a decoded bitmap (not a TIFF) is drawn through the decoder.
        serviceMovie(mMovie, mMovieGWorld);
        return;
    }
    // Scaled to its fitted box once; the copy is clipped to the buffer.
    if (mScaledStill.isNull() || mScaledStill.width() != box.width ||
        mScaledStill.height() != box.height) {
        mScaledStill =
            mStillImageBitmapRep.size() == QSize(box.width, box.height)
                ? mStillImageBitmapRep
                : mStillImageBitmapRep.scaled(box.width, box.height, Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation);
    }
    if (MRDecodeBatch* batch = MRDecodeBatch::current())
        batch->addCopy(mScaledStill, target);
    else
        copyBitmapToGWorld(mScaledStill, *target);  // takes the buffer's lock
}

void MRClip::updateVoiceVolume(double t) {
    if (!mMovie) return;
    if (mType == MRClipTypeAudio && mIsMotionEnabled)
        mMovie->QTMovie().volume = double(movieVolumeFor(volume(t))) / 256.0;
    if (mVoice) mVoice->setVolume(float(mMovie->QTMovie().volume));
}

void MRClip::startMovie(double t) {
    // The sound of media time m(t) is due now, however long opening the sound and the output's
    // start take: the voice skips what they cost.
    const auto dueAt = std::chrono::steady_clock::now();
    media::Movie& m = mMovie->QTMovie();
    m.rate = m.preferredRate;
    if (mVoice) mVoice->stop();
    mVoice.reset();
    // Only a clip that can be heard gets a voice; one with keyframes may become audible.
    const bool audible = m.volume > 0.0 || (mType == MRClipTypeAudio && mIsMotionEnabled);
    if (!m.hasSound() || !audible) return;
    auto source = mirelo::MovieAudioSource::make(m);
    if (!source) return;
    // The sound plays forward at |rate| from the frame shown, whatever the rate's sign.
    mVoice = startVoice(std::move(source), std::max(0.0, mediaTime(t)), std::fabs(mRate),
                        float(m.volume), dueAt);
}

void MRClip::loadScreenMovieSlot(double t, bool scrubEnded) {
    const auto& hooks = screenMovieHooks();
    if (!hooks.loadSlot) return;
    const uint32_t slot = screenMovieSlot(t, hooks.slotCount ? hooks.slotCount(*this) : 0);
    hooks.loadSlot(*this, slot, mTransition.type != 0 && scrubOver_TZone(t));
    if (scrubEnded && hooks.completeAfterScrub) {
        mkapctime = t;
        hooks.completeAfterScrub(*this);
    }
}

void MRClip::clipTask(double t) {
    for (const ClipPtr& child : mChildClips)
        if (child) child->clipTask(t);
    if (!mMovie) mirelo::logLine("clipTask: mMovie nil");

    auto positionAtMediaTime = [this](const std::shared_ptr<MRMovie>& movie, double seconds,
                                      bool clamped) {
        if (!movie) return;
        const media::Movie& m = movie->QTMovie();
        setMovieTime(*movie, clamped ? timeValueFor(seconds, m.timeScale(), m.durationValue())
                                     : unclampedTimeValueFor(seconds, m.timeScale()));
    };
    auto positionTransition = [&](double t) {
        positionAtMediaTime(mMovie, t - mStartPt + effectiveInPt(), false);
        serviceMovie(mMovie, mMovieGWorld);
        positionAtMediaTime(mAuxMovie, t - mStartPt + mAuxInPt, false);
        serviceMovie(mAuxMovie, mAuxMovieGWorld);
    };

    if (mInScrubMode) {
        if (!scrubOver_T(t)) return;
        switch (mType) {
            case MRClipTypeStill:
                drawStill(t);
                break;
            case MRClipTypeBigStill:
                break;
            case MRClipTypeScreenMovie: {
                MRTimelineService* timeline = MRServices::timeline();
                loadScreenMovieSlot(t, timeline && timeline->tmpKAPCFlag());
                break;
            }
            default:
                if (!mMovie) break;
                positionAtMediaTime(mMovie, mediaTime(t), true);
                aimMovieAt(t);
                serviceMovie(mMovie, mMovieGWorld);
                if (mType == MRClipTypeTransition && mAuxMovie) {
                    positionAtMediaTime(mAuxMovie, t - mStartPt + mAuxInPt, true);
                    serviceMovie(mAuxMovie, mAuxMovieGWorld);
                }
                break;
        }
        return;
    }

    if (mIsPlaying) {
        const double e = endPt();
        if (mTransition.type == 0) {
            if ((mType == MRClipTypeVideo || mType == MRClipTypeAudio) && t >= e) {
                mirelo::logLine("stop clip");
                mIsPlaying = false;
                stopMovies();
            }
        } else if (mType == MRClipTypeVideo && t >= e + 1.0) {
            mirelo::logLine("stop clip (later tr)");
            mIsPlaying = false;
            stopMovies();
        }
        if (!scrubOver_T_o(t)) return;
        switch (mType) {
            case MRClipTypeTransition:
                positionTransition(t);
                break;
            case MRClipTypeStill:
            case MRClipTypeBigStill:
                break;
            case MRClipTypeScreenMovie:
                loadScreenMovieSlot(t, false);
                break;
            default: {
                if (!mMovie) break;
                updateVoiceVolume(t);
                aimMovieAt(t);
                // The movie runs on the timeline's clock: the frame of this tick, decoded forward,
                // and the next tick's frame, while this one is drawn, when the clip still shows.
                positionAtMediaTime(mMovie, mediaTime(t), true);
                std::optional<int64_t> ahead;
                std::shared_ptr<media::PictureWork> aheadWork;
                const MRDecodeBatch* batch = MRDecodeBatch::current();
                if (const std::optional<double> next = batch ? batch->nextTickTime() : std::nullopt;
                    next && *next > t && scrubOver_T_o(*next)) {
                    const media::Movie& m = mMovie->QTMovie();
                    ahead = timeValueFor(mediaTime(*next), m.timeScale(), m.durationValue());
                    aheadWork = batch->aheadWorkFor(*this, *next);
                }
                serviceMovie(mMovie, mMovieGWorld, ahead, std::move(aheadWork));
                break;
            }
        }
        return;
    }

    if (!scrubOver_T_o(t)) return;
    switch (mType) {
        case MRClipTypeStill:
            drawStill(t);
            mIsPlaying = true;
            break;
        case MRClipTypeBigStill:
        case MRClipTypeScreenMovie:
            mIsPlaying = true;
            break;
        case MRClipTypeTransition:
            positionTransition(t);
            mIsPlaying = true;
            break;
        default:
            if (!isMovieKind(mType)) break;
            if (mMovie) {
                positionAtMediaTime(mMovie, mediaTime(t), true);
                updateVoiceVolume(t);
                aimMovieAt(t);
                serviceMovie(mMovie, mMovieGWorld);
                startMovie(t);
            }
            mIsPlaying = true;
            break;
    }
}

bool MRClip::holdsPictureAt(double t) const {
    if (!scrubOver_T_o(t)) return true;
    const auto frameAt = [](const std::shared_ptr<MRMovie>& movie, double seconds) {
        const media::Movie& m = movie->QTMovie();
        return timeValueFor(seconds, m.timeScale(), m.durationValue());
    };
    // The buffer a tick at t draws the main picture into (see aimMovieAt).
    const std::shared_ptr<MRFrameBuffer> target = mTransition.type != 0 && scrubOver_TZone(t)
                                                      ? mAuxGWorldOfTrack.lock()
                                                      : mGWorldOfTrack.lock();
    switch (mType) {
        case MRClipTypeStill: {
            if (!mMovie) return true;
            if (mStillImageBitmapRep.isNull())
                return holdsMovieFrame(mMovie, target, mMovie->QTMovie().currentTimeValue);
            if (!target || mMovie->QTMovie().box.isEmpty()) return true;
            if (mScaledStill.isNull() || mMovieGWorld.lock() != target) return false;
            std::lock_guard<std::mutex> lock(target->mutex());
            const MRFrameBuffer::Content& held = target->content();
            return held.held && !held.decoder && held.picture == mScaledStill.cacheKey();
        }
        case MRClipTypeTransition:
            if (!mMovie) return true;
            return holdsMovieFrame(mMovie, target, frameAt(mMovie, mediaTime(t))) &&
                   (!mAuxMovie || holdsMovieFrame(mAuxMovie, mAuxMovieGWorld.lock(),
                                                  frameAt(mAuxMovie, t - mStartPt + mAuxInPt)));
        default:
            // Big stills and screen movies keep pictures of their own; a composition clip
            // draws the surface.
            if (!isMovieKind(mType) || mType == MRClipTypeComposition || !mMovie) return true;
            return holdsMovieFrame(mMovie, target, frameAt(mMovie, mediaTime(t)));
    }
}
