#include "platform/media/TimeOrigin.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace mirelo::media {

namespace {

bool keepsMovieTimeline(const AVFormatContext* format) {
    return format->iformat && format->iformat->name &&
           std::string(format->iformat->name).find("mov") != std::string::npos;
}

int64_t toUs(int64_t value, AVRational base) {
    return av_rescale_q(value, base, AV_TIME_BASE_Q);
}

// The first picture the decoder shows when the file is read from its start: its time in
// microseconds (AV_NOPTS_VALUE when none comes), and whether that time is its packet's decode
// time because the container gives no presentation times.
struct FirstPicture {
    int64_t us = AV_NOPTS_VALUE;
    bool decodeTime = false;
};

// Read on an input of its own, so the caller's reading position stays where it was.
FirstPicture firstPicture(const std::string& path) {
    ffmpeg::InputPtr input = ffmpeg::openInput(path);
    if (!input) return {};
    const int index = ffmpeg::pictureStreamIndex(input.get());
    if (index < 0) return {};
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = input->streams[index];
    ffmpeg::CodecPtr codec = ffmpeg::openDecoder(stream, 1);
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    if (!codec || !packet || !frame) return {};
    // A picture shows within a few hundred packets of the start of any sane file.
    for (int packets = 0; packets < 2000; ++packets) {
        const bool more = av_read_frame(input.get(), packet.get()) >= 0;
        if (more && packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        avcodec_send_packet(codec.get(), more ? packet.get() : nullptr);
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            FirstPicture found;
            int64_t pts = frame->best_effort_timestamp;
            found.decodeTime = frame->pts == AV_NOPTS_VALUE;
            if (pts == AV_NOPTS_VALUE) pts = frame->pkt_dts;
            av_frame_unref(frame.get());
            if (pts == AV_NOPTS_VALUE) continue;
            found.us = toUs(pts, stream->time_base);
            return found;
        }
        if (!more) break;
    }
    return {};
}

struct Origin {
    int64_t originUs = 0;
    int64_t pictureDelayUs = 0;
};

Origin computeOrigin(const AVFormatContext* format, const std::string& path) {
    const int64_t start = format->start_time;
    if (keepsMovieTimeline(format))
        return {start != AV_NOPTS_VALUE ? std::min<int64_t>(start, 0) : 0, 0};
    Origin result;
    int64_t origin = AV_NOPTS_VALUE;
    const int sound = ffmpeg::soundStreamIndex(format);
    if (sound >= 0 && format->streams[sound]->start_time != AV_NOPTS_VALUE)
        origin = toUs(format->streams[sound]->start_time, format->streams[sound]->time_base);
    const int pictureIndex = ffmpeg::pictureStreamIndex(format);
    if (pictureIndex >= 0 && !ffmpeg::isStillFormat(format)) {
        const FirstPicture picture = firstPicture(path);
        if (picture.us != AV_NOPTS_VALUE) {
            origin = origin == AV_NOPTS_VALUE ? picture.us : std::min(origin, picture.us);
            // Pictures timed by their packets' decode times (AVI) come out of a decoder that
            // holds frames back to reorder them, each one frame time later per frame held:
            // the first shows that much after the stream's first packet, and so does the last.
            const AVStream* stream = format->streams[pictureIndex];
            if (picture.decodeTime && stream->start_time != AV_NOPTS_VALUE)
                result.pictureDelayUs =
                    std::max<int64_t>(0, picture.us - toUs(stream->start_time, stream->time_base));
        }
    }
    if (origin == AV_NOPTS_VALUE) origin = start != AV_NOPTS_VALUE ? start : 0;
    result.originUs = origin;
    return result;
}

// The file's origin, worked out once per file (same path, node, size and modification time).
Origin originOf(const AVFormatContext* format, const std::string& path) {
    struct stat info {};
    const bool known = stat(path.c_str(), &info) == 0;
    using Key = std::tuple<std::string, dev_t, ino_t, off_t, int64_t, int64_t>;
    const Key key{path,
                  info.st_dev,
                  info.st_ino,
                  info.st_size,
                  int64_t(info.st_mtim.tv_sec),
                  int64_t(info.st_mtim.tv_nsec)};
    static std::mutex mutex;
    static std::map<Key, Origin> origins;
    if (known) {
        std::lock_guard lock(mutex);
        if (auto it = origins.find(key); it != origins.end()) return it->second;
    }
    const Origin origin = computeOrigin(format, path);
    if (known) {
        std::lock_guard lock(mutex);
        if (origins.size() > 4096) origins.clear();  // a bound for long sessions
        origins[key] = origin;
    }
    return origin;
}

}  // namespace

int64_t timeOriginUs(const AVFormatContext* format, const std::string& path) {
    return originOf(format, path).originUs;
}

int64_t pictureDelayUs(const AVFormatContext* format, const std::string& path) {
    return originOf(format, path).pictureDelayUs;
}

int64_t timeOrigin(const AVFormatContext* format, const std::string& path, const AVStream* stream) {
    return av_rescale_q(timeOriginUs(format, path), AV_TIME_BASE_Q, stream->time_base);
}

}  // namespace mirelo::media
