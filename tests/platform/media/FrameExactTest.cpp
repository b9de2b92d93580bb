// The frame due at a time, exactly, after any sequence of requests, on movies of the kinds
// people import: each frame carries its number, drawn as blocks (or is a moving test picture
// whose frames all differ), and every answer is compared with FFmpeg's own sequential decode
// of the same file, the whole picture sample for sample; the codecs never warn on the way
// (a picture decoded without all it refers to). The movies are made by the ffmpeg tool.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "platform/media/AudioReader.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/PlanarPicture.h"
#include "tests/support/RunProgram.h"

using namespace mirelo::media;

namespace {

constexpr int kW = 64, kH = 48;
constexpr int kBlock = 16;  // 4 by 3 blocks: 12 bits of frame number

// The frame number in a grey picture: one bit per block, read at the block's middle.
int numberIn(const uint8_t* grey, int stride, int step = 1) {
    int n = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const int bx = (bit % 4) * kBlock + kBlock / 2, by = (bit / 4) * kBlock + kBlock / 2;
        int sum = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                sum += grey[size_t(by + dy) * stride + size_t(bx + dx) * step];
        if (sum / 49 > 128) n |= 1 << bit;
    }
    return n;
}

// frames of yuv420p, frame k carrying k, written to path.
bool writeRawFrames(const QString& path, int count) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int bit = (y / kBlock) * 4 + x / kBlock;
                bytes.push_back(char((k >> bit) & 1 ? 235 : 16));
            }
        bytes.append(size_t(kW) * kH / 2, char(128));
    }
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// What the codecs log as warnings or errors while one lives (FFmpeg's log is the process's;
// codec threads log too).
class CodecWarnings {
  public:
    CodecWarnings() {
        std::lock_guard<std::mutex> lock(sMutex);
        sLines.clear();
        av_log_set_callback(&record);
    }
    ~CodecWarnings() { av_log_set_callback(&av_log_default_callback); }
    CodecWarnings(const CodecWarnings&) = delete;
    CodecWarnings& operator=(const CodecWarnings&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(sMutex);
        return sLines;
    }

  private:
    static void record(void* object, int level, const char* format, va_list arguments) {
        va_list copy;
        va_copy(copy, arguments);
        av_log_default_callback(object, level, format, copy);
        va_end(copy);
        const AVClass* kind = object ? *static_cast<const AVClass**>(object) : nullptr;
        if (level > AV_LOG_WARNING || !kind || std::strcmp(kind->class_name, "AVCodecContext") != 0)
            return;
        char line[512];
        std::vsnprintf(line, sizeof line, format, arguments);
        std::lock_guard<std::mutex> lock(sMutex);
        sLines.push_back(std::string(kind->item_name(object)) + ": " + line);
    }
    static inline std::mutex sMutex;
    static inline std::vector<std::string> sLines;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (size_t i = 0; i < lines.size() && i < 8; ++i) all += lines[i];
    return all;
}

bool run(const QString& program, const QStringList& arguments, QString* errors = nullptr) {
    const mirelo::test::ProgramRun r = mirelo::test::runProgram(program, arguments);
    if (errors) *errors = QString::fromUtf8(r.err);
    return r.succeeded();
}

bool haveEncoder(const QString& ffmpeg, const QString& name) {
    const mirelo::test::ProgramRun r =
        mirelo::test::runProgram(ffmpeg, {"-hide_banner", "-encoders"}, 20000);
    return QString::fromUtf8(r.out).contains(" " + name + " ");
}

// FFmpeg's sequential decode: each frame's time (stream units) and the number it carries, in
// the order shown, and the origin the movie's times count from.
struct Shown {
    int64_t pts;
    int number;
    std::vector<uint8_t> planes[3];  // Y, Cb, Cr of 8-bit 4:2:0, rows packed; empty otherwise
};
struct Reference {
    AVRational timeBase{1, 1};
    int64_t origin = 0;  // stream units
    std::vector<Shown> frames;
    int64_t soundStart = AV_NOPTS_VALUE;  // stream units of the picture
};

