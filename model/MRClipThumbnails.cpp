// The clip's two timeline thumbnails. A job of the process's background pool decodes them with
// a decoder of its own on a copy of the movie's description, draws into images of its own and
// hands them to the main thread, which stores them and tells the timeline. The job holds the
// clip only weakly: a clip that goes away (or a newer request, or a cancel) makes its results
// land nowhere, and a job that has not started by then decodes nothing.

#include <cmath>
#include <functional>

#include <QCoreApplication>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRTrack.h"
#include "platform/foundation/BackgroundWork.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/FrameDecoder.h"

namespace media = mirelo::media;

namespace {

// The movie's picture at timeValue, scaled into a thumbnail; null when there is none.
QImage frameThumbnail(media::FrameDecoder& decoder, int64_t timeValue) {
    QImage image(kMRThumbnailWidth, kMRThumbnailHeight, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    media::FrameBuffer target{image.bits(), image.width(), image.height(),
                              int(image.bytesPerLine()), media::PixelFormat::RGBA};
    if (decoder.drawFrame(timeValue, target, {0, 0, kMRThumbnailWidth, kMRThumbnailHeight}) !=
        media::MediaError::None)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int64_t roundedTimeValue(double seconds, int32_t scale, int64_t duration) {
    const double v = std::round(seconds * scale);
    if (!(v < double(duration))) return duration;  // also NaN and huge values
    return int64_t(v);
}

}  // namespace

void MRClip::loadThumbnails() {
    mThumbnailsWhenSeen = false;
    const std::shared_ptr<ThumbnailState> state = mThumbnailState;
    const uint64_t generation = state->generation.fetch_add(1) + 1;

    // Title, container and composition clips show a picture of their kind.
    std::string kindPicture;
    if (mType == MRClipTypeBigStill && mTextClipUseTitleEditor) kindPicture = "Text";
    if (mType == MRClipTypeBigStill && mIsContainerClip) kindPicture = "Container";
    if (mType == MRClipTypeComposition) kindPicture = "Composition";

    media::Movie movie;
    int64_t t1 = 0, t2 = 0;
    if (kindPicture.empty()) {
        if (!mMovie) return;
        movie = mMovie->QTMovie();
        const int32_t scale = movie.timeScale();
        const int64_t end = movie.durationValue();
        t2 = end;
        if (mInPt > 0 && mOutPt > 0 && scale > 0) {
            t1 = roundedTimeValue(mInPt, scale, end);
            t2 = roundedTimeValue(mOutPt, scale, end);
        }
    }

    state->running.fetch_add(1);
    // The state names the clip's work in the pool: it outlives the clip, as the jobs may.
    mirelo::BackgroundWork::shared().submit(
        state.get(),
        {[state, generation, weakClip = weak_from_this(), kindPicture, t1, t2,
          movie = std::move(movie)] {
             QImage first, second;
             // A request dropped or superseded before it started, or whose clip went
             // away, costs nothing.
             const bool wanted = state->generation.load() == generation && !weakClip.expired();
             if (wanted) mirelo::logLine("MRClip thumbnailThread start");
             if (!wanted) {
             } else if (!kindPicture.empty()) {
                 first = MRNamedImage(kindPicture);
                 second = first.copy();
             } else {
                 // Many run side by side: one thread each.
                 media::FrameDecoder decoder(movie, media::FrameDecoder::Threads::Single);
                 first = frameThumbnail(decoder, t1);
                 // A superseded request stops here; its results would be dropped
                 // anyway.
                 if (!first.isNull() && state->generation.load() == generation)
                     second = frameThumbnail(decoder, t2);
             }
             QCoreApplication* app = QCoreApplication::instance();
             if (app && wanted) {
                 QMetaObject::invokeMethod(
                     app,
                     [weakClip, state, generation, first, second] {
                         if (auto clip = weakClip.lock())
                             clip->thumbnailsReady(generation, first, second);
                         state->running.fetch_sub(1);
                     },
                     Qt::QueuedConnection);
             } else {
                 state->running.fetch_sub(1);
             }
             if (wanted) mirelo::logLine("MRClip thumbnailThread stop");
         },
         [state] { state->running.fetch_sub(1); }});
}

void MRClip::loadThumbnailsWhenSeen() {
    // An earlier request still waiting or at work would decode for a picture not yet seen.
    cancelThumbnails();
    mThumbnailsWhenSeen = true;
}

void MRClip::thumbnailsWanted() {
    if (mThumbnailsWhenSeen)
        loadThumbnails();
    else
        mirelo::BackgroundWork::shared().promote(mThumbnailState.get());
}

void MRClip::cancelThumbnails() {
    // Pictures not finished are made again should the clip be drawn once more.
    if (mThumbnailState->running.load() > 0) mThumbnailsWhenSeen = true;
    mThumbnailState->generation.fetch_add(1);
    mirelo::BackgroundWork::shared().cancel(mThumbnailState.get());
}

void MRClip::cancelThumbnails(const MRTracksArray& tracks) {
    std::function<void(const ClipPtr&)> each = [&](const ClipPtr& clip) {
        if (!clip) return;
        clip->cancelThumbnails();
        for (int32_t i = 0; i < clip->childClipCount(); ++i) each(clip->childClipAtIndex(i));
    };
    for (const auto& track : tracks)
        if (track)
            for (int32_t i = 0; i < track->clipCount(); ++i) each(track->clipAtIndex(i));
}

void MRClip::waitForThumbnailWorkers() {
    mirelo::BackgroundWork::shared().waitForDone();
}

void MRClip::thumbnailsReady(uint64_t generation, const QImage& first, const QImage& second) {
    if (generation != mThumbnailState->generation.load()) return;  // a newer request wins
    // What was drawn is kept even when the other picture failed; only a full pair is news.
    if (!first.isNull()) mThumbnail1 = first;
    if (!second.isNull()) mThumbnail2 = second;
    if (!first.isNull() && !second.isNull())
        mirelo::NotificationCenter::defaultCenter().post("NeedRefreshedTimeline", this);
}
