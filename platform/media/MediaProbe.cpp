#include "platform/media/MediaProbe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/media/FfmpegSupport.h"
#include "platform/media/RegularFile.h"
#include "platform/media/TimeOrigin.h"

namespace mirelo::media {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const uint8_t* p) {
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}

// Reads a box header at offset of a stream of the given length: its type, header size and
// total size. False when it does not fit.
struct BoxHeader {
    char type[4];
    uint64_t headerSize;
    uint64_t size;
};

template <typename ReadAt>
bool readBoxHeader(ReadAt&& readAt, uint64_t offset, uint64_t end, BoxHeader& box) {
    uint8_t head[16];
    if (end - offset < 8 || !readAt(offset, head, 8)) return false;
    uint64_t size = be32(head);
    std::memcpy(box.type, head + 4, 4);
    box.headerSize = 8;
    if (size == 1) {
        if (end - offset < 16 || !readAt(offset + 8, head + 8, 8)) return false;
        size = be64(head + 8);
        box.headerSize = 16;
    } else if (size == 0) {
        size = end - offset;  // runs to the end
    }
    if (size < box.headerSize || size > end - offset) return false;
    box.size = size;
    return true;
}

template <typename ReadAt>
std::optional<QuickTimeHeader> findHeader(ReadAt&& readAt, uint64_t length) {
    uint64_t offset = 0;
    BoxHeader box{};
    // Top level: find 'moov' (a bounded walk: every step moves forward by at least 8 bytes).
    while (readBoxHeader(readAt, offset, length, box)) {
        if (std::memcmp(box.type, "moov", 4) == 0) {
            uint64_t child = offset + box.headerSize;
            uint64_t end = offset + box.size;
            BoxHeader inner{};
            while (readBoxHeader(readAt, child, end, inner)) {
                if (std::memcmp(inner.type, "mvhd", 4) == 0) {
                    uint8_t body[32];
                    uint64_t bodySize = inner.size - inner.headerSize;
                    uint64_t start = child + inner.headerSize;
                    if (bodySize < 1 || !readAt(start, body, 1)) return std::nullopt;
                    QuickTimeHeader header;
                    if (body[0] == 1) {  // 64-bit times
                        if (bodySize < 32 || !readAt(start, body, 32)) return std::nullopt;
                        header.timeScale = be32(body + 20);
                        header.duration = be64(body + 24);
                    } else {
                        if (bodySize < 20 || !readAt(start, body, 20)) return std::nullopt;
                        header.timeScale = be32(body + 12);
                        header.duration = be32(body + 16);
                    }
                    return header;
                }
                child += inner.size;
            }
            return std::nullopt;
        }
        offset += box.size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QuickTimeHeader> parseQuickTimeHeader(const uint8_t* data, size_t size) {
    auto readAt = [&](uint64_t offset, uint8_t* out, size_t n) {
        if (offset > size || size - offset < n) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
    return findHeader(readAt, size);
}

std::optional<QuickTimeHeader> readQuickTimeHeader(const std::string& path) {
    if (!isRegularFile(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length <= 0) return std::nullopt;
    auto readAt = [&](uint64_t offset, uint8_t* out, size_t n) {
        if (offset > uint64_t(length) || uint64_t(length) - offset < n) return false;
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return in.gcount() == static_cast<std::streamsize>(n);
    };
    return findHeader(readAt, static_cast<uint64_t>(length));
}

namespace {

// The end of the last packet of the picture or sound stream, read without decoding.
int64_t lastPacketEndUs(AVFormatContext* format, int picture, int sound) {
    int64_t endUs = 0;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    while (av_read_frame(format, packet.get()) >= 0) {
        const int index = packet->stream_index;
        if ((index == picture || index == sound) && packet->pts != AV_NOPTS_VALUE) {
            const AVRational base = format->streams[index]->time_base;
            endUs =
                std::max(endUs, av_rescale_q(packet->pts + std::max<int64_t>(packet->duration, 0),
                                             base, AV_TIME_BASE_Q));
        }
        av_packet_unref(packet.get());
    }
    return endUs;
}

// Where the last picture of a stream ends, in microseconds on the file's clock, read from the
// packets of its last seconds: the start of the latest one plus its length, or one frame's
// spacing at the stream's rate when the container keeps no packet lengths (NUT). The last
// picture decoded, and the packets an MPEG program stream leaves without times after it (the
// last ones, as it happens), are placed after the last decode time, shown as much later as
// the stream holds its pictures back.
// AV_NOPTS_VALUE when the end cannot be reached by a seek or no packet there has a time, or
// when it lies further past fileEndUs (FFmpeg's end, from the last times the stream wrote)
// than a second and the pictures counted on after the last of those times: a jump in the
// stream's clock, not its length.
int64_t lastPictureEndUs(AVFormatContext* format, int picture, int64_t fileEndUs) {
    const AVStream* stream = format->streams[picture];
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    // How far the stream holds its pictures back: the first picture shown after the first
    // decoded, read at the start of the file (a key frame), where the reader stands now.
    int64_t firstDts = AV_NOPTS_VALUE, firstPts = INT64_MAX;
    for (int packets = 0, pictures = 0; packets < 2000 && pictures < 32; ++packets) {
        if (av_read_frame(format, packet.get()) < 0) break;
        if (packet->stream_index == picture) {
            ++pictures;
            if (firstDts == AV_NOPTS_VALUE) firstDts = packet->dts;
            if (packet->pts != AV_NOPTS_VALUE) firstPts = std::min(firstPts, packet->pts);
        }
        av_packet_unref(packet.get());
    }
    const int64_t delay =
        firstDts != AV_NOPTS_VALUE && firstPts != INT64_MAX && firstPts >= firstDts
            ? firstPts - firstDts
            : 0;

    const int64_t lookBackUs = 3 * int64_t(AV_TIME_BASE);
    const int64_t from = av_rescale_q(std::max<int64_t>(0, fileEndUs - lookBackUs), AV_TIME_BASE_Q,
                                      stream->time_base);
    if (av_seek_frame(format, picture, from, AVSEEK_FLAG_BACKWARD) < 0) return AV_NOPTS_VALUE;
    const double fps = streamFrameRate(stream);
    const int64_t spacing =
        fps > 0
            ? std::max<int64_t>(1, av_rescale_q(1, av_d2q(1.0 / fps, 1 << 20), stream->time_base))
            : 0;
    int64_t end = INT64_MIN;
    // The last decode time seen, and the packets without any time after it.
    int64_t lastDts = AV_NOPTS_VALUE, untimedAfter = 0;
    // Pictures after the last one the stream stamped itself (a pack's time goes to the packet
    // at its start, the one with a position), whose times FFmpeg counted on.
    int64_t countedAfterStamp = 0;
    // Bounded: a few seconds of packets, whatever the file claims.
    for (int packets = 0; packets < 20000 && av_read_frame(format, packet.get()) >= 0; ++packets) {
        if (packet->stream_index == picture) {
            countedAfterStamp =
                packet->pos >= 0 && packet->pts != AV_NOPTS_VALUE ? 0 : countedAfterStamp + 1;
            if (packet->pts != AV_NOPTS_VALUE)
                end = std::max(end,
                               packet->pts + (packet->duration > 0 ? packet->duration : spacing));
            if (packet->dts != AV_NOPTS_VALUE) {
                lastDts = packet->dts;
                untimedAfter = 0;
            } else if (packet->pts == AV_NOPTS_VALUE) {
                ++untimedAfter;
            }
        }
        av_packet_unref(packet.get());
    }
    if (end == INT64_MIN) return AV_NOPTS_VALUE;
    // The last picture decoded need not carry a presentation time (an MPEG-2 stream's last
    // I or P picture has only its decode time), and the ones shown before it end earlier.
    if (spacing > 0 && lastDts != AV_NOPTS_VALUE)
        end = std::max(end, lastDts + untimedAfter * spacing + delay + spacing);
    const int64_t endUs = av_rescale_q(end, stream->time_base, AV_TIME_BASE_Q);
    const int64_t countedUs =
        av_rescale_q(countedAfterStamp * spacing + delay, stream->time_base, AV_TIME_BASE_Q);
    return endUs <= fileEndUs + AV_TIME_BASE + countedUs ? endUs : AV_NOPTS_VALUE;
}

}  // namespace

double streamFrameRate(const AVStream* stream) {
    auto rate = [](AVRational r) {
        const double fps = r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
        return fps > 0.1 && fps <= 1000 ? fps : 0;
    };
    const double average = rate(stream->avg_frame_rate);
    // FFmpeg's guess at the base rate is the typical spacing of the frames. Where it disagrees
    // with the average the rate varies, and the typical spacing is the truer step; except at
    // exactly twice the average, which is the field rate of interlaced pictures.
    const double typical = rate(stream->r_frame_rate);
    if (average == 0) return typical;
    if (typical == 0 || std::fabs(typical - 2 * average) < 0.01 * average) return average;
    return std::fabs(typical - average) > 0.01 * average ? typical : average;
}

MediaError probeMediaFile(const std::string& path, MovieInfo& info) {
    ffmpeg::InputPtr input = ffmpeg::openInput(path);
    if (!input) return MediaError::Unreadable;
    const AVFormatContext* format = input.get();
    int picture = ffmpeg::pictureStreamIndex(format);
    int sound = ffmpeg::soundStreamIndex(format);
    if (picture < 0 && sound < 0) {
        // Also a picture whose declared size is over the decoders' pixel limit.
        logf("media: %s holds no picture or sound that can be read", path.c_str());
        return MediaError::Unreadable;
    }

    MovieInfo found;
    found.kind = ffmpeg::isStillFormat(format) ? MovieKind::Still : MovieKind::Media;
    found.hasPicture = picture >= 0;
    found.hasSound = sound >= 0 && found.kind == MovieKind::Media;
    if (picture >= 0) {
        AVStream* stream = format->streams[picture];
        const int codedWidth = stream->codecpar->width, codedHeight = stream->codecpar->height;
        if (codedWidth > kMaxPictureSide || codedHeight > kMaxPictureSide ||
            int64_t(codedWidth) * codedHeight > kMaxPicturePixels) {
            logf("media: %s declares a picture of %d by %d, larger than we open", path.c_str(),
                 codedWidth, codedHeight);
            return MediaError::Unreadable;
        }
        double width = stream->codecpar->width;
        double height = stream->codecpar->height;
        AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
        if (sar.num > 0 && sar.den > 0) width = width * sar.num / sar.den;
        width = std::min(width, double(kMaxPictureSide));  // a sample aspect of 1000:1
        int w = static_cast<int>(std::lround(width));
        int h = static_cast<int>(std::lround(height));
        int rotation = ffmpeg::streamRotation(stream);
        if (rotation == 90 || rotation == 270) std::swap(w, h);
        found.naturalWidth = w;
        found.naturalHeight = h;
        if (found.kind == MovieKind::Media) found.frameRate = streamFrameRate(stream);
    }

    found.timeScale = Movie::kDefaultTimeScale;
    bool durationKnown = false;
    std::string name = format->iformat->name ? format->iformat->name : "";
    if (name.find("mov") != std::string::npos) {
        // QuickTime and MP4 files keep a movie time scale of their own; users count in it.
        if (auto header = readQuickTimeHeader(path);
            header && header->timeScale > 0 && header->timeScale <= INT32_MAX) {
            found.timeScale = static_cast<int32_t>(header->timeScale);
            if (header->duration > 0 &&
                header->duration / double(header->timeScale) <= kMaxMovieSeconds) {
                found.durationValue = static_cast<int64_t>(header->duration);
                durationKnown = true;
            }
        }
    }
    if (found.kind == MovieKind::Still) {
        found.durationValue = 0;
    } else if (!durationKnown) {
        int64_t durationUs = format->duration;
        // FFmpeg counts from the earliest packet; the movie counts from its time origin, which
        // may lie after it (the first picture shown, when the decoder holds frames back).
        if (durationUs != AV_NOPTS_VALUE && durationUs > 0 &&
            format->start_time != AV_NOPTS_VALUE) {
            const int64_t originUs = timeOriginUs(format, path);
            durationUs -= originUs - format->start_time;
            // Pictures that show later than their packets' decode times (AVI with B-frames)
            // end later by as much: the last one lasts its full time.
            const AVStream* stream = picture >= 0 ? format->streams[picture] : nullptr;
            const int64_t delayUs = stream ? pictureDelayUs(format, path) : 0;
            if (delayUs > 0 && stream->start_time != AV_NOPTS_VALUE &&
                stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
                const int64_t pictureEndUs = av_rescale_q(stream->start_time + stream->duration,
                                                          stream->time_base, AV_TIME_BASE_Q);
                durationUs = std::max(durationUs, pictureEndUs + delayUs - originUs);
            }
        }
        // A length worked out from the times of the last packets ends where the last timed
        // picture starts when the container keeps no packet lengths, or before the pictures left
        // without times: the last picture lasts its frame too.
        if (durationUs != AV_NOPTS_VALUE && durationUs > 0 && picture >= 0 &&
            format->start_time != AV_NOPTS_VALUE &&
            format->duration_estimation_method == AVFMT_DURATION_FROM_PTS &&
            name.find("mov") == std::string::npos) {
            const int64_t fileEndUs = format->start_time + format->duration;
            const int64_t endUs = lastPictureEndUs(input.get(), picture, fileEndUs);
            if (endUs != AV_NOPTS_VALUE)
                durationUs = std::max(durationUs, endUs - timeOriginUs(format, path));
        }
        // A fragmented file (a recording, perhaps cut short) says nothing of its length in its
        // header, and FFmpeg counts only its first fragment: its packets tell the length.
        if (name.find("mov") != std::string::npos)
            durationUs = std::max(durationUs, lastPacketEndUs(input.get(), picture, sound));
        if (durationUs == AV_NOPTS_VALUE || durationUs <= 0) {
            durationUs = 0;
            for (int index : {picture, sound}) {
                if (index < 0) continue;
                const AVStream* s = format->streams[index];
                if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
                    durationUs = std::max(durationUs,
                                          av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q));
            }
        }
        durationUs = std::min<int64_t>(durationUs, int64_t(kMaxMovieSeconds) * AV_TIME_BASE);
        found.durationValue =
            av_rescale_rnd(durationUs, found.timeScale, AV_TIME_BASE, AV_ROUND_NEAR_INF);
    }
    info = found;
    return MediaError::None;
}

FirstTracks firstTracks(const Movie& movie) {
    FirstTracks found;
    if (movie.kind() == MovieKind::Media || movie.kind() == MovieKind::Still) {
        ffmpeg::InputPtr input = ffmpeg::openInput(movie.path());
        if (!input) return found;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* s = input->streams[i];
            const AVMediaType type = s->codecpar->codec_type;
            const bool visual = (type == AVMEDIA_TYPE_VIDEO &&
                                 !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
                                type == AVMEDIA_TYPE_SUBTITLE;
            if (visual && found.visual < 0) found.visual = int(i) + 1;
            if (type == AVMEDIA_TYPE_AUDIO && found.sound < 0) found.sound = int(i) + 1;
        }
        return found;
    }
    const auto& tracks = movie.tracks();
    for (size_t i = 0; i < tracks.size(); ++i) {
        int& slot = tracks[i].kind == TrackKind::Picture ? found.visual : found.sound;
        if (slot < 0) slot = int(i) + 1;
    }
    return found;
}

}  // namespace mirelo::media
