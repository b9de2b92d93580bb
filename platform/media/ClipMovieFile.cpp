/*
 * Cuts a stretch out of a movie and saves it as a file of its own, by the cheapest way that gives
 * the right result. The stretch is first matched against a single source file; when it matches and
 * the codecs allow it, the compressed packets are trimmed, shifted to start at 0 and rewritten
 * without decoding. An empty optional from either of those two steps means "not this way" and
 * leads to the encoder, which draws picture by picture and pulls mixed sound in step with them. A
 * MediaError from the copying step is final, so a failed write is not tried again by encoding.
 */
#include "platform/media/ClipMovieFile.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/media/AtomicFile.h"
#include "platform/media/AudioReader.h"
#include "platform/media/FfmpegSupport.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/MovieFileWriter.h"
#include "platform/media/TimeOrigin.h"

namespace mirelo::media {

namespace {

// The sound format of encoded clips only; a copied clip keeps the rate and channels of its source.
constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;

// The one media file and the stretch of it, in seconds from its time origin, that a plain cut
// of a movie shows; none when the stretch is anything else (several segments, a gap, a changed
// rate, tracks of different files or out of step).
struct PlainCut {
    // The times are seconds from the source file's time origin, not movie units; copyCut adds each
    // stream's origin when it turns them into ticks.
    std::string path;
    double fromSeconds = 0;
    double toSeconds = 0;
};

// Each track must hold the whole stretch inside one segment, and the tracks must agree on file and
// start. With a movie scale of 600, segments of 300 and 600 units, start 360 and duration 120, the
// second segment is found at 300. If its source starts at 3000 in a scale of 1000, the cut runs
// from 3 + 60/600 = 3.1 s to 3.3 s. A movie without tracks gives none.
std::optional<PlainCut> plainCut(const Movie& movie, int64_t start, int64_t duration) {
    std::optional<PlainCut> cut;
    const double scale = movie.timeScale();
    for (const Track& track : movie.tracks()) {
        int64_t at = 0;
        const Segment* inside = nullptr;
        for (const Segment& s : track.segments) {
            // Both ends are compared because a stretch that crosses into the next segment needs
            // two pieces of source, which a plain cut can't express.
            if (start >= at && start + duration <= at + s.durationValue) {
                inside = &s;
                break;
            }
            at += s.durationValue;
        }
        if (!inside || inside->isGap() || inside->rate != 1.0 || inside->sourceTimeScale <= 0)
            return std::nullopt;
        const double from =
            double(inside->sourceStartValue) / inside->sourceTimeScale + double(start - at) / scale;
        PlainCut mine{inside->sourcePath, from, from + double(duration) / scale};
        // The starts are compared with a tolerance because tracks with different source time
        // scales reach the same moment through different divisions.
        if (cut && (cut->path != mine.path || std::abs(cut->fromSeconds - from) > 1e-6))
            return std::nullopt;
        cut = mine;
    }
    return cut;
}

// Codecs whose packets each stand alone, so a cut at any frame or sample needs no decoding.
bool cutsAnywhere(const AVCodecParameters* par) {
    // FFmpeg answers 0 bits for codecs without a fixed sample size, such as AAC, and 4 for many
    // ADPCM ones. Asking for 8 or more leaves samples of whole bytes, which takeSound can cut by
    // byte offset.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        return av_get_exact_bits_per_sample(par->codec_id) >= 8 && par->ch_layout.nb_channels > 0;
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    return d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Copies one stream's packets of [from, to) (the stream's time base) into out, shifted to
// start at 0: the frame showing at `from` starts the clip, and the last one lasts up to `to`.
// PCM packets are cut to the sample.
class StreamCopy {
  public:
    // The cut's ends are in the input stream's ticks with its origin already added. Both streams
    // are borrowed, so their format contexts must outlive this object.
    StreamCopy(const AVStream* in, AVStream* out, int64_t from, int64_t to)
        : mIn(in), mOut(out), mFrom(from), mTo(to) {
        if (in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Bytes of one sample for all channels: 16-bit stereo gives 16 / 8 * 2 = 4. A value
            // above 0 also selects the sound path in take() and finish().
            mBytesPerFrame = av_get_exact_bits_per_sample(in->codecpar->codec_id) / 8 *
                             in->codecpar->ch_layout.nb_channels;
            mRate = in->codecpar->sample_rate;
        }
    }

