// The clip's two timeline thumbnails. A job of the process's background pool decodes them with
// a decoder of its own on a copy of the movie's description (unless the same frames of the same
// files were made for a clip before), draws into images of its own and
// hands them to the main thread, which stores them and tells the timeline. The job holds the
// clip only weakly: a clip that goes away (or a newer request, or a cancel) makes its results
// land nowhere, and a job that has not started by then decodes nothing.

#include <sys/stat.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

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

std::atomic<uint64_t> gFramesDecoded{0};

// Thumbnails already made, by what they show: the pieces of the movie's picture tracks, the
// state of the files they come from, the time and the size. Clips that share a movie and a
// frame (copies of a clip, the halves of a split one, a project opened again) decode it once.
// The newest pictures are kept, a few megabytes at most.
class PictureCache {
  public:
    static PictureCache& shared() {
        static PictureCache cache;
        return cache;
    }
    QImage find(const std::string& key) {
        std::lock_guard lock(mMutex);
        auto it = mIndex.find(key);
        if (it == mIndex.end()) return {};
        mOrder.splice(mOrder.begin(), mOrder, it->second);
        return it->second->second;
    }
    void keep(const std::string& key, const QImage& picture) {
        std::lock_guard lock(mMutex);
        if (auto it = mIndex.find(key); it != mIndex.end()) {
            it->second->second = picture;
            mOrder.splice(mOrder.begin(), mOrder, it->second);
            return;
        }
        mOrder.emplace_front(key, picture);
        mIndex[key] = mOrder.begin();
        if (mOrder.size() > kCapacity) {
            mIndex.erase(mOrder.back().first);
            mOrder.pop_back();
        }
    }

  private:
    static constexpr size_t kCapacity = 256;  // 60 by 45 pictures: about 2.8 MB
    std::mutex mMutex;
    std::list<std::pair<std::string, QImage>> mOrder;  // the most recently used first
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> mIndex;
};

// What the movie's pictures are made of, files included as they are on disk now (a file
// written again is another file); empty when a file cannot be looked at, or the movie has no
// picture from a file: such pictures are not kept.
std::string pictureIdentity(const media::Movie& movie) {
    std::string id;
    std::set<std::string> files;
    char text[160];
    for (const media::Track& track : movie.tracks()) {
        if (track.kind != media::TrackKind::Picture) continue;
        for (const media::Segment& s : track.segments) {
            std::snprintf(text, sizeof text, "|%" PRId64 "/%" PRId32 "+%" PRId64 "x%.17g|",
                          s.sourceStartValue, s.sourceTimeScale, s.durationValue, s.rate);
            id += s.sourcePath;
            id += text;
            if (!s.isGap()) files.insert(s.sourcePath);
        }
        id += '#';
    }
    if (files.empty()) return {};
    for (const std::string& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return {};
        std::snprintf(text, sizeof text, "|%ju:%ju:%jd:%jd.%ld:%jd.%ld", uintmax_t(st.st_dev),
                      uintmax_t(st.st_ino), intmax_t(st.st_size), intmax_t(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec, intmax_t(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
        id += file;
        id += text;
    }
    return id;
}

std::string pictureKey(const std::string& identity, const media::Movie& movie, int64_t timeValue) {
    char text[96];
    std::snprintf(text, sizeof text, "@%" PRId64 "/%" PRId32 " %dx%d", timeValue, movie.timeScale(),
                  kMRThumbnailWidth, kMRThumbnailHeight);
    return identity + text;
}

// The movie's picture at timeValue, scaled into a thumbnail; null when there is none.
QImage frameThumbnail(media::FrameDecoder& decoder, int64_t timeValue) {
    gFramesDecoded.fetch_add(1);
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
                 // A picture already made is taken as it is; the others are decoded, many
                 // jobs side by side, one thread each.
                 const std::string identity = pictureIdentity(movie);
                 std::optional<media::FrameDecoder> decoder;
                 auto picture = [&](int64_t timeValue) {
                     const std::string key =
                         identity.empty() ? std::string() : pictureKey(identity, movie, timeValue);
                     QImage made = key.empty() ? QImage() : PictureCache::shared().find(key);
                     if (!made.isNull()) return made;
                     if (!decoder) decoder.emplace(movie, media::FrameDecoder::Threads::Single);
                     made = frameThumbnail(*decoder, timeValue);
                     if (!made.isNull() && !key.empty()) PictureCache::shared().keep(key, made);
                     return made;
                 };
                 first = picture(t1);
                 // A superseded request stops here; its results would be dropped
                 // anyway.
                 if (!first.isNull() && state->generation.load() == generation)
                     second = picture(t2);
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

uint64_t MRClip::thumbnailFramesDecoded() {
    return gFramesDecoded.load();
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
