#include "model/MRProjectArchive.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <filesystem>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "model/MRArchiveRecords.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRServices.h"
#include "model/MRValueLimits.h"
#include "platform/archive/Archiver.h"
#include "platform/archive/Unarchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/PictureData.h"
#include "recorder/bundle/KapBundle.h"

namespace archive = mirelo::archive;
namespace fs = std::filesystem;

namespace {

bool fileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

// The last path component and the one before it, as the platform's path functions see them
// (trailing slashes do not count).
void splitTail(const std::string& path, std::string& folder, std::string& name) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string parent = slash == std::string::npos ? std::string() : p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash2 = parent.rfind('/');
    folder = slash2 == std::string::npos ? parent : parent.substr(slash2 + 1);
}

double wholeSeconds(const MRMovie& movie) {
    const auto& m = movie.QTMovie();
    const int32_t scale = m.timeScale();
    if (scale <= 0) return 0.0;
    return double(m.durationValue() / scale);
}

float asFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
uint32_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}
double asDouble(uint64_t bits) {
    return std::bit_cast<double>(bits);
}
uint64_t bitsOf(double v) {
    return std::bit_cast<uint64_t>(v);
}

// A stored thumbnail: an image object with TIFF data that decodes to a picture, else null.
QImage storedThumbnail(const archive::ObjectPtr& object) {
    auto image = std::dynamic_pointer_cast<archive::Image>(object);
    if (!image || image->tiffData().empty()) return {};
    mirelo::media::DecodedPicture picture;
    if (!mirelo::media::decodeTiffData(image->tiffData(), 4096, picture)) return {};
    QImage decoded(picture.rgba.data(), picture.width, picture.height, picture.width * 4,
                   QImage::Format_RGBA8888);
    return decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);  // a deep copy
}

// True when `path` names a file directly inside the "tl" folder of `project`, where the title
// editor may write a title picture again.
bool insideProjectTitles(const std::string& project, const std::string& path) {
    if (project.empty() || path.empty()) return false;
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::path(project) / "tl", error);
    if (error) return false;
    const fs::path file = fs::weakly_canonical(fs::path(path), error);
    if (error) return false;
    const std::string name = file.filename().string();
    return !name.empty() && name != "." && name != ".." && file.parent_path() == folder;
}

// A stored path of a project file ("<any bundle>/src/clip.mov") in `project`'s own folder of
// that name; the screen-movie placeholder picture among the resources.
std::string rebaseIncludedPath(const std::string& path, const std::string& project) {
    if (path.empty()) return "";
    std::string folder, name;
    splitTail(path, folder, name);
    if (name == "Nubivent.tiff") return mirelo::paths::resource("Nubivent.tiff");
    return project + "/" + folder + "/" + name;
}

}  // namespace

std::string MRClip::uncorruptIncludedPath(const std::string& path) const {
    return rebaseIncludedPath(path, MRServices::prefs().projectPath());
}

// Reads and writes the model's fields exactly as stored (a friend of MRClip and MRKeyframe).
struct MRArchiveAccess {
    // --- writing ---

    struct Capture {
        std::unordered_map<const MRClip*, std::shared_ptr<MRClipRecord>> clips;
        std::unordered_map<const MRKeyframe*, std::shared_ptr<MRKeyframeRecord>> keyframes;
        std::unordered_set<const MRClip*> inProgress;
    };

    // The fields keyframes and clips share: position, size, angles, filters and crop.
    template <class Model, class Record>
    static void captureShared(const Model& m, Record& r) {
        r.posX = m.mPosition.x;
        r.posY = m.mPosition.y;
        r.posZ = m.mPosition.z;
        r.width = m.mSize.width;
        r.height = m.mSize.height;
        r.phi = bitsOf(m.mRotation.phi);
        r.theta = bitsOf(m.mRotation.theta);
        r.psi = bitsOf(m.mRotation.psi);
        const _MRFilters& f = m.mFilters;
        const int32_t filters[5] = {f.hue, f.saturation, f.brightness, f.contrast, f.sharpness};
        std::copy(std::begin(filters), std::end(filters), r.filters);
        r.cropLeft = bitsOf(m.mCrop.cropLeft);
        r.cropRight = bitsOf(m.mCrop.cropRight);
        r.cropBottom = bitsOf(m.mCrop.cropBottom);
        r.cropTop = bitsOf(m.mCrop.cropTop);
    }