    bool done() const { return mDone; }

    // Takes the next packet of the stream in file order; false on a write error.
    bool take(AVFormatContext* output, AVPacket* packet) {
        // Packets that are skipped still answer true, since false would end the whole copy as a
        // write error.
        if (mDone || packet->pts == AV_NOPTS_VALUE) return true;
        if (mBytesPerFrame > 0) return takeSound(output, packet);
        // The first picture at or past the end is not copied; it only tells that the held one
        // lasts up to the cut's end.
        if (packet->pts >= mTo) {
            mDone = true;
            return flush(output, mTo);
        }
        if (packet->pts <= mFrom) {  // a later one may still show at `from`
            mPending.reset(av_packet_clone(packet));
            return true;
        }
        // A picture is written one packet late, because its duration is known only when the next
        // one arrives. For a cut of [980, 1100) and pictures at 960, 1000, 1040, 1080 and 1120,
        // the one at 960 is written at 0 for 20 ticks, and the one at 1080 is written at 100 for
        // 20, cut short by the end.
        if (!flush(output, packet->pts)) return false;
        mPending.reset(av_packet_clone(packet));
        return true;
    }

    // Writes what is held back, the last packet lasting up to `to` or its own end.
    bool finish(AVFormatContext* output) {
        // Sound holds nothing back, as takeSound writes each piece at once. For pictures this
        // matters when the file ends before a packet past the cut was seen.
        if (mDone || mBytesPerFrame > 0) return true;
        mDone = true;
        if (!mPending) return true;
        const int64_t end = mPending->duration > 0 ? mPending->pts + mPending->duration : mTo;
        return flush(output, std::min(end, mTo));
    }

  private:
    bool write(AVFormatContext* output, AVPacket* p, int64_t pts, int64_t duration) {
        // Decode time can equal presentation time because these pictures stand alone and need no
        // reordering.
        p->pts = p->dts = pts;
        p->duration = duration;
        p->pos = -1;
        p->stream_index = mOut->index;
        // The output time base is read at each write, not kept from the start, because the muxer
        // may replace it while writing the header.
        av_packet_rescale_ts(p, mIn->time_base, mOut->time_base);
        return av_interleaved_write_frame(output, p) >= 0;
    }

    // Writes the held packet, lasting up to `until`.
    bool flush(AVFormatContext* output, int64_t until) {
        if (!mPending) return true;
        ffmpeg::PacketPtr p = std::move(mPending);
        // A picture that began before the cut is moved up to the cut's start, so the clip begins
        // at 0. The duration is kept to at least one tick.
        const int64_t start = std::max(p->pts, mFrom);
        return write(output, p.get(), start - mFrom, std::max<int64_t>(1, until - start));
    }

    // Works in sample numbers so that the cut doesn't depend on packet borders. A packet of 1024
    // frames starting at sample 1000, with a cut of [1500, 1800), gives skip 500 and keep 800 -
    // 500 = 300, written at 1000 + 500 - 1500 = 0.
    bool takeSound(AVFormatContext* output, AVPacket* packet) {
        const int frames = packet->size / mBytesPerFrame;
        // Sample numbers of the packet and the cut, counted from the stream's 0.
        const AVRational perSample{1, mRate};
        const int64_t first = av_rescale_q(packet->pts, mIn->time_base, perSample);
        const int64_t from = av_rescale_q(mFrom, mIn->time_base, perSample);
        const int64_t to = av_rescale_q(mTo, mIn->time_base, perSample);
        if (first >= to) {
            mDone = true;
            return true;
        }
        const int64_t skip = std::clamp<int64_t>(from - first, 0, frames);
        const int64_t keep = std::clamp<int64_t>(to - first, 0, frames) - skip;
        // A packet wholly before the cut has skip equal to its frame count, which leaves nothing
        // to keep.
        if (keep <= 0) return true;
        // The kept samples go into a new packet, so the caller's packet stays whole and remains
        // the caller's to release.
        ffmpeg::PacketPtr p = ffmpeg::makePacket();
        if (!p || av_new_packet(p.get(), int(keep * mBytesPerFrame)) < 0) return false;
        std::copy_n(packet->data + skip * mBytesPerFrame, keep * mBytesPerFrame, p->data);
        p->flags = packet->flags;
        const int64_t at = first + skip - from;
        p->pts = p->dts = at;
        p->duration = keep;
        p->stream_index = mOut->index;
        av_packet_rescale_ts(p.get(), perSample, mOut->time_base);
        return av_interleaved_write_frame(output, p.get()) >= 0;
    }

