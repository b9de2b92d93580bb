#include "platform/media/MovieFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include "platform/media/AtomicFile.h"
#include "platform/media/FfmpegSupport.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace mirelo::media {

namespace {

struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Beyond this many, bands of rows of one frame gain nothing.
constexpr int kMaxConverterThreads = 8;
// What converted frames waiting for their encoder may hold at most (two frames at least).
constexpr size_t kWaitingBytes = size_t(256) << 20;

struct CodecChoice {
    const char* name;
    AVPixelFormat format;
};

CodecChoice videoCodec(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Animation:
            return {"qtrle", AV_PIX_FMT_ARGB};
        case VideoCodec::H264:
            return {"libx264", AV_PIX_FMT_YUV420P};
        case VideoCodec::MPEG4:
            return {"mpeg4", AV_PIX_FMT_YUV420P};
        case VideoCodec::MJPEG:
            return {"mjpeg", AV_PIX_FMT_YUVJ420P};
        case VideoCodec::ProRes:
            // libavcodec's "prores" encoder (prores_aw): the profile chosen, at a finer quality
            // than prores_ks's (luma PSNR 1-13 dB higher at every profile on detailed and noisy
            // pictures, from 0.75 to 1.8 times its bytes) for a third to an eighth of its
            // processor time, which was most of an export's.
            return {"prores_aw", AV_PIX_FMT_YUV422P10LE};
        case VideoCodec::TIFF:
            return {"tiff", AV_PIX_FMT_RGBA};
        case VideoCodec::PNG:
            return {"png", AV_PIX_FMT_RGBA};
        case VideoCodec::ProRes4444:
            return {"prores_ks", AV_PIX_FMT_YUVA444P10LE};
    }
    return {"qtrle", AV_PIX_FMT_ARGB};
}

