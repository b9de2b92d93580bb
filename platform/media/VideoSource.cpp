#include "platform/media/VideoSource.h"

#include <utility>

namespace mirelo::media {

std::unique_ptr<VideoSource> VideoSource::open(const std::string& path, MediaError& error) {
    std::unique_ptr<VideoSource> source(new VideoSource);
    source->mInput = ffmpeg::openInput(path);
    if (!source->mInput) {
        error = MediaError::Unreadable;
        return nullptr;
    }
    AVFormatContext* format = source->mInput.get();
    source->mStreamIndex = ffmpeg::pictureStreamIndex(format);
    if (source->mStreamIndex < 0) {
        error = MediaError::NoPicture;
        return nullptr;
    }
    // Only the picture is read here: the demuxer skips everything else cheaply.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != source->mStreamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    source->mStream = format->streams[source->mStreamIndex];
    source->mStill = ffmpeg::isStillFormat(format);
    source->mCodec = ffmpeg::openDecoder(source->mStream, !source->mStill);
    source->mPacket = ffmpeg::makePacket();
    source->mCurrent = ffmpeg::makeFrame();
    source->mNext = ffmpeg::makeFrame();
    if (!source->mCodec || !source->mPacket || !source->mCurrent || !source->mNext) {
        error = MediaError::Unreadable;
        return nullptr;
    }
    source->mStartPts =
        source->mStream->start_time != AV_NOPTS_VALUE ? source->mStream->start_time : 0;
    source->mRotation = ffmpeg::streamRotation(source->mStream);
    AVRational sar = av_guess_sample_aspect_ratio(format, source->mStream, nullptr);
    if (sar.num > 0 && sar.den > 0) source->mSampleAspect = sar;
    error = MediaError::None;
    return source;
}

int64_t VideoSource::framePts(const AVFrame* frame) {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) pts = mLastPts == AV_NOPTS_VALUE ? mStartPts : mLastPts + 1;
    mLastPts = pts;
    return pts;
}

bool VideoSource::decodeNext(AVFrame* into) {
    while (!mEnded) {
        int r = avcodec_receive_frame(mCodec.get(), into);
        if (r == 0) {
            ++framesDecoded;
            return true;
        }
        if (r == AVERROR_EOF) {
            mEnded = true;
            break;
        }
        if (r != AVERROR(EAGAIN)) {
            // A damaged frame: skip it and go on with the next packet.
            if (mDraining) {
                mEnded = true;
                break;
            }
        }
        if (mDraining) {
            mEnded = true;
            break;
        }
        // Feed the codec the next packet of our stream.
        for (;;) {
            r = av_read_frame(mInput.get(), mPacket.get());
            if (r < 0) {
                avcodec_send_packet(mCodec.get(), nullptr);  // drain what it still holds
                mDraining = true;
                break;
            }
            if (mPacket->stream_index == mStreamIndex) {
                r = avcodec_send_packet(mCodec.get(), mPacket.get());
                av_packet_unref(mPacket.get());
                if (r == 0 || r == AVERROR(EAGAIN)) break;
                continue;  // a packet the codec refuses: try the next one
            }
            av_packet_unref(mPacket.get());
        }
    }
    return false;
}

bool VideoSource::seekTo(int64_t pts) {
    ++seeks;
    int r = av_seek_frame(mInput.get(), mStreamIndex, pts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = av_seek_frame(mInput.get(), mStreamIndex, mStartPts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(mCodec.get());
    mHaveCurrent = mHaveNext = false;
    mEnded = mDraining = false;
    mLastPts = AV_NOPTS_VALUE;
    if (r < 0) {
        // Some demuxers cannot seek: reopen at the start.
        av_seek_frame(mInput.get(), -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
    }
    if (!decodeNext(mCurrent.get())) return false;
    mCurrentPts = framePts(mCurrent.get());
    mHaveCurrent = true;
    return true;
}

bool VideoSource::keyFrameBetween(int64_t fromPts, int64_t toPts) const {
    const AVIndexEntry* entry =
        avformat_index_get_entry_from_timestamp(mStream, toPts, AVSEEK_FLAG_BACKWARD);
    if (!entry) return toPts - fromPts > av_rescale_q(5, AVRational{1, 1}, mStream->time_base);
    // Worth a seek only when the key frame lies beyond the frame that would be decoded next.
    int64_t nextPts = mHaveNext ? mNextPts : fromPts;
    return (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp > nextPts;
}

const AVFrame* VideoSource::frameAt(int64_t timeValue, int32_t timeScale, MediaError& error) {
    error = MediaError::None;
    if (mStill) {
        // One picture for every time: decoded once, kept.
        if (!mHaveCurrent) {
            if (!decodeNext(mCurrent.get())) {
                error = MediaError::Decode;
                return nullptr;
            }
            mHaveCurrent = true;
        }
        return mCurrent.get();
    }
    if (timeValue < 0) timeValue = 0;
    // The stream's time of the target, rounded down so a frame exactly at the time counts.
    int64_t target =
        mStartPts + av_rescale_q_rnd(timeValue, AVRational{1, timeScale}, mStream->time_base,
                                     static_cast<AVRounding>(AV_ROUND_DOWN));
    return frameAtPts(target, error);
}

const AVFrame* VideoSource::frameAtPts(int64_t target, MediaError& error) {
    error = MediaError::None;
    bool forward = mHaveCurrent && mCurrentPts <= target;
    if (forward && mHaveNext && mNextPts > target) return mCurrent.get();
    if (forward && !mHaveNext && mEnded) return mCurrent.get();  // past the last frame
    if (!forward || keyFrameBetween(mCurrentPts, target)) {
        if (!seekTo(target)) {
            error = MediaError::Decode;
            return nullptr;
        }
        // Landed after the target (a time before the first frame): that first frame shows.
        if (mCurrentPts > target) return mCurrent.get();
    }
    // Decode on until the frame after the target is in hand.
    for (;;) {
        if (!mHaveNext) {
            if (!decodeNext(mNext.get())) return mCurrent.get();  // the end: last frame stays
            mNextPts = framePts(mNext.get());
            mHaveNext = true;
        }
        if (mNextPts > target) return mCurrent.get();
        std::swap(mCurrent, mNext);
        mCurrentPts = mNextPts;
        mHaveNext = false;
    }
}

int64_t VideoSource::toTimeValue(int64_t pts, int32_t timeScale) const {
    int64_t value = av_rescale_q_rnd(pts - mStartPts, mStream->time_base, AVRational{1, timeScale},
                                     static_cast<AVRounding>(AV_ROUND_UP));
    return value < 0 ? 0 : value;
}

bool VideoSource::neighboursAt(int64_t timeValue, int32_t timeScale, Neighbours& out) {
    out = Neighbours{};
    MediaError error = MediaError::None;
    if (!frameAt(timeValue, timeScale, error)) return false;
    if (mStill) return true;
    const int64_t current = mCurrentPts;
    out.current = toTimeValue(current, timeScale);
    // frameAt() stops once the frame after the target is in hand; at the end there is none.
    if (!mHaveNext && !mEnded && decodeNext(mNext.get())) {
        mNextPts = framePts(mNext.get());
        mHaveNext = true;
    }
    if (mHaveNext && mNextPts > current) out.next = toTimeValue(mNextPts, timeScale);
    // The frame shown just before this one's time is the previous frame in presentation order,
    // whatever order the codec decodes them in.
    if (!frameAtPts(current - 1, error)) return false;
    if (mCurrentPts < current) out.previous = toTimeValue(mCurrentPts, timeScale);
    return true;
}

}  // namespace mirelo::media