    const AVStream* mIn;
    AVStream* mOut;
    int64_t mFrom, mTo;
    int mBytesPerFrame = 0;  // PCM sound only
    int mRate = 0;
    // The latest picture taken but not yet written; empty before the first one and after a flush.
    ffmpeg::PacketPtr mPending;
    bool mDone = false;
};

// The copy of a plain cut; none when its codecs or container do not allow one, so the caller
// encodes instead.
std::optional<MediaError> copyCut(const Movie& movie, const PlainCut& cut,
                                  const std::string& path) {
    ffmpeg::InputPtr input = ffmpeg::openInput(cut.path);
    if (!input || ffmpeg::isStillFormat(input.get())) return std::nullopt;
    std::vector<int> streams;
    if (movie.hasPicture()) streams.push_back(ffmpeg::pictureStreamIndex(input.get()));
    if (movie.hasSound()) streams.push_back(ffmpeg::soundStreamIndex(input.get()));
    // One unsuitable stream rules out the copy as a whole; picture and sound are not split between
    // copying and encoding.
    for (int s : streams)
        if (s < 0 || !cutsAnywhere(input->streams[s]->codecpar)) return std::nullopt;
    if (streams.empty()) return std::nullopt;

    const AVOutputFormat* format = av_guess_format("mov", nullptr, nullptr);
    AtomicFile file(path);
    AVFormatContext* raw = nullptr;
    if (!format || !file.isOpen() ||
        avformat_alloc_output_context2(&raw, format, nullptr, file.tempPath().c_str()) < 0)
        return MediaError::Write;
    ffmpeg::OutputPtr output(raw);
    std::vector<StreamCopy> copies;
    // Maps an input stream's index to its place in copies; -1 marks streams that are left out.
    std::vector<int> copyOf(input->nb_streams, -1);
    int64_t seekTo = INT64_MAX;
    for (int s : streams) {
        const AVStream* in = input->streams[s];
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            return MediaError::Write;
        // The source's tag may belong to another container, so it is cleared and the muxer picks
        // its own.
        out->codecpar->codec_tag = 0;
        // A codec that the container can't hold sends the caller to the encoder. This is settled
        // before the output is opened for writing.
        if (avformat_query_codec(format, out->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return std::nullopt;
        out->time_base = in->time_base;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        // The display matrix is nine 32-bit numbers that carry the picture's rotation. It is
        // stream side data here, so copying the codec parameters doesn't bring it along, and a
        // turned picture would play unturned without it.
        if (const uint8_t* matrix =
                av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            auto* copy =
                av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
            if (copy) std::copy_n(matrix, 9 * sizeof(int32_t), copy);
        }
        const int64_t origin = timeOrigin(input.get(), cut.path, in);
        const double tb = av_q2d(in->time_base);
        // With a time base of 1/600, an origin of 20 and a cut at 3.1 s, this is 20 + 1860 = 1880.
        // Rounding absorbs the small error of dividing by a fraction held as a double.
        const int64_t from = origin + std::llround(cut.fromSeconds / tb);
        const int64_t to = origin + std::llround(cut.toSeconds / tb);
        copyOf[size_t(s)] = int(copies.size());
        copies.emplace_back(in, out, from, to);
        // The earliest start of the streams, in FFmpeg's common time base, which av_seek_frame
        // expects when it is given no stream.
        seekTo = std::min(seekTo, av_rescale_q(from, in->time_base, AV_TIME_BASE_Q));
    }
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", Movie::kDefaultTimeScale, 0);
    const bool opened = avio_open(&output->pb, file.tempPath().c_str(), AVIO_FLAG_WRITE) >= 0;
    const bool header = opened && avformat_write_header(output.get(), &options) >= 0;
    av_dict_free(&options);
    if (!header) {
        if (output->pb) avio_closep(&output->pb);
        return MediaError::Write;
    }
    // From the key frame at or before the cut (every frame is one here).
    av_seek_frame(input.get(), -1, seekTo, AVSEEK_FLAG_BACKWARD);
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    bool ok = true;
    // The seek's result isn't needed: if it lands early or fails, StreamCopy drops what lies
    // before the cut.
    while (ok && av_read_frame(input.get(), packet.get()) >= 0) {
        const int index =
            packet->stream_index >= 0 && unsigned(packet->stream_index) < copyOf.size()
                ? copyOf[size_t(packet->stream_index)]
                : -1;
        if (index >= 0) ok = copies[size_t(index)].take(output.get(), packet.get());
        av_packet_unref(packet.get());
        // Ends the reading once each stream is past the cut, instead of running through the rest
        // of a long source.
        if (std::all_of(copies.begin(), copies.end(), [](const StreamCopy& c) { return c.done(); }))
            break;
    }
    for (StreamCopy& c : copies) ok = ok && c.finish(output.get());
    ok = ok && av_write_trailer(output.get()) >= 0;
    // Closing writes out the buffered bytes, so it has to come before the commit puts the file in
    // place.
    avio_closep(&output->pb);
    if (!ok || !file.commit()) return MediaError::Write;
    return MediaError::None;
}

// Draws the pictures one at a time and, after each, writes the sound up to that picture's end, so
// both advance together in the file. A picture with an unusable size is left out; the call is
// refused only if there is no sound either.
MediaError encodeStretch(const Movie& movie, int64_t start, int64_t duration,
                         const std::string& path) {
    const double seconds = double(duration) / movie.timeScale();
    const bool picture = movie.hasPicture() && movie.naturalWidth() > 0 &&
                         movie.naturalHeight() > 0 && movie.naturalWidth() <= kMaxPictureSide &&
                         movie.naturalHeight() <= kMaxPictureSide;
    const bool sound = movie.hasSound();
    if (!picture && !sound) return MediaError::InvalidArgument;

    // The limit leaves room for fractions such as 30000/1001. A movie that reports no frame rate
    // is written at 25.
    const AVRational rate = av_d2q(movie.frameRate() > 0 ? movie.frameRate() : 25.0, 1001000);
    VideoSettings video;
    video.width = movie.naturalWidth();
    video.height = movie.naturalHeight();
    // Animation also stands in when the linked FFmpeg has no libx264 encoder.
    const bool even = video.width % 2 == 0 && video.height % 2 == 0;
    video.codec =
        even && avcodec_find_encoder_by_name("libx264") ? VideoCodec::H264 : VideoCodec::Animation;
    video.frameRateNum = rate.num;
    video.frameRateDen = rate.den;
    video.quality = 18;
    video.bt709 = true;
    video.threads = 0;
    AudioSettings audio;
    audio.sampleRate = kSoundRate;
    audio.channels = kSoundChannels;
    // The container is guessed from the path's extension: .mov gets PCM, while .mp4 or an unknown
    // extension gets AAC.
    const AVOutputFormat* guessed = av_guess_format(nullptr, path.c_str(), nullptr);
    audio.codec = guessed && std::string(guessed->name).find("mov") != std::string::npos
                      ? AudioCodec::PCM16
                      : AudioCodec::AAC;

    MediaError error = MediaError::None;
    auto writer =
        MovieFileWriter::create(path, picture ? &video : nullptr, sound ? &audio : nullptr, &error,
                                Movie::kDefaultTimeScale);
    if (!writer) return error;

    // Rounded to whole pictures, at least one: 2.5 s at 30000/1001 is 74.9, so 75 pictures.
    const int64_t frames =
        picture ? std::max<int64_t>(1, std::llround(seconds * rate.num / rate.den)) : 0;
    const int64_t soundFrames = std::llround(seconds * kSoundRate);
    std::optional<FrameDecoder> decoder;
    std::vector<uint8_t> pixels;
    if (picture) {
        decoder.emplace(movie);
        pixels.resize(size_t(video.width) * size_t(video.height) * 4);
    }
    std::optional<AudioReader> reader;
    if (sound) {
        reader.emplace(movie, kSoundRate, kSoundChannels);
        reader->seek(start);
    }
    std::vector<float> samples;
    int64_t soundWritten = 0;
    const auto writeSoundUpTo = [&](int64_t end) {
        // Rounded-up pictures can outlast the sound: 75 pictures at 30000/1001 end at sample
        // 120120, while 2.5 s has 120000. Without this limit the sound would run past the stretch.
        end = std::min(end, soundFrames);
        // Without a reader this ends at once and reports success, so the picture loop needs no
        // case for silent movies.
        while (reader && soundWritten < end) {
            const int n = int(std::min<int64_t>(end - soundWritten, 4096));
            samples.assign(size_t(n) * kSoundChannels, 0.f);
            // Past the sound's end the clip is silent to its length.
            reader->read(samples.data(), n);
            if (writer->writeAudio(samples.data(), n) != MediaError::None) return false;
            soundWritten += n;
        }
        return true;
    };
    for (int64_t i = 0; i < frames; ++i) {
        // At 25 pictures a second and a movie scale of 600, picture 2 is drawn at start + 48. The
        // small addition keeps a product that falls just under a whole number from being floored
        // to the unit before.
        const int64_t at =
            start + int64_t(std::floor(double(i) * rate.den / rate.num * movie.timeScale() + 1e-6));
        // Black where the movie has no picture, opaque.
        for (size_t p = 0; p < pixels.size(); p += 4) {
            // The buffer is reused, so it is cleared for each picture; otherwise a gap would show
            // the one before it. Alpha is the first byte in ARGB.
            pixels[p] = 255;
            pixels[p + 1] = pixels[p + 2] = pixels[p + 3] = 0;
        }
        const FrameBuffer buffer{pixels.data(), video.width, video.height, video.width * 4,
                                 PixelFormat::ARGB};
        const MediaError drawn =
            decoder->drawFrame(at, buffer, Box{0, 0, video.width, video.height});
        // NoPicture is not a failure here: the black background is written as the picture.
        if (drawn != MediaError::None && drawn != MediaError::NoPicture) return drawn;
        if (writer->writeFrame(buffer) != MediaError::None) return MediaError::Write;
        if (!writeSoundUpTo(std::llround(double(i + 1) * rate.den / rate.num * kSoundRate)))
            return MediaError::Write;
    }
    // Writes the sound left after the last picture; for a movie without pictures, that is all of
    // it.
    if (!writeSoundUpTo(soundFrames)) return MediaError::Write;
    return writer->finish();
}

}  // namespace

MediaError writeClipMovieFile(const Movie& movie, int64_t startValue, int64_t durationValue,
                              const std::string& path, ClipFileWay* way) {
    // The end is checked by subtraction, because startValue + durationValue could overflow. Past
    // this check the sum is within the movie, and the functions below rely on that.
    if (path.empty() || startValue < 0 || durationValue <= 0 ||
        startValue > movie.durationValue() - durationValue ||
        (!movie.hasPicture() && !movie.hasSound()))
        return MediaError::InvalidArgument;
    ffmpeg::quietLibraries();
    if (const auto cut = plainCut(movie, startValue, durationValue)) {
        if (const auto copied = copyCut(movie, *cut, path)) {
            // The way is reported only on success; after an error the caller's variable is
            // unchanged.
            if (*copied == MediaError::None && way) *way = ClipFileWay::Copied;
            if (*copied != MediaError::None)
                mirelo::logf("Clip file: the copy of %s failed", cut->path.c_str());
            return *copied;
        }
    }
    const MediaError encoded = encodeStretch(movie, startValue, durationValue, path);
    if (encoded == MediaError::None && way) *way = ClipFileWay::Encoded;
    return encoded;
}

}  // namespace mirelo::media