bool isYuv(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

// An Animation frame refers only to the frames back to its key frame, and one encoder codes
// a frame at a time. So each run of frames from a key frame goes to an encoder of its own, on
// a thread of its own, several runs side by side; their packets come back in the movie's order.
// A fresh encoder starts with a key frame and keys every `gop` frames, as one encoder for the
// whole movie would: the packets are the same bytes.
class RunEncoders {
  public:
    struct Packets {
        std::vector<ffmpeg::PacketPtr> packets;
        std::vector<int64_t> durations;  // of each packet's frame, in the codec's ticks
    };

    // `open` makes a new encoder; at most `runs` runs encode at once and at most `frames`
    // converted frames wait for their encoder.
    RunEncoders(std::function<ffmpeg::CodecPtr()> open, int gop, int runs, size_t frames)
        : mOpen(std::move(open)),
          mGop(std::max(1, gop)),
          mMaxRuns(std::max(1, runs)),
          mMaxWaiting(std::max<size_t>(2, frames)) {}

    ~RunEncoders() {
        {
            std::lock_guard lock(mMutex);
            mCancelled = true;
        }
        mChanged.notify_all();
        for (auto& run : mRuns)
            if (run->thread.joinable()) run->thread.join();
    }

    // A frame whose buffer the caller may write into (one the encoders are done with, when
    // there is one), or null.
    ffmpeg::FramePtr spareFrame() {
        std::lock_guard lock(mMutex);
        // An encoder keeps its last frame to compare the next one with.
        for (auto f = mSpare.begin(); f != mSpare.end(); ++f)
            if (av_frame_is_writable(f->get())) {
                ffmpeg::FramePtr spare = std::move(*f);
                mSpare.erase(f);
                return spare;
            }
        return nullptr;
    }

    // Hands the next frame (its pts set) to its run's encoder. Waits while too many frames
    // wait or too many runs are encoding; the runs that have ended meanwhile go to `done`, in
    // order. A library error code when an encoder failed, else 0.
    int add(ffmpeg::FramePtr frame, int64_t duration, std::vector<Packets>& done) {
        std::unique_lock lock(mMutex);
        if (mSent % mGop == 0) {
            mChanged.wait(lock, [&] {
                takeEnded(done);
                return mError != 0 || mRuns.size() < size_t(mMaxRuns);
            });
            if (mError != 0) return mError;
            auto run = std::make_unique<Run>();
            run->codec = mOpen();
            if (!run->codec) return mError = AVERROR(ENOMEM);
            Run* r = run.get();
            run->thread = std::thread([this, r] { encode(*r); });
            mRuns.push_back(std::move(run));
        }
        mChanged.wait(lock, [&] {
            takeEnded(done);
            return mError != 0 || mWaiting < mMaxWaiting;
        });
        if (mError != 0) return mError;
        Run& run = *mRuns.back();
        run.frames.push_back({std::move(frame), duration});
        ++mWaiting;
        if (++mSent % mGop == 0) run.closed = true;
        lock.unlock();
        mChanged.notify_all();
        return 0;
    }

    // Waits for every run to end and hands their packets over in order.
    int finish(std::vector<Packets>& done) {
        std::unique_lock lock(mMutex);
        if (!mRuns.empty()) mRuns.back()->closed = true;
        mChanged.notify_all();
        mChanged.wait(lock, [&] {
            takeEnded(done);
            return mError != 0 || mRuns.empty();
        });
        return mError;
    }

  private:
    struct Waiting {
        ffmpeg::FramePtr frame;
        int64_t duration;
    };
    struct Run {
        ffmpeg::CodecPtr codec;
        std::deque<Waiting> frames;
        bool closed = false;  // no more frames come
        bool ended = false;   // every packet is in `out`
        Packets out;
        std::thread thread;
    };

    // The runs at the front that have ended, joined and moved to `done`.
    void takeEnded(std::vector<Packets>& done) {
        while (!mRuns.empty() && mRuns.front()->ended) {
            mRuns.front()->thread.join();
            done.push_back(std::move(mRuns.front()->out));
            mRuns.pop_front();
        }
    }

    void encode(Run& run) {
        ffmpeg::PacketPtr packet = ffmpeg::makePacket();
        int64_t duration = 1;
        for (;;) {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [&] { return mCancelled || !run.frames.empty() || run.closed; });
            if (mCancelled) return;
            ffmpeg::FramePtr frame;
            if (!run.frames.empty()) {
                frame = std::move(run.frames.front().frame);
                duration = run.frames.front().duration;
                run.frames.pop_front();
                --mWaiting;
            }
            lock.unlock();
            mChanged.notify_all();
            // Without a frame, the run is over: the encoder gives up what it holds.
            int r = avcodec_send_frame(run.codec.get(), frame.get());
            while (r >= 0) {
                r = avcodec_receive_packet(run.codec.get(), packet.get());
                if (r >= 0) {
                    run.out.packets.push_back(std::move(packet));
                    run.out.durations.push_back(duration);
                    packet = ffmpeg::makePacket();
                    if (!packet) r = AVERROR(ENOMEM);
                }
            }
            const bool flushed = !frame;
            lock.lock();
            if (frame) mSpare.push_back(std::move(frame));
            const bool failed = r != AVERROR(EAGAIN) && r != AVERROR_EOF;
            if (failed && mError == 0) mError = r;
            if (failed || flushed) {
                run.ended = true;
                lock.unlock();
                mChanged.notify_all();
                return;
            }
        }
    }

    const std::function<ffmpeg::CodecPtr()> mOpen;
    const int mGop, mMaxRuns;
    const size_t mMaxWaiting;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::unique_ptr<Run>> mRuns;  // oldest first
    std::vector<ffmpeg::FramePtr> mSpare;
    size_t mWaiting = 0;  // frames handed over, not yet taken by their encoder
    int64_t mSent = 0;
    int mError = 0;
    bool mCancelled = false;
};

}  // namespace

struct MovieFileWriter::Impl {
    std::unique_ptr<AtomicFile> file;
    ffmpeg::OutputPtr output;
    bool headerWritten = false;
    bool finished = false;

    ffmpeg::CodecPtr video;
    AVStream* videoStream = nullptr;
    ffmpeg::SwsPtr scaler;
    AVPixelFormat scalerFrom = AV_PIX_FMT_NONE;
    int converterThreads = 1;
    // The frames converted into, kept for the next ones (see writableVideoFrame).
    std::vector<ffmpeg::FramePtr> videoFrames;
    std::unique_ptr<RunEncoders> runs;  // Animation on several threads
    int64_t nextVideoPts = 0;
    int64_t frameDuration = 1;  // of the frame in hand, in ticks of the codec's time base

