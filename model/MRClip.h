#pragma once
// One item of the composition: a piece of media placed on a track at a timeline start, with
// its in and out points, rate, the static values of every visual and sound attribute, its
// keyframes, the child clips of a container, its timeline thumbnails and the buffers playback
// fills. The renderer reads it through its getters at draw time; the editing windows change
// it through its setters. Everything here runs on the main thread, except the thumbnail worker
// (which works on copies and hands its pictures back to the main thread).
//
// Clips are always held by std::shared_ptr (the thumbnail worker and child lists rely on it):
// make them with the static constructors.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "model/MRFrameBuffer.h"
#include "model/MRKeyframe.h"
#include "model/MRSnapshot.h"
#include "model/MRTypes.h"
#include "platform/media/MediaTypes.h"

namespace mirelo {
class AudioSource;
class AudioVoice;
}  // namespace mirelo

class MRClip;
class MRMovie;
class MR3DModel;  // a renderer type; the renderer registers its factory (setModelFactory)
struct _MRkapRecord;

enum MRClipType : int16_t {
    MRClipTypeVideo = 0,
    MRClipTypeAudio = 1,
    MRClipTypeStill = 2,
    MRClipTypeBigStill = 3,  // also title and container clips
    MRClipTypeTransition = 4,
    MRClipTypeUndefined = 5,
    MRClipTypeScreenMovie = 6,
    MRClipTypeComposition = 7,
};

// Size of the timeline thumbnails and of the mask thumbnail.
inline constexpr int kMRThumbnailWidth = 60;
inline constexpr int kMRThumbnailHeight = 45;
// A title keeps at most this many letter rectangles (one slot of the 200 stays unused).
inline constexpr int kMRMaxTitleLetterRects = 199;
inline constexpr int kMRModelGroupCount = 8;

// Row length of a decoded still picture: rounded up to the next multiple of 64 bytes, plus a
// whole 64 when w * 4 already is one (16 pixels give 128 bytes).
inline int MRStillBitmapRowBytes(int width) {
    return ((width * 4) / 64 + 1) * 64;
}

class MRClip : public std::enable_shared_from_this<MRClip> {
  public:
    using ClipPtr = std::shared_ptr<MRClip>;
    using KeyframeList = std::vector<std::shared_ptr<MRKeyframe>>;
    using ModelFactory = std::function<std::shared_ptr<MR3DModel>(const std::string& path)>;

    // --- construction, ids and names ---

    // A clip on its own movie opened on `movie`'s path (never the caller's object). Without a
    // movie the user is asked for a file; cancelling gives a clip without a movie.
    static ClipPtr initWithMovie(const std::shared_ptr<MRMovie>& movie);
    static ClipPtr init() { return initWithMovie(nullptr); }
    // The legacy transition between outgoing clip `a` and incoming clip `b` (kind 4).
    static ClipPtr initAsTransitionWithSrcAPath(const MRClip& a, const MRClip& b);

    ~MRClip();
    MRClip(const MRClip&) = delete;
    MRClip& operator=(const MRClip&) = delete;

    // The process-wide clip counter: ids start at 1, never go down, and are unique per run.
    static uint64_t nextRefID();  // the class operation `+newRefID`
    static void registerRefID(uint64_t id);
    static void resetRefIDs();
    uint64_t refID() const { return mRefID; }
    void setRefID(uint64_t id) { mRefID = id; }  // the archive reader
    void newRefID() { mRefID = nextRefID(); }
    uint64_t trackRefID() const { return mTrackRefID; }
    void setTrackRefID(uint64_t id) { mTrackRefID = id; }  // the track
    int32_t inTrackOfType() const { return mInTrackOfType; }
    // A container's children draw and sound with it: they take its track type and scrub mode.
    void setInTrackOfType(int32_t type);

    int16_t type() const { return mType; }
    void setType(int16_t kind);
    std::string displayName() const;
    std::string shortDisplayName() const;

    // --- timing (seconds) ---

