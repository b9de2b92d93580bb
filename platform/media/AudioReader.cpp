#include "platform/media/AudioReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/media/FfmpegSupport.h"
#include "platform/media/TimeOrigin.h"

namespace mirelo::media {

namespace {

// The sound of one media file from a source time on, resampled to the output format, with
// the segment's rate applied by claiming the source runs rate times faster.
class SoundSource {
  public:
    static std::unique_ptr<SoundSource> open(const std::string& path, int outRate,
                                             int outChannels) {
        std::unique_ptr<SoundSource> s(new SoundSource);
        s->mInput = ffmpeg::openInput(path);
        if (!s->mInput) return nullptr;
        s->mIndex = ffmpeg::soundStreamIndex(s->mInput.get());
        if (s->mIndex < 0) return nullptr;
        for (unsigned i = 0; i < s->mInput->nb_streams; ++i)
            if (static_cast<int>(i) != s->mIndex) s->mInput->streams[i]->discard = AVDISCARD_ALL;
        s->mStream = s->mInput->streams[s->mIndex];
        s->mCodec = ffmpeg::openDecoder(s->mStream, 1);
        if (!s->mCodec) return nullptr;
        s->mOutRate = outRate;
        s->mOutChannels = outChannels;
        s->mPacket = ffmpeg::makePacket();
        s->mFrame = ffmpeg::makeFrame();
        // The file's one origin, shared with its pictures: in MPEG streams the sound starts
        // a few milliseconds before or after the picture, and must stay in step with it.
        s->mOriginPts = timeOrigin(s->mInput.get(), path, s->mStream);
        const AVCodecParameters* par = s->mStream->codecpar;
        if (av_get_exact_bits_per_sample(par->codec_id) <= 0 && par->sample_rate > 0) {
            // Two of the codec's frames (a tenth of a second when it does not say), and what
            // the codec asks for itself.
            const int64_t samples =
                (par->frame_size > 0 ? 2 * int64_t(par->frame_size) : par->sample_rate / 10) +
                std::max(0, par->seek_preroll);
            s->mPrerollPts =
                av_rescale_q(samples, AVRational{1, par->sample_rate}, s->mStream->time_base);
        }
        // No earlier than the first packet (the priming's, where the file has one): some
        // demuxers seek wrongly to a time before it.
        if (const AVIndexEntry* first = avformat_index_get_entry(s->mStream, 0))
            s->mFirstPts = first->timestamp;
        else if (s->mStream->start_time != AV_NOPTS_VALUE)
            s->mFirstPts = s->mStream->start_time;
        return s;
    }

    // Positions at sourceSeconds, to be played at rate.
    void start(double sourceSeconds, double rate) {
        // Saturating: an edited segment may reach any rate, and the time base is the file's.
        const double units =
            std::clamp(std::floor(sourceSeconds / av_q2d(mStream->time_base)), 0.0, 0x1p61);
        int64_t target =
            std::min<int64_t>(mOriginPts, int64_t(1) << 61) + static_cast<int64_t>(units);
        // Compressed sound overlaps each frame with the one before: decoded without it, the
        // first frame fades in. So decoding starts a little earlier and the samples before the
        // target are dropped (convert). At the start this reaches the encoder's priming, which
        // the file marks to be skipped, as every player skips it.
        av_seek_frame(mInput.get(), mIndex, std::max(target - mPrerollPts, mFirstPts),
                      AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(mCodec.get());
        mEnded = mDraining = false;
        mPending.clear();
        mPendingAt = 0;
        mSilenceFrames = 0;
        mSkipSourceSamples = -1;
        mTargetSeconds = sourceSeconds;
        mResampler.reset();
        mRate = rate;
    }

    // Fills out with up to frames output frames; returns how many (fewer at the end).
    int read(float* out, int frames) {
        int done = 0;
        while (done < frames) {
            if (mSilenceFrames > 0) {
                int n = static_cast<int>(std::min<int64_t>(mSilenceFrames, frames - done));
                std::fill_n(out + size_t(done) * mOutChannels, size_t(n) * mOutChannels, 0.0f);
                mSilenceFrames -= n;
                done += n;
                continue;
            }
            int have = static_cast<int>((mPending.size() - mPendingAt) / mOutChannels);
            if (have > 0) {
                int n = std::min(have, frames - done);
                std::memcpy(out + size_t(done) * mOutChannels, mPending.data() + mPendingAt,
                            sizeof(float) * size_t(n) * mOutChannels);
                mPendingAt += size_t(n) * mOutChannels;
                done += n;
                continue;
            }
            mPending.clear();
            mPendingAt = 0;
            if (!decodeMore()) break;
        }
        return done;
    }

  private:
    SoundSource() = default;

    bool setUpResampler(const AVFrame* frame) {
        SwrContext* swr = nullptr;
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, mOutChannels);
        // Claiming a faster input rate plays the sound faster (and higher), like tape.
        int inRate = static_cast<int>(
            std::clamp(std::round(frame->sample_rate * mRate), 1.0, double(INT_MAX)));
        AVChannelLayout inLayout{};
        if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) return false;
        int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, mOutRate, &inLayout,
                                    static_cast<AVSampleFormat>(frame->format), inRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (r < 0) return false;
        mResampler.reset(swr);
        return swr_init(swr) >= 0;
    }

