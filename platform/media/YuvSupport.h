#pragma once
// The colour rules of YUV frames, shared by every conversion of the media layer so that the
// 32-bit pixels and the planes a renderer converts itself give the same picture. Internal to
// the media layer.

#include "platform/media/FfmpegSupport.h"
#include "platform/media/PlanarPicture.h"

namespace mirelo::media::yuv {

// The matrix and range a frame's tags name. Untagged frames are taken as BT.601, the
// common assumption; the "J" formats and full-range tags are full range.
YuvMatrix matrixOf(const AVFrame* frame);
bool fullRangeOf(const AVFrame* frame);

// Whether a frame is 8-bit planar Y, Cb, Cr without alpha (4:2:0, 4:2:2 or 4:4:4), which
// PlanarPicture holds as it stands.
bool isPlanarYuv(AVPixelFormat format);

// The limited-range format of a PlanarPicture's subsampling.
AVPixelFormat formatOf(const PlanarPicture& picture);

// Sets the YUV to RGB conversion of an RGB-output scaler from YUV input.
void setConversion(SwsContext* context, YuvMatrix matrix, bool fullRange);

}  // namespace mirelo::media::yuv