    double startPt() const { return mStartPt; }
    void setStartPt(double seconds);  // moves keyframes and a container's children along
    double inPt() const { return mInPt; }
    void setInPt(double seconds);
    double outPt() const { return mOutPt; }
    void setOutPt(double seconds);
    double duration() const;  // timeline duration
    double endPt() const { return mStartPt + duration(); }
    double oldDuration() const { return mDuration; }              // whole seconds of media
    void setOldDuration(double seconds) { mDuration = seconds; }  // the archive reader
    double endPtBeforeDurationChange() const { return mEndPtBeforeDurationChange; }
    double stillImageDuration() const { return mStillImageDuration; }
    void setStillImageDuration(double seconds);
    void setStillImageDurationF(double seconds) { mStillImageDuration = seconds; }  // no notif
    double rate();  // repairs an invalid stored rate
    void setRate(double rate);
    // Rates within 0.1 .. 10 or -10 .. -0.1 are valid; anything else plays at 1.
    static bool isValidRate(double rate);
    // The rate a clip keeps of a given one: the rate itself when valid, else 1.
    static double heldRate(double rate) { return isValidRate(rate) ? rate : 1.0; }

    double auxInPt() const { return mAuxInPt; }
    double auxOutPt() const { return mAuxOutPt; }

    // --- selection, editing state, drag ---

    bool isSelected() const { return mIsSelected; }
    void select();    // posts "SelectionChangedNotif", also when already selected
    void deselect();  // likewise
    bool locked() const { return mLocked; }
    void lock() { mLocked = true; }
    void unlock() { mLocked = false; }
    double oldStartPt() const { return mOldStartPt; }
    void setOldStartPt(double seconds) { mOldStartPt = seconds; }
    _MRDoublePoint dragOffset() const { return mDragOffset; }
    void setDragOffset(_MRDoublePoint offset) { mDragOffset = offset; }
    bool isPlaying() const { return mIsPlaying; }
    bool inScrubMode() const { return mInScrubMode; }
    void setInScrubMode(bool on);  // a container's children too
    bool isMotionEnabled() const { return mIsMotionEnabled; }
    void enableMotion() { mIsMotionEnabled = true; }
    void disableMotion() { mIsMotionEnabled = false; }
    bool clipNotInTrack() const { return mClipNotInTrack; }
    void setClipNotInTrackF(bool flag) { mClipNotInTrack = flag; }

    // Scratch fields of the timeline's move check.
    int32_t reserved = 0;
    int32_t reserved2 = 0;
    // Rewritten by the renderer in every sub-frame: drawn into the composition surface.
    bool usedForComp = false;

    // --- static attributes ---