    // The movie's own path (also while the placeholder stands in for its media), else the one
    // an archive named that could not be opened; nil for neither.
    static std::optional<std::string> writtenPath(const std::shared_ptr<MRMovie>& movie,
                                                  const std::string& missing) {
        if (movie) return movie->storedPath();
        if (!missing.empty()) return missing;
        return std::nullopt;
    }

    static std::shared_ptr<MRKeyframeRecord> record(const MRKeyframe& k, Capture& cap) {
        auto& slot = cap.keyframes[&k];
        if (slot) return slot;
        auto r = std::make_shared<MRKeyframeRecord>();
        captureShared(k, *r);
        r->opacity = bitsOf(k.mOpacity);
        r->volume = k.mVolume;
        r->subRows = k.mSubdivide.rows;
        r->subCols = k.mSubdivide.cols;
        r->subD = k.mSubdivide.d;
        r->titleEffectState = k.mTitleEffectState;
        r->maskOffset = k.mMaskOffset;
        r->scale3DModel = k.mScale3DModel;
        r->time = bitsOf(k.mTime);
        slot = r;
        return r;
    }

    static std::shared_ptr<MRClipRecord> record(const MRClip& c, Capture& cap) {
        if (auto found = cap.clips.find(&c); found != cap.clips.end()) return found->second;
        auto r = std::make_shared<MRClipRecord>();
        r->refID = c.mRefID;
        r->trackRefID = c.mTrackRefID;
        r->moviePath = writtenPath(c.mMovie, c.mMissingMoviePath);
        r->startPt = bitsOf(c.mStartPt);
        r->inPt = bitsOf(c.mInPt);
        r->outPt = bitsOf(c.mOutPt);
        r->transitionType = c.mTransition.type;
        r->transitionOption = c.mTransition.option;
        const _MR4Corners& m = c.m4Corners;
        r->corners[0] = m.m1;
        r->corners[1] = m.m2;
        r->corners[2] = m.m3;
        r->corners[3] = m.m4;
        r->auxMoviePath = writtenPath(c.mAuxMovie, c.mMissingAuxMoviePath);
        r->auxInPt = bitsOf(c.mAuxInPt);
        r->auxOutPt = bitsOf(c.mAuxOutPt);
        captureShared(c, *r);
        r->inTrackOfType = c.mInTrackOfType;
        r->motion = c.mIsMotionEnabled;
        for (const auto& k : c.mKeyframes)
            if (k) r->keyframes.push_back(record(*k, cap));
        r->maskImagePath = c.mMaskImagePath;
        r->maskOffset = c.mMaskOffset;
        r->opacity = bitsOf(c.mOpacity);
        r->locked = c.mLocked;
        r->kind = c.mType;
        r->volume = c.mVolume;
        r->rate = bitsOf(c.mRate);
        r->stillImageDuration = bitsOf(c.mStillImageDuration);
        r->keying = c.mIsKeyingEnabled;
        const auto& key = c.mKeyingRGBA;
        r->keyingColor = archive::Color::calibratedRGB(key[0], key[1], key[2], key[3]);
        r->keyingTolerance = c.mKeyingTolerance;
        r->subEnabled = c.mSubdivide.enabled;
        r->subRows = c.mSubdivide.rows;
        r->subCols = c.mSubdivide.cols;
        r->subD = c.mSubdivide.d;
        r->titleEditor = c.mTextClipUseTitleEditor;
        r->titleWidth = bitsOf(c.mTitleSize.width);
        r->titleHeight = bitsOf(c.mTitleSize.height);
        r->firstLetterX = bitsOf(c.mTitleLetterRectArray[0].x);
        r->titleEffect = c.mTitleEffect;
        r->titleEffectState = c.mTitleEffectState;
        r->depthTestDisabled = c.mDepthTestDisabled;
        r->specialEffect = c.mSpecialEffect;
        // A screen movie's frames live in its bundle: without this path it cannot be opened.
        if (c.mType == MRClipTypeScreenMovie && c.mkapPtr) r->kapBundlePath = c.mkapPtr->path;
        r->container = c.mIsContainerClip;
        r->containerType = c.mContainerClipType;
        if (!c.mModelPath.empty()) r->modelPath = c.mModelPath;
        r->scale3DModel = c.mScale3DModel;
        r->altCoordSys = c.mAltCoordSys;
        if (!c.mComposition.empty())
            r->composition.emplace(c.mComposition.begin(), c.mComposition.end());
        r->inUndoPool = c.mIsInUndoPool;
        // Registered before the children, so a clip reached again is written as a reference;
        // a clip among its own descendants is left out rather than written inside itself.
        cap.clips[&c] = r;
        cap.inProgress.insert(&c);
        for (const auto& child : c.mChildClips) {
            if (!child || cap.inProgress.count(child.get())) continue;
            r->children.push_back(record(*child, cap));
        }
        cap.inProgress.erase(&c);
        return r;
    }

