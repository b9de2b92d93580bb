#pragma once
// The decoded pictures of one media file, found by time. Internal to the media layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/FfmpegSupport.h"
#include "platform/media/MediaTypes.h"

namespace mirelo::media {

class VideoSource {
  public:
    static std::unique_ptr<VideoSource> open(const std::string& path, MediaError& error);

    // The frame shown at timeValue (timeScale units from the start of the file): the last
    // frame at or before it, the first for an earlier time, the last past the end. The frame
    // stays valid until the next call. Null with an error when nothing can be decoded.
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
        if (mStill || !mHaveNext) return std::nullopt;
        return toTimeValue(mNextPts, timeScale);
    }

    int rotationDegrees() const { return mRotation; }  // clockwise
    AVRational sampleAspect() const { return mSampleAspect; }
    bool isStill() const { return mStill; }

    int64_t seeks = 0;
    int64_t framesDecoded = 0;

  private:
    VideoSource() = default;
    // frameAt() with the target in the stream's time base.
    const AVFrame* frameAtPts(int64_t target, MediaError& error);
    int64_t toTimeValue(int64_t pts, int32_t timeScale) const;
    bool seekTo(int64_t pts);
    // Decodes the next frame into `into`; false at the end of the stream or on damage.
    bool decodeNext(AVFrame* into);
    int64_t framePts(const AVFrame* frame);
    bool keyFrameBetween(int64_t fromPts, int64_t toPts) const;

    ffmpeg::InputPtr mInput;
    ffmpeg::CodecPtr mCodec;
    ffmpeg::PacketPtr mPacket;
    ffmpeg::FramePtr mCurrent;  // the last frame handed out or passed
    ffmpeg::FramePtr mNext;     // decoded ahead: the first frame after mCurrent
    AVStream* mStream = nullptr;
    int mStreamIndex = -1;
    int64_t mStartPts = 0;
    int64_t mCurrentPts = 0;
    int64_t mNextPts = 0;
    int64_t mLastPts = AV_NOPTS_VALUE;
    bool mHaveCurrent = false;
    bool mHaveNext = false;
    bool mEnded = false;     // the codec gave its last frame
    bool mDraining = false;  // the demuxer is at its end; the codec is being flushed
    bool mStill = false;
    int mRotation = 0;
    AVRational mSampleAspect{1, 1};
};

}  // namespace mirelo::media