    _MR4Corners fourCorners() const { return m4Corners; }
    void setFourCorners(_MR4Corners v) { m4Corners = v; }
    _MRPosition position() const { return mPosition; }
    void setPosition(_MRPosition v) { mPosition = v; }
    _MRSize size() const { return mSize; }
    void setSize(_MRSize v) { mSize = v; }
    _MRRotation rotation() const { return mRotation; }
    void setRotation(_MRRotation v) { mRotation = v; }
    bool altCoordSys() const { return mAltCoordSys; }
    void setAltCoordSys(bool on) { mAltCoordSys = on; }
    float opacity() const { return mOpacity; }
    void setOpacity(float v);  // ignored outside 0 .. 1
    _MRFilters filters() const { return mFilters; }
    void setFilters(_MRFilters v) { mFilters = v; }
    _MRCrop crop() const { return mCrop; }
    void setCrop(_MRCrop v);  // each side held within 0 .. 100
    _MRSubdivide subdivide() const { return mSubdivide; }
    void setSubdivide(_MRSubdivide v) { mSubdivide = MRBoundSubdivide(v); }
    _MRTransition transition() const { return mTransition; }
    void setTransition(_MRTransition v) { mTransition = v; }
    uint32_t maskOffset() const { return mMaskOffset; }
    void setMaskOffset(uint32_t v) { mMaskOffset = v; }
    // The stored volume for a sound clip (kind 1), 0 for every other kind.
    int32_t volume() const { return mType == MRClipTypeAudio ? mVolume : 0; }
    int32_t storedVolume() const { return mVolume; }  // `mVolume`, whatever the kind
    void setVolume(int32_t v);
    // The movie volume of a clip volume: floor(v * 2.55) in single precision (100 -> 255).
    static int16_t movieVolumeFor(int32_t volume);
    bool isKeyingEnabled() const { return mIsKeyingEnabled; }
    void enableKeying() { mIsKeyingEnabled = true; }
    void disableKeying() { mIsKeyingEnabled = false; }
    QColor keyingColor() const;
    void setKeyingColor(const QColor& c);
    // The key colour's red, green, blue and alpha exactly as set or stored (single precision;
    // a QColor holds only 16 bits of each).
    std::array<float, 4> keyingRGBA() const { return mKeyingRGBA; }
    void setKeyingRGBA(const std::array<float, 4>& rgba) { mKeyingRGBA = rgba; }
    uint32_t keyingTolerance() const { return mKeyingTolerance; }
    void setKeyingTolerance(uint32_t v) { mKeyingTolerance = v; }
    uint32_t specialEffect() const { return mSpecialEffect; }
    void setSpecialEffect(uint32_t v) { mSpecialEffect = v; }
    bool depthTestDisabled() const { return mDepthTestDisabled; }
    void enableDepthTest() { mDepthTestDisabled = false; }
    void disableDepthTest() { mDepthTestDisabled = true; }
    const std::string& maskImagePath() const { return mMaskImagePath; }
    void setMaskImagePath(const std::string& path);
    QImage maskThumbnail() const { return mMaskThn; }
    int32_t scale3DModel() const { return mScale3DModel; }
    void setScale3DModel(int32_t v) { mScale3DModel = v; }
    // The layer switches "V1" .. "V10"; callers change them in place. A missing key is off.
    std::map<std::string, bool>& composition() { return mComposition; }
    const std::map<std::string, bool>& composition() const { return mComposition; }

    // --- keyframes (see MRClipKeyframes.cpp) ---

    void setKeyframeAtTime(double t);                   // appends a default keyframe at t
    MRKeyframe* keyframeAtTime(double t) const;         // first exact match in list order, or null
    MRKeyframe* keyframeAtIndex(uint32_t index) const;  // null when not below the count
    uint32_t keyframeCount() const { return uint32_t(mKeyframes.size()); }
    KeyframeList& p_keyframeArray() { return mKeyframes; }
    void removeKeyframeAtIndex(uint32_t index);  // nothing when not below the count
    // Inserts at 0 .. count; nothing for a null keyframe or an index beyond the count.
    void insertKeyframe(std::shared_ptr<MRKeyframe> keyframe, int32_t index);
    void sortKeyframes();

    // Values at timeline time t: the static value with motion off, fewer than two keyframes or
    // no keyframe on one side of t; an exact keyframe's own value; else interpolated linearly.
    _MRSize size(double t) const;
    _MRPosition position(double t) const;
    _MRRotation rotation(double t) const;
    float opacity(double t) const;
    _MRFilters filters(double t) const;
    uint32_t maskOffset(double t) const;
    int32_t volume(double t) const;
    _MRCrop crop(double t) const;
    _MRSubdivide subdivide(double t) const;
    uint32_t titleEffectState(double t) const;
    int32_t scale3DModel(double t) const;

    // --- pictures, title and container ---

    const std::shared_ptr<MRMovie>& movie() const { return mMovie; }
    const std::shared_ptr<MRMovie>& auxMovie() const { return mAuxMovie; }
    // The same picture under another file (a copied title's own copy): the movie is opened on
    // `path`; size, duration and every other setting stay.
    void relocateMovie(const std::string& path);
    QImage thumbnail1() const { return mThumbnail1; }
    QImage thumbnail2() const { return mThumbnail2; }
    bool thumbnailThreadRunning() const;
    // The decoded picture of a kind 2 or 3 clip whose movie is a "tiff" file, else null.
    QImage stillImage() const;
    // The picture's pixels as 8-bit RGBA with MRStillBitmapRowBytes rows; null when none.
    QImage stillImageBitmapRep() const { return mStillImageBitmapRep; }
    // Decodes a picture file into the still image; false (and no picture) when it can't.
    bool openStillImageFromFile(const std::string& path);
    // Rebuilds the clip's own frame buffer from a rendered title picture.
    void reloadForTitleEditor(const QImage& image);
    // The clip's own 32-bit picture (kind 3), or null.
    std::shared_ptr<MRFrameBuffer> PBuffer() const { return mPBuffer; }
    _MRFloatSize PBufferSize() const;
    void generateMaskImageFiles() {}