    ffmpeg::CodecPtr audio;
    AVStream* audioStream = nullptr;
    ffmpeg::SwrPtr resampler;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
    ffmpeg::FramePtr audioFrame;
    int audioFrameSize = 1024;
    int audioChannels = 0;
    int64_t nextAudioPts = 0;

    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    // What made the last write fail: a library error code, else the system's errno.
    int avError = 0;
    int systemError = 0;

    // The converter from the callers' pixels in `from` to the encoder's; with several
    // threads it converts bands of rows side by side. Made again when `from` changes.
    SwsContext* converter(AVPixelFormat from) {
        if (scaler && scalerFrom == from) return scaler.get();
        scaler.reset(sws_alloc_context());
        SwsContext* sws = scaler.get();
        if (!sws) return nullptr;
        const AVCodecContext* c = video.get();
        av_opt_set_int(sws, "srcw", c->width, 0);
        av_opt_set_int(sws, "srch", c->height, 0);
        av_opt_set_int(sws, "src_format", from, 0);
        av_opt_set_int(sws, "dstw", c->width, 0);
        av_opt_set_int(sws, "dsth", c->height, 0);
        av_opt_set_int(sws, "dst_format", c->pix_fmt, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(sws, "threads", converterThreads, 0);
        if (sws_init_context(sws, nullptr, nullptr) < 0) {
            scaler.reset();
            return nullptr;
        }
        if (c->colorspace != AVCOL_SPC_UNSPECIFIED) {
            // The matrix and range the stream is tagged with (see create).
            const int* table = sws_getCoefficients(
                c->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(sws, table, 1, table,
                                     c->color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16,
                                     1 << 16);
        }
        scalerFrom = from;
        return sws;
    }

    // A frame to convert the next picture into: one the encoder is done with, else a new one,
    // kept for later ones. A frame-threaded encoder holds each frame until one of its threads
    // has coded it; a buffer of its own for every frame cost more in page faults and their
    // clearing than the conversion into it.
    AVFrame* writableVideoFrame() {
        for (const ffmpeg::FramePtr& f : videoFrames)
            if (av_frame_is_writable(f.get())) return f.get();
        ffmpeg::FramePtr f = newVideoFrame();
        if (!f) return nullptr;
        // Past about a quarter of a gigabyte the oldest kept frame gives its place; its buffer
        // goes once the encoder lets it go.
        const int frameBytes =
            av_image_get_buffer_size(video->pix_fmt, video->width, video->height, 1);
        if (!videoFrames.empty() &&
            videoFrames.size() * size_t(std::max(frameBytes, 1)) >= kWaitingBytes)
            videoFrames.erase(videoFrames.begin());
        videoFrames.push_back(std::move(f));
        return videoFrames.back().get();
    }

    // An empty frame given the encoder's size, format and colour tags (some encoders, ProRes,
    // write the frame's tags into the picture, not the context's), and a buffer.
    bool fitVideoFrame(AVFrame* f) const {
        const AVCodecContext* c = video.get();
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
        f->color_primaries = c->color_primaries;
        f->color_trc = c->color_trc;
        f->colorspace = c->colorspace;
        f->color_range = c->color_range;
        return av_frame_get_buffer(f, 0) >= 0;
    }

    ffmpeg::FramePtr newVideoFrame() const {
        ffmpeg::FramePtr f = ffmpeg::makeFrame();
        return f && fitVideoFrame(f.get()) ? std::move(f) : nullptr;
    }

    MediaError failed(int code) {
        if (code < 0 && avError == 0) avError = code;
        return MediaError::Write;
    }

    ~Impl() {
        // An unfinished file is closed here and its temporary file removed by AtomicFile.
        if (output && output->pb && !(output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&output->pb);
    }

    MediaError drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            int r = avcodec_receive_packet(codec, packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return MediaError::None;
            if (r < 0) return failed(r);
            // Every frame lasts one tick of the codec's time base; without it the container
            // gives the last frame no duration and cuts it off.
            if (packet->duration <= 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO)
                packet->duration = frameDuration;
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(output.get(), packet.get());
            if (r < 0) return failed(r);
        }
    }

    // The packets of runs of Animation frames, in order.
    MediaError writeRuns(std::vector<RunEncoders::Packets>& done) {
        for (RunEncoders::Packets& run : done)
            for (size_t i = 0; i < run.packets.size(); ++i) {
                AVPacket* p = run.packets[i].get();
                if (p->duration <= 0) p->duration = run.durations[i];
                av_packet_rescale_ts(p, video->time_base, videoStream->time_base);
                p->stream_index = videoStream->index;
                if (const int r = av_interleaved_write_frame(output.get(), p); r < 0)
                    return failed(r);
            }
        done.clear();
        return MediaError::None;
    }

    MediaError encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
        if (const int r = avcodec_send_frame(codec, frame); r < 0) return failed(r);
        return drain(codec, stream);
    }

    // Sends whole codec frames of sound from the fifo; with flush, the rest too.
    MediaError encodeAudio(bool flush) {
        while (av_audio_fifo_size(fifo.get()) >= audioFrameSize ||
               (flush && av_audio_fifo_size(fifo.get()) > 0)) {
            int n = std::min(av_audio_fifo_size(fifo.get()), audioFrameSize);
            av_frame_unref(audioFrame.get());
            audioFrame->nb_samples = n;
            audioFrame->format = audio->sample_fmt;
            audioFrame->sample_rate = audio->sample_rate;
            if (av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout) < 0 ||
                av_frame_get_buffer(audioFrame.get(), 0) < 0)
                return MediaError::Write;
            av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(audioFrame->data), n);
            audioFrame->pts = nextAudioPts;
            nextAudioPts += n;
            if (MediaError e = encode(audio.get(), audioStream, audioFrame.get());
                e != MediaError::None)
                return e;
        }
        return MediaError::None;
    }
};