    // --- reading ---

    struct Build {
        // The bundle whose files the archive names: the one being opened, not necessarily the
        // project open until now.
        std::string project;
        std::unordered_map<const MRKeyframeRecord*, std::shared_ptr<MRKeyframe>> keyframes;
        std::unordered_map<const MRClipRecord*, MRClip::ClipPtr> clips;
        std::unordered_set<const MRClipRecord*> inProgress;
        std::vector<MRClip::ClipPtr> placeholderThumbnails;
        // Movies opened ahead for clip records, by record: its movie and its auxiliary one,
        // each with the path it was opened from.
        struct Opened {
            std::string path, auxPath;
            std::shared_ptr<MRMovie> movie, auxMovie;
        };
        std::unordered_map<const MRClipRecord*, Opened> opened;
        // A preset's keyframes keep their geometry and volume as stored: its record keyframe
        // holds the source clip's frame and end there, and fitting works on them; the preset
        // holds them to the inspector's ranges once fitted.
        bool presetGeometry = false;
    };

    static std::shared_ptr<MRKeyframe> keyframe(const MRKeyframeRecord& r, Build& b) {
        auto& slot = b.keyframes[&r];
        if (slot) return slot;
        auto k = std::make_shared<MRKeyframe>();
        // Every value within the inspector's ranges: keyframes also come from presets of
        // anywhere, and the renderer trusts what it is given.
        k->mPosition = {r.posX, r.posY, r.posZ};
        k->mSize = {r.width, r.height};
        k->mRotation = {asFloat(r.phi), asFloat(r.theta), asFloat(r.psi)};
        k->mVolume = r.volume;
        if (!b.presetGeometry) {
            k->mPosition = MRLimits::position(k->mPosition);
            k->mSize = MRLimits::size(k->mSize);
            k->mRotation = MRLimits::rotation(k->mRotation);
            k->mVolume = MRLimits::held(k->mVolume, 0, MRLimits::kVolume);
        }
        k->mOpacity = MRLimits::opacity(asFloat(r.opacity));
        k->mFilters = MRLimits::filters(
            {r.filters[0], r.filters[1], r.filters[2], r.filters[3], r.filters[4]});
        k->setSubdivide(MRLimits::subdivide({0, r.subRows, r.subCols, r.subD}));
        k->mTitleEffectState = MRLimits::held(r.titleEffectState, 0u, MRLimits::kTitleEffectState);
        k->mMaskOffset = MRLimits::held(r.maskOffset, 0u, MRLimits::kMaskOffset);
        k->mCrop = MRClampCrop(
            {asFloat(r.cropLeft), asFloat(r.cropRight), asFloat(r.cropBottom), asFloat(r.cropTop)});
        k->mScale3DModel = MRLimits::held(r.scale3DModel, int32_t(MRLimits::kScale3DMin),
                                          int32_t(MRLimits::kScale3DMax));
        k->mTime = asDouble(r.time);
        slot = k;
        return k;
    }