    bool isTitleEditorInUse() const { return mTextClipUseTitleEditor; }
    void useTitleEditor() { mTextClipUseTitleEditor = true; }
    _MRFloatSize titleSize() const { return mTitleSize; }
    void setTitleSize(_MRFloatSize size) { mTitleSize = size; }
    void appendTitleLetterRect(_MRRect rect);  // dropped once 199 are stored
    void removeAllTitleLetterRects() { mTitleLetterRectArrayCount = 0; }
    _MRRect titleLetterRectAtIndex(int32_t index) const;  // an empty rectangle outside
    int32_t titleLetterRectCount() const { return mTitleLetterRectArrayCount; }
    uint32_t titleEffect() const { return mTitleEffect; }
    void setTitleEffect(uint32_t v) { mTitleEffect = v; }
    uint32_t titleEffectState() const { return mTitleEffectState; }
    void setTitleEffectState(uint32_t v) { mTitleEffectState = v; }

    // Child clips of a container. Out-of-range indexes do nothing and answer null. A clip
    // that is the receiver or holds it at any depth is refused: no container holds itself.
    void insertChildClip(ClipPtr clip, uint32_t index);
    // True when `clip` is this clip or one of its descendants.
    bool containsClip(const MRClip& clip) const;
    ClipPtr childClipAtIndex(int32_t index) const;
    int32_t childClipCount() const { return int32_t(mChildClips.size()); }
    void removeChildClipAtIndex(uint32_t index);
    uint32_t selectedChildClipIndex() const { return mSelectedChildClipIndex; }
    void setSelectedChildClipIndex(uint32_t index) { mSelectedChildClipIndex = index; }
    bool isContainerClip() const { return mIsContainerClip; }
    void useAsContainerClip() { mIsContainerClip = true; }
    uint32_t containerClipType() const { return mContainerClipType; }
    void setContainerClipType(uint32_t v) { mContainerClipType = v; }

    // The 3D model. The model type lives in the renderer, which registers how to open one.
    static void setModelFactory(ModelFactory factory);
    const std::shared_ptr<MR3DModel>& model() const { return mModel; }
    void setModelWithPath(const std::string& path);  // "" drops the model
    bool modelAttached() const { return mModelAttached; }
    void setModelAttached(bool flag) { mModelAttached = flag; }
    // Slots 0 .. 7; outside them reading gives an empty slot and writing does nothing.
    _MRModelGroup modelGroupAtIndex(uint32_t index) const;
    void setModelGroup(const _MRModelGroup& group, uint32_t index);

    // --- screen movies, playback (filled by the screen-movie reader and clip playback) ---

    const std::shared_ptr<_MRkapRecord>& kapRecord() const { return mkapPtr; }
    double kapctime() const { return mkapctime; }
    void setKapctime(double t) { mkapctime = t; }
    std::shared_ptr<MRFrameBuffer> gworldOfTrack() const { return mGWorldOfTrack.lock(); }
    std::shared_ptr<MRFrameBuffer> auxGWorldOfTrack() const { return mAuxGWorldOfTrack.lock(); }
    void setGWorldsOfTrack(std::weak_ptr<MRFrameBuffer> main, std::weak_ptr<MRFrameBuffer> aux) {
        mGWorldOfTrack = std::move(main);
        mAuxGWorldOfTrack = std::move(aux);
    }
    bool playbackPrepared() const { return mPlaybackPrepared; }

    // --- playback (MRClipPlayback.cpp) ---
    // The track binds its clips to its two frame buffers, then hands every clip the timeline
    // time of each tick of the playback clock and of every playhead move. Main thread only.