bool decodeReference(const std::string& path, bool movieTimeline, Reference& out) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0) return false;
    AVStream* stream = format->streams[video];
    out.timeBase = stream->time_base;
    if (audio >= 0 && format->streams[audio]->start_time != AV_NOPTS_VALUE)
        out.soundStart = av_rescale_q(format->streams[audio]->start_time,
                                      format->streams[audio]->time_base, stream->time_base);
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> freer(
        context, [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(context, stream->codecpar);
    context->pkt_timebase = stream->time_base;
    if (avcodec_open2(context, codec, nullptr) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> grey(size_t(kW) * kH);
    auto take = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            SwsContext* sws =
                sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), kW, kH,
                               AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* planes[1] = {grey.data()};
            int strides[1] = {kW};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(sws);
            // A frame without a time follows the one before it (AVI's last frame has none).
            int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = frame->pkt_dts;
            if (pts == AV_NOPTS_VALUE && !out.frames.empty())
                pts = out.frames.back().pts +
                      av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
            Shown shown{pts, numberIn(grey.data(), kW), {}};
            if (frame->format == AV_PIX_FMT_YUV420P)
                for (int i = 0; i < 3; ++i) {
                    const int w = i ? (frame->width + 1) / 2 : frame->width;
                    const int h = i ? (frame->height + 1) / 2 : frame->height;
                    for (int y = 0; y < h; ++y)
                        shown.planes[i].insert(shown.planes[i].end(),
                                               frame->data[i] + size_t(y) * frame->linesize[i],
                                               frame->data[i] + size_t(y) * frame->linesize[i] + w);
                }
            out.frames.push_back(std::move(shown));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        take();
    }
    avcodec_send_packet(context, nullptr);
    take();
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (out.frames.empty()) return false;
    // The origin: a QuickTime file's own timeline; otherwise the earliest of the first picture
    // shown and the sound's start.
    if (movieTimeline) {
        out.origin = 0;
    } else {
        out.origin = out.frames.front().pts;
        if (out.soundStart != AV_NOPTS_VALUE) out.origin = std::min(out.origin, out.soundStart);
    }
    return true;
}

struct MovieCase {
    const char* name;
    const char* file;
    QStringList inputOptions;  // before the picture input
    QStringList encode;        // codec and container options
    double fps = 25;
    int frames = 75;
    bool withSound = false;
    double soundOffset = 0;
    const char* needs = nullptr;  // an encoder the case needs
    bool moving = false;          // testsrc2's moving picture, grained anew each frame, not numbers
    // Key frames that are recovery points only, with B pictures referring to pictures before
    // them: a decoder started at one meets references it never had until the refresh is
    // done, and says so (the pictures shown are whole all the same). Its warnings are let be.
    bool warnsFromRecoveryPoints = false;
};

std::ostream& operator<<(std::ostream& out, const MovieCase& c) {
    return out << c.name;
}