MovieFileWriter::MovieFileWriter() : mImpl(std::make_unique<Impl>()) {}
MovieFileWriter::~MovieFileWriter() = default;

std::unique_ptr<MovieFileWriter> MovieFileWriter::create(
    const std::string& path, const VideoSettings* video, const AudioSettings* audio,
    MediaError* error, int movieTimeScale, const MovieComment* comment, std::string* reason) {
    MediaError ignored;
    MediaError& result = error ? *error : ignored;
    result = MediaError::InvalidArgument;
    if (path.empty() || (!video && !audio)) return nullptr;
    if (video && (video->width <= 0 || video->height <= 0 || video->width > 16384 ||
                  video->height > 16384 || video->frameRateNum <= 0 || video->frameRateDen <= 0))
        return nullptr;
    if (audio && (audio->sampleRate < 8000 || audio->sampleRate > 384000 || audio->channels < 1 ||
                  audio->channels > 2))
        return nullptr;

    ffmpeg::quietLibraries();
    std::unique_ptr<MovieFileWriter> writer(new MovieFileWriter);
    Impl& w = *writer->mImpl;
    // A writer that is not handed out says why before it goes.
    struct Why {
        const std::unique_ptr<MovieFileWriter>& writer;
        std::string* reason;
        ~Why() {
            if (reason && writer) *reason = writer->failureReason();
        }
    } why{writer, reason};
    // The container is chosen from the target's name, while the bytes go to a temporary file.
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!format) return nullptr;
    result = MediaError::Write;
    w.file = std::make_unique<AtomicFile>(path);
    if (!w.file->isOpen()) {
        w.systemError = errno;
        return nullptr;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, format, nullptr, w.file->tempPath().c_str()) < 0)
        return nullptr;
    w.output.reset(raw);

    if (video) {
        CodecChoice choice = videoCodec(video->codec);
        // prores_aw takes even widths only; an odd one is coded by prores_ks.
        const bool oddProRes = video->codec == VideoCodec::ProRes && video->width % 2 != 0;
        if (oddProRes) choice.name = "prores_ks";
        const AVCodec* codec = avcodec_find_encoder_by_name(choice.name);
        if (!codec) return nullptr;
        w.video.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = w.video.get();
        c->width = video->width;
        c->height = video->height;
        c->pix_fmt = choice.format;
        c->time_base = video->timeScale > 0 ? AVRational{1, video->timeScale}
                                            : AVRational{video->frameRateDen, video->frameRateNum};
        c->framerate = AVRational{video->frameRateNum, video->frameRateDen};
        c->gop_size = std::max(1, video->keyFrameInterval);
        c->thread_count = std::max(0, video->threads);
        w.converterThreads = video->threads > 0
                                 ? video->threads
                                 : std::clamp(av_cpu_count(), 1, kMaxConverterThreads);
        c->sample_aspect_ratio = AVRational{video->sampleAspectNum, video->sampleAspectDen};
        if (format->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (isYuv(choice.format)) {
            // Every YUV file says how its pixels were made, and writeFrame converts exactly
            // so, or a player's guess shifts the colours. JPEG pictures are BT.601 at full
            // range whatever a container says: decoders take them so.
            const bool jpeg = choice.format == AV_PIX_FMT_YUVJ420P;
            c->color_primaries = video->bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
            c->color_trc = video->bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
            c->colorspace = video->bt709 && !jpeg ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
            if (jpeg) c->colorspace = AVCOL_SPC_BT470BG;
            c->color_range = jpeg ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        }
        if (video->codec == VideoCodec::H264) {
            av_opt_set(c->priv_data, "preset", "medium", 0);
            if (video->quality > 0) av_opt_set_int(c->priv_data, "crf", video->quality, 0);
        }
        if (video->codec == VideoCodec::ProRes) {
            const int profile = video->quality > 0 ? video->quality - 1 : FF_PROFILE_PRORES_HQ;
            if (oddProRes)
                av_opt_set_int(c->priv_data, "profile", profile, 0);
            else
                c->profile = profile;
        }
        if (video->codec == VideoCodec::ProRes4444) {
            av_opt_set(c->priv_data, "profile", "4444", 0);
            av_opt_set_int(c->priv_data, "alpha_bits", 16, 0);
            // With alpha the encoder allows each macroblock twenty times the profile's bits,
            // so its search for each slice's quantiser ends at the finest, 1, or on a flat
            // slice at a coarser one coding the same picture. Given 1, it skips the search,
            // which took half its time: the same pictures, flat ones a few percent larger.
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * 1;
        }
        if (video->codec == VideoCodec::MPEG4 || video->codec == VideoCodec::MJPEG) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * (video->quality > 0 ? video->quality : 3);
        }
        if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
        if (video->codec == VideoCodec::Animation && w.converterThreads > 1) {
            // Each run from a key frame on an encoder of its own (see RunEncoders), with
            // the waiting frames kept to about a quarter of a gigabyte.
            const size_t frameBytes = size_t(c->width) * size_t(c->height) * 4;
            const size_t waiting = std::min(kWaitingBytes / frameBytes,
                                            size_t(c->gop_size) * size_t(w.converterThreads));
            const AVCodecContext* model = c;
            w.runs = std::make_unique<RunEncoders>(
                [codec, model]() -> ffmpeg::CodecPtr {
                    ffmpeg::CodecPtr run(avcodec_alloc_context3(codec));
                    if (!run) return nullptr;
                    run->width = model->width;
                    run->height = model->height;
                    run->pix_fmt = model->pix_fmt;
                    run->time_base = model->time_base;
                    run->framerate = model->framerate;
                    run->gop_size = model->gop_size;
                    run->sample_aspect_ratio = model->sample_aspect_ratio;
                    run->flags = model->flags;
                    if (avcodec_open2(run.get(), codec, nullptr) < 0) return nullptr;
                    return run;
                },
                c->gop_size, w.converterThreads, waiting);
        }
        w.videoStream = avformat_new_stream(w.output.get(), nullptr);
        if (!w.videoStream) return nullptr;
        w.videoStream->time_base = c->time_base;
        w.videoStream->sample_aspect_ratio = c->sample_aspect_ratio;
        avcodec_parameters_from_context(w.videoStream->codecpar, c);
        int rotation = ((video->rotationDegrees % 360) + 360) % 360;
        if (rotation) {
            auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(
                w.videoStream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
            if (!matrix) return nullptr;
            av_display_rotation_set(matrix, rotation);  // clockwise, as our setting
        }
        if (!w.runs && !w.writableVideoFrame()) return nullptr;
    }

    if (audio) {
        const char* name = audio->codec == AudioCodec::AAC ? "aac" : "pcm_s16le";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) return nullptr;
        w.audio.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = w.audio.get();
        c->sample_fmt = audio->codec == AudioCodec::AAC ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        c->sample_rate = audio->sampleRate;
        av_channel_layout_default(&c->ch_layout, audio->channels);
        c->time_base = AVRational{1, audio->sampleRate};
        if (audio->codec == AudioCodec::AAC) c->bit_rate = 192000;
        if (format->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
        w.audioStream = avformat_new_stream(w.output.get(), nullptr);
        if (!w.audioStream) return nullptr;
        w.audioStream->time_base = c->time_base;
        avcodec_parameters_from_context(w.audioStream->codecpar, c);
        if (c->frame_size > 0) w.audioFrameSize = c->frame_size;
        w.audioChannels = audio->channels;

        SwrContext* swr = nullptr;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, audio->channels);
        if (swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &layout,
                                AV_SAMPLE_FMT_FLT, audio->sampleRate, 0, nullptr) < 0)
            return nullptr;
        w.resampler.reset(swr);
        if (swr_init(swr) < 0) return nullptr;
        w.fifo.reset(av_audio_fifo_alloc(c->sample_fmt, audio->channels, w.audioFrameSize * 4));
        w.audioFrame = ffmpeg::makeFrame();
        if (!w.fifo || !w.audioFrame) return nullptr;
    }

    if (comment && !comment->text.empty()) {
        // The muxer gives the comment the language of a "comment-<code>" twin of the same text.
        const std::string lang = comment->language.size() == 3 ? comment->language : "und";
        av_dict_set(&w.output->metadata, "comment", comment->text.c_str(), 0);
        av_dict_set(&w.output->metadata, ("comment-" + lang).c_str(), comment->text.c_str(), 0);
    }

    AVDictionary* options = nullptr;
    if (std::string(format->name).find("mov") != std::string::npos ||
        std::string(format->name) == "mp4")
        av_dict_set_int(&options, "movie_timescale", movieTimeScale > 0 ? movieTimeScale : 600, 0);
    // The track keeps the frames' own time scale rather than the muxer's finer choice.
    if (video && video->timeScale > 0 && std::string(format->name).find("mov") != std::string::npos)
        av_dict_set_int(&options, "video_track_timescale", video->timeScale, 0);
    if (!(format->flags & AVFMT_NOFILE)) {
        if (const int r = avio_open(&w.output->pb, w.file->tempPath().c_str(), AVIO_FLAG_WRITE);
            r < 0) {
            av_dict_free(&options);
            w.failed(r);
            return nullptr;
        }
    }
    int r = avformat_write_header(w.output.get(), &options);
    av_dict_free(&options);
    if (r < 0) {
        w.failed(r);
        return nullptr;
    }
    w.headerWritten = true;
    result = MediaError::None;
    why.reason = nullptr;
    return writer;
}

