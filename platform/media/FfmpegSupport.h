#pragma once
// FFmpeg objects held in smart pointers that free them the one right way. Internal to the
// media layer: no header outside platform/media includes this.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace mirelo::media::ffmpeg {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFreer {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

inline FramePtr makeFrame() {
    return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

std::string errorText(int code);

// Keeps FFmpeg's log to errors; called before any FFmpeg work.
void quietLibraries();

// Opens a file for reading and reads its stream information; null on failure.
InputPtr openInput(const std::string& path);

// Opens a decoder for a stream whose codec runs `threads` threads (1: on the caller's);
// null on failure.
CodecPtr openDecoder(const AVStream* stream, int threads);

// Clockwise rotation of a stream's display matrix, as 0, 90, 180 or 270.
int streamRotation(const AVStream* stream);

// The first video stream that is a moving or still picture (cover art excluded), or -1.
int pictureStreamIndex(const AVFormatContext* format);
int soundStreamIndex(const AVFormatContext* format);

// True for demuxers of single pictures (TIFF, PNG, JPEG... files).
bool isStillFormat(const AVFormatContext* format);

// The scaler's vector code writes rows of 32-bit pixels in blocks of up to 16 pixels: a row
// whose width is no whole number of blocks is written past its end, and the last one past the
// picture. Such a picture is converted into memory with kScalerSlackBytes after each row's
// end and the picture's, never straight into a caller's buffer.
constexpr int kScalerBlockPixels = 16;
constexpr size_t kScalerSlackBytes = size_t(kScalerBlockPixels) * 4;
inline bool scalerWritesPastRows(int width) {
    return width % kScalerBlockPixels != 0;
}

// Some conversions write past every row's end whatever the width: packed 15-, 16- and 24-bit
// RGB into A,R,G,B bytes is written one byte late, the last row one byte past the picture.
// Whether from-to does, found once per pair by converting a small picture into a guarded
// buffer. Such a conversion goes through memory with slack too, one band at a time.
bool scalerOverrunsRows(AVPixelFormat from, AVPixelFormat to);

}  // namespace mirelo::media::ffmpeg