    // Decodes one more frame into mPending; false at the end.
    bool decodeMore() {
        while (!mEnded) {
            int r = avcodec_receive_frame(mCodec.get(), mFrame.get());
            if (r == 0) {
                convert();
                av_frame_unref(mFrame.get());
                if (!mPending.empty()) return true;
                continue;
            }
            if (r == AVERROR_EOF || mDraining) {
                mEnded = true;
                break;
            }
            for (;;) {
                r = av_read_frame(mInput.get(), mPacket.get());
                if (r < 0) {
                    avcodec_send_packet(mCodec.get(), nullptr);
                    mDraining = true;
                    break;
                }
                if (mPacket->stream_index == mIndex) {
                    r = avcodec_send_packet(mCodec.get(), mPacket.get());
                    av_packet_unref(mPacket.get());
                    if (r == 0 || r == AVERROR(EAGAIN)) break;
                    continue;
                }
                av_packet_unref(mPacket.get());
            }
        }
        // Flush what the resampler still holds.
        if (mResampler) {
            int capacity = swr_get_out_samples(mResampler.get(), 0);
            if (capacity > 0) {
                mPending.resize(size_t(capacity) * mOutChannels);
                uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(mPending.data())};
                int n = swr_convert(mResampler.get(), outPlanes, capacity, nullptr, 0);
                mPending.resize(size_t(std::max(n, 0)) * mOutChannels);
            }
            mResampler.reset();
            return !mPending.empty();
        }
        return false;
    }

    void convert() {
        AVFrame* f = mFrame.get();
        int skip = 0;
        if (mSkipSourceSamples < 0) {
            // The first frame after positioning: drop the samples before the target exactly.
            int64_t pts =
                f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
            double frameSeconds = pts == AV_NOPTS_VALUE
                                      ? mTargetSeconds
                                      : (pts - mOriginPts) * av_q2d(mStream->time_base);
            int64_t behind = static_cast<int64_t>(
                std::llround((mTargetSeconds - frameSeconds) * f->sample_rate));
            mSkipSourceSamples = std::max<int64_t>(behind, 0);
            // The sound starts after the target: silence until it does, at the output rate.
            if (behind < 0)
                mSilenceFrames = std::llround(double(-behind) * mOutRate / f->sample_rate / mRate);
        }
        if (mSkipSourceSamples > 0) {
            skip = static_cast<int>(std::min<int64_t>(mSkipSourceSamples, f->nb_samples));
            mSkipSourceSamples -= skip;
            if (skip == f->nb_samples) return;
        }
        if (!mResampler && !setUpResampler(f)) {
            mEnded = true;
            return;
        }
        int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
        bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
        int channels = f->ch_layout.nb_channels;
        std::vector<const uint8_t*> in(static_cast<size_t>(planar ? channels : 1));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = f->extended_data[i] + size_t(skip) * bytesPerSample * (planar ? 1 : channels);
        int count = f->nb_samples - skip;
        int capacity = swr_get_out_samples(mResampler.get(), count);
        if (capacity <= 0) return;
        mPending.resize(size_t(capacity) * mOutChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(mPending.data())};
        int n = swr_convert(mResampler.get(), out, capacity, in.data(), count);
        mPending.resize(size_t(std::max(n, 0)) * mOutChannels);
        mPendingAt = 0;
    }

    ffmpeg::InputPtr mInput;
    ffmpeg::CodecPtr mCodec;
    ffmpeg::PacketPtr mPacket;
    ffmpeg::FramePtr mFrame;
    ffmpeg::SwrPtr mResampler;
    AVStream* mStream = nullptr;
    int mIndex = -1;
    int64_t mOriginPts = 0;
    int64_t mPrerollPts = 0;  // how much earlier than a target decoding starts
    int64_t mFirstPts = INT64_MIN;
    int64_t mSilenceFrames = 0;  // output frames of silence before the decoded sound
    int mOutRate = 48000;
    int mOutChannels = 2;
    double mRate = 1.0;
    double mTargetSeconds = 0;
    int64_t mSkipSourceSamples = -1;
    bool mEnded = false;
    bool mDraining = false;
    std::vector<float> mPending;
    size_t mPendingAt = 0;
};

// Walks one sound track's segments in output frames.
struct TrackCursor {
    const Track* track = nullptr;
    std::vector<int64_t> segmentStartFrames;  // output frame where each segment starts
    int64_t endFrame = 0;
    int64_t positionFrame = 0;
    size_t sourceSegment = SIZE_MAX;  // the segment the source is positioned in
    std::unique_ptr<SoundSource> source;
    std::string sourcePath;
    bool sourceFailed = false;
};

}  // namespace