class FrameExact : public ::testing::TestWithParam<MovieCase> {
  protected:
    void SetUp() override {
        ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty()) GTEST_SKIP() << "the ffmpeg tool is missing";
        const MovieCase& c = GetParam();
        if (c.needs && !haveEncoder(ffmpeg, c.needs)) GTEST_SKIP() << c.needs << " is missing";
        const QString raw = dir.filePath("frames.yuv");
        ASSERT_TRUE(writeRawFrames(raw, c.frames));
        path = dir.filePath(c.file).toStdString();
        QStringList args = {"-v", "error", "-nostdin", "-y"};
        args += c.inputOptions;
        if (c.moving)
            args += {"-f",
                     "lavfi",
                     "-i",
                     QString("testsrc2=size=%1x%2:rate=%3,noise=alls=24:allf=t,format=yuv420p")
                         .arg(kW)
                         .arg(kH)
                         .arg(c.fps),
                     "-frames:v",
                     QString::number(c.frames)};
        else
            args += {"-f",       "rawvideo",
                     "-pix_fmt", "yuv420p",
                     "-s",       QString("%1x%2").arg(kW).arg(kH),
                     "-r",       QString::number(c.fps),
                     "-i",       raw};
        if (c.withSound) {
            if (c.soundOffset != 0) args += {"-itsoffset", QString::number(c.soundOffset)};
            args +=
                {"-f", "lavfi", "-i",
                 QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(c.frames / c.fps)};
            args += {"-map", "0:v", "-map", "1:a"};
        }
        args += {"-fps_mode", "passthrough"};
        args += c.encode;
        args += QString::fromStdString(path);
        QString errors;
        ASSERT_TRUE(run(ffmpeg, args, &errors)) << errors.toStdString();
        const bool movieTimeline = QString(c.file).endsWith(".mp4");
        ASSERT_TRUE(decodeReference(path, movieTimeline, reference));
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        // The frames must be told apart, or the comparison proves nothing: numbered in order,
        // or all different pictures; and their pictures must be at hand to compare whole.
        ASSERT_EQ(reference.frames.size(), size_t(c.frames));
        for (size_t i = 0; i < reference.frames.size(); ++i) {
            if (c.moving) {
                reference.frames[i].number = int(i);
            } else {
                ASSERT_EQ(reference.frames[i].number, int(i)) << "FFmpeg's frame " << i;
            }
            ASSERT_FALSE(reference.frames[i].planes[0].empty()) << "FFmpeg's frame " << i;
            if (i > 0 && c.moving) {
                ASSERT_NE(reference.frames[i].planes[0], reference.frames[i - 1].planes[0]) << i;
            }
        }
    }

    // The frame number due at movie time v: the last frame at or before it, the first before
    // the first frame. Exact rational comparison: (pts - origin) * tb <= v / scale.
    int expectedAt(int64_t v) const {
        const int64_t scale = movie.timeScale();
        int due = 0;
        for (size_t i = 0; i < reference.frames.size(); ++i) {
            const __int128 lhs = __int128(reference.frames[i].pts - reference.origin) *
                                 reference.timeBase.num * scale;
            const __int128 rhs = __int128(v) * reference.timeBase.den;
            if (lhs <= rhs) due = reference.frames[i].number;
        }
        return due;
    }
    // The first movie unit at which frame i is due.
    int64_t unitOf(size_t i) const {
        const __int128 num = __int128(reference.frames[i].pts - reference.origin) *
                             reference.timeBase.num * movie.timeScale();
        const __int128 den = reference.timeBase.den;
        int64_t v = int64_t(num / den);
        if (__int128(v) * den < num) ++v;
        return std::max<int64_t>(v, 0);
    }

    // The number of the frame drawn at v: the frame of FFmpeg's whose whole picture the
    // decoder's planes (at their own size) are, sample for sample; kNotTheirs when they are
    // none of them (a picture decoded without all it refers to), -1 when nothing was drawn.
    static constexpr int kNotTheirs = -2;
    int drawn(FrameDecoder& decoder, int64_t v) {
        std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
        FrameBuffer buffer{pixels.data(), kW, kH, kW * 4, PixelFormat::RGBA};
        PlanarPicture picture;
        if (decoder.drawFrame(v, buffer, {0, 0, kW, kH}, &picture) != MediaError::None ||
            !decoder.lastFrameInPlanes())
            return -1;
        const auto same = [&](const Shown& theirs) {
            for (int i = 0; i < 3; ++i)
                if (picture.planes[i] != theirs.planes[i]) return false;
            return true;
        };
        // The frame due first: it is the answer nearly always.
        const int due = expectedAt(std::min(v, movie.durationValue()));
        if (same(reference.frames[size_t(due)])) return due;
        for (const Shown& theirs : reference.frames)
            if (same(theirs)) return theirs.number;
        return kNotTheirs;
    }

    // Asks for each time in order on one decoder; returns the number of wrong answers, each
    // warning of the codec's counted as one, and reports the first few.
    int wrongAnswers(const std::vector<int64_t>& times, const char* order) {
        CodecWarnings warnings;
        int wrong = 0;
        {
            FrameDecoder decoder(movie);
            for (int64_t v : times) {
                const int want = expectedAt(std::min(v, movie.durationValue()));
                const int got = drawn(decoder, v);
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << order << " request at " << v << "/" << movie.timeScale()
                                  << ": frame " << got << ", due " << want
                                  << (got == kNotTheirs ? " (not FFmpeg's picture of any frame)"
                                                        : "");
            }
        }
        const std::vector<std::string> lines =
            GetParam().warnsFromRecoveryPoints ? std::vector<std::string>{} : warnings.lines();
        if (!lines.empty())
            ADD_FAILURE() << order << " requests: the codec warned " << lines.size() << " times:\n"
                          << joined(lines);
        return wrong + int(lines.size());
    }

    QString ffmpeg;
    QTemporaryDir dir;
    std::string path;
    Reference reference;
    Movie movie;

    // Requests forward, backward, in random order and at the edges, each on a decoder of its
    // own; then the movie's length.
    void requestsInEveryOrder() {
        // On every frame's first unit and the unit before it, then the middle of each frame.
        std::vector<int64_t> forward;
        for (size_t i = 0; i < reference.frames.size(); ++i) {
            const int64_t v = unitOf(i);
            if (v > 0) forward.push_back(v - 1);
            forward.push_back(v);
        }
        std::sort(forward.begin(), forward.end());
        forward.erase(std::unique(forward.begin(), forward.end()), forward.end());
        std::vector<int64_t> backward(forward.rbegin(), forward.rend());
        std::mt19937 random(38);
        std::vector<int64_t> randomTimes;
        std::uniform_int_distribution<int64_t> anyTime(0, movie.durationValue());
        for (int i = 0; i < 80; ++i) randomTimes.push_back(anyTime(random));
        // The start, the end and past it, then back to the start.
        const std::vector<int64_t> edges = {0,
                                            movie.durationValue(),
                                            movie.durationValue() + movie.timeScale(),
                                            0,
                                            movie.durationValue() - 1,
                                            1,
                                            movie.durationValue() / 2};

        EXPECT_EQ(wrongAnswers(forward, "forward"), 0);
        EXPECT_EQ(wrongAnswers(backward, "backward"), 0);
        EXPECT_EQ(wrongAnswers(randomTimes, "random"), 0);
        EXPECT_EQ(wrongAnswers(edges, "edge"), 0);

        // The movie lasts to the end of its last frame (or of its sound), counted from its origin.
        const double lastEnd =
            double(reference.frames.back().pts - reference.origin + 1) * av_q2d(reference.timeBase);
        EXPECT_GE(movie.durationSeconds(), lastEnd - 0.1);
        EXPECT_LE(movie.durationSeconds(), lastEnd + 1.0 / GetParam().fps + 0.1);
        EXPECT_NEAR(movie.frameRate(), GetParam().fps, 0.01);
        // Without sound the movie ends exactly where its last frame does: one frame after it
        // starts.
        if (!GetParam().withSound) {
            const double lastStart =
                double(reference.frames.back().pts - reference.origin) * av_q2d(reference.timeBase);
            EXPECT_NEAR(movie.durationSeconds(), lastStart + 1.0 / GetParam().fps,
                        0.25 / GetParam().fps);
        }
    }

    void playbackThatFallsBehind() {
        // A playhead that moves on several frames at each tick, as playback running late does:
        // from the middle of a frame, in strides of 2 to 7 frames.
        for (size_t stride : {2, 3, 4, 7}) {
            std::vector<int64_t> times;
            for (size_t i = 0; i < reference.frames.size(); i += stride)
                times.push_back(i + 1 < reference.frames.size() ? (unitOf(i) + unitOf(i + 1)) / 2
                                                                : unitOf(i));
            const std::string order = "stride " + std::to_string(stride);
            EXPECT_EQ(wrongAnswers(times, order.c_str()), 0);
        }
    }
};