    // Timeline tests. The tail is the second a clip with a transition lives on past its end
    // (drawing into the track's auxiliary buffer); a legacy transition clip has none.
    bool scrubOver(double t) const;        // start <= t <= end
    bool scrubOver_T(double t) const;      // start <= t <= end + tail
    bool scrubOver_T_o(double t) const;    // start <= t < end + tail
    bool scrubOver_TZone(double t) const;  // end < t <= end + tail
    double transitionTail() const;         // 1 or 0 seconds

    // The one mapping of timeline time to media time, for playing, scrubbing and exporting:
    // (t - start) x |rate| + in point, an unset (negative) in point counting as 0.
    double effectiveInPt() const { return mInPt < 0 ? 0.0 : mInPt; }
    double mediaTime(double t) const;
    // A media time in a movie's units: rounded half away from zero, then (clamped) within
    // 0 .. duration. Kept in 64 bits: 32 would stop a 90 kHz movie at 6 h 37 min.
    static int64_t timeValueFor(double mediaSeconds, int32_t timeScale, int64_t durationValue);
    static int64_t unclampedTimeValueFor(double mediaSeconds, int32_t timeScale);

    // A picture of w by h fitted into the project's frame (half of it at quality 1 and 11),
    // keeping its aspect, never enlarged; the box sits at the origin. Size 0 gives 0 by 0.
    static mirelo::media::Box fittedBox(float width, float height, int32_t quality);
    // The same, each side then lowered to a multiple of 8 (screen movies).
    static mirelo::media::Box fittedScreenMovieBox(float width, float height, int32_t quality);

    // Binds the clip (and its children) to the track's buffers and sizes its movie's box;
    // returns at once when already bound. A visual clip of a video track without a main buffer
    // logs the fault and has the user told once, from the event loop after the current tick.
    void preparePlaybackWithGWorld(const std::shared_ptr<MRFrameBuffer>& gworld,
                                   const std::shared_ptr<MRFrameBuffer>& auxGWorld,
                                   int32_t quality);
    void finishPlayback();  // unbinds, stops movie and sound (children too)
    void stopPlayback();    // stops movie and sound; children are left alone
    // One tick at timeline time t: scrubbing places the exact frame; running playback starts
    // the clip once at its first visible tick, then keeps its frame (decoded forward, frame
    // exactly at t) and sound going until its end (or the end of its tail).
    void clipTask(double t);
    // Whether the buffers the clip draws into hold its picture at t, as a tick at t would
    // leave them (true when the clip shows nothing there of its own, or draws elsewhere).
    // False after the clip moved, its buffers changed, or another clip wrote over them.
    bool holdsPictureAt(double t) const;
    // Lets the decoders of its movies (and its children's) go: a clip the playhead has left
    // holds no file, codec or thread. They open again when the clip is next drawn.
    void releaseDecoders();
    // Has the decoders of the movies a tick at t draws got ready there ahead of time, off the
    // drawing thread (see MRDecoderPreroll): playback asks it of a clip about to start.
    void prerollDecodersAt(double t);
    _MRFloatSize movieBoxSize() const;
    _MRFloatSize auxMovieBoxSize() const;
    // A clip owns no texture: the track's operations of these names do the work.
    void vq_generateTexture() {}
    void vq_updateTexture() {}
    void vq_deleteTexture() {}
    // The buffer the movie draws into now (null when none).
    std::shared_ptr<MRFrameBuffer> movieGWorld() const { return mMovieGWorld.lock(); }
    // The clip's playing sound, null when none plays.
    const std::shared_ptr<mirelo::AudioVoice>& voice() const { return mVoice; }

    // Screen-movie slot of timeline time t for a recording of `slotCount` slots: the one rule
    // of the tick and of the completion worker (kapSlotOfTime).
    uint32_t screenMovieSlot(double t, uint32_t slotCount) const;

