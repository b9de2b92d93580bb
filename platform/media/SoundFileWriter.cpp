#include "platform/media/SoundFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include "platform/media/FfmpegSupport.h"

namespace mirelo::media {

namespace {

constexpr int kBitRate = 128000;
// Length of one fragment: what a kill can lose at most. Each costs a header of about 120
// bytes: four a second add some 2 % to the sound's own 16 kB a second.
constexpr int64_t kFragmentUs = 250000;
// Input is converted in slices of this many frames, into buffers allocated once.
constexpr int kSliceFrames = 4096;

// The codec's frame: AAC has 1024 frames of sound in a packet.
constexpr int kFrameSize = 1024;

int allocOutput(ffmpeg::OutputPtr& output, const std::string& path) {
    // M4A whatever the name's extension says.
    const AVOutputFormat* format = av_guess_format("ipod", nullptr, nullptr);
    AVFormatContext* raw = nullptr;
    const int r = avformat_alloc_output_context2(&raw, format, nullptr, path.c_str());
    output.reset(raw);
    return r;
}

int openEncoder(ffmpeg::CodecPtr& codec) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return AVERROR_ENCODER_NOT_FOUND;
    codec.reset(avcodec_alloc_context3(aac));
    if (!codec) return AVERROR(ENOMEM);
    AVCodecContext* c = codec.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = SoundFileWriter::kFileSampleRate;
    av_channel_layout_default(&c->ch_layout, SoundFileWriter::kFileChannels);
    c->time_base = AVRational{1, SoundFileWriter::kFileSampleRate};
    c->bit_rate = kBitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(c, aac, nullptr);
    if (r >= 0 && c->frame_size != kFrameSize) return AVERROR_BUG;
    return r;
}

// A frame of the encoder's format and size, with its buffers.
int makeCodecFrame(const AVCodecContext* c, AVFrame* frame) {
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    frame->nb_samples = c->frame_size;
    if (int r = av_channel_layout_copy(&frame->ch_layout, &c->ch_layout); r < 0) return r;
    return av_frame_get_buffer(frame, 0);
}

// Creates the file at path, replacing one that is there, and writes its header: fragmented,
// each fragment on disk as soon as it is complete.
int startFile(AVFormatContext* output, const std::string& path) {
    // Removed first, so a file of another owner or a link is never written through.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return AVERROR(errno);
    if (int r = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) return r;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", kFragmentUs, 0);
    const int r = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (r < 0) {
        avio_closep(&output->pb);
        unlink(path.c_str());
        return r;
    }
    avio_flush(output->pb);
    return 0;
}

// Opens a file of ours for reading; null, with the error in *index, when it is none.
ffmpeg::InputPtr openOurSound(const std::string& path, int* index) {
    ffmpeg::InputPtr in = ffmpeg::openInput(path);
    *index = AVERROR_INVALIDDATA;
    if (!in) return nullptr;
    const int found = ffmpeg::soundStreamIndex(in.get());
    if (found < 0) return nullptr;
    const AVCodecParameters* par = in->streams[found]->codecpar;
    if (par->codec_id != AV_CODEC_ID_AAC || par->sample_rate != SoundFileWriter::kFileSampleRate ||
        par->ch_layout.nb_channels != SoundFileWriter::kFileChannels)
        return nullptr;
    *index = found;
    return in;
}

// The next packet of the stream; false at the end, and at a packet that a kill cut short.
bool nextWholePacket(AVFormatContext* in, int index, AVPacket* packet) {
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index != index) {
            av_packet_unref(packet);
            continue;
        }
        if (!(packet->flags & AV_PKT_FLAG_CORRUPT) && packet->size > 0 &&
            packet->pts != AV_NOPTS_VALUE)
            return true;
        av_packet_unref(packet);
        return false;
    }
    return false;
}

struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

}  // namespace

struct SoundFileWriter::Impl {
    ffmpeg::OutputPtr output;
    ffmpeg::CodecPtr codec;
    AVStream* stream = nullptr;
    ffmpeg::SwrPtr resampler;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    uint8_t** converted = nullptr;  // kFileChannels planes of convertedCapacity samples
    int convertedCapacity = 0;
    int inputRate = 0;
    int64_t nextPts = 0;
    // The encoder's start-up frames, which come out of a decoder before the first sound: as
    // many frames of the sound's beginning are left out in their place (below).
    int64_t startUpLeft = 0;
    bool started = false;  // the header is written: from now on the file is completed
    bool finished = false;

    ~Impl() {
        if (converted) av_freep(&converted[0]);
        av_freep(&converted);
        if (output && output->pb) avio_closep(&output->pb);
    }

    int drain() {
        for (;;) {
            int r = avcodec_receive_packet(codec.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r < 0) return r;
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_write_frame(output.get(), packet.get());
            if (r < 0) return r;
        }
    }

