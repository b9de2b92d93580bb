/*
 * Turns still pictures into tightly packed four-byte pixels, and writes a picture out again as a
 * TIFF. TIFF bytes already in memory go straight through libavcodec and libswscale, while files on
 * disk are opened as a Movie whose frame at time 0 is drawn by FrameDecoder. The functions share
 * no state, and each limits the picture's size before it allocates the pixel buffer.
 */
#include "platform/media/PictureData.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/media/FfmpegSupport.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/MovieFileWriter.h"

namespace mirelo::media {

bool decodeTiffData(std::span<const uint8_t> bytes, int maxSide, DecodedPicture& out) {
    // The packet size is an int and av_new_packet adds the padding on top, so the sum of both must
    // stay within INT_MAX.
    if (bytes.empty() || bytes.size() > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TIFF);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    if (!context || !packet || !frame) return false;
    // This limits the area only, before the decoder allocates its frame. With maxSide 100, a 400 x
    // 25 strip has 10,000 pixels and passes here; the check of each side after decoding turns it
    // away.
    context->max_pixels = int64_t(maxSide) * maxSide;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
    if (av_new_packet(packet.get(), int(bytes.size())) < 0) return false;
    std::copy(bytes.begin(), bytes.end(), packet->data);
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return false;
    if (avcodec_receive_frame(context.get(), frame.get()) < 0) return false;
    const int w = frame->width, h = frame->height;
    if (w < 1 || h < 1 || w > maxSide || h > maxSide) return false;

    SwsContext* scale = sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGBA,
                                       SWS_POINT, nullptr, nullptr, nullptr);
    if (!scale) return false;
    out.width = w;
    out.height = h;
    // Room for the scaler's last block past the last row; the picture is then cut to its size.
    out.rgba.assign(size_t(w) * size_t(h) * 4 + ffmpeg::kScalerSlackBytes, 0);
    uint8_t* planes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    const int rows = sws_scale(scale, frame->data, frame->linesize, 0, h, planes, strides);
    sws_freeContext(scale);
    out.rgba.resize(size_t(w) * size_t(h) * 4);
    // On a short conversion out already holds the new size and pixels, so callers must go by the
    // result, not by out.
    return rows == h;
}

MediaError writePictureAsTiff(const std::string& picturePath, const std::string& tiffPath) {
    Movie picture;
    if (MediaError e = Movie::open(picturePath, picture); e != MediaError::None) return e;
    const int w = picture.naturalWidth(), h = picture.naturalHeight();
    // The product is taken in 64 bits: 65536 x 65536 would overflow an int and could slip under
    // the limit.
    if (!picture.hasPicture() || w <= 0 || h <= 0 || int64_t(w) * h > kMaxPicturePixels)
        return MediaError::Unreadable;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4, 0);
    // A view onto pixels, which must outlive it: the decoder draws into it and the writer then
    // reads from it.
    const FrameBuffer buffer{pixels.data(), w, h, w * 4, PixelFormat::ARGB};
    FrameDecoder decoder(picture);
    if (MediaError e = decoder.drawFrame(0, buffer, Box{0, 0, w, h}); e != MediaError::None)
        return e == MediaError::NoPicture ? MediaError::Unreadable : e;
    VideoSettings still;
    still.width = w;
    still.height = h;
    still.codec = VideoCodec::TIFF;
    MediaError error = MediaError::None;
    auto writer = MovieFileWriter::create(tiffPath, &still, nullptr, &error);
    if (!writer) return error;
    // Leaving before finish() destroys the writer, which removes its temporary file and leaves
    // tiffPath as it was.
    if (writer->writeFrame(buffer) != MediaError::None) return MediaError::Write;
    return writer->finish();
}

// The bytes in out.rgba follow the requested order, whatever the field's name says. out changes
// only once drawing has succeeded.
bool readPictureFile(const std::string& path, PixelFormat order, int maxSide, DecodedPicture& out) {
    Movie picture;
    if (Movie::open(path, picture) != MediaError::None) return false;
    const int w = picture.naturalWidth(), h = picture.naturalHeight();
    if (w < 1 || h < 1 || w > maxSide || h > maxSide) return false;
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4, 0);
    const FrameBuffer target{bytes.data(), w, h, w * 4, order};
    FrameDecoder decoder(picture);
    if (decoder.drawFrame(0, target, Box{0, 0, w, h}) != MediaError::None) return false;
    out.width = w;
    out.height = h;
    out.rgba = std::move(bytes);
    return true;
}

}  // namespace mirelo::media