    // How playback reaches the screen-movie reader for kind 6 clips, which owns the record
    // and its frame buffers. Unset entries do nothing.
    struct ScreenMovieHooks {
        // Make the record's frame buffers, fitted with fittedScreenMovieBox, over the track's.
        std::function<void(MRClip&, const std::shared_ptr<MRFrameBuffer>& gworld,
                           const std::shared_ptr<MRFrameBuffer>& auxGWorld, int32_t quality)>
            prepare;
        std::function<void(MRClip&)> finish;               // drop them
        std::function<uint32_t(const MRClip&)> slotCount;  // the record's keys[0]
        std::function<void(MRClip&, uint32_t slot, bool aux)> loadSlot;
        // After a playhead drag ended: complete the exact frame at kapctime() off the main thread.
        std::function<void(MRClip&)> completeAfterScrub;
        std::function<_MRFloatSize(const MRClip&)> boxSize;  // of the record's main buffer
    };
    static void setScreenMovieHooks(ScreenMovieHooks hooks);

    // Where clips start their sound: the shared playback by default; tests put a mixer of
    // their own here. Null restores the default. A clip's sound keeps to the wall clock from
    // `dueAt`, the moment its tick asked for it (see AudioVoice).
    using VoiceStarter = std::function<std::shared_ptr<mirelo::AudioVoice>(
        std::shared_ptr<mirelo::AudioSource> source, double startSeconds, double rate, float gain,
        std::chrono::steady_clock::time_point dueAt)>;
    static void setVoiceStarter(VoiceStarter starter);

    // --- archive (MRProjectArchive.cpp) ---

    // Where the clip looks for a file an archive names: the file of that name in the folder of
    // the same name inside the current project (the placeholder picture among the resources).
    std::string uncorruptIncludedPath(const std::string& path) const;
    // The 3D model's file as set or stored ("" for none), kept while no model could be opened
    // from it so a save writes it back.
    const std::string& modelPath() const { return mModelPath; }
    // The movie files an archive named, kept while they could not be opened ("" when the
    // clip has its movie or none was named): a save writes them back unchanged.
    const std::string& missingMoviePath() const { return mMissingMoviePath; }
    const std::string& missingAuxMoviePath() const { return mMissingAuxMoviePath; }

    // --- screen movies (MRClipScreenMovie.cpp; the record in MRKapRecord.h) ---

    // A kind-6 clip on a bundle: its index, active pair, in and out points and length.
    static ClipPtr initWithkapPath(const std::string& bundlePath);
    // Asks the user for a moved bundle; "" when cancelled.
    static std::string kapOffline();
    // Reads an index file into the record; false (tables emptied) when it is unusable.
    bool readCC(const std::string& ccPath);
    // Draws slot k into the record's main or auxiliary buffer (main thread only). Reloads the
    // bundle first when the player has edited it.
    void loadkapForK(uint32_t k, _MRkapRecord& record, bool useAux);
    // Reads the index and the active pair again; a missing pair is taken up with the user
    // from the event loop, never from inside a draw.
    void reloadkap(const std::string& bundlePath);
    // The slot of the media time at timeline time t (before the "v15" offset).
    uint32_t kapSlotOfTime(double t) const;
    // After a jump: rebuilds the exact frame at t on the clip's worker from the last whole
    // frame, and installs it on the main thread if the buffer still shows this clip.
    void kapCompleteFrame(double t, bool useAux);
    void waitForKapCompletion() const;  // tests: the worker is idle (its result is queued)

    // --- movie and thumbnails (MRClipThumbnails.cpp) ---

