#pragma once
// The decoded pictures of one media file, found by time. Internal to the media layer.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/DecoderThreads.h"
#include "platform/media/FfmpegSupport.h"
#include "platform/media/MediaTypes.h"

namespace mirelo::media {

class VideoSource {
  public:
    // `sharedThreads`: the codec takes threads from the process's budget (DecoderThreads.h);
    // otherwise it runs on the caller's thread alone.
    static std::unique_ptr<VideoSource> open(const std::string& path, MediaError& error,
                                             bool sharedThreads = true);

    // The frame shown at timeValue (timeScale units from the file's time origin, see
    // TimeOrigin.h): the last frame at or before it, the first for an earlier time, the last
    // past the end. The frame stays valid until the next call. Null with an error when
    // nothing can be decoded.
    const AVFrame* frameAt(int64_t timeValue, int32_t timeScale, MediaError& error);

    // The frame shown at timeValue and its neighbours, as times in timeScale units rounded up,
    // so that frameAt() of each answer shows that very frame. False when nothing decodes.
    struct Neighbours {
        int64_t current = 0;
        std::optional<int64_t> previous;  // none for the first frame
        std::optional<int64_t> next;      // none for the last frame
    };
    bool neighboursAt(int64_t timeValue, int32_t timeScale, Neighbours& out);

    // After frameAt(): the time (timeScale units, rounded up) of the frame after the one handed
    // out when it is known already, which costs nothing; none otherwise.
    std::optional<int64_t> knownNextTimeValue(int32_t timeScale) const {
        if (mStill) return std::nullopt;
        if (mShowingPrevious) return toTimeValue(mCurrentPts, timeScale);
        if (!mHaveNext) return std::nullopt;
        return toTimeValue(mNextPts, timeScale);
    }

    // After frameAt(): a number naming the frame handed out. No other frame of this source,
    // the same picture decoded again after a seek included, ever gets the same number.
    uint64_t currentFrameId() const { return mShowingPrevious ? mPreviousId : mCurrentId; }

    // After frameAt(): the frame after the one handed out when it is decoded already, and its
    // number; null otherwise. Valid until the next call.
    const AVFrame* knownNextFrame(uint64_t& id) const {
        if (mStill) return nullptr;
        if (mShowingPrevious) {
            id = mCurrentId;
            return mCurrent.get();
        }
        if (!mHaveNext) return nullptr;
        id = mNextId;
        return mNext.get();
    }

    int rotationDegrees() const { return mRotation; }  // clockwise
    AVRational sampleAspect() const { return mSampleAspect; }
    bool isStill() const { return mStill; }

    int64_t seeks = 0;
    int64_t framesDecoded = 0;

  private:
    // frameAt() with the target in the stream's time base.
    const AVFrame* frameAtPts(int64_t target, MediaError& error);
    int64_t toTimeValue(int64_t pts, int32_t timeScale) const;
    VideoSource() = default;
    // Positions mCurrent on a frame at or before target (or on the first frame of the movie
    // when target is before it); false when no frame can be decoded at all.
    bool seekTo(int64_t target);
    // One demuxer seek to the key frame at or before point; the start of the file when
    // point is at or before the first picture.
    void seekDemuxer(int64_t point);
    // Decodes the next frame shown into `into` with its time; false at the end of the stream.
    bool decodeNext(AVFrame* into, int64_t& pts);
    // The time of a frame out of the codec, or AV_NOPTS_VALUE when it cannot be placed.
    int64_t stamp(const AVFrame* frame);
    // After the stream ended at mCurrent: whether the decoder dropped frames after it that the
    // target asks for, and if so, positions on the target again from an earlier key frame.
    bool reachLostLastFrames(int64_t target);
    // mCurrent once the stream has ended; an error when no frame is in hand.
    const AVFrame* lastFrame(MediaError& error);
    // Whether seeking ahead to reach toPts beats decoding on from the frame after fromPts.
    bool keyFrameBetween(int64_t fromPts, int64_t toPts) const;
    // The index entry a seek to point starts from, or null for a file without an index.
    const AVIndexEntry* keyFrameAtOrBefore(int64_t point) const;
    // Frames a request passes over on its way to its target are not decoded when nothing
    // refers to them (H.264 and HEVC pictures marked so): whether this packet is one, known
    // from a packet fed before it that shows later, at or before the target.
    bool passedOver(int64_t packetPts) const;
    // Whether a frame passed over lies between two frames that came out one after the other.
    bool passedOverBetween(int64_t fromPts, int64_t toPts) const;
    // An MPEG program stream's packet about to be fed (see mProgramStream): keeps only the time
    // the stream itself gave it.
    void keepProgramStreamTime(AVPacket* packet, bool firstSinceSeek) const;

