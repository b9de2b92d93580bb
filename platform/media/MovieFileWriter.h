#pragma once
// Encodes pictures and sound into a new media file (QuickTime ".mov", MP4, or a still picture
// such as ".tiff"), written to a temporary file beside the target and renamed into place by
// finish(), so an interrupted write never leaves half a file under the target's name.
// The movie export, the recorder's tests and our own tests write through it.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/MediaTypes.h"

namespace mirelo::media {

enum class VideoCodec {
    Animation,  // QuickTime Animation ('rle '), lossless
    H264,
    MPEG4,
    MJPEG,
    ProRes,
    TIFF,  // for still pictures
    PNG,   // for still pictures
    ProRes4444,  // with straight alpha
};

enum class AudioCodec { PCM16, AAC };

struct VideoSettings {
    int width = 0;  // coded size in pixels
    int height = 0;
    VideoCodec codec = VideoCodec::Animation;
    int frameRateNum = 25;  // frames per second as a fraction
    int frameRateDen = 1;
    int sampleAspectNum = 1;  // pixel aspect, written into the file
    int sampleAspectDen = 1;
    int rotationDegrees = 0;  // clockwise display rotation (0, 90, 180, 270)
    int keyFrameInterval = 12;
    // Codec specific, 0 the default: H.264 CRF, MPEG-4 and MJPEG q-scale, ProRes profile + 1
    // (1 proxy .. 4 hq).
    int quality = 0;
    // Ticks per second of the video track (a QuickTime file's track time scale); 0: the
    // frame rate, one tick a frame. With a time scale, frames carry their own times.
    int timeScale = 0;
    // YUV codecs: convert with BT.709 coefficients and tag the stream so (HD video); BT.601
    // otherwise. Photo-JPEG is BT.601 at full range either way, as its decoders take it.
    bool bt709 = false;
    // Encoder threads; 0: as many as the codec and the processor allow.
    int threads = 1;
};

struct AudioSettings {
    int sampleRate = 48000;
    int channels = 2;
    AudioCodec codec = AudioCodec::PCM16;
};

// The movie's comment (QuickTime files only).
struct MovieComment {
    std::string text;  // UTF-8; none when empty
    // An ISO 639-2 code of three letters ("und" when unknown).
    std::string language = "und";
};

class MovieFileWriter {
  public:
    // The container follows the extension of path. Either settings may be absent (null).
    // movieTimeScale is the time scale of a QuickTime file's movie header. A writer that
    // cannot be made puts the system's reason into `reason` where it has one.
    static std::unique_ptr<MovieFileWriter> create(const std::string& path,
                                                   const VideoSettings* video,
                                                   const AudioSettings* audio,
                                                   MediaError* error = nullptr,
                                                   int movieTimeScale = 600,
                                                   const MovieComment* comment = nullptr,
                                                   std::string* reason = nullptr);
    ~MovieFileWriter();  // without finish(), the temporary file is removed

    // Adds the next frame (frames follow each other at the frame rate). The buffer's size must
    // be the coded size.
    MediaError writeFrame(const FrameBuffer& frame);
    // Adds a frame at pts lasting duration, both in ticks of the video time scale; pts must
    // grow from frame to frame.
    MediaError writeFrame(const FrameBuffer& frame, int64_t pts, int64_t duration);
    // Adds frameCount frames of interleaved float samples (channels of the settings).
    MediaError writeAudio(const float* interleaved, int frameCount);
    // Flushes the encoders, completes the file and renames it into place.
    MediaError finish();
    // Why the last write failed, in the system's words ("No space left on device"...).
    std::string failureReason() const;

  private:
    MovieFileWriter();
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace mirelo::media