// Every kind of container, with numbered frames.
TEST_P(FrameExact, ForwardBackwardRandomAndBoundaryRequests) {
    requestsInEveryOrder();
}

TEST_P(FrameExact, PlaybackThatFallsBehindShowsTheFramesDue) {
    playbackThatFallsBehind();
}

// MPEG transport and program streams, whose time search lands anywhere in a group of pictures
// and whose packets are not all stamped.
class MpegStreamFrames : public FrameExact {};

TEST_P(MpegStreamFrames, ForwardBackwardRandomAndBoundaryRequests) {
    requestsInEveryOrder();
}

TEST_P(MpegStreamFrames, PlaybackThatFallsBehindShowsTheFramesDue) {
    playbackThatFallsBehind();
}

// A moving picture, where a picture decoded without all it refers to shows it: long groups with
// B pictures referring to B pictures, in the containers whose seeks land on the key frame and in
// those whose time search lands anywhere in a group.
class MovingPictureFrames : public FrameExact {};

TEST_P(MovingPictureFrames, ForwardBackwardRandomAndBoundaryRequests) {
    requestsInEveryOrder();
}

TEST_P(MovingPictureFrames, PlaybackThatFallsBehindShowsTheFramesDue) {
    playbackThatFallsBehind();
}

const MovieCase kCases[] = {
    {"H264IntraRefreshInMp4",
     "refresh.mp4",
     {},
     {"-c:v", "libx264", "-crf", "18", "-x264-params", "intra-refresh=1:keyint=20:bframes=0"},
     25,
     75,
     false,
     0,
     "libx264"},
    {"HevcWithBFramesInMp4",
     "hevc.mp4",
     {},
     {"-c:v", "libx265", "-crf", "20", "-x265-params",
      "log-level=error:keyint=24:min-keyint=24:bframes=4:open-gop=1", "-tag:v", "hvc1"},
     25,
     60,
     false,
     0,
     "libx265"},
    {"Mpeg4PartTwoWithBFramesInAvi",
     "mpeg4.avi",
     {},
     {"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-q:v", "3"},
     25,
     75,
     false},
    {"H264IntraRefreshInMatroskaOfManyClusters",
     "refresh.mkv",
     {},
     {"-c:v", "libx264", "-crf", "18", "-x264-params", "intra-refresh=1:keyint=25",
      "-cluster_time_limit", "100"},
     25,
     125,
     false,
     0,
     "libx264",
     false,
     true},
    // NUT keeps no packet lengths: FFmpeg's length, from the times of the last packets, ends
    // where the last picture starts.
    {"H264IntraRefreshInNut",
     "refresh.nut",
     {},
     {"-c:v", "libx264", "-crf", "18", "-x264-params", "intra-refresh=1:keyint=25:bframes=0"},
     25,
     125,
     false,
     0,
     "libx264"},
    {"EmptyEditAtTheStartOfMp4",
     "offset.mp4",
     {"-itsoffset", "1.5"},
     {"-c:v", "libx264", "-g", "25", "-bf", "2", "-crf", "18", "-c:a", "aac"},
     25,
     50,
     true,
     0,
     "libx264"},
    {"H264LongGopWithBFramesInMp4At2997",
     "long.mp4",
     {},
     {"-c:v", "libx264", "-g", "300", "-bf", "3", "-crf", "18"},
     30000.0 / 1001,
     90,
     false,
     0,
     "libx264"},
};