    // Declared first, so it goes back to the budget only after the codec's threads have ended.
    DecoderThreads::Grant mThreads;
    ffmpeg::InputPtr mInput;
    ffmpeg::CodecPtr mCodec;
    ffmpeg::PacketPtr mPacket;
    ffmpeg::FramePtr mCurrent;  // the last frame handed out or passed
    ffmpeg::FramePtr mNext;     // decoded ahead: the first frame after mCurrent
    // The frame just before mCurrent, kept when mCurrent was reached by decoding on from it:
    // a request that lands a frame back (a tick a little earlier than the one a frame was
    // decoded ahead for) is answered from it instead of a seek. While it is the one handed
    // out, mShowingPrevious is set and mCurrent stays where the decoder is.
    ffmpeg::FramePtr mPrevious;
    int64_t mPreviousPts = 0;
    uint64_t mPreviousId = 0;
    bool mHavePrevious = false;
    bool mShowingPrevious = false;
    AVStream* mStream = nullptr;
    int mStreamIndex = -1;
    int64_t mOriginPts = 0;      // movie time 0 in stream units
    int64_t mStartPts = 0;       // the stream's first packet
    int64_t mFrameDuration = 1;  // typical spacing of frames, stream units
    int64_t mCurrentPts = 0;
    int64_t mNextPts = 0;
    uint64_t mCurrentId = 0;  // see currentFrameId(): framesDecoded when the frame came out
    uint64_t mNextId = 0;
    int64_t mLastPts = AV_NOPTS_VALUE;  // the last frame stamped, and its duration
    int64_t mLastDuration = 0;
    // Where seeking to an index entry (by its timestamp) gets the first picture out: a
    // recovery point marked as a key frame, or a key frame decoded before frames shown
    // earlier, shows later than its index time says. Learned from the seeks made.
    std::map<int64_t, int64_t> mShownAfterKey;
    // The index time of the key frame the decoder last started from (none from the start of
    // the file, or in a file without an index), and the presentation times of the last
    // packets fed to it since (as many as a decoder holds frames back, and more), but for
    // those skipped when nothing refers to them.
    std::optional<int64_t> mStartKey;
    std::array<int64_t, 32> mLatestPacketPts{};
    uint64_t mPacketsFed = 0;
    // The request being served (see passedOver()); the first packet fed since the decoder
    // started, where frames before it in time may refer to pictures it never had; and the
    // times of the last packets fed to be skipped when nothing refers to them.
    int64_t mPassTarget = AV_NOPTS_VALUE;
    int64_t mStartPacketPts = AV_NOPTS_VALUE;
    bool mStartPacketFed = false;
    // Many more than a codec reorders: a frame skipped longer ago than these lies before any
    // frame coming out now.
    std::array<int64_t, 64> mPassedOverPts{};
    uint64_t mPassedOver = 0;
    bool mMaySkipUnreferenced = false;  // the codec's pictures say which nothing refers to
    // An MPEG program stream: only the pictures its packets stamp have times of their own,
    // the others are placed by counting on from them (keepProgramStreamTime()).
    bool mProgramStream = false;
    int mLostFramesTries = 0;
    bool mLastFramesLost = false;  // not to be had from any start tried
    bool mHaveCurrent = false;
    bool mCurrentIsFirst = false;  // mCurrent is the first frame of the file
    bool mHaveNext = false;
    bool mEnded = false;             // the codec gave its last frame
    bool mDraining = false;          // the demuxer is at its end; the codec is being flushed
    bool mFromStart = false;         // reading from the start of the file
    bool mRecovering = false;        // just after a seek: damaged leading frames are not shown
    bool mAwaitingKeyFrame = false;  // after a seek: packets before a key frame are not fed
    bool mStill = false;
    int mRotation = 0;
    AVRational mSampleAspect{1, 1};
};

}  // namespace mirelo::media