    // Reopens the movie from its file after it was rewritten; in and out points are unset
    // when the movie got shorter than the out point.
    void reloadMovie();
    // Makes both thumbnails on a worker from the frames at the in and out points (or the kind
    // picture), stores them on the main thread and posts "NeedRefreshedTimeline" there. A newer
    // call supersedes an older one still at work. The work goes through the process's
    // background pool, the newest request first.
    void loadThumbnails();
    // Leaves both thumbnails to be made once the timeline draws them (a project opening): a
    // clip scrolled away, or too narrow at the timeline's scale to show a picture, decodes
    // nothing. A later loadThumbnails supersedes the wait.
    void loadThumbnailsWhenSeen();
    bool thumbnailsWaitForSight() const { return mThumbnailsWhenSeen; }
    // The timeline draws the clip's pictures: thumbnails left for that moment start now, and
    // any still waiting in the pool are made next.
    void thumbnailsWanted();
    // Drops the clip's thumbnail request: one that waits never runs, one at work stops after
    // its frame and its results land nowhere. The thumbnails stay as they are; when they were
    // not finished, they are made again if the timeline draws the clip once more.
    void cancelThumbnails();
    // The same for every clip of the tracks and their children (a project closing).
    static void cancelThumbnails(const MRTracksArray& tracks);
    // Waits until every thumbnail worker has finished (quitting, tests). Their results still
    // arrive through the event loop.
    static void waitForThumbnailWorkers();
    // Frames decoded for thumbnails since the program started (tests, benches); a picture
    // another clip already made of the same movie frame is not decoded again.
    static uint64_t thumbnailFramesDecoded();
    // Stores worker results when they belong to the newest request (main thread).
    void thumbnailsReady(uint64_t generation, const QImage& first, const QImage& second);

    // --- undo history (MRClipSnapshots.cpp) ---

    // Records the present timing state, dropping the entries after the index; pending undo
    // requests restart the history with it.
    void takeSnapshot();
    // True when there is nothing new to record: undo requests are pending, there is no undo
    // step, or the newest entry equals the present state.
    bool checkSnapshot() const;
    // One undo step; with nothing to undo it counts a pending request instead.
    void restoreSnapshot();
    // One redo step; a pending undo request is used up first.
    void redoSnapshot();
    void removeSnapshot();  // drops the newest entry when an undo step exists
    void resetSnapshots();  // empty history, index -1, nothing pending
    bool canUndo() const { return mSnapshotIndex >= 0; }
    bool canRedo() const { return int64_t(mSnapshots.size()) > int64_t(mSnapshotIndex) + 1; }
    void printSnapshot() const {}
    const std::vector<MRSnapshot>& snapshots() const { return mSnapshots; }
    int32_t snapshotIndex() const { return mSnapshotIndex; }
    int32_t snapshotOffset() const { return mSnapshotOffset; }  // pending undo requests
    bool isInUndoPool() const { return mIsInUndoPool; }
    void setIsInUndoPool(bool flag) { mIsInUndoPool = flag; }
    // Posts "AddRemoveClipUNotif" (object: the clip) when the flag changes; the timeline then
    // takes the clip out of its track or puts it back.
    void setClipNotInTrack(bool flag);

  private:
    friend struct MRArchiveAccess;  // the archive reads and writes every field as stored
    MRClip();
    void setMovie(std::shared_ptr<MRMovie> movie);  // takes duration and box from it
    std::string movieFilePath() const;
    void applyMovieVolume();
    void recordEndAndPostDurationChange();
    void startMovie(double t);
    void stopMovies();
    // Draws the movie's frame at its current time into gworld; with `ahead`, playback's next
    // frame (the movie's time value at the next tick) is decoded while this one is drawn, and
    // `aheadWork` done on it.
    void serviceMovie(const std::shared_ptr<MRMovie>& movie,
                      const std::weak_ptr<MRFrameBuffer>& gworld,
                      std::optional<int64_t> ahead = std::nullopt,
                      std::shared_ptr<mirelo::media::PictureWork> aheadWork = nullptr);
    void aimMovieAt(double t);
    void drawStill(double t);
    void updateVoiceVolume(double t);
    void loadScreenMovieSlot(double t, bool scrubEnded);

    template <class T, class Get, class Lerp>
    T evaluated(double t, const T& motionOff, const T& fixed, Get get, Lerp lerp) const;