const MovieCase kMpegStreamCases[] = {
    {"H264WithBFramesInProgramStream",
     "h264.mpg",
     {},
     {"-c:v", "libx264", "-g", "30", "-bf", "3", "-crf", "18", "-f", "mpeg"},
     25,
     75,
     false,
     0,
     "libx264"},
    {"Mpeg2InTransportStream",
     "mpeg2.ts",
     {},
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "3", "-c:a", "mp2", "-f", "mpegts"},
     25,
     75,
     true},
    {"Mpeg2InterlacedInProgramStream",
     "interlaced.mpg",
     {},
     {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-g", "15", "-bf", "2", "-q:v",
      "3", "-c:a", "mp2", "-f", "mpeg"},
     25,
     75,
     true},
    // Without sound the movie's length is its pictures' own: the last picture decoded, an
    // anchor shown after the B pictures before it, carries only its decode time.
    {"Mpeg2InterlacedInProgramStreamWithoutSound",
     "interlaced-silent.mpg",
     {},
     {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-g", "15", "-bf", "2", "-q:v",
      "3", "-f", "mpeg"},
     25,
     49,
     false},
    // Pictures of a few dozen bytes, many to a pack: only the first starting in each pack has
    // a time of its own. Open groups of one I and two B pictures, from 0.54 s on.
    {"Mpeg2WithBFramesInProgramStream",
     "ibb.mpg",
     {},
     {"-c:v", "mpeg2video", "-g", "3", "-bf", "2", "-q:v", "3", "-f", "mpeg"},
     25,
     150,
     false},
    {"H264InM2ts",
     "h264.m2ts",
     {},
     {"-c:v", "libx264", "-g", "30", "-bf", "3", "-crf", "18", "-c:a", "mp2", "-f", "mpegts",
      "-mpegts_m2ts_mode", "1"},
     25,
     75,
     true,
     0,
     "libx264"},
};

// Long groups of B pictures referring to B pictures: seeks and the pictures passed over.
const MovieCase kMovingLongGopH264 = {"H264LongGopOfAMovingPictureInMp4",
                                      "long-moving.mp4",
                                      {},
                                      {"-c:v", "libx264", "-g", "300", "-bf", "3", "-crf", "23"},
                                      25,
                                      120,
                                      false,
                                      0,
                                      "libx264",
                                      true};