    static std::shared_ptr<MRMovie> openIfThere(const std::string& path) {
        // Only existing files: a movie made for a missing path could later be written there.
        return fileExists(path) ? MRMovie::initWithPath(path) : nullptr;
    }

    // The file a clip record's movie is opened from: looked for in the project being opened
    // first, then where it was stored.
    static std::string moviePathOf(const MRClipRecord& r, const Build& b) {
        const std::string stored = r.moviePath.value_or(std::string());
        const std::string rebased = rebaseIncludedPath(stored, b.project);
        return (!fileExists(rebased) && fileExists(stored)) ? stored : rebased;
    }

    static std::string auxMoviePathOf(const MRClipRecord& r, const Build& b) {
        return rebaseIncludedPath(r.auxMoviePath.value_or(""), b.project);
    }

    // The movie opened ahead for the record from that path, or opened now (also when opening
    // it ahead failed).
    static std::shared_ptr<MRMovie> movieFor(const MRClipRecord& r, bool aux,
                                             const std::string& path, Build& b) {
        if (auto found = b.opened.find(&r); found != b.opened.end()) {
            Build::Opened& o = found->second;
            std::shared_ptr<MRMovie> ahead;
            if (aux && o.auxPath == path) ahead = std::exchange(o.auxMovie, nullptr);
            if (!aux && o.path == path) ahead = std::exchange(o.movie, nullptr);
            if (ahead) return ahead;
        }
        return openIfThere(path);
    }

