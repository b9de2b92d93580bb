#include "platform/media/FfmpegSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/media/RegularFile.h"

namespace mirelo::media::ffmpeg {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietLibraries() {
    // FFmpeg's own chatter (deprecated formats, guessed patterns) is no diagnostic of ours.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

InputPtr openInput(const std::string& path) {
    quietLibraries();
    // A FIFO or a device would block in open(2) or never end.
    if (checkRegularFile(path) != MediaError::None) return nullptr;
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    // Only local files: a playlist or a concatenation list must not reach out to the network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    InputPtr input(raw);
    // Finding the streams' parameters decodes a first picture: the pixel limit must already
    // hold then, or a small file declaring a huge picture costs seconds and gigabytes.
    std::vector<AVDictionary*> streamOptions(input->nb_streams, nullptr);
    for (AVDictionary*& o : streamOptions) av_dict_set_int(&o, "max_pixels", kMaxPicturePixels, 0);
    int found = avformat_find_stream_info(input.get(), streamOptions.data());
    for (AVDictionary*& o : streamOptions) av_dict_free(&o);
    if (found < 0) return nullptr;
    return input;
}

CodecPtr openDecoder(const AVStream* stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->pkt_timebase = stream->time_base;
    context->max_pixels = kMaxPicturePixels;
    // Frame threads raise throughput for playback; how many comes from the process's budget.
    // A codec threading by slices alone gives each thread a row of 16-pixel blocks at least,
    // and warns when asked for more threads than rows (MPEG-1 and 2 on a small picture).
    int count = std::max(1, threads);
    if (!(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) && stream->codecpar->height > 0)
        count = std::min(count, std::max(1, (stream->codecpar->height + 15) / 16));
    context->thread_count = count;
    if (count > 1) context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

int streamRotation(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise)) return 0;
    int clockwise = static_cast<int>(std::lround(-counterClockwise / 90.0)) * 90;
    clockwise %= 360;
    if (clockwise < 0) clockwise += 360;
    return clockwise;
}

int pictureStreamIndex(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art of a song
        if (s->codecpar->width <= 0 || s->codecpar->height <= 0) continue;
        return static_cast<int>(i);
    }
    return -1;
}

int soundStreamIndex(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->sample_rate > 0 &&
            s->codecpar->ch_layout.nb_channels > 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool isStillFormat(const AVFormatContext* format) {
    if (!format->iformat || !format->iformat->name) return false;
    std::string name = format->iformat->name;
    if (name == "image2") return true;
    const std::string pipe = "_pipe";
    return name.size() > pipe.size() &&
           name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0;
}

bool scalerOverrunsRows(AVPixelFormat from, AVPixelFormat to) {
    static std::mutex lock;
    static std::map<std::pair<int, int>, bool> known;
    std::lock_guard<std::mutex> hold(lock);
    const auto key = std::make_pair(int(from), int(to));
    if (auto it = known.find(key); it != known.end()) return it->second;

    // A picture of whole blocks, each row followed by guard bytes, the last one too.
    constexpr int kWidth = kScalerBlockPixels, kHeight = 2, kGuard = 64;
    constexpr int kStride = kWidth * 4 + kGuard;
    constexpr uint8_t kMark = 0xA5;
    bool overruns = true;  // a pair that cannot be tried is treated as the unsafe kind
    uint8_t* src[4] = {};
    int srcStrides[4] = {};
    SwsPtr context(sws_getContext(kWidth, kHeight, from, kWidth, kHeight, to, SWS_BILINEAR, nullptr,
                                  nullptr, nullptr));
    const int srcBytes = context ? av_image_alloc(src, srcStrides, kWidth, kHeight, from, 64) : -1;
    if (srcBytes >= 0) {
        std::memset(src[0], 0, size_t(srcBytes));
        std::vector<uint8_t> dst(size_t(kStride) * kHeight, kMark);
        uint8_t* planes[4] = {dst.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kStride, 0, 0, 0};
        if (sws_scale(context.get(), src, srcStrides, 0, kHeight, planes, strides) == kHeight) {
            overruns = false;
            for (int y = 0; y < kHeight; ++y)
                for (int x = kWidth * 4; x < kStride; ++x)
                    overruns |= dst[size_t(y) * kStride + x] != kMark;
        }
        av_freep(&src[0]);
    }
    known[key] = overruns;
    return overruns;
}

}  // namespace mirelo::media::ffmpeg
