#pragma once
// One row of the composition: the clips of one track type (video or audio) in the order they
// were added, with a reference id, a cached duration, the playback quality code, scrub mode
// and, for a video track, the main and auxiliary frame buffers its clips draw into during
// playback and the two rectangle textures through which the canvas shows them.
//
// The track keeps its clips from overlapping in time and, when a clip's end moves, moves the
// clips that started at or after the old end by the same amount (the ripple). Everything runs
// on the main thread. Tracks are held by std::shared_ptr (MRTracksArray).

#include <cstdint>
#include <memory>
#include <vector>

#include "model/MRFrameBuffer.h"
#include "model/MRPlaybackTrack.h"
#include "model/MRTypes.h"
#include "platform/foundation/NotificationCenter.h"

class MRClip;

class MRTextureContext;

class MRTrack : public MRPlaybackTrack {
  public:
    using ClipPtr = std::shared_ptr<MRClip>;

    // A new empty track of `type` with a fresh id; a video track gets full-size buffers at the
    // preferences' movie size. It observes "ClipDurationChangedNotif" for its whole life.
    explicit MRTrack(int32_t type);
    static std::shared_ptr<MRTrack> initWithType(int32_t type) {
        return std::make_shared<MRTrack>(type);
    }
    // Finishes the playback of every clip it still holds, so none of them keeps drawing into
    // buffers that go with the track, and deletes its textures.
    ~MRTrack() override;
    MRTrack(const MRTrack&) = delete;
    MRTrack& operator=(const MRTrack&) = delete;

    // The process-wide track counter, with the rules of the clip counter: ids start at 1 and
    // never go down; a registered id moves the counter up to it.
    static uint64_t nextRefID();  // the class operation `+newRefID`
    static void registerRefID(uint64_t id);
    static void resetRefIDs();
    uint64_t refID() const { return mRefID; }
    void setRefID(uint64_t id) { mRefID = id; }  // undo of a track removal, the archive reader

    int32_t type() const override { return mType; }

    // --- clips ---

    // Whether the clip fits without overlapping a clip of the list: spans that only touch fit,
    // identical spans do not; a zero-length clip fits at another's start or end only.
    bool clipCouldBeAdded(const MRClip& clip) const;
    // Appends the clip when it fits: gives it the track's type and id, prepares it for
    // playback, posts "NeedRefreshedTimeline" then "NeedSizeToFitTimeline". False (and
    // nothing changed, nothing posted) when it does not fit or is null.
    bool addClip(const ClipPtr& clip);
    // The same without the overlap test; the flag is not used.
    void addClip(const ClipPtr& clip, bool force);
    // Appends with the track's type and id only: no test, no preparation, no notification
    // (the timeline's move check places clips this way and takes them out again).
    void pseudoAddClip(const ClipPtr& clip);
    ClipPtr clipAtIndex(int32_t index) const;  // null outside 0 .. clipCount() - 1
    int32_t clipCount() const { return int32_t(mClips.size()); }
    // Takes the clip out of the list and finishes its playback, so it lets go of the track's
    // buffers. Nothing is posted and nothing moves. Out-of-range indexes do nothing.
    void removeClipAtIndex(int32_t index);

    // The latest clip end (start + duration), 0 for an empty track; stored and returned.
    double calcDuration() override;
    double cachedDuration() const { return mDuration; }

    // The ripple, run for every "ClipDurationChangedNotif": when `clip` is in the list, the
    // other clips that started at or after its old end move by the change of its end.
    void clipDurationChanged(const MRClip* clip);
    void turnOnDurationChangedNotif() { mDurationChangedNotifOn = true; }
    void turnOffDurationChangedNotif() { mDurationChangedNotifOn = false; }
    bool durationChangedNotifOn() const { return mDurationChangedNotifOn; }

    // --- playback ---

    // Checks the buffers against the movie size and quality, rebuilds them when they no
    // longer fit, and prepares every clip. Runs at every draw: without a change it allocates
    // nothing and the buffers stay the same objects.
    void preparePlayback() override;
    void finishPlayback() override;  // every clip of a video or audio track
    void stopPlayback();             // every clip
    // One tick at timeline time t: past the cached duration (outside scrub mode) every clip
    // stops, else every clip gets its tick. Then only the clips at t and the next one to come
    // keep their decoders: every other clip lets its own go.
    void trackTask(double t) override;
    bool isPlaying() const;
    bool inScrubMode() const { return mInScrubMode; }
    void setInScrubMode(bool on) override;  // passed on to every clip
    int32_t quality() const override { return mQuality; }
    // Adaptive playback's switch (11 lower, 12 raise). Buffers are rebuilt only while the
    // preferences' quality is adaptive and the code changes; an audio track ignores it.
    void setQuality(int32_t code) override;

    // The buffers (null for an audio track or a code outside the quality table).
    const std::shared_ptr<MRFrameBuffer>& PBuffer() const { return mPBuffer; }
    const std::shared_ptr<MRFrameBuffer>& auxPBuffer() const { return mAuxPBuffer; }
    // Width and height of each buffer's picture; 0 by 0 while there is none.
    _MRFloatSize PBufferSize() const;
    _MRFloatSize auxPBufferSize() const;
    void readPBuffer(const std::function<void(const MRPlaybackFrame&)>& use) const override;

    // --- textures (made in the canvas's GL context; see MRTextureContext.h) ---

    // Creates the texture on first use and binds it to the rectangle target of the current
    // context. The canvas fills it from the frame buffer.
    void vq_generateTexture();
    void vq_generateAuxTexture();
    uint32_t vq_textureName() const { return mTextureName; }
    uint32_t vq_auxTextureName() const { return mAuxTextureName; }
    bool vq_textureGenerated() const { return mTextureGenerated; }
    bool vq_auxTextureGenerated() const { return mAuxTextureGenerated; }
    // Delete the textures in the context that made them (the canvas's installed then), and
    // make the caller's current context current again. Without an installed context the
    // deletion is logged and skipped (the name stays); when another context was installed
    // since, the one that made them is gone with its names: they are forgotten, and no other
    // context's texture of the same number is touched.
    void vq_deleteTexture();
    void vq_deleteAuxTexture();

  private:
    friend struct MRArchiveAccess;  // the archive keeps the stored clips as they are
    void appendClip(const ClipPtr& clip);
    void postAdded();
    void rebuildBuffers(int32_t code);
    void deleteInMaker(uint32_t& name, bool& generated, const char* what);
    void prepareClips();
    void prepareClip(MRClip& clip);
    // Finishes a clip that leaves the track and drops its links to the track's buffers.
    static void releaseClip(MRClip& clip);
    void releaseDecodersAwayFrom(double t);

    uint64_t mRefID = 0;
    std::vector<ClipPtr> mClips;
    int32_t mType = 0;
    double mDuration = 0.0;
    std::shared_ptr<MRFrameBuffer> mPBuffer;
    std::shared_ptr<MRFrameBuffer> mAuxPBuffer;
    bool mInScrubMode = false;
    int32_t mQuality = MRQualityAdaptive;
    bool mDurationChangedNotifOn = true;
    bool mTextureGenerated = false;
    uint32_t mTextureName = 0;
    bool mAuxTextureGenerated = false;
    uint32_t mAuxTextureName = 0;
    MRTextureContext* mTextureMaker = nullptr;  // installed when the textures were made
    mirelo::Observation mDurationObservation;
};