    // Opens the movies of every clip record on several threads before the clips are built:
    // each is its own file to read and probe (tens of milliseconds), so a project of hundreds
    // of clips took seconds to open one after another. Each clip still gets a movie of its own.
    static void openMoviesAhead(const std::vector<std::shared_ptr<MRTrackRecord>>& tracks,
                                Build& b) {
        std::vector<const MRClipRecord*> records;
        std::unordered_set<const MRClipRecord*> seen;
        std::vector<const MRClipRecord*> pending;
        for (const auto& t : tracks)
            for (const auto& c : t->clips)
                if (c) pending.push_back(c.get());
        while (!pending.empty()) {
            const MRClipRecord* r = pending.back();
            pending.pop_back();
            if (!seen.insert(r).second) continue;
            records.push_back(r);
            for (const auto& child : r->children)
                if (child) pending.push_back(child.get());
        }
        if (records.size() < 2) return;
        std::vector<Build::Opened> opened(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            opened[i].path = moviePathOf(*records[i], b);
            opened[i].auxPath = auxMoviePathOf(*records[i], b);
        }
        std::atomic<size_t> next{0};
        const auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < records.size();) {
                opened[i].movie = openIfThere(opened[i].path);
                opened[i].auxMovie = openIfThere(opened[i].auxPath);
            }
        };
        const size_t threads = std::min<size_t>(
            {records.size(), std::max(1u, std::thread::hardware_concurrency()), 8});
        std::vector<std::thread> helpers;
        for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
        work();
        for (std::thread& t : helpers) t.join();
        for (size_t i = 0; i < records.size(); ++i) b.opened[records[i]] = std::move(opened[i]);
    }

    static std::shared_ptr<MR3DModel> findModel(MRClip& c, const std::optional<std::string>& m) {
        if (!m || m->empty()) {
            mirelo::logLine("[modelPath isEqualToString:@] || modelPath == nil");
            return nullptr;
        }
        std::vector<std::string> candidates{*m};
        std::string folder, name;
        splitTail(*m, folder, name);
        if (!name.empty() && name != "." && name != "..") {
            candidates.push_back(mirelo::paths::applicationSupport() + "/3D Models/" + name);
            candidates.push_back(mirelo::paths::resources() + "/3D Models/" + name);
        }
        for (const std::string& path : candidates) {
            if (!fileExists(path)) continue;
            c.setModelWithPath(path);
            if (c.mModel) return c.mModel;
        }
        // Kept as stored, so a save writes it back and the next open looks for it again.
        c.mModel.reset();
        c.mModelPath = *m;
        return nullptr;
    }

    // The screen-movie record of a kind-6 clip, from its bundle or, when the bundle has gone,
    // from wherever the user finds it. A bundle still missing leaves the path "offline", and
    // the track reader drops the clip. The in and out points are the stored ones.
    static void openScreenMovie(MRClip& c, const std::string& storedBundle) {
        auto record = std::make_shared<_MRkapRecord>();
        c.mkapPtr = record;
        c.mDuration = 0.0;
        std::string bundle = storedBundle;
        if (!fileExists(bundle)) {
            mirelo::Alert alert;
            alert.title = "Missing [or moved offline] .kap file";
            alert.message = "Old location:\n" + storedBundle;
            alert.buttons = {"Locate kap file", "Remove kap clip"};
            const int answer = mirelo::UserInteraction::current().runAlert(alert);
            bundle = answer == 0 ? MRClip::kapOffline() : std::string();
            if (bundle.empty()) {
                record->path = "offline";
                return;
            }
        }
        record->path = bundle;
        c.readCC(mirelo::kap::KapBundle(bundle).filePath("CC"));
        c.mDuration = double(record->duration);
        record->segment = c.mTitleEffectState;
    }

    static bool isOfflineScreenMovie(const MRClip& c) {
        return c.mType == MRClipTypeScreenMovie && (!c.mkapPtr || c.mkapPtr->path == "offline");
    }

    static MRClip::ClipPtr clip(const MRClipRecord& r, Build& b) {
        if (auto found = b.clips.find(&r); found != b.clips.end()) return found->second;
        b.inProgress.insert(&r);
        MRClip::ClipPtr clip(new MRClip());
        MRClip& c = *clip;
        const double v = r.version;

        // 1. Reference ids.
        c.mRefID = r.refID;
        MRClip::registerRefID(r.refID);
        c.mTrackRefID = r.trackRefID;
        c.mClipNotInTrack = false;
        c.mComposition.clear();

        // 2. The movie, looked for in the current project first.
        const std::string stored = r.moviePath.value_or(std::string());
        c.mMovie = movieFor(r, false, moviePathOf(r, b), b);
        if (!c.mMovie) {
            mirelo::logLine("-initWithCoder: mMovie nil");
            c.mMissingMoviePath = stored;  // written back, looked for again at the next open
        }

        // 3 to 5. Times, transition, corners, auxiliary movie, geometry, keyframes.
        c.mStartPt = asDouble(r.startPt);
        c.mInPt = asDouble(r.inPt);
        c.mOutPt = asDouble(r.outPt);
        c.mTransition = {r.transitionType, r.transitionOption};
        // Values are held within the inspector's ranges, as for keyframes.
        c.m4Corners = MRLimits::corners({r.corners[0], r.corners[1], r.corners[2], r.corners[3]});
        const std::string storedAux = r.auxMoviePath.value_or("");
        c.mAuxMovie = movieFor(r, true, auxMoviePathOf(r, b), b);
        if (!c.mAuxMovie) c.mMissingAuxMoviePath = storedAux;
        c.mAuxInPt = asDouble(r.auxInPt);
        c.mAuxOutPt = asDouble(r.auxOutPt);
        c.mPosition = MRLimits::position({r.posX, r.posY, r.posZ});
        c.mSize = MRLimits::size({r.width, r.height});
        c.mRotation = MRLimits::rotation({asFloat(r.phi), asFloat(r.theta), asFloat(r.psi)});
        c.mInTrackOfType = r.inTrackOfType;
        c.mIsMotionEnabled = r.motion;
        c.mKeyframes.clear();
        for (const auto& k : r.keyframes) c.mKeyframes.push_back(keyframe(*k, b));

        // 6 to 8. Mask, opacity, lock, filters, thumbnails.
        // The mask in the current project, else the stored path as it stands (also while the
        // file is missing, so a save keeps naming it).
        const std::string storedMask = r.maskImagePath.value_or("");
        const std::string rebasedMask = rebaseIncludedPath(storedMask, b.project);
        c.setMaskImagePath(fileExists(rebasedMask) ? rebasedMask : storedMask);
        c.mMaskOffset = MRLimits::held(r.maskOffset, 0u, MRLimits::kMaskOffset);
        c.mOpacity = MRLimits::opacity(asFloat(r.opacity));
        c.mLocked = r.locked;
        c.mFilters = MRLimits::filters(
            {r.filters[0], r.filters[1], r.filters[2], r.filters[3], r.filters[4]});
        const QImage first = storedThumbnail(r.thumbnail1);
        const QImage second = storedThumbnail(r.thumbnail2);
        const QImage placeholder = MRNamedImage("MissingThn");
        c.mThumbnail1 = first.isNull() ? placeholder : first;
        c.mThumbnail2 = second.isNull() ? placeholder : second;
        if (first.isNull() || second.isNull()) b.placeholderThumbnails.push_back(clip);

        // 9 to 13. Kind, sound, rate, still pictures, crop, keying, subdivision, own picture.
        c.mType = r.kind;
        c.mVolume = MRLimits::held(r.volume, 0, MRLimits::kVolume);
        // Held here once, so the length on the timeline and the media time both go by it.
        c.mRate = MRClip::heldRate(asDouble(r.rate));
        c.mStillImage = QImage();
        c.mStillImageBitmapRep = QImage();
        if ((c.mType == MRClipTypeStill || c.mType == MRClipTypeBigStill) && c.mMovie)
            c.openStillImageFromFile(c.mMovie->path());
        c.mStillImageDuration = asDouble(r.stillImageDuration);
        c.mCrop = MRClampCrop(
            {asFloat(r.cropLeft), asFloat(r.cropRight), asFloat(r.cropBottom), asFloat(r.cropTop)});
        c.mIsKeyingEnabled = r.keying;
        c.mKeyingRGBA = (r.keyingColor ? r.keyingColor : archive::Color::blueColor())->rgba();
        c.mKeyingTolerance = MRLimits::held(r.keyingTolerance, 0u, MRLimits::kKeyingTolerance);
        c.setSubdivide(MRLimits::subdivide({r.subEnabled, r.subRows, r.subCols, r.subD}));
        c.mPBuffer.reset();
        if (c.mType == MRClipTypeBigStill && !c.mStillImageBitmapRep.isNull()) {
            const QImage& picture = c.mStillImageBitmapRep;
            c.mPBuffer = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, picture.width(),
                                               picture.height());
            if (c.mPBuffer) copyBitmapToGWorld(picture, *c.mPBuffer);
            c.mStillImage = QImage();
            c.mStillImageBitmapRep = QImage();
        }

        // 14 and 15. Title, effects, depth test.
        c.mTextClipUseTitleEditor = r.titleEditor;
        c.mTitleSize = {asFloat(r.titleWidth), asFloat(r.titleHeight)};
        c.mPlaybackPrepared = false;
        c.mTitleLetterRectArrayCount = 0;
        c.mTitleEffect = r.titleEffect;
        // A screen movie keeps its chosen in/out pair here, not an effect's state.
        c.mTitleEffectState =
            c.mType == MRClipTypeScreenMovie
                ? r.titleEffectState
                : MRLimits::held(r.titleEffectState, 0u, MRLimits::kTitleEffectState);
        c.mDepthTestDisabled = r.depthTestDisabled;
        c.mSpecialEffect = r.specialEffect;

        // 16. A screen movie takes its length from its bundle; any other clip the whole
        // seconds of its movie.
        if (v > 2.53 && c.mType == MRClipTypeScreenMovie) {
            openScreenMovie(c, r.kapBundlePath.value_or(std::string()));
        } else {
            c.mDuration = c.mMovie ? wholeSeconds(*c.mMovie) : 0.0;
            if (!c.mMovie) mirelo::logf("mMovie = nil; path: %s", stored.c_str());
        }

        // 17. Container. A record met again while its own children are being made would put
        // the clip among its descendants: it is left out.
        c.mIsContainerClip = r.container;
        c.mChildClips.clear();
        for (const auto& child : r.children) {
            if (b.inProgress.count(child.get())) {
                mirelo::logLine("archive: a clip among its own children was left out");
                continue;
            }
            c.mChildClips.push_back(MRArchiveAccess::clip(*child, b));
        }
        c.mSelectedChildClipIndex = 0;
        c.mContainerClipType = r.containerType;

        // 19 and 20. 3D model, scale, coordinates, layer switches, undo pool.
        if (v > 3.06) findModel(c, r.modelPath);
        c.mScale3DModel = MRLimits::held(r.scale3DModel, int32_t(MRLimits::kScale3DMin),
                                         int32_t(MRLimits::kScale3DMax));
        c.mAltCoordSys = r.altCoordSys;
        if (r.composition)
            for (const auto& [name, on] : *r.composition) c.mComposition[name] = on;
        c.mIsInUndoPool = r.inUndoPool;

        // 21. A title made in the title editor is rendered again from its text, but only into
        // the current project's title folder: an archive never decides where a file is written.
        if (v > 2.53 && c.mTextClipUseTitleEditor && c.mType == MRClipTypeBigStill) {
            MRTitleEditorService* editor = MRServices::titleEditor();
            const std::string picture =
                c.mMovie ? c.mMovie->path() : rebaseIncludedPath(stored, b.project);
            if (editor && insideProjectTitles(b.project, picture)) {
                const std::string rtfd = fs::path(picture).replace_extension("rtfd").string();
                editor->openRTFDFile(rtfd, c.mTitleSize.width, c.mTitleSize.height);
                editor->setSavePath(picture);
                editor->saveF(clip);
                c.reloadForTitleEditor(editor->image());
                editor->setSavePath("");
            } else if (editor) {
                mirelo::logf("archive: title picture %s is outside the project's titles",
                             picture.c_str());
            }
        }

        b.inProgress.erase(&r);
        b.clips[&r] = clip;
        return clip;
    }

    // A track finished as a new one of its type (buffers at the preferences' size, which the
    // record has just set), with the stored id and the stored clips kept as they are.
    static std::shared_ptr<MRTrack> track(const MRTrackRecord& r,
                                          std::vector<MRClip::ClipPtr> clips) {
        auto t = MRTrack::initWithType(r.type);
        t->mRefID = r.refID;
        if (r.refID) MRTrack::registerRefID(r.refID);
        t->mClips = std::move(clips);
        return t;
    }
};