const MovieCase kMovingPictureCases[] = {
    kMovingLongGopH264,
    {"H264OfAMovingPictureInTransportStream",
     "moving.ts",
     {},
     {"-c:v", "libx264", "-g", "25", "-bf", "3", "-crf", "23", "-f", "mpegts"},
     25,
     120,
     false,
     0,
     "libx264",
     true},
    {"HevcOfAMovingPictureInMp4",
     "moving-hevc.mp4",
     {},
     {"-c:v", "libx265", "-crf", "26", "-x265-params",
      "log-level=error:keyint=50:min-keyint=50:bframes=4", "-tag:v", "hvc1"},
     25,
     100,
     false,
     0,
     "libx265",
     true},
    {"HevcOfAMovingPictureInTransportStream",
     "moving-hevc.ts",
     {},
     {"-c:v", "libx265", "-crf", "26", "-x265-params",
      "log-level=error:keyint=25:min-keyint=25:bframes=4", "-f", "mpegts"},
     25,
     100,
     false,
     0,
     "libx265",
     true},
    {"Mpeg2OfAMovingPictureInTransportStream",
     "moving-mpeg2.ts",
     {},
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "4", "-f", "mpegts"},
     25,
     120,
     false,
     0,
     nullptr,
     true},
    {"Mpeg2OfAMovingPictureInProgramStream",
     "moving-mpeg2.mpg",
     {},
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "4", "-f", "mpeg"},
     25,
     120,
     false,
     0,
     nullptr,
     true},
};

// Picture and sound of an MPEG stream whose streams start apart share one origin: the earlier
// start is time 0, and each shows or sounds at its own offset from it.
TEST(SharedTimeOrigin, PictureAndSoundStayInStepWhenTheirStreamsStartApart) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "the ffmpeg tool is missing";
    QTemporaryDir dir;
    const QString raw = dir.filePath("frames.yuv");
    ASSERT_TRUE(writeRawFrames(raw, 50));
    struct Case {
        const char* file;
        QStringList delay;  // what makes one stream start after the other
    };
    for (const Case& c : {Case{"sound-later.ts", {"-itsoffset", "0.6"}},
                          Case{"picture-later.ts", {"-vf", "setpts=PTS+0.5/TB"}}}) {
        SCOPED_TRACE(c.file);
        const QString file = dir.filePath(c.file);
        QStringList args = {"-v",      "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt",
                            "yuv420p", "-s",    "64x48",    "-r", "25", "-i",       raw};
        if (c.delay.front() == "-itsoffset") args += c.delay;
        args += {"-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=1.4",
                 "-map", "0:v",   "-map", "1:a"};
        if (c.delay.front() != "-itsoffset") args += c.delay;
        args += {"-c:v", "mpeg2video", "-q:v", "3", "-c:a", "mp2", "-f", "mpegts", file};
        QString errors;
        ASSERT_TRUE(run(ffmpeg, args, &errors)) << errors.toStdString();
        Reference reference;
        ASSERT_TRUE(decodeReference(file.toStdString(), false, reference));
        ASSERT_NE(reference.soundStart, AV_NOPTS_VALUE);
        auto seconds = [&](int64_t pts) {
            return double(pts - reference.origin) * av_q2d(reference.timeBase);
        };
        const double pictureStart = seconds(reference.frames.front().pts);
        const double soundStart = seconds(reference.soundStart);
        ASSERT_GT(std::fabs(pictureStart - soundStart), 0.4) << "the streams start together";

        Movie movie;
        ASSERT_EQ(Movie::open(file.toStdString(), movie), MediaError::None);
        const int64_t scale = movie.timeScale();
        // Two seconds of picture and 1.4 s of sound, each from its own start.
        EXPECT_NEAR(movie.durationSeconds(), std::max(pictureStart + 2.0, soundStart + 1.4), 0.05);

        FrameDecoder decoder(movie);
        std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
        FrameBuffer buffer{pixels.data(), kW, kH, kW * 4, PixelFormat::RGBA};
        auto frameAt = [&](double at) {
            if (decoder.drawFrame(std::llround(at * scale), buffer, {0, 0, kW, kH}) !=
                MediaError::None)
                return -1;
            return numberIn(pixels.data(), kW * 4, 4);
        };
        EXPECT_EQ(frameAt(0), 0);
        for (int k : {0, 10, 25, 49})
            EXPECT_EQ(frameAt(seconds(reference.frames[size_t(k)].pts) + 0.02), k);

        // The sound begins at its offset (within the codec's own delay), silent before.
        AudioReader reader(movie, 48000, 1);
        ASSERT_EQ(reader.error(), MediaError::None);
        std::vector<float> sound(48000 * 2);
        reader.seek(0);
        const int got = reader.read(sound.data(), int(sound.size()));
        ASSERT_GT(got, 48000);
        int onset = -1;
        for (int i = 0; i < got && onset < 0; ++i)
            if (std::fabs(sound[size_t(i)]) > 0.05f) onset = i;
        EXPECT_NEAR(onset / 48000.0, soundStart, 0.03);

        // Read again from the middle: the same sound at the same place.
        reader.seek(std::llround((soundStart + 0.5) * scale));
        std::vector<float> again(4800);
        ASSERT_EQ(reader.read(again.data(), 4800), 4800);
        const size_t from = size_t(std::llround((soundStart + 0.5) * 48000));
        double difference = 0;
        for (size_t i = 0; i < again.size(); ++i)
            difference = std::max(difference, double(std::fabs(again[i] - sound[from + i])));
        EXPECT_LT(difference, 0.05);
    }
}

