#include "platform/media/VideoSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/media/MediaProbe.h"
#include "platform/media/TimeOrigin.h"

namespace mirelo::media {

namespace {

// An HEVC stream whose pictures all lie in one temporal sub-layer, as its configuration record
// says. Only there is a picture marked as no reference for its sub-layer (the kind a decoder
// may skip) a reference for none: pictures of a higher sub-layer may refer to it otherwise.
// Streams without the record (raw, in transport streams) are not looked into.
bool singleTemporalLayer(const AVCodecParameters& parameters) {
    const uint8_t* record = parameters.extradata;
    if (!record || parameters.extradata_size < 23 || record[0] != 1) return false;
    return ((record[21] >> 3) & 7) == 1;  // numTemporalLayers
}

}  // namespace

std::unique_ptr<VideoSource> VideoSource::open(const std::string& path, MediaError& error,
                                               bool sharedThreads) {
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
    source->mThreads =
        sharedThreads && !source->mStill ? DecoderThreads::shared() : DecoderThreads::single();
    source->mCodec = ffmpeg::openDecoder(source->mStream, source->mThreads.threads());
    source->mPacket = ffmpeg::makePacket();
    source->mCurrent = ffmpeg::makeFrame();
    source->mNext = ffmpeg::makeFrame();
    source->mPrevious = ffmpeg::makeFrame();
    if (!source->mCodec || !source->mPacket || !source->mCurrent || !source->mNext ||
        !source->mPrevious) {
        error = MediaError::Unreadable;
        return nullptr;
    }
    AVStream* stream = source->mStream;
    source->mStartPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    source->mOriginPts = source->mStill ? 0 : timeOrigin(format, path, stream);
    const double fps = streamFrameRate(stream);
    if (fps > 0)
        source->mFrameDuration =
            std::max<int64_t>(1, av_rescale_q(1, av_d2q(1.0 / fps, 1 << 20), stream->time_base));
    const AVCodecID codec = stream->codecpar->codec_id;
    source->mMaySkipUnreferenced =
        codec == AV_CODEC_ID_H264 ||
        (codec == AV_CODEC_ID_HEVC && singleTemporalLayer(*stream->codecpar));
    source->mProgramStream =
        format->iformat->name && std::strcmp(format->iformat->name, "mpeg") == 0;
    source->mRotation = ffmpeg::streamRotation(source->mStream);
    AVRational sar = av_guess_sample_aspect_ratio(format, source->mStream, nullptr);
    if (sar.num > 0 && sar.den > 0) source->mSampleAspect = sar;
    error = MediaError::None;
    return source;
}

namespace {

// How far a seek that came out after its target steps back first; it doubles on every try.
constexpr AVRational kFirstStepBack{1, 2};
constexpr int kMaxSeeksPerRequest = 24;
// How many earlier key frames are tried for last frames the decoder dropped.
constexpr int kMaxLostFramesTries = 2;

int64_t frameDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

bool damaged(const AVFrame* frame) {
    return (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags;
}

}  // namespace

int64_t VideoSource::stamp(const AVFrame* frame) {
    // The decoder's best guess, else the decode time of its packet, else the frame after the
    // last one placed. Never the stream's start: a frame without a time after a seek could
    // be anywhere.
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pkt_dts;
    if (pts == AV_NOPTS_VALUE && mLastPts != AV_NOPTS_VALUE)
        pts = mLastPts + (mLastDuration > 0 ? mLastDuration : mFrameDuration);
    if (pts == AV_NOPTS_VALUE && mFromStart) pts = mStartPts;  // the first frame of the file
    if (pts != AV_NOPTS_VALUE) {
        mLastPts = pts;
        mLastDuration = frameDuration(frame);
    }
    return pts;
}

bool VideoSource::decodeNext(AVFrame* into, int64_t& pts) {
    while (!mEnded) {
        int r = avcodec_receive_frame(mCodec.get(), into);
        if (r == 0) {
            ++framesDecoded;
            // Leading frames that refer to pictures before the seek point come out damaged;
            // a frame that cannot be placed in time cannot be shown either.
            if (mRecovering && damaged(into)) continue;
            pts = stamp(into);
            if (pts == AV_NOPTS_VALUE) continue;
            mRecovering = mFromStart = false;
            return true;
        }
        if (r == AVERROR_EOF || mDraining) {
            // A damaged frame while draining ends it too: nothing more will come.
            mEnded = true;
            break;
        }
        // Feed the codec the next packet of our stream (a packet it refuses is skipped).
        for (;;) {
            r = av_read_frame(mInput.get(), mPacket.get());
            if (r < 0) {
                avcodec_send_packet(mCodec.get(), nullptr);  // drain what it still holds
                mDraining = true;
                break;
            }
            if (mPacket->stream_index == mStreamIndex) {
                // An MPEG stream's time search lands anywhere in a group of pictures: what
                // comes before its next key frame refers to pictures the codec never had.
                if (mAwaitingKeyFrame && !(mPacket->flags & AV_PKT_FLAG_KEY)) {
                    av_packet_unref(mPacket.get());
                    continue;
                }
                mAwaitingKeyFrame = false;
                if (mProgramStream) keepProgramStreamTime(mPacket.get(), !mStartPacketFed);
                const int64_t packetPts = mPacket->pts;
                if (!mStartPacketFed) {
                    mStartPacketPts = packetPts;
                    mStartPacketFed = true;
                }
                // The codec takes the setting with the packet: frame threads copy it as they
                // start on it.
                const bool skip = passedOver(packetPts);
                mCodec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                if (skip)
                    mPassedOverPts[mPassedOver++ % mPassedOverPts.size()] = packetPts;
                else if (packetPts != AV_NOPTS_VALUE)
                    mLatestPacketPts[mPacketsFed++ % mLatestPacketPts.size()] = packetPts;
                r = avcodec_send_packet(mCodec.get(), mPacket.get());
                av_packet_unref(mPacket.get());
                if (r == 0 || r == AVERROR(EAGAIN)) break;
                continue;
            }
            av_packet_unref(mPacket.get());
        }
    }
    return false;
}

void VideoSource::seekDemuxer(int64_t point) {
    ++seeks;
    AVFormatContext* format = mInput.get();
    int r = -1;
    mFromStart = point <= mStartPts;
    if (!mFromStart) r = av_seek_frame(format, mStreamIndex, point, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
        // The start of the file. MPEG streams are best read again from their first byte: a
        // seek by time there lands wherever the nearest clock reading was found.
        mFromStart = true;
        const int flags = format->iformat->flags;
        if ((flags & AVFMT_TS_DISCONT) && !(flags & AVFMT_NO_BYTE_SEEK))
            r = av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = av_seek_frame(format, mStreamIndex, mStartPts, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = av_seek_frame(format, mStreamIndex, mStartPts, 0);
        if (r < 0 && !(flags & AVFMT_NO_BYTE_SEEK))
            av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
    }
    avcodec_flush_buffers(mCodec.get());
    mStartKey.reset();
    mPacketsFed = 0;
    mPassedOver = 0;
    mStartPacketPts = AV_NOPTS_VALUE;
    mStartPacketFed = false;
    mHaveCurrent = mHaveNext = false;
    mHavePrevious = mShowingPrevious = false;
    av_frame_unref(mPrevious.get());
    mCurrentIsFirst = false;
    mEnded = mDraining = false;
    mRecovering = !mFromStart;  // from the start, damaged frames are all there is to show
    mAwaitingKeyFrame = !mFromStart && (format->iformat->flags & AVFMT_TS_DISCONT);
    mLastPts = AV_NOPTS_VALUE;
    mLastDuration = 0;
}

const AVIndexEntry* VideoSource::keyFrameAtOrBefore(int64_t point) const {
    // MPEG streams index only what their time searches met, not where a seek will land.
    if (mInput->iformat->flags & AVFMT_TS_DISCONT) return nullptr;
    const AVIndexEntry* entry =
        avformat_index_get_entry_from_timestamp(mStream, point, AVSEEK_FLAG_BACKWARD);
    return entry && (entry->flags & AVINDEX_KEYFRAME) ? entry : nullptr;
}

bool VideoSource::seekTo(int64_t target) {
    // A seek lands on a key frame at or before the point asked, but the first frame the
    // decoder shows from there can still come later than the target: a recovery point shows
    // only once its refresh completes, a key frame may be decoded before frames shown earlier,
    // and an MPEG stream's time search is approximate. Then seek again further back, in
    // growing steps, down to the start of the file.
    const int64_t firstStep =
        std::max<int64_t>(av_rescale_q(1, kFirstStepBack, mStream->time_base), 1);
    int64_t point = target;
    int64_t step = firstStep;
    for (int attempt = 0, looked = 0; attempt < kMaxSeeksPerRequest && looked < 100000; ++looked) {
        // The key frame's time, copied: reading on adds entries to the index (Matroska learns
        // its key frames as it goes), which moves the entries in memory.
        std::optional<int64_t> key;
        if (const AVIndexEntry* entry = point > mStartPts ? keyFrameAtOrBefore(point) : nullptr)
            key = entry->timestamp;
        if (key) {
            // A key frame already known to show too late: go to the one before it.
            auto it = mShownAfterKey.find(*key);
            if (it != mShownAfterKey.end() && it->second > target) {
                point = *key - 1;
                continue;
            }
        }
        ++attempt;
        seekDemuxer(attempt == kMaxSeeksPerRequest ? mStartPts : point);
        const bool fromStart = mFromStart;
        if (!fromStart) mStartKey = key;
        int64_t pts = 0;
        const bool got = decodeNext(mCurrent.get(), pts);
        mCurrentId = uint64_t(framesDecoded);
        if (got && key && !fromStart) mShownAfterKey[*key] = pts;
        if (got && (pts <= target || fromStart)) {
            mCurrentPts = pts;
            mHaveCurrent = true;
            mCurrentIsFirst = fromStart;
            return true;
        }
        if (fromStart) return false;  // not a single frame in the file
        if (key) point = std::min(point, *key);
        if (got) point = std::min(point, pts);
        point -= step;
        step *= 2;
    }
    return false;
}

bool VideoSource::reachLostLastFrames(int64_t target) {
    // A decoder started at a recovery point rather than a refresh of the whole picture (an
    // intra-refresh stream's key frames) shows nothing until the refresh completes. When that
    // happens within its last few frames, the ones it still held back at the end of the
    // stream count as unrecovered and are dropped: the last frame never shows. Started from an
    // earlier key frame, the refresh completes well before the end and they all come out.
    if (!mEnded || mLastFramesLost) return false;
    // A packet of the last ones fed, due after the frame in hand and by the target, never
    // came out as a frame.
    bool lost = false;
    const size_t fed = std::min<size_t>(mPacketsFed, mLatestPacketPts.size());
    for (size_t i = 0; i < fed; ++i)
        lost = lost || (mLatestPacketPts[i] > mCurrentPts && mLatestPacketPts[i] <= target);
    if (!lost) return false;
    // From the start of the file, or still lost from earlier key frames, they are lost for
    // good (a damaged end): not looked for again.
    if (!mStartKey || ++mLostFramesTries > kMaxLostFramesTries) {
        mLastFramesLost = true;
        return false;
    }
    mShownAfterKey[*mStartKey] = INT64_MAX;  // not a start for the frames near the end
    return seekTo(target);
}

bool VideoSource::passedOver(int64_t packetPts) const {
    // Only once the decoder shows frames again after a seek (the first one out places the
    // key frame), and only for frames after the one it started from: frames before it in
    // time may refer to pictures before the seek and never come out, so they prove nothing.
    if (!mMaySkipUnreferenced || !mHaveCurrent || mPassTarget == AV_NOPTS_VALUE ||
        packetPts == AV_NOPTS_VALUE || mStartPacketPts == AV_NOPTS_VALUE ||
        packetPts <= mStartPacketPts || packetPts >= mPassTarget)
        return false;
    // A frame fed already shows after this one and by the target: this one never shows for
    // it. Frames skipped are not counted, so the one found is decoded and comes out.
    const size_t fed = std::min<size_t>(mPacketsFed, mLatestPacketPts.size());
    for (size_t i = 0; i < fed; ++i) {
        const int64_t later = mLatestPacketPts[i];
        if (later > packetPts && later <= mPassTarget && later > mStartPacketPts) return true;
    }
    return false;
}

void VideoSource::keepProgramStreamTime(AVPacket* packet, bool firstSinceSeek) const {
    // A program stream stamps the packet where a picture starts; FFmpeg places the pictures
    // between by counting on from the last time it read. Read from the start of the file that
    // count is the stream's own. After a seek the first packet out is the rest of a picture
    // the seek cut into, and it takes the time of the picture that starts after it: every count
    // from there is off by a frame or two, differently at every place. So only the times the
    // stream wrote are kept (on the packet that starts a pack's payload, where its header's
    // time goes: it has a position), and not the first fed after a seek; frames without one
    // are placed after the frame before them (stamp()), and none before the first one stamped.
    if ((firstSinceSeek && !mFromStart) || packet->pos < 0) packet->pts = AV_NOPTS_VALUE;
    packet->dts = AV_NOPTS_VALUE;  // counted, or the decode time of a picture shown later
}

bool VideoSource::passedOverBetween(int64_t fromPts, int64_t toPts) const {
    const size_t skipped = std::min<size_t>(mPassedOver, mPassedOverPts.size());
    for (size_t i = 0; i < skipped; ++i)
        if (mPassedOverPts[i] > fromPts && mPassedOverPts[i] < toPts) return true;
    return false;
}

bool VideoSource::keyFrameBetween(int64_t fromPts, int64_t toPts) const {
    const AVIndexEntry* entry = keyFrameAtOrBefore(toPts);
    if (!entry) return toPts - fromPts > av_rescale_q(5, AVRational{1, 1}, mStream->time_base);
    // Worth a seek only when the key frame lies beyond the frame that would be decoded next,
    // and, once known, shows at or before the target.
    const int64_t nextPts = mHaveNext ? mNextPts : fromPts;
    // A codec on several threads is already decoding the frames after the next one, one fewer
    // than its threads. A key frame among them is reached by decoding on: a seek would throw
    // that work away and start again from the key frame, holding a playing tick up for a
    // whole picture's decode.
    const int64_t inFlight = int64_t(std::max(0, mThreads.threads() - 1)) * mFrameDuration;
    if (entry->timestamp <= nextPts + inFlight) return false;
    auto it = mShownAfterKey.find(entry->timestamp);
    return it == mShownAfterKey.end() || (it->second > nextPts && it->second <= toPts);
}

const AVFrame* VideoSource::frameAt(int64_t timeValue, int32_t timeScale, MediaError& error) {
    error = MediaError::None;
    if (mStill) {
        // One picture for every time: decoded once, kept.
        if (!mHaveCurrent) {
            int64_t pts = 0;
            mFromStart = true;
            if (!decodeNext(mCurrent.get(), pts)) {
                error = MediaError::Decode;
                return nullptr;
            }
            mCurrentId = uint64_t(framesDecoded);
            mHaveCurrent = true;
        }
        return mCurrent.get();
    }
    if (timeValue < 0) timeValue = 0;
    // The stream's time of the target, rounded down so a frame exactly at the time counts.
    const int64_t target =
        mOriginPts + av_rescale_q_rnd(timeValue, AVRational{1, timeScale}, mStream->time_base,
                                      static_cast<AVRounding>(AV_ROUND_DOWN));

    return frameAtPts(target, error);
}

const AVFrame* VideoSource::frameAtPts(int64_t target, MediaError& error) {
    error = MediaError::None;
    mPassTarget = target;
    // A frame back from the decoder's place: the frame kept from before.
    mShowingPrevious =
        mHavePrevious && mHaveCurrent && mPreviousPts <= target && target < mCurrentPts;
    if (mShowingPrevious) return mPrevious.get();
    // Before the first frame of the file, that first frame shows.
    if (mHaveCurrent && mCurrentIsFirst && target < mCurrentPts) return mCurrent.get();
    const bool forward = mHaveCurrent && mCurrentPts <= target;
    if (forward && mHaveNext && mNextPts > target) return mCurrent.get();
    if (forward && !mHaveNext && mEnded) {
        if (!reachLostLastFrames(target)) return lastFrame(error);  // past the last frame
        if (mCurrentPts > target) return mCurrent.get();            // the first frame of the file
    } else if (!forward || keyFrameBetween(mCurrentPts, target)) {
        if (!seekTo(target)) {
            error = MediaError::Decode;
            return nullptr;
        }
        if (mCurrentPts > target) return mCurrent.get();  // the first frame of the file
    }
    // Decode on until the frame after the target is in hand.
    for (;;) {
        if (!mHaveNext) {
            if (!decodeNext(mNext.get(), mNextPts)) {
                if (reachLostLastFrames(target)) continue;
                return lastFrame(error);  // the last frame
            }
            mNextId = uint64_t(framesDecoded);
            mHaveNext = true;
        }
        if (mNextPts > target) return mCurrent.get();
        // The frame passed is kept as the previous one; its old storage takes the next decode.
        std::swap(mPrevious, mCurrent);
        // Only the frame right before: not when one between was skipped.
        mHavePrevious = mHaveCurrent && !passedOverBetween(mCurrentPts, mNextPts);
        mPreviousPts = mCurrentPts;
        mPreviousId = mCurrentId;
        std::swap(mCurrent, mNext);
        mCurrentPts = mNextPts;
        mCurrentId = mNextId;
        mCurrentIsFirst = false;
        mHaveNext = false;
    }
}

const AVFrame* VideoSource::lastFrame(MediaError& error) {
    if (mHaveCurrent) return mCurrent.get();
    error = MediaError::Decode;  // a seek for lost last frames found none at all
    return nullptr;
}

int64_t VideoSource::toTimeValue(int64_t pts, int32_t timeScale) const {
    int64_t value = av_rescale_q_rnd(pts - mOriginPts, mStream->time_base, AVRational{1, timeScale},
                                     static_cast<AVRounding>(AV_ROUND_UP));
    return value < 0 ? 0 : value;
}

bool VideoSource::neighboursAt(int64_t timeValue, int32_t timeScale, Neighbours& out) {
    out = Neighbours{};
    MediaError error = MediaError::None;
    if (!frameAt(timeValue, timeScale, error)) return false;
    if (mStill) return true;
    const int64_t current = mShowingPrevious ? mPreviousPts : mCurrentPts;
    out.current = toTimeValue(current, timeScale);
    if (mShowingPrevious) {
        out.next = toTimeValue(mCurrentPts, timeScale);
    } else {
        // frameAt() stops once the frame after the target is in hand; at the end there is none.
        if (!mHaveNext && !mEnded && decodeNext(mNext.get(), mNextPts)) {
            mNextId = uint64_t(framesDecoded);
            mHaveNext = true;
        }
        if (mHaveNext && mNextPts > current) out.next = toTimeValue(mNextPts, timeScale);
    }
    // The frame shown just before this one's time is the previous frame in presentation order,
    // whatever order the codec decodes them in.
    if (!frameAtPts(current - 1, error)) return false;
    const int64_t shown = mShowingPrevious ? mPreviousPts : mCurrentPts;
    if (shown < current) out.previous = toTimeValue(shown, timeScale);
    return true;
}

}  // namespace mirelo::media