    // Encodes whole codec frames from the fifo; with flush, the rest too, to the nearest whole
    // frame: a decoder hands out whole frames, so a last frame less than half full is left out
    // rather than filled up with silence.
    int encodeFifo(bool flush) {
        const int frameSize = codec->frame_size;
        while (av_audio_fifo_size(fifo.get()) >= frameSize ||
               (flush && av_audio_fifo_size(fifo.get()) > 0)) {
            if (av_audio_fifo_size(fifo.get()) < frameSize / 2) {
                av_audio_fifo_drain(fifo.get(), av_audio_fifo_size(fifo.get()));
                break;
            }
            const int n = std::min(av_audio_fifo_size(fifo.get()), frameSize);
            if (int r = av_frame_make_writable(frame.get()); r < 0) return r;
            frame->nb_samples = n;
            av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n);
            frame->pts = nextPts;
            nextPts += n;
            if (int r = avcodec_send_frame(codec.get(), frame.get()); r < 0) return r;
            if (int r = drain(); r < 0) return r;
        }
        // A finished fragment leaves our buffer at once, so a kill loses at most the open one.
        avio_flush(output->pb);
        return output->pb->error;
    }

    // Resamples `frames` frames (null input drains the resampler) into the fifo.
    int convert(const float* interleaved, int frames) {
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
        const int got = swr_convert(resampler.get(), converted, convertedCapacity,
                                    interleaved ? in : nullptr, frames);
        if (got < 0) return got;
        const int skipped = static_cast<int>(std::min<int64_t>(startUpLeft, got));
        startUpLeft -= skipped;
        if (skipped == got) return 0;
        uint8_t* rest[kFileChannels];
        for (int c = 0; c < kFileChannels; ++c) rest[c] = converted[c] + skipped * sizeof(float);
        if (av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(rest), got - skipped) <
            got - skipped)
            return AVERROR(ENOMEM);
        return 0;
    }
};

SoundFileWriter::SoundFileWriter() : mImpl(std::make_unique<Impl>()) {}

SoundFileWriter::~SoundFileWriter() {
    if (mImpl->started && !mImpl->finished) finish();
}

std::unique_ptr<SoundFileWriter> SoundFileWriter::create(const std::string& path,
                                                         int inputSampleRate, int* status) {
    int ignored = 0;
    int& result = status ? *status : ignored;
    result = AVERROR(EINVAL);
    if (path.empty() || inputSampleRate < 8000 || inputSampleRate > 384000) return nullptr;
    ffmpeg::quietLibraries();

    std::unique_ptr<SoundFileWriter> writer(new SoundFileWriter);
    Impl& w = *writer->mImpl;
    w.inputRate = inputSampleRate;
    if ((result = allocOutput(w.output, path)) < 0) return nullptr;
    if ((result = openEncoder(w.codec)) < 0) return nullptr;
    AVCodecContext* c = w.codec.get();
    // A fragmented file has no edit list to tell players to skip the encoder's start-up frames,
    // so they play them: the sound's own first moment gives way to them, and every sound
    // written decodes at the time it was written at.
    w.startUpLeft = c->initial_padding;
    result = AVERROR(ENOMEM);
    w.stream = avformat_new_stream(w.output.get(), nullptr);
    if (!w.stream) return nullptr;
    w.stream->time_base = c->time_base;
    if ((result = avcodec_parameters_from_context(w.stream->codecpar, c)) < 0) return nullptr;

    SwrContext* swr = nullptr;
    if ((result =
             swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, kFileSampleRate, &c->ch_layout,
                                 AV_SAMPLE_FMT_FLT, inputSampleRate, 0, nullptr)) < 0)
        return nullptr;
    w.resampler.reset(swr);
    if ((result = swr_init(swr)) < 0) return nullptr;
    w.convertedCapacity = static_cast<int>(av_rescale_rnd(kSliceFrames, kFileSampleRate,
                                                          inputSampleRate, AV_ROUND_UP)) +
                          1024;
    result = AVERROR(ENOMEM);
    if (av_samples_alloc_array_and_samples(&w.converted, nullptr, kFileChannels,
                                           w.convertedCapacity, c->sample_fmt, 0) < 0)
        return nullptr;
    w.fifo.reset(av_audio_fifo_alloc(c->sample_fmt, kFileChannels, c->frame_size * 8));
    if (!w.fifo) return nullptr;
    if ((result = makeCodecFrame(c, w.frame.get())) < 0) return nullptr;

    if ((result = startFile(w.output.get(), path)) < 0) return nullptr;
    w.started = true;
    result = 0;
    return writer;
}