// A movie of variable rate (every seventh frame of 30 fps dropped: 25.7 on average) steps by
// the typical spacing of its frames, not by the average.
TEST(MovieFrameRate, AVariableRateGivesTheTypicalSpacing) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty() || !haveEncoder(ffmpeg, "libx264")) GTEST_SKIP() << "no ffmpeg/libx264";
    QTemporaryDir dir;
    const QString file = dir.filePath("vfr.mp4");
    QString errors;
    ASSERT_TRUE(
        run(ffmpeg,
            {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
             "testsrc=size=64x48:rate=30:duration=2", "-vf", "select='not(eq(mod(n\\,7)\\,3))'",
             "-fps_mode", "vfr", "-c:v", "libx264", file},
            &errors))
        << errors.toStdString();
    Movie movie;
    ASSERT_EQ(Movie::open(file.toStdString(), movie), MediaError::None);
    EXPECT_NEAR(movie.frameRate(), 30.0, 0.01);
}

// An MPEG program stream leaves its last pictures' packets without times (the muxer stamps a
// packet only where a picture starts it): the movie still lasts to the end of its last frame,
// not to the last one stamped, so that frame shows from its own time to the end.
TEST(MovieLength, AProgramStreamLastsToItsLastUnstampedFrame) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty() || !haveEncoder(ffmpeg, "libx264")) GTEST_SKIP() << "no ffmpeg/libx264";
    QTemporaryDir dir;
    const QString file = dir.filePath("program.mpg");
    QString errors;
    ASSERT_TRUE(run(ffmpeg,
                    {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=320x240:rate=25:duration=5", "-c:v", "libx264", "-x264-params",
                     "intra-refresh=1", file},
                    &errors))
        << errors.toStdString();
    Movie movie;
    ASSERT_EQ(Movie::open(file.toStdString(), movie), MediaError::None);
    EXPECT_NEAR(movie.durationSeconds(), 5.0, 0.01);
}

