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

// The time of the first picture the decoder shows when the file is read from its start, in
// microseconds; AV_NOPTS_VALUE when none comes. Read on an input of its own, so the caller's
// reading position stays where it was.
int64_t firstPictureUs(const std::string& path) {
    ffmpeg::InputPtr input = ffmpeg::openInput(path);
    if (!input) return AV_NOPTS_VALUE;
    const int index = ffmpeg::pictureStreamIndex(input.get());
    if (index < 0) return AV_NOPTS_VALUE;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = input->streams[index];
    ffmpeg::CodecPtr codec = ffmpeg::openDecoder(stream, 1);
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    if (!codec || !packet || !frame) return AV_NOPTS_VALUE;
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
            int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = frame->pkt_dts;
            av_frame_unref(frame.get());
            if (pts != AV_NOPTS_VALUE) return toUs(pts, stream->time_base);
        }
        if (!more) break;
    }
    return AV_NOPTS_VALUE;
}

int64_t computeOriginUs(const AVFormatContext* format, const std::string& path) {
    const int64_t start = format->start_time;
    if (keepsMovieTimeline(format))
        return start != AV_NOPTS_VALUE ? std::min<int64_t>(start, 0) : 0;
    int64_t origin = AV_NOPTS_VALUE;
    const int sound = ffmpeg::soundStreamIndex(format);
    if (sound >= 0 && format->streams[sound]->start_time != AV_NOPTS_VALUE)
        origin = toUs(format->streams[sound]->start_time, format->streams[sound]->time_base);
    if (ffmpeg::pictureStreamIndex(format) >= 0 && !ffmpeg::isStillFormat(format)) {
        const int64_t picture = firstPictureUs(path);
        if (picture != AV_NOPTS_VALUE)
            origin = origin == AV_NOPTS_VALUE ? picture : std::min(origin, picture);
    }
    if (origin == AV_NOPTS_VALUE) origin = start != AV_NOPTS_VALUE ? start : 0;
    return origin;
}

}  // namespace

int64_t timeOriginUs(const AVFormatContext* format, const std::string& path) {
    // The same file as before: same path, node, size and modification time.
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
    static std::map<Key, int64_t> origins;
    if (known) {
        std::lock_guard lock(mutex);
        if (auto it = origins.find(key); it != origins.end()) return it->second;
    }
    const int64_t origin = computeOriginUs(format, path);
    if (known) {
        std::lock_guard lock(mutex);
        if (origins.size() > 4096) origins.clear();  // a bound for long sessions
        origins[key] = origin;
    }
    return origin;
}

int64_t timeOrigin(const AVFormatContext* format, const std::string& path, const AVStream* stream) {
    return av_rescale_q(timeOriginUs(format, path), AV_TIME_BASE_Q, stream->time_base);
}

}  // namespace mirelo::media