namespace MRProjectArchive {

namespace {

constexpr double kCurrentVersion = double(kMRArchiveFormatVersion);

void remakeThumbnails(const std::vector<MRClip::ClipPtr>& clips) {
    for (const auto& clip : clips) clip->loadThumbnails();
}

// A project opening: its clips' pictures are made as the timeline comes to draw them, so a
// project of many clips decodes only the few in view.
void remakeThumbnailsWhenSeen(const std::vector<MRClip::ClipPtr>& clips) {
    for (const auto& clip : clips) clip->loadThumbnailsWhenSeen();
}

}  // namespace

std::vector<uint8_t> archiveClip(const MRClip& clip) {
    MRArchiveAccess::Capture capture;
    return MREncodeClipRecord(*MRArchiveAccess::record(clip, capture));
}

MRClip::ClipPtr unarchiveClip(std::span<const uint8_t> data) {
    auto record = MRDecodeClipRecord(data, kCurrentVersion);
    if (!record) {
        mirelo::logLine("archive: the clip could not be read");
        return nullptr;
    }
    MRServices::prefs().p_setVersion(kCurrentVersion);
    MRArchiveAccess::Build build;
    build.project = MRServices::prefs().projectPath();  // a copy goes into the open project
    MRClip::ClipPtr clip = MRArchiveAccess::clip(*record, build);
    remakeThumbnails(build.placeholderThumbnails);
    return clip;
}

std::vector<uint8_t> archiveKeyframes(const MRClip::KeyframeList& keyframes) {
    MRArchiveAccess::Capture capture;
    MRClipRecord::KeyframeList records;
    for (const auto& k : keyframes)
        if (k) records.push_back(MRArchiveAccess::record(*k, capture));
    return MREncodeKeyframeRecords(records);
}

std::optional<MRClip::KeyframeList> unarchiveKeyframes(std::span<const uint8_t> data) {
    auto records = MRDecodeKeyframeRecords(data, kCurrentVersion);
    if (!records) {
        mirelo::logLine("archive: the keyframes could not be read");
        return std::nullopt;
    }
    // A preset is not a project: the project's governing version stays as it is.
    MRArchiveAccess::Build build;
    build.presetGeometry = true;
    MRClip::KeyframeList keyframes;
    for (const auto& r : *records) keyframes.push_back(MRArchiveAccess::keyframe(*r, build));
    return keyframes;
}

bool writeKeyframesFile(const MRClip::KeyframeList& keyframes, const std::string& path) {
    return archive::writeFileAtomically(path, archiveKeyframes(keyframes));
}

std::optional<MRClip::KeyframeList> readKeyframesFile(const std::string& path) {
    auto bytes = archive::readFile(path);
    if (!bytes) return std::nullopt;
    return unarchiveKeyframes(*bytes);
}

std::vector<uint8_t> archiveTracks(const MRTracksArray& tracks) {
    const MRPrefsService& prefs = MRServices::prefs();
    MRArchiveAccess::Capture capture;
    std::vector<std::shared_ptr<MRTrackRecord>> records;
    for (const auto& track : tracks) {
        if (!track) continue;
        auto r = std::make_shared<MRTrackRecord>();
        r->refID = track->refID();
        r->type = track->type();
        for (int32_t i = 0; i < track->clipCount(); ++i)
            if (auto clip = track->clipAtIndex(i))
                r->clips.push_back(MRArchiveAccess::record(*clip, capture));
        r->width = prefs.width();
        r->height = prefs.height();
        r->fps = bitsOf(prefs.fps());
        records.push_back(std::move(r));
    }
    return MREncodeTrackRecords(records);
}

std::optional<MRTracksArray> unarchiveTracks(std::span<const uint8_t> data) {
    return unarchiveTracks(data, MRServices::prefs().projectPath());
}

std::optional<MRTracksArray> unarchiveTracks(std::span<const uint8_t> data,
                                             const std::string& project) {
    MRPrefsService& prefs = MRServices::prefs();
    auto records = MRDecodeTrackRecords(data, prefs.p_version());
    if (!records) {
        mirelo::logLine("archive: the project could not be read");
        return std::nullopt;
    }
    MRArchiveAccess::Build build;
    build.project = project;
    MRArchiveAccess::openMoviesAhead(*records, build);
    MRTracksArray tracks;
    for (const auto& r : *records) {
        prefs.p_setVersion(r->governingVersion());
        std::vector<MRClip::ClipPtr> clips;
        for (const auto& clip : r->clips) clips.push_back(MRArchiveAccess::clip(*clip, build));
        // A screen movie whose bundle stays missing has nothing to show: the project opens
        // without it, the other clips in their order.
        std::erase_if(clips, [](const MRClip::ClipPtr& clip) {
            if (!MRArchiveAccess::isOfflineScreenMovie(*clip)) return false;
            mirelo::logf("archive: screen movie clip %llu dropped, its bundle is offline",
                         static_cast<unsigned long long>(clip->refID()));
            return true;
        });
        if (r->hasFormat) {
            prefs.setWidthF(r->width);
            prefs.setHeightF(r->height);
            prefs.setFpsF(std::bit_cast<float>(r->fps));
        }
        tracks.push_back(MRArchiveAccess::track(*r, std::move(clips)));
    }
    remakeThumbnailsWhenSeen(build.placeholderThumbnails);
    return tracks;
}

bool writeProjectFile(const MRTracksArray& tracks, const std::string& path, std::string* reason) {
    return archive::writeFileAtomically(path, archiveTracks(tracks), reason);
}

std::optional<MRTracksArray> readProjectFile(const std::string& path) {
    return readProjectFile(path, MRServices::prefs().projectPath());
}

std::optional<MRTracksArray> readProjectFile(const std::string& path, const std::string& project) {
    if (!fileExists(path)) return std::nullopt;
    auto bytes = archive::readFile(path);
    if (!bytes) return std::nullopt;
    return unarchiveTracks(*bytes, project);
}

}  // namespace MRProjectArchive