struct AudioReader::Impl {
    Movie movie;
    int sampleRate = 48000;
    int channels = 2;
    MediaError error = MediaError::None;
    std::vector<TrackCursor> tracks;
    int64_t positionFrame = 0;
    int64_t endFrame = 0;
    std::vector<float> scratch;

    int64_t toFrames(int64_t timeValue) const {
        return av_rescale_rnd(timeValue, sampleRate, movie.timeScale(), AV_ROUND_NEAR_INF);
    }

    // Mixes up to frames of one track into out; the track's sound after positionFrame.
    void mixTrack(TrackCursor& c, float* out, int frames) {
        int64_t pos = positionFrame;
        int64_t end = std::min(c.endFrame, pos + frames);
        while (pos < end) {
            // The segment at pos.
            size_t i =
                std::upper_bound(c.segmentStartFrames.begin(), c.segmentStartFrames.end(), pos) -
                c.segmentStartFrames.begin() - 1;
            int64_t segmentEnd =
                i + 1 < c.segmentStartFrames.size() ? c.segmentStartFrames[i + 1] : c.endFrame;
            int n = static_cast<int>(std::min(end, segmentEnd) - pos);
            const Segment& s = c.track->segments[i];
            if (!s.isGap() && n > 0 && prepare(c, i, pos)) {
                scratch.assign(size_t(n) * channels, 0.0f);
                int got = c.source->read(scratch.data(), n);
                float gain = static_cast<float>(c.track->volume);
                float* dst = out + size_t(pos - positionFrame) * channels;
                for (size_t k = 0; k < size_t(got) * channels; ++k) dst[k] += scratch[k] * gain;
                c.positionFrame = pos + n;
            }
            pos += std::max(n, 1);
        }
    }

    // Makes sure the track's source plays segment i from output frame pos.
    bool prepare(TrackCursor& c, size_t i, int64_t pos) {
        const Segment& s = c.track->segments[i];
        bool contiguous = c.sourceSegment == i && c.positionFrame == pos && c.source;
        if (contiguous) return true;
        if (c.sourcePath != s.sourcePath || !c.source) {
            c.source = SoundSource::open(s.sourcePath, sampleRate, channels);
            c.sourcePath = s.sourcePath;
            if (!c.source) return false;
        }
        double offsetSeconds = static_cast<double>(pos - c.segmentStartFrames[i]) / sampleRate;
        double sourceSeconds =
            static_cast<double>(s.sourceStartValue) / s.sourceTimeScale + offsetSeconds * s.rate;
        c.source->start(sourceSeconds, s.rate);
        c.sourceSegment = i;
        return true;
    }
};

AudioReader::AudioReader(const Movie& movie, int sampleRate, int channels)
    : mImpl(std::make_unique<Impl>()) {
    Impl& r = *mImpl;
    r.movie = movie;
    r.sampleRate = sampleRate;
    r.channels = channels;
    if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 2) {
        r.error = MediaError::InvalidArgument;
        return;
    }
    for (const Track& t : r.movie.tracks()) {
        if (t.kind != TrackKind::Sound) continue;
        TrackCursor c;
        c.track = &t;
        int64_t at = 0;
        for (const Segment& s : t.segments) {
            c.segmentStartFrames.push_back(r.toFrames(at));
            at += s.durationValue;
        }
        c.endFrame = r.toFrames(at);
        r.endFrame = std::max(r.endFrame, c.endFrame);
        if (!t.segments.empty()) r.tracks.push_back(std::move(c));
    }
    if (!r.movie.hasSound()) r.error = MediaError::NoSound;
}

AudioReader::~AudioReader() = default;

int AudioReader::sampleRate() const {
    return mImpl->sampleRate;
}
int AudioReader::channels() const {
    return mImpl->channels;
}
MediaError AudioReader::error() const {
    return mImpl->error;
}

void AudioReader::seek(int64_t timeValue) {
    mImpl->positionFrame = std::clamp<int64_t>(mImpl->toFrames(timeValue), 0, mImpl->endFrame);
}

int AudioReader::read(float* interleaved, int frameCount) {
    Impl& r = *mImpl;
    if (r.error == MediaError::InvalidArgument || !interleaved || frameCount <= 0) return 0;
    int frames = static_cast<int>(std::min<int64_t>(frameCount, r.endFrame - r.positionFrame));
    if (frames <= 0) return 0;
    std::fill(interleaved, interleaved + size_t(frames) * r.channels, 0.0f);
    for (TrackCursor& c : r.tracks) {
        r.mixTrack(c, interleaved, frames);
    }
    r.positionFrame += frames;
    return frames;
}

}  // namespace mirelo::media