// An intra-refresh stream's key frames are recovery points: a decoder started at one shows
// nothing until the refresh completes. From the last key frames that happens only within the
// last few frames, and the decoder drops the frames it still holds back at the end of the
// stream. Each frame near the end, asked of a decoder of its own (a seek), is still that frame,
// as FFmpeg's sequential decode shows it. (x264 places its key frames this way in this picture.)
TEST(IntraRefreshEnd, TheLastFramesShowAfterASeekNearTheEnd) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty() || !haveEncoder(ffmpeg, "libx264")) GTEST_SKIP() << "no ffmpeg/libx264";
    QTemporaryDir dir;
    const QString file = dir.filePath("refresh.mp4"), raw = dir.filePath("reference.rgb");
    QString errors;
    ASSERT_TRUE(run(ffmpeg,
                    {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=25:duration=5", "-c:v", "libx264", "-threads",
                     "1", "-x264-params", "intra-refresh=1:keyint=25", file},
                    &errors))
        << errors.toStdString();
    // FFmpeg's pictures, small: each frame we draw is known by the nearest of them.
    ASSERT_TRUE(
        run(ffmpeg,
            {"-v", "error", "-nostdin", "-y", "-i", file, "-fps_mode", "passthrough", "-vf",
             QString("scale=%1:%2").arg(kW).arg(kH), "-f", "rawvideo", "-pix_fmt", "rgb24", raw},
            &errors))
        << errors.toStdString();
    QFile rawFile(raw);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
    const QByteArray pictures = rawFile.readAll();
    const int size = kW * kH * 3, count = int(pictures.size() / size);
    ASSERT_EQ(count, 125);
    const auto nearest = [&](const std::vector<uint8_t>& rgba) {
        int best = -1;
        double bestDistance = 1e300;
        for (int k = 0; k < count; ++k) {
            const auto* p = reinterpret_cast<const uint8_t*>(pictures.constData()) + k * size;
            double d = 0;
            for (int i = 0; i < kW * kH; ++i)
                for (int c = 0; c < 3; ++c)
                    d += std::pow(double(rgba[i * 4 + c]) - p[i * 3 + c], 2);
            if (d < bestDistance) bestDistance = d, best = k;
        }
        return best;
    };
    Movie movie;
    ASSERT_EQ(Movie::open(file.toStdString(), movie), MediaError::None);
    const int64_t scale = movie.timeScale();
    struct Request {
        int64_t value;
        int frame;
    };
    const Request requests[] = {{123 * scale / 25, 123},
                                {124 * scale / 25, 124},
                                {124 * scale / 25 + scale / 50, 124},
                                {movie.durationValue(), 124}};
    for (const Request& r : requests) {
        FrameDecoder decoder(movie);
        std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
        FrameBuffer buffer{pixels.data(), kW, kH, kW * 4, PixelFormat::RGBA};
        ASSERT_EQ(decoder.drawFrame(r.value, buffer, {0, 0, kW, kH}), MediaError::None);
        EXPECT_EQ(nearest(pixels), r.frame) << "asked at " << r.value << "/" << scale;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, FrameExact, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Containers, MpegStreamFrames, ::testing::ValuesIn(kMpegStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Codecs, MovingPictureFrames, ::testing::ValuesIn(kMovingPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames a request passes over to reach a later one are not decoded when no other picture
// refers to them (the B-frames H.264 and HEVC encoders mark so): the frame shown is the same,
// and so is every frame asked for after, a frame back included.
class PassedOverFrames : public FrameExact {};

TEST_P(PassedOverFrames, AFarRequestDecodesFewerFramesAndEveryFrameStaysExact) {
    const size_t count = reference.frames.size();
    ASSERT_GE(count, 60u);
    CodecWarnings warnings;
    // From the first frame to far ahead in one request, then a frame back at a time (the frame
    // before the one shown may have been passed over), then forward again past the far one.
    for (const size_t far : {count - 1, count * 2 / 3, count / 2}) {
        FrameDecoder decoder(movie);
        ASSERT_EQ(drawn(decoder, 0), 0);
        ASSERT_EQ(drawn(decoder, unitOf(far)), int(far)) << "far " << far;
        // Without passing frames over, every frame up to the one asked for comes out of the
        // codec; B-frames are a third or more of these movies.
        EXPECT_LT(decoder.stats().framesDecoded, int64_t(far) * 5 / 6) << "far " << far;
        for (size_t i = far; i-- > far - 8;)
            EXPECT_EQ(drawn(decoder, unitOf(i + 1) - 1), int(i)) << "back to " << i;
        for (size_t i = far - 8; i < std::min(count, far + 6); ++i)
            EXPECT_EQ(drawn(decoder, unitOf(i)), int(i)) << "on to " << i;
    }
    // Late ticks of a playing decoder, strides longer than its codec decodes ahead.
    for (const size_t stride : {9, 13, 21}) {
        FrameDecoder decoder(movie);
        for (size_t i = 0; i < count; i += stride) {
            const int64_t v = i + 1 < count ? (unitOf(i) + unitOf(i + 1)) / 2 : unitOf(i);
            ASSERT_EQ(drawn(decoder, v), int(i)) << "stride " << stride;
        }
    }
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{}) << "the codec warned";
}

const MovieCase kPassedOverCases[] = {
    kMovingLongGopH264,
    {"H264PyramidInMp4",
     "pyramid.mp4",
     {},
     {"-c:v", "libx264", "-g", "300", "-bf", "3", "-b_strategy", "0", "-crf", "18"},
     25,
     120,
     false,
     0,
     "libx264"},
    {"H264InM2ts",
     "h264.m2ts",
     {},
     {"-c:v", "libx264", "-g", "60", "-bf", "2", "-crf", "18", "-f", "mpegts", "-mpegts_m2ts_mode",
      "1"},
     25,
     120,
     false,
     0,
     "libx264"},
    {"HevcWithBFramesInMatroska",
     "hevc.mkv",
     {},
     {"-c:v", "libx265", "-crf", "20", "-x265-params",
      "log-level=error:keyint=120:min-keyint=120:bframes=4:b-adapt=0"},
     25,
     120,
     false,
     0,
     "libx265"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, PassedOverFrames, ::testing::ValuesIn(kPassedOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
