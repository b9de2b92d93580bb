/*
 * Converts 8-bit planar YUV pictures to 32-bit RGB pixels with libswscale, and gives the same
 * colour conversion as a matrix and offset for code that does the arithmetic itself. The yuv
 * helpers translate between FFmpeg's frame tags and the fields of PlanarPicture. A picture needs
 * its size and shifts set before allocate(), and convertPlanarPicture() checks it with isValid()
 * before any plane is read. The scaler writes straight into the caller's buffer when it can,
 * otherwise into a scratch picture from which the visible part is copied.
 */
#include "platform/media/PlanarPicture.h"

#include <algorithm>

#include "platform/media/YuvSupport.h"

namespace mirelo::media {

namespace yuv {

// Any tag other than BT.709, unspecified included, counts as BT.601.
YuvMatrix matrixOf(const AVFrame* frame) {
    return frame->colorspace == AVCOL_SPC_BT709 ? YuvMatrix::BT709 : YuvMatrix::BT601;
}

// The YUVJ formats mean full range by themselves, even when color_range is not set.
bool fullRangeOf(const AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    return frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

bool isPlanarYuv(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return true;
        default:
            return false;
    }
}

// Relies on the shifts isValid() lets through: (0,0) is 4:4:4, (1,0) is 4:2:2, (1,1) is 4:2:0. A
// shift of (0,1) would be taken for 4:4:4 here, which is why isValid() refuses it.
AVPixelFormat formatOf(const PlanarPicture& picture) {
    if (picture.chromaShiftX == 0) return AV_PIX_FMT_YUV444P;
    return picture.chromaShiftY == 0 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
}

void setConversion(SwsContext* context, YuvMatrix matrix, bool fullRange) {
    const int* coefficients =
        sws_getCoefficients(matrix == YuvMatrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // RGB output is always full range.
    sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
}

}  // namespace yuv

// Odd sizes round the chroma planes up: a width of 5 with shift 1 gives -((-5) >> 1) = 3 samples.
void PlanarPicture::allocate() {
    for (int i = 0; i < 3; ++i) planes[i].resize(size_t(planeWidth(i)) * size_t(planeHeight(i)));
}

bool PlanarPicture::isValid() const {
    if (width <= 0 || height <= 0 || chromaShiftX < 0 || chromaShiftX > 1 || chromaShiftY < 0 ||
        chromaShiftY > chromaShiftX)
        return false;
    // Larger planes are accepted; a shorter one would let the scaler read past its end.
    for (int i = 0; i < 3; ++i)
        if (planes[i].size() < size_t(planeWidth(i)) * size_t(planeHeight(i))) return false;
    return true;
}

MediaError convertPlanarPicture(const PlanarPicture& picture, const FrameBuffer& buffer) {
    if (!picture.isValid() || !buffer.isValid()) return MediaError::InvalidArgument;
    // Converted whole, then only the part inside the buffer is copied.
    const int x0 = std::max(picture.x, 0), y0 = std::max(picture.y, 0);
    // Summed in 64 bits, since x + width may not fit an int.
    const int x1 = int(std::min<int64_t>(int64_t(picture.x) + picture.width, buffer.width));
    const int y1 = int(std::min<int64_t>(int64_t(picture.y) + picture.height, buffer.height));
    // A picture wholly outside the buffer is a success that draws nothing.
    if (x0 >= x1 || y0 >= y1) return MediaError::None;
    const AVPixelFormat out =
        buffer.format == PixelFormat::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ARGB;
    ffmpeg::SwsPtr context(sws_getContext(picture.width, picture.height, yuv::formatOf(picture),
                                          picture.width, picture.height, out, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr));
    if (!context) return MediaError::Decode;
    yuv::setConversion(context.get(), picture.matrix, picture.fullRange);
    const uint8_t* src[4] = {picture.planes[0].data(), picture.planes[1].data(),
                             picture.planes[2].data(), nullptr};
    const int srcStrides[4] = {picture.width, picture.chromaWidth(), picture.chromaWidth(), 0};
    const bool whole =
        x0 == picture.x && y0 == picture.y && x1 - x0 == picture.width && y1 - y0 == picture.height;
    // Straight into the buffer only where the scaler writes nothing past the picture's rows.
    const bool direct = whole && !ffmpeg::scalerWritesPastRows(picture.width) &&
                        !ffmpeg::scalerOverrunsRows(yuv::formatOf(picture), out);
    std::vector<uint8_t> scratch;
    uint8_t* dst = buffer.pixels + size_t(y0) * buffer.bytesPerRow + size_t(x0) * 4;
    int dstStride = buffer.bytesPerRow;
    if (!direct) {
        // The slack takes what the scaler may write past the last row.
        scratch.resize(size_t(picture.width) * size_t(picture.height) * 4 +
                       ffmpeg::kScalerSlackBytes);
        dst = scratch.data();
        dstStride = picture.width * 4;
    }
    uint8_t* dsts[4] = {dst, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {dstStride, 0, 0, 0};
    if (sws_scale(context.get(), src, srcStrides, 0, picture.height, dsts, dstStrides) < 0)
        return MediaError::Decode;
    if (!direct) {
        // With picture.x = -3, x0 is 0 and each row is copied from its fourth pixel, 12 bytes in.
        for (int y = y0; y < y1; ++y)
            std::copy_n(scratch.data() +
                            (size_t(y - picture.y) * picture.width + size_t(x0 - picture.x)) * 4,
                        size_t(x1 - x0) * 4,
                        buffer.pixels + size_t(y) * buffer.bytesPerRow + size_t(x0) * 4);
    }
    return MediaError::None;
}

// For BT.601 in video range, black (16, 128, 128) gives 16/219 - 16/219 = 0 for luma and 128/224 -
// 128/224 = 0 for chroma, so all three colours come out 0.
void planarToRgb(YuvMatrix matrix, bool fullRange, float m[9], float offset[3]) {
    const double kr = matrix == YuvMatrix::BT709 ? 0.2126 : 0.299;
    const double kb = matrix == YuvMatrix::BT709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    // Samples in 0..1 to luma 0..1 and chroma -0.5..0.5.
    const double ys = fullRange ? 1.0 : 255.0 / 219.0, yo = fullRange ? 0.0 : -16.0 / 219.0;
    const double cs = fullRange ? 1.0 : 255.0 / 224.0;
    const double co = fullRange ? -128.0 / 255.0 : -128.0 / 224.0;
    const double rv = 2.0 * (1.0 - kr), bu = 2.0 * (1.0 - kb);
    // Green is what remains of Y = kr R + kg G + kb B once red and blue are known, hence the
    // division by kg.
    const double gu = -bu * kb / kg, gv = -rv * kr / kg;
    const double rows[3][2] = {{0.0, rv}, {gu, gv}, {bu, 0.0}};
    for (int r = 0; r < 3; ++r) {
        m[r * 3 + 0] = float(ys);
        m[r * 3 + 1] = float(rows[r][0] * cs);
        m[r * 3 + 2] = float(rows[r][1] * cs);
        // The chroma offset passes through the same coefficients as the chroma samples, so it
        // folds into one constant a row.
        offset[r] = float(yo + (rows[r][0] + rows[r][1]) * co);
    }
}

}  // namespace mirelo::media