MediaError MovieFileWriter::writeFrame(const FrameBuffer& frame) {
    return writeFrame(frame, mImpl->nextVideoPts, 1);
}

MediaError MovieFileWriter::writeFrame(const FrameBuffer& frame, int64_t pts, int64_t duration) {
    Impl& w = *mImpl;
    if (w.finished || !w.video || pts < w.nextVideoPts || duration <= 0)
        return MediaError::InvalidArgument;
    if (!frame.isValid() || frame.width != w.video->width || frame.height != w.video->height)
        return MediaError::InvalidArgument;
    const AVPixelFormat from =
        frame.format == PixelFormat::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ARGB;
    SwsContext* sws = w.converter(from);
    if (!sws) return MediaError::Write;
    ffmpeg::FramePtr runFrame;
    if (w.runs) {
        runFrame = w.runs->spareFrame();
        if (!runFrame && !(runFrame = w.newVideoFrame())) return MediaError::Write;
    }
    AVFrame* target = w.runs ? runFrame.get() : w.writableVideoFrame();
    if (!target) return MediaError::Write;
    // The caller's pixels as a frame the converter reads in place (no copy of them is made).
    ffmpeg::FramePtr source = ffmpeg::makeFrame();
    if (!source) return MediaError::Write;
    source->format = from;
    source->width = frame.width;
    source->height = frame.height;
    source->data[0] = frame.pixels;
    source->linesize[0] = frame.bytesPerRow;
    source->buf[0] = av_buffer_create(
        frame.pixels, size_t(frame.bytesPerRow) * size_t(frame.height), [](void*, uint8_t*) {},
        nullptr, AV_BUFFER_FLAG_READONLY);
    if (!source->buf[0]) return MediaError::Write;
    if (const int r = sws_scale_frame(sws, target, source.get()); r < 0) return w.failed(r);
    target->pts = pts;
    // A fixed q-scale is taken from each picture, not from the encoder's settings: without
    // it every frame is coded at the finest scale, whatever quality was chosen.
    if (w.video->flags & AV_CODEC_FLAG_QSCALE) target->quality = w.video->global_quality;
    w.nextVideoPts = pts + 1;
    w.frameDuration = duration;
    if (w.runs) {
        std::vector<RunEncoders::Packets> done;
        const int r = w.runs->add(std::move(runFrame), duration, done);
        if (MediaError e = w.writeRuns(done); e != MediaError::None) return e;
        return r < 0 ? w.failed(r) : MediaError::None;
    }
    return w.encode(w.video.get(), w.videoStream, target);
}