    uint64_t mRefID = 0;
    std::shared_ptr<MRMovie> mMovie;
    double mStartPt = 2.0;
    double mDuration = 0.0;
    double mInPt = -1.0;
    double mOutPt = -1.0;
    _MR4Corners m4Corners;
    _MRPosition mPosition;
    _MRSize mSize;
    _MRRotation mRotation;
    int32_t mInTrackOfType = 0;
    bool mAltCoordSys = false;
    bool mIsPlaying = false;
    bool mIsSelected = false;
    double mOldStartPt = 0.0;
    _MRDoublePoint mDragOffset;
    bool mInScrubMode = false;
    float mOpacity = 1.0f;
    bool mIsMotionEnabled = false;
    KeyframeList mKeyframes;
    _MRTransition mTransition;
    uint64_t mTransSrcClip1RefID = 0;  // kept for the archive; nothing reads it
    uint64_t mTransSrcClip2RefID = 0;
    std::shared_ptr<MRMovie> mAuxMovie;
    double mAuxInPt = 0.0;
    double mAuxOutPt = 0.0;
    std::weak_ptr<MRFrameBuffer> mAuxGWorldOfTrack;  // the track's
    std::weak_ptr<MRFrameBuffer> mGWorldOfTrack;     // the track's
    std::shared_ptr<MRFrameBuffer> mPBuffer;         // own picture of a kind 3 clip
    bool mLocked = false;
    _MRFilters mFilters{0, 100, 0, 100, 0};
    std::string mMaskImagePath;
    QImage mMaskThn;
    uint32_t mMaskOffset = 0;
    QImage mThumbnail1;
    QImage mThumbnail2;
    int16_t mType = MRClipTypeUndefined;
    QImage mStillImage;
    QImage mStillImageBitmapRep;
    double mStillImageDuration = 2.0;
    int32_t mVolume = 100;
    double mRate = 1.0;
    _MRCrop mCrop;
    _MRSubdivide mSubdivide{0, 3, 3, 50};
    uint32_t mSpecialEffect = 0;
    double mEndPtBeforeDurationChange = 0.0;
    bool mIsKeyingEnabled = false;
    std::array<float, 4> mKeyingRGBA{0.0f, 0.0f, 1.0f, 1.0f};
    uint32_t mKeyingTolerance = 5;
    bool mTextClipUseTitleEditor = false;
    _MRFloatSize mTitleSize;
    std::array<_MRRect, 200> mTitleLetterRectArray{};
    int32_t mTitleLetterRectArrayCount = 0;
    uint32_t mTitleEffect = 0;
    uint32_t mTitleEffectState = 50;
    bool mDepthTestDisabled = false;
    bool mPlaybackPrepared = false;
    std::shared_ptr<_MRkapRecord> mkapPtr;
    bool mIsContainerClip = false;
    std::vector<ClipPtr> mChildClips;
    uint32_t mSelectedChildClipIndex = 0;
    uint32_t mContainerClipType = 0;
    bool mClipNotInTrack = true;
    std::shared_ptr<MR3DModel> mModel;
    bool mModelAttached = false;
    std::array<_MRModelGroup, kMRModelGroupCount> mModelGroups{};
    int32_t mScale3DModel = 100;
    std::map<std::string, bool> mComposition;
    double mkapctime = 0.0;
    // Playback: the buffers the movies draw into (the movie's graphics world), the clip's
    // sound and the still picture scaled to its box.
    std::weak_ptr<MRFrameBuffer> mMovieGWorld;
    std::weak_ptr<MRFrameBuffer> mAuxMovieGWorld;
    std::shared_ptr<mirelo::AudioVoice> mVoice;
    QImage mScaledStill;
    uint64_t mTrackRefID = 0;
    std::string mModelPath;
    std::string mMissingMoviePath;
    std::string mMissingAuxMoviePath;

    // Undo history, oldest first; the index is the entry the next undo restores (-1: none).
    std::vector<MRSnapshot> mSnapshots;
    int32_t mSnapshotIndex = -1;
    bool mSnapshotUndo = false;  // the last step was an undo
    bool mSnapshotRedo = false;  // the last step was a redo
    bool mIsInUndoPool = false;
    int32_t mSnapshotOffset = 0;  // undo requests that found nothing, never negative

    // Shared with the thumbnail workers, which may outlive the clip: the newest request's
    // number (a worker of an older one stops early) and how many workers run.
    struct ThumbnailState {
        std::atomic<uint64_t> generation{0};
        std::atomic<int> running{0};
    };
    std::shared_ptr<ThumbnailState> mThumbnailState = std::make_shared<ThumbnailState>();
    bool mThumbnailsWhenSeen = false;  // made when the timeline first draws them (main thread)
};