int SoundFileWriter::fitToLength(const std::string& path, double seconds, double* hadSeconds) {
    if (hadSeconds) *hadSeconds = 0;
    if (!(seconds >= 0 && seconds < 1e7)) return AVERROR(EINVAL);
    const AVRational fileBase{1, kFileSampleRate};

    // Where its sound ends, in file frames.
    int index = -1;
    int64_t end = 0;
    {
        ffmpeg::InputPtr in = openOurSound(path, &index);
        if (!in) return index;
        ffmpeg::PacketPtr packet = ffmpeg::makePacket();
        while (nextWholePacket(in.get(), index, packet.get())) {
            end = std::max(end, av_rescale_q(packet->pts, in->streams[index]->time_base, fileBase) +
                                    kFrameSize);
            av_packet_unref(packet.get());
        }
    }
    if (hadSeconds) *hadSeconds = double(end) / kFileSampleRate;
    // Whole codec frames, to the nearest: a decoder hands out whole frames.
    const int64_t target = std::llround(seconds * kFileSampleRate);
    if (std::abs(target - end) < kFrameSize / 2) return 0;
    const int64_t missing = std::max<int64_t>(0, (target - end + kFrameSize / 2) / kFrameSize);

    // Rewritten beside itself: the packets it has as they are, up to the length, then encoded
    // silence up to it.
    ffmpeg::InputPtr in = openOurSound(path, &index);
    if (!in) return index;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AVERROR(errno);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return AVERROR(errno);
    ::close(fd);
    ffmpeg::OutputPtr output;
    int r = allocOutput(output, temporary);
    AVStream* stream = r < 0 ? nullptr : avformat_new_stream(output.get(), nullptr);
    if (r >= 0 && !stream) r = AVERROR(ENOMEM);
    if (r >= 0) r = avcodec_parameters_copy(stream->codecpar, in->streams[index]->codecpar);
    if (r >= 0) {
        stream->codecpar->codec_tag = 0;
        stream->time_base = fileBase;
        r = startFile(output.get(), temporary);
    }
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    int64_t at = 0;  // the end of the packets written, in file frames
    while (r >= 0 && nextWholePacket(in.get(), index, packet.get())) {
        av_packet_rescale_ts(packet.get(), in->streams[index]->time_base, stream->time_base);
        if (packet->pts + kFrameSize > target + kFrameSize / 2) {
            av_packet_unref(packet.get());
            break;
        }
        packet->stream_index = stream->index;
        packet->pos = -1;
        at = std::max(at, packet->pts + kFrameSize);
        r = av_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // The silence: each packet of the encoder, whatever the time it gives it, follows on.
    ffmpeg::CodecPtr codec;
    if (r >= 0 && missing > 0) r = openEncoder(codec);
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    if (r >= 0 && missing > 0) r = makeCodecFrame(codec.get(), frame.get());
    if (r >= 0 && missing > 0)
        r = av_samples_set_silence(frame->data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                                   AVSampleFormat(frame->format));
    for (int64_t added = 0, sent = 0; r >= 0 && added < missing;) {
        frame->pts = sent;
        sent += frame->nb_samples;
        r = avcodec_send_frame(codec.get(), frame.get());
        while (r >= 0 && added < missing) {
            const int got = avcodec_receive_packet(codec.get(), packet.get());
            if (got == AVERROR(EAGAIN)) break;
            if (got < 0) {
                r = got;
                break;
            }
            packet->pts = packet->dts = at;
            packet->duration = kFrameSize;
            packet->stream_index = stream->index;
            at += kFrameSize;
            ++added;
            r = av_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }
    if (output && output->pb) {
        const int trailer = av_write_trailer(output.get());
        const int closed = avio_closep(&output->pb);
        if (r >= 0) r = trailer < 0 ? trailer : closed;
    }
    if (r >= 0 && ::chmod(temporary.c_str(), st.st_mode & 07777) != 0) r = AVERROR(errno);
    if (r >= 0 && ::rename(temporary.c_str(), path.c_str()) != 0) r = AVERROR(errno);
    if (r < 0) ::unlink(temporary.c_str());
    return r < 0 ? r : 0;
}

int SoundFileWriter::write(const float* interleavedStereo, int frameCount) {
    Impl& w = *mImpl;
    if (!w.started || w.finished || frameCount < 0 || (!interleavedStereo && frameCount > 0))
        return AVERROR(EINVAL);
    for (int done = 0; done < frameCount;) {
        const int n = std::min(kSliceFrames, frameCount - done);
        if (int r = w.convert(interleavedStereo + done * 2, n); r < 0) return r;
        done += n;
    }
    return w.encodeFifo(false);
}

int SoundFileWriter::finish() {
    Impl& w = *mImpl;
    if (!w.started || w.finished) return AVERROR(EINVAL);
    w.finished = true;
    int r = w.convert(nullptr, 0);
    if (r >= 0) r = w.encodeFifo(true);
    if (r >= 0) r = avcodec_send_frame(w.codec.get(), nullptr);
    if (r >= 0) r = w.drain();
    // The trailer is written even after an encoding error, so what was written stays readable.
    const int trailer = av_write_trailer(w.output.get());
    const int closed = avio_closep(&w.output->pb);
    if (r < 0) return r;
    return trailer < 0 ? trailer : closed;
}

std::string SoundFileWriter::describe(int status) {
    return ffmpeg::errorText(status);
}

}  // namespace mirelo::media