MediaError MovieFileWriter::writeAudio(const float* interleaved, int frameCount) {
    Impl& w = *mImpl;
    if (w.finished || !w.audio || frameCount < 0 || (!interleaved && frameCount > 0))
        return MediaError::InvalidArgument;
    if (frameCount == 0) return MediaError::None;
    int capacity = swr_get_out_samples(w.resampler.get(), frameCount);
    if (capacity <= 0) return MediaError::Write;
    std::vector<uint8_t*> planes(static_cast<size_t>(w.audioChannels), nullptr);
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, w.audioChannels, capacity,
                                           w.audio->sample_fmt, 0) < 0)
        return MediaError::Write;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
    int converted = swr_convert(w.resampler.get(), out, capacity, in, frameCount);
    MediaError result = MediaError::None;
    if (converted < 0 ||
        av_audio_fifo_write(w.fifo.get(), reinterpret_cast<void**>(out), converted) < converted)
        result = MediaError::Write;
    av_freep(&out[0]);
    av_freep(&out);
    if (result != MediaError::None) return result;
    return w.encodeAudio(false);
}

MediaError MovieFileWriter::finish() {
    Impl& w = *mImpl;
    if (w.finished) return MediaError::InvalidArgument;
    w.finished = true;
    if (w.runs) {
        std::vector<RunEncoders::Packets> done;
        const int r = w.runs->finish(done);
        if (MediaError e = w.writeRuns(done); e != MediaError::None) return e;
        if (r < 0) return w.failed(r);
    }
    if (w.video) {
        if (MediaError e = w.encode(w.video.get(), w.videoStream, nullptr); e != MediaError::None)
            return e;
    }
    if (w.audio) {
        if (MediaError e = w.encodeAudio(true); e != MediaError::None) return e;
        if (MediaError e = w.encode(w.audio.get(), w.audioStream, nullptr); e != MediaError::None)
            return e;
    }
    if (const int r = av_write_trailer(w.output.get()); r < 0) return w.failed(r);
    if (w.output->pb && !(w.output->oformat->flags & AVFMT_NOFILE)) {
        // Buffered bytes land here; on a full disk this is where it shows.
        if (const int r = avio_closep(&w.output->pb); r < 0) return w.failed(r);
    }
    if (!w.file->commit()) {
        w.systemError = errno;
        return MediaError::Write;
    }
    return MediaError::None;
}

std::string MovieFileWriter::failureReason() const {
    const Impl& w = *mImpl;
    int code = w.avError;
    // The file's own error says more than the muxer's answer to it.
    if (w.output && w.output->pb && w.output->pb->error < 0) code = w.output->pb->error;
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        return text;
    }
    if (w.systemError != 0) return std::strerror(w.systemError);
    return describe(MediaError::Write);
}

}  // namespace mirelo::media
