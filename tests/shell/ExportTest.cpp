// Movie export on Mesa under Xvfb: movies written from a canvas and read back with FFmpeg's
// libraries for their frame times, their pictures the right way up, their sound stream, and
// failures that leave an earlier file as it was.

#include <gtest/gtest.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/gl/GL.h"
#include "platform/media/MovieFileWriter.h"
#include "render/MRCanvas.h"
#include "shell/MRExport.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"
#include "tests/render/CompositorFixtures.h"
#include "tests/support/FullDisk.h"
#include "tests/support/KapFixture.h"
#include "tests/support/SavePanelDriver.h"
#include "tests/support/Waits.h"

using mirelo::media::VideoCodec;

namespace {

constexpr int kW = 32, kH = 24;

// Quarters of the movie frame: top left red, top right green, bottom left blue, bottom right
// white (the movie's y axis runs down, as the canvas draws it).
struct QuartersPainter : MRFramePainter {
    void paintFrame(MRCanvas&, double) override {
        const float W = float(MRServices::prefs().width()), H = float(MRServices::prefs().height());
        glDisable(GL_TEXTURE_RECTANGLE);
        glDisable(GL_DEPTH_TEST);
        const auto rect = [](float x0, float y0, float x1, float y1, float r, float g, float b) {
            glColor4f(r, g, b, 1);
            glBegin(GL_QUADS);
            glVertex3f(x0, y0, 0);
            glVertex3f(x0, y1, 0);
            glVertex3f(x1, y1, 0);
            glVertex3f(x1, y0, 0);
            glEnd();
        };
        rect(0, 0, W / 2, H / 2, 1, 0, 0);
        rect(W / 2, 0, W, H / 2, 0, 1, 0);
        rect(0, H / 2, W / 2, H, 0, 0, 1);
        rect(W / 2, H / 2, W, H, 1, 1, 1);
        glEnable(GL_DEPTH_TEST);
    }
};

struct ReadBack {
    std::vector<int64_t> pts;
    AVRational timeBase{0, 1};
    int width = 0, height = 0;
    std::array<uint8_t, 4> topLeft{}, bottomRight{};  // A, R, G, B of the first frame
    std::vector<std::vector<uint8_t>> frames;         // every frame's A, R, G, B, top row first
    bool hasSound = false;
    double soundSeconds = 0;
    AVCodecID soundCodec = AV_CODEC_ID_NONE;
    double soundRms = 0;  // of the first channel, its first and last 0.1 s left out
    std::map<std::string, std::string> metadata;
};

// The first channel of a decoded sound frame as floats.
void appendFirstChannel(const AVFrame* frame, std::vector<float>& out) {
    const int n = frame->nb_samples, channels = frame->ch_layout.nb_channels;
    for (int i = 0; i < n; ++i) {
        switch (frame->format) {
            case AV_SAMPLE_FMT_FLTP:
                out.push_back(reinterpret_cast<const float*>(frame->data[0])[i]);
                break;
            case AV_SAMPLE_FMT_FLT:
                out.push_back(reinterpret_cast<const float*>(frame->data[0])[i * channels]);
                break;
            case AV_SAMPLE_FMT_S16P:
                out.push_back(reinterpret_cast<const int16_t*>(frame->data[0])[i] / 32768.f);
                break;
            case AV_SAMPLE_FMT_S16:
                out.push_back(reinterpret_cast<const int16_t*>(frame->data[0])[i * channels] /
                              32768.f);
                break;
            default:
                return;
        }
    }
}

AVCodecContext* openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, stream->codecpar);
    context->pkt_timebase = stream->time_base;
    if (!codec || avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

bool readBack(const std::string& path, ReadBack& out) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0) return false;
    out.hasSound = audio >= 0;
    for (const AVDictionaryEntry* e = nullptr;
         (e = av_dict_get(format->metadata, "", e, AV_DICT_IGNORE_SUFFIX));)
        out.metadata[e->key] = e->value;
    AVCodecContext* soundDecoder = nullptr;
    if (audio >= 0) {
        out.soundCodec = format->streams[audio]->codecpar->codec_id;
        soundDecoder = openDecoder(format->streams[audio]);
        if (!soundDecoder) return false;
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> soundFreer(
        soundDecoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::vector<float> samples;
    if (audio >= 0 && format->streams[audio]->duration > 0)
        out.soundSeconds =
            double(format->streams[audio]->duration) * av_q2d(format->streams[audio]->time_base);
    AVStream* stream = format->streams[video];
    out.timeBase = stream->time_base;
    out.width = stream->codecpar->width;
    out.height = stream->codecpar->height;
    AVCodecContext* context = openDecoder(stream);
    if (!context) return false;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> freer(
        context, [](AVCodecContext* c) { avcodec_free_context(&c); });
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            std::vector<uint8_t> argb(size_t(frame->width) * frame->height * 4);
            SwsContext* sws = sws_getContext(
                frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                frame->height, AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* planes[1] = {argb.data()};
            int strides[1] = {frame->width * 4};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(sws);
            if (out.pts.empty()) {
                std::copy_n(argb.begin(), 4, out.topLeft.begin());
                std::copy_n(argb.end() - 4, 4, out.bottomRight.begin());
            }
            out.frames.push_back(std::move(argb));
            out.pts.push_back(frame->best_effort_timestamp);
        }
    };
    const auto takeSound = [&] {
        while (avcodec_receive_frame(soundDecoder, frame) == 0) appendFirstChannel(frame, samples);
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video && avcodec_send_packet(context, packet) >= 0) take();
        if (packet->stream_index == audio && avcodec_send_packet(soundDecoder, packet) >= 0)
            takeSound();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    take();
    if (soundDecoder) {
        avcodec_send_packet(soundDecoder, nullptr);
        takeSound();
        const size_t edge = size_t(soundDecoder->sample_rate / 10);
        double sum = 0;
        size_t n = 0;
        for (size_t i = edge; i + edge < samples.size(); ++i, ++n)
            sum += double(samples[i]) * samples[i];
        out.soundRms = n ? std::sqrt(sum / double(n)) : 0;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return true;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Export : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        services.mWidth = kW;
        services.mHeight = kH;
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(160, 120);
        canvas->setFramePainter(&painter);
    }
    void TearDown() override { canvas.reset(); }

    // A composition lasting `seconds`: one video clip without media.
    void composition(double seconds, std::shared_ptr<MRClip> sound = nullptr) {
        auto video = MRTrack::initWithType(MRTrackTypeVideo);
        video->addClip(compositor::plainClip(MRClipTypeVideo, 0, seconds), true);
        MRTracksArray tracks{video};
        if (sound) {
            auto audio = MRTrack::initWithType(MRTrackTypeAudio);
            audio->addClip(sound, true);
            tracks.push_back(audio);
        }
        canvas->p_setTracksArray(std::make_shared<MRTracksArray>(tracks));
        ASSERT_NEAR(canvas->duration(true), seconds, 1e-9);
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Exports the canvas at 25 fps to `name` and reads the movie back: why either failed, or
    // nothing when both worked.
    std::string exportAndRead(const MRExportSettings& settings, const char* name, ReadBack& r) {
        std::string error;
        if (!MRExport::exportMovie(*canvas, path(name), settings, 25, {}, &error))
            return "export: " + error;
        return readBack(path(name), r) ? std::string() : "the movie could not be read back";
    }

  public:
    // A sound clip of `seconds` from 0 on a second of constant level written at wav, or of a
    // 440 Hz tone of `tone`'s amplitude; null if the file could not be made.
    static std::shared_ptr<MRClip> soundClip(const std::string& wav, double seconds,
                                             float tone = 0) {
        using mirelo::media::MediaError;
        mirelo::media::AudioSettings audio;
        auto writer = mirelo::media::MovieFileWriter::create(wav, nullptr, &audio);
        std::vector<float> second(size_t(audio.sampleRate) * 2, 0.25f);
        if (tone > 0)
            for (size_t i = 0; i < second.size(); ++i)
                second[i] =
                    tone * float(std::sin(2 * M_PI * 440 * double(i / 2) / audio.sampleRate));
        if (!writer || writer->writeAudio(second.data(), audio.sampleRate) != MediaError::None ||
            writer->finish() != MediaError::None)
            return nullptr;
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(wav));
        if (!clip || !clip->movie()) return nullptr;
        clip->setType(MRClipTypeAudio);
        clip->setStartPt(0);
        clip->setInPt(0);
        clip->setOutPt(seconds);
        return clip;
    }

  protected:
    QTemporaryDir dir;
    compositor::Services services;
    mirelo::LogCapture log;
    QuartersPainter painter;
    std::unique_ptr<MRCanvas> canvas;
};

}  // namespace

TEST(ExportArithmetic, TicksPerFrameAndLastTick) {
    const std::pair<float, int64_t> table[] = {{8, 75},  {10, 60},     {12, 50},
                                               {15, 40}, {23.98f, 25}, {24, 25},
                                               {25, 24}, {29.95f, 20}, {30, 20}};
    for (const auto& [fps, ticks] : table) EXPECT_EQ(MRExport::ticksPerFrame(fps), ticks) << fps;
    EXPECT_EQ(MRExport::lastTick(10.0), 6000);
    EXPECT_EQ(MRExport::lastTick(2.5001), 1500);
    EXPECT_EQ(MRExport::withExtension("/a/b"), "/a/b.mov");
    EXPECT_EQ(MRExport::withExtension("/a/b.mov"), "/a/b.mov");
    EXPECT_EQ(MRExport::withExtension("/a/b.mp4"), "/a/b.mp4.mov");
    EXPECT_TRUE(MRExport::checkSize(VideoCodec::H264, 1920, 1080).empty());
    EXPECT_FALSE(MRExport::checkSize(VideoCodec::H264, 1921, 1081).empty());
    EXPECT_TRUE(MRExport::checkSize(VideoCodec::Animation, 1921, 1081).empty());
    EXPECT_FALSE(MRExport::checkSize(VideoCodec::Animation, 15, 100).empty());
    EXPECT_FALSE(MRExport::checkSize(VideoCodec::Animation, 100, 8193).empty());
}

TEST_F(Export, FramesAtEveryTickUpToTheDuration) {
    struct Case {
        double seconds;
        float fps;
        VideoCodec codec;
        size_t frames;
        int64_t step, last;
    };
    const Case cases[] = {{10.0, 25, VideoCodec::Animation, 251, 24, 6000},
                          {2.5001, 24, VideoCodec::H264, 61, 25, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        composition(c.seconds);
        MRExportSettings settings;
        settings.codec = c.codec;
        const std::string out = path("frames.mov");
        std::string error;
        int progress = 0;
        ASSERT_TRUE(MRExport::exportMovie(
            *canvas, out, settings, c.fps, [&](double, double) { return ++progress > 0; }, &error))
            << error;
        EXPECT_EQ(progress, int(c.frames));
        ReadBack r;
        ASSERT_TRUE(readBack(out, r));
        EXPECT_EQ(r.timeBase.num, 1);
        EXPECT_EQ(r.timeBase.den, 600);
        ASSERT_EQ(r.pts.size(), c.frames);
        for (size_t i = 0; i < r.pts.size(); ++i) ASSERT_EQ(r.pts[i], int64_t(i) * c.step) << i;
        EXPECT_EQ(r.pts.back(), c.last);
        EXPECT_FALSE(r.hasSound);
    }
}

namespace {

// A 16 x 24 movie of `frames` frames at 25 fps whose frame k shows the number k + 1 in six
// cells of 8 x 8 pixels, two to a row: bit b is the cell in row b / 2, column b % 2, white
// for 1, black for 0 (so that no frame is all black, as a clip that is not drawn leaves it).
bool writeNumberedMovie(const std::string& path, int frames) {
    return compositor::writeMovieOfFrames(
        path, 16, 24, frames, 25, [](int x, int y, int k) -> compositor::Argb {
            const uint8_t level = ((k + 1) >> ((y / 8) * 2 + x / 8) & 1) ? 255 : 0;
            return {255, level, level, level};
        });
}

// The number a numbered movie's frame shows at (left, 0) of an exported frame w pixels wide
// (A, R, G, B, top row first), read at the middle of each cell.
int numberAt(const std::vector<uint8_t>& frame, int w, int left) {
    int n = 0;
    for (int bit = 0; bit < 6; ++bit) {
        const int x = left + (bit % 2) * 8 + 4, y = (bit / 2) * 8 + 4;
        if (frame[(size_t(y) * size_t(w) + size_t(x)) * 4 + 1] >= 128) n |= 1 << bit;
    }
    return n;
}

}  // namespace

// Two tracks of a movie whose every frame shows its number, side by side, one of them five
// frames into the movie: the pictures of each frame are decoded while the frame before is
// drawn and the frames before it wait for their encoder, yet every exported frame shows the
// numbers of its own time, none repeated, dropped, out of order or written over by a later
// frame before it was encoded, whichever encoder takes them (with frames of its own in flight
// or not).
TEST_F(Export, EveryFrameShowsItsOwnPicturesInOrder) {
    constexpr int kSourceFrames = 40, kOffset = 5;
    const std::string numbered = path("numbered.mov");
    ASSERT_TRUE(writeNumberedMovie(numbered, kSourceFrames));
    canvas->setFramePainter(nullptr);
    const double seconds = 1.2;  // frames 0 .. 30 at 25 fps
    auto left = MRTrack::initWithType(MRTrackTypeVideo);
    auto right = MRTrack::initWithType(MRTrackTypeVideo);
    auto first = compositor::movieClip(numbered, 0, seconds, {0, 0, 0}, {16, 24});
    auto later = compositor::movieClip(numbered, 0, seconds, {16, 0, 0}, {16, 24});
    ASSERT_TRUE(first && later);
    later->setInPt(kOffset / 25.0);
    later->setOutPt(kOffset / 25.0 + seconds);
    left->addClip(first, true);
    right->addClip(later, true);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{left, right}));
    ASSERT_NEAR(canvas->duration(true), seconds, 1e-9);
    canvas->drawFrame();  // as in the editor, which has drawn before an export
    for (VideoCodec codec : {VideoCodec::Animation, VideoCodec::H264, VideoCodec::MJPEG,
                             VideoCodec::ProRes, VideoCodec::ProRes4444}) {
        SCOPED_TRACE(int(codec));
        MRExportSettings settings;
        settings.codec = codec;
        settings.quality = 4;
        ReadBack r;
        ASSERT_EQ(exportAndRead(settings, "numbered-export.mov", r), "");
        ASSERT_EQ(r.width, kW);
        ASSERT_EQ(r.frames.size(), 31u);
        // The last frame, at the duration, is past the clips' ends.
        for (size_t i = 0; i + 1 < r.frames.size(); ++i) {
            EXPECT_EQ(numberAt(r.frames[i], kW, 0), int(i) + 1) << "frame " << i << ", left";
            EXPECT_EQ(numberAt(r.frames[i], kW, 16), int(i) + 1 + kOffset)
                << "frame " << i << ", right";
        }
    }
}

TEST_F(Export, PicturesUpright) {
    composition(0.2);
    struct Case {
        VideoCodec codec;
        int tolerance;
    };
    for (const Case& c : {Case{VideoCodec::Animation, 0}, Case{VideoCodec::H264, 24},
                          Case{VideoCodec::ProRes, 24}, Case{VideoCodec::MJPEG, 24}}) {
        SCOPED_TRACE(int(c.codec));
        MRExportSettings settings;
        settings.codec = c.codec;
        settings.quality = 4;
        ReadBack r;
        ASSERT_EQ(exportAndRead(settings, "upright.mov", r), "");
        const std::array<uint8_t, 4> red{255, 255, 0, 0}, white{255, 255, 255, 255};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(r.topLeft[i], red[i], c.tolerance) << "top left, byte " << i;
            EXPECT_NEAR(r.bottomRight[i], white[i], c.tolerance) << "bottom right, byte " << i;
        }
    }
}

namespace {

// Six patches of 32 x 32 pixels in a 96 x 64 frame, three to a row, each a colour that a
// conversion with the wrong matrix or range moves: red, green, blue; white, black, mid grey.
constexpr std::array<std::array<uint8_t, 3>, 6> kPatches{
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};

struct PatchesPainter : MRFramePainter {
    void paintFrame(MRCanvas&, double) override {
        const float W = float(MRServices::prefs().width()), H = float(MRServices::prefs().height());
        glDisable(GL_TEXTURE_RECTANGLE);
        glDisable(GL_DEPTH_TEST);
        for (size_t i = 0; i < kPatches.size(); ++i) {
            const float x0 = W / 3 * float(i % 3), y0 = H / 2 * float(i / 3);
            glColor4ub(kPatches[i][0], kPatches[i][1], kPatches[i][2], 255);
            glBegin(GL_QUADS);
            glVertex3f(x0, y0, 0);
            glVertex3f(x0, y0 + H / 2, 0);
            glVertex3f(x0 + W / 3, y0 + H / 2, 0);
            glVertex3f(x0 + W / 3, y0, 0);
            glEnd();
        }
        glEnable(GL_DEPTH_TEST);
    }
};

// The first frame of a movie as the ffmpeg tool decodes it with its defaults, as 8-bit RGB.
std::optional<std::vector<uint8_t>> ffmpegFirstFrame(const std::string& path) {
    QProcess process;
    process.start("ffmpeg", {"-v", "error", "-nostdin", "-i", QString::fromStdString(path),
                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    const QByteArray bytes = process.readAllStandardOutput();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

TEST_F(Export, EveryCodecDecodesToTheCompositionsColours) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no ffmpeg tool";
    PatchesPainter patches;
    canvas->setFramePainter(&patches);
    services.mWidth = 96;
    services.mHeight = 64;
    composition(0.1);
    for (const VideoCodec codec : {VideoCodec::Animation, VideoCodec::H264, VideoCodec::ProRes,
                                   VideoCodec::ProRes4444, VideoCodec::MJPEG}) {
        SCOPED_TRACE(int(codec));
        MRExportSettings settings;
        settings.codec = codec;
        settings.quality = 4;
        std::string error;
        ASSERT_TRUE(MRExport::exportMovie(*canvas, path("colours.mov"), settings, 25, {}, &error))
            << error;
        const auto rgb = ffmpegFirstFrame(path("colours.mov"));
        ASSERT_TRUE(rgb);
        ASSERT_EQ(rgb->size(), size_t(96 * 64 * 3));
        for (size_t i = 0; i < kPatches.size(); ++i) {
            const size_t x = 32 * (i % 3) + 16, y = 32 * (i / 3) + 16;
            const uint8_t* pixel = rgb->data() + (y * 96 + x) * 3;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixel[c], kPatches[i][size_t(c)], 3)
                    << "patch " << i << ", channel " << c;
        }
    }
    canvas->setFramePainter(&painter);
}

namespace {

// Cells of 4 x 4 pixels in colours that change from cell to cell and frame to frame, detail
// every encoder must spend bits on.
struct DetailPainter : MRFramePainter {
    void paintFrame(MRCanvas&, double time) override {
        const int W = MRServices::prefs().width(), H = MRServices::prefs().height();
        const uint32_t frame = uint32_t(std::lround(time * 25));
        glDisable(GL_TEXTURE_RECTANGLE);
        glDisable(GL_DEPTH_TEST);
        glBegin(GL_QUADS);
        for (int y = 0; y < H; y += 4)
            for (int x = 0; x < W; x += 4) {
                const uint32_t v =
                    (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (frame * 83492791u);
                glColor4ub(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255);
                glVertex3f(float(x), float(y), 0);
                glVertex3f(float(x), float(y + 4), 0);
                glVertex3f(float(x + 4), float(y + 4), 0);
                glVertex3f(float(x + 4), float(y), 0);
            }
        glEnd();
        glEnable(GL_DEPTH_TEST);
    }
};

}  // namespace

// The quality chosen reaches the encoder: from "Lowest" through "Medium" to "Best" each codec
// that has a quality writes a larger movie of the same frames.
TEST_F(Export, EachQualityStepWritesALargerMovie) {
    DetailPainter detail;
    canvas->setFramePainter(&detail);
    services.mWidth = 192;
    services.mHeight = 128;
    composition(0.4);
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::ProRes, VideoCodec::MJPEG}) {
        SCOPED_TRACE(int(codec));
        qint64 smaller = 0;
        for (const int step : {0, 2, 4}) {
            MRExportSettings settings;
            settings.codec = codec;
            settings.quality = step;
            std::string error;
            ASSERT_TRUE(
                MRExport::exportMovie(*canvas, path("quality.mov"), settings, 25, {}, &error))
                << error;
            const qint64 bytes = QFileInfo(QString::fromStdString(path("quality.mov"))).size();
            if (smaller > 0) {
                EXPECT_GT(bytes, smaller + smaller / 10) << "quality step " << step;
            }
            smaller = bytes;
        }
    }
    canvas->setFramePainter(&painter);
}

TEST_F(Export, SoundStreamOnlyWithSoundClips) {
    auto clip = soundClip(path("level.wav"), 0.5);
    ASSERT_TRUE(clip);
    composition(0.5, clip);
    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    const std::string out = path("sound.mov");
    std::string error;
    ASSERT_TRUE(MRExport::exportMovie(*canvas, out, settings, 25, {}, &error)) << error;
    ReadBack r;
    ASSERT_TRUE(readBack(out, r));
    EXPECT_TRUE(r.hasSound);
    EXPECT_NEAR(r.soundSeconds, 0.5, 0.05);
    EXPECT_EQ(r.pts.size(), 13u);
}

// A screen movie marked in the middle of its recording: a grey screen with a green window,
// and a stripe at the left edge that changes colour every slot. Every exported frame is the
// recording's picture at its time, from the first one on (drawn right after the jump to the
// in point), also when playback had let the clip's buffers go.
TEST_F(Export, ScreenMovieFramesAreTheRecordingsPicture) {
    using kapfixture::c555;
    canvas->setFramePainter(nullptr);
    services.exporting = true;
    kapfixture::Recording rec;
    rec.width = kW;
    rec.height = kH;
    rec.seconds = 1.0;
    rec.bySlot.push_back({{{0, 0, kW, kH}, c555(4, 4, 4)}, {{8, 6, 16, 12}, c555(0, 31, 0)}});
    const auto stripe = [](int slot) { return c555(3 * slot, 0, 31 - 3 * slot); };
    for (int slot = 2; slot <= 10; ++slot) rec.bySlot.push_back({{{0, 0, 4, kH}, stripe(slot)}});
    const std::string bundle = kapfixture::writeBundle(path("rec"), "screen", rec, true);
    ASSERT_TRUE(mirelo::kap::KapBundle(bundle).writePair(1, {0.4, 0.8}));

    const auto rgb = [](uint16_t v) {
        const auto expand = [](int c) { return uint8_t((c * 255 + 15) / 31); };
        return std::array<uint8_t, 4>{255, expand((v >> 10) & 31), expand((v >> 5) & 31),
                                      expand(v & 31)};
    };
    for (bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "after playback let the buffers go" : "as inserted");
        auto clip = MRClip::initWithkapPath(bundle);
        ASSERT_TRUE(clip->kapRecord() && clip->kapRecord()->index);
        clip->setStartPt(0);
        auto video = MRTrack::initWithType(MRTrackTypeVideo);
        video->addClip(clip, true);
        canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video}));
        canvas->setInScrubMode(true);
        ASSERT_NEAR(canvas->duration(true), 0.4, 1e-6);
        if (letGo) video->finishPlayback();

        MRExportSettings settings;
        settings.codec = VideoCodec::Animation;
        ReadBack r;
        ASSERT_EQ(exportAndRead(settings, "screen.mov", r), "");
        ASSERT_EQ(r.frames.size(), 11u);
        for (size_t i = 0; i < r.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // 10 slots a second, from the in point at 0.4 s; bundles with "v15" count from 1.
            const int slot = int(std::lround((0.4 + 0.04 * double(i)) * 10)) + 1;
            const auto at = [&](int x, int y) {
                std::array<uint8_t, 4> p;
                std::copy_n(r.frames[i].begin() + (y * kW + x) * 4, 4, p.begin());
                return p;
            };
            const std::pair<std::array<int, 2>, uint16_t> probes[] = {
                {{16, 12}, c555(0, 31, 0)},  // the window
                {{28, 12}, c555(4, 4, 4)},   // the screen around it
                {{1, 12}, stripe(slot)},     // this slot's change
            };
            for (const auto& [xy, colour] : probes) {
                const auto got = at(xy[0], xy[1]), want = rgb(colour);
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 8)
                        << "at (" << xy[0] << ", " << xy[1] << "), byte " << c;
            }
        }
    }
}

TEST_F(Export, FailureLeavesAnOldFileAsItWas) {
    composition(0.2);
    const std::string folder = path("locked");
    std::filesystem::create_directory(folder);
    const std::string out = folder + "/old.mov";
    { std::ofstream(out, std::ios::binary) << "an earlier movie"; }
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    std::string error;
    // Permissions bind no superuser; the check is kept for the runs where they do.
    if (access(folder.c_str(), W_OK) != 0) {
        EXPECT_FALSE(MRExport::exportMovie(*canvas, out, settings, 25, {}, &error));
        EXPECT_FALSE(error.empty());
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(contents(out), "an earlier movie");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);

    // A sound clip whose file went after loading: the mix-down fails, nothing is replaced.
    const std::string wav = path("gone.wav");
    auto clip = soundClip(wav, 0.2);
    ASSERT_TRUE(clip);
    composition(0.2, clip);
    std::filesystem::remove(wav);
    error.clear();
    EXPECT_FALSE(MRExport::exportMovie(*canvas, out, settings, 25, {}, &error));
    EXPECT_NE(error.find("sound"), std::string::npos) << error;
    EXPECT_EQ(contents(out), "an earlier movie");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);

    // An unusable size is refused before anything is written.
    settings.codec = VideoCodec::H264;
    settings.width = 33;
    settings.height = 24;
    const std::string fresh = path("odd.mov");
    EXPECT_FALSE(MRExport::exportMovie(*canvas, fresh, settings, 25, {}, &error));
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

// A disk that is full before the movie starts, or fills up while it is written: the export
// fails saying so, and leaves no file under the movie's name.
TEST_F(Export, AFullDiskIsReportedAsSuch) {
    struct Case {
        const char* name;
        std::uintmax_t leave;
        bool atTheStart;
    };
    const Case cases[] = {{"full at the start", 0, true}, {"full on the way", 24 * 1024, false}};
    composition(4.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullDisk disk(path(c.name));
        ASSERT_TRUE(disk.available()) << "no file system of the test's own could be mounted";
        disk.fill(c.leave);
        const std::string out = disk.path() + "/full.mov";
        MRExportSettings settings;
        settings.codec = VideoCodec::ProRes;
        std::string error;
        EXPECT_FALSE(MRExport::exportMovie(*canvas, out, settings, 25, {}, &error));
        EXPECT_EQ(error.find("could not be started") != std::string::npos, c.atTheStart) << error;
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

namespace {

// Notes, for every frame drawn, whether the monitor was exporting and the canvas in
// wireframe mode.
struct StatePainter : MRFramePainter {
    std::vector<std::pair<bool, bool>> states;
    void paintFrame(MRCanvas& canvas, double) override {
        states.emplace_back(MRServices::monitor()->inExport(), canvas.wireframeMode());
    }
};

}  // namespace

// The export command on the shared monitor, with the test's own preferences. The preferences
// window is made first: making it installs it as the preferences service, which would otherwise
// replace the test's midway, with the frame rate other tests left in the shared settings file.
class ExportCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        MRPrefs::sharedPrefs();
        MRServices::setPrefs(&services);
    }
    compositor::Services services;
    // A composition of one video clip of 0.2 s at the test's size; `painter` notes every frame.
    MRCanvas* showOneClip(StatePainter& painter) {
        services.mWidth = kW;
        services.mHeight = kH;
        MRCanvas* canvas = monitor->canvas();
        canvas->setFramePainter(&painter);
        auto video = MRTrack::initWithType(MRTrackTypeVideo);
        video->addClip(compositor::plainClip(MRClipTypeVideo, 0, 0.2), true);
        canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video}));
        return canvas;
    }

    QTemporaryDir dir;
    MRMonitor* monitor = MRMonitor::sharedMonitor();
};

TEST_F(ExportCommand, PanelExportStateGlassOrAlert) {
    StatePainter painter;
    MRCanvas* canvas = showOneClip(painter);
    const std::shared_ptr<MRTrack> video = canvas->p_tracksArray()->front();

    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    ui.saveAnswers = {std::nullopt, dir.filePath("movie").toStdString(),
                      std::string("/nonexistent-folder/movie")};

    // Cancelled: nothing happens.
    MRExport::run(*monitor, &settings);
    ASSERT_EQ(ui.panels.size(), 1u);
    EXPECT_EQ(ui.panels[0].title, "Export");
    EXPECT_EQ(ui.panels[0].suggestedName, "My Great Movie.mov");
    EXPECT_TRUE(painter.states.empty());
    EXPECT_TRUE(ui.sounds.empty());

    canvas->setWireframeMode(true);
    canvas->setLoopMode(true);
    monitor->setCanvasTime(0.1);
    // Where the export leaves the playhead, the timeline's mark is told (it moves with the
    // notification), as when the user goes to the beginning.
    std::vector<double> told;
    const mirelo::Observation playhead = mirelo::NotificationCenter::defaultCenter().observe(
        "PlayheadPositionChangedNotif", nullptr,
        [&](const auto&) { told.push_back(monitor->canvasTime()); });
    MRExport::run(*monitor, &settings);
    ASSERT_FALSE(told.empty());
    EXPECT_DOUBLE_EQ(told.back(), 0.0);
    EXPECT_TRUE(std::filesystem::exists(dir.filePath("movie.mov").toStdString()));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Glass"});
    EXPECT_TRUE(ui.alerts.empty());
    ASSERT_EQ(painter.states.size(), 6u);  // 0 .. 120 ticks in steps of 24
    for (const auto& [exporting, wireframe] : painter.states) {
        EXPECT_TRUE(exporting);
        EXPECT_FALSE(wireframe);
    }
    EXPECT_FALSE(monitor->inExport());
    EXPECT_TRUE(canvas->wireframeMode());
    EXPECT_TRUE(canvas->loopMode());
    EXPECT_DOUBLE_EQ(monitor->canvasTime(), 0.0);

    // A folder that cannot be written: the alert with a reason, no "Glass", said before the
    // export changed anything (no frame drawn for it, no settings asked).
    ui.sounds.clear();
    const size_t drawn = painter.states.size();
    MRExport::run(*monitor, &settings);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Could not export movie.");
    EXPECT_NE(ui.alerts[0].message.find("/nonexistent-folder"), std::string::npos);
    EXPECT_TRUE(ui.sounds.empty());
    EXPECT_FALSE(monitor->inExport());
    EXPECT_EQ(painter.states.size(), drawn);

    // Sound that cannot be mixed down is asked about: "Cancel" writes nothing, "Export
    // Without Sound" writes the pictures alone.
    const std::string wav = dir.filePath("gone.wav").toStdString();
    auto sound = Export::soundClip(wav, 0.2);
    ASSERT_TRUE(sound);
    auto audio = MRTrack::initWithType(MRTrackTypeAudio);
    audio->addClip(sound, true);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video, audio}));
    std::filesystem::remove(wav);
    ui.alerts.clear();
    const std::string cancelled = dir.filePath("cancelled").toStdString();
    const std::string silent = dir.filePath("silent").toStdString();
    ui.saveAnswers = {cancelled, silent};
    ui.alertAnswers = {1, 0};
    MRExport::run(*monitor, &settings);
    EXPECT_FALSE(std::filesystem::exists(cancelled + ".mov"));
    MRExport::run(*monitor, &settings);
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[1].buttons, (std::vector<std::string>{"Export Without Sound", "Cancel"}));
    ReadBack r;
    ASSERT_TRUE(readBack(silent + ".mov", r));
    EXPECT_FALSE(r.hasSound);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Glass"});

    canvas->setFramePainter(nullptr);
    MRMonitor::releaseSharedMonitor();
}

// A name typed into the export panel without ".mov" is the movie the export writes: the panel
// asks before that movie is replaced, and one kept is not touched.
TEST_F(ExportCommand, TheExportPanelAsksBeforeReplacingAMovieNamedWithoutItsExtension) {
    StatePainter painter;
    MRCanvas* canvas = showOneClip(painter);
    const std::string movie = dir.filePath("e0.mov").toStdString();
    std::ofstream(movie) << "the old movie";
    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    save_panel::RealPanels ui;
    mirelo::ScopedInteraction scope(&ui);

    save_panel::Seen kept;
    save_panel::typeName(dir.filePath("e0"), false, &kept);
    MRExport::run(*monitor, &settings);
    ASSERT_TRUE(kept.shown);
    EXPECT_TRUE(kept.question.startsWith("e0.mov already exists")) << kept.question.toStdString();
    EXPECT_TRUE(kept.leftOpen);
    EXPECT_TRUE(painter.states.empty());
    std::ifstream in(movie);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old movie");
    EXPECT_FALSE(std::filesystem::exists(dir.filePath("e0").toStdString()));

    save_panel::Seen replaced;
    save_panel::typeName(dir.filePath("e0"), true, &replaced);
    MRExport::run(*monitor, &settings);
    EXPECT_TRUE(replaced.question.startsWith("e0.mov already exists"));
    EXPECT_FALSE(replaced.leftOpen);
    ReadBack r;
    EXPECT_TRUE(readBack(movie, r));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Glass"});
    EXPECT_TRUE(ui.alerts.empty());

    canvas->setFramePainter(nullptr);
    MRMonitor::releaseSharedMonitor();
}

namespace {

// A white layer at half opacity over the whole empty frame.
struct HalfWhitePainter : MRFramePainter {
    void paintFrame(MRCanvas&, double) override {
        const float W = float(MRServices::prefs().width()), H = float(MRServices::prefs().height());
        glDisable(GL_TEXTURE_RECTANGLE);
        glDisable(GL_DEPTH_TEST);
        glColor4f(1, 1, 1, 0.5f);
        glBegin(GL_QUADS);
        glVertex3f(0, 0, 0);
        glVertex3f(0, H, 0);
        glVertex3f(W, H, 0);
        glVertex3f(W, 0, 0);
        glEnd();
        glEnable(GL_DEPTH_TEST);
    }
};

// The language code of the first "©cmt" item in a QuickTime file's bytes, or "".
std::string commentLanguage(const std::string& bytes) {
    const size_t at = bytes.find(
        "\xa9"
        "cmt");
    if (at == std::string::npos || at + 8 > bytes.size()) return {};
    const unsigned packed = (uint8_t(bytes[at + 6]) << 8) | uint8_t(bytes[at + 7]);
    std::string code;
    for (int shift : {10, 5, 0}) code += char(((packed >> shift) & 31) + 0x60);
    return code;
}

// Sets the locale's variables for the life of the object, and puts them back.
class LocaleVariables {
  public:
    explicit LocaleVariables(const std::map<std::string, std::string>& values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            mOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            const auto it = values.find(name);
            if (it == values.end())
                unsetenv(name);
            else
                setenv(name, it->second.c_str(), 1);
        }
    }
    ~LocaleVariables() {
        for (const auto& [name, value] : mOld)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mOld;
};

}  // namespace

TEST_F(Export, AlphaStraightInAlphaCodecsOverBlackInOthers) {
    HalfWhitePainter half;
    canvas->setFramePainter(&half);
    composition(0.1);
    struct Case {
        VideoCodec codec;
        std::array<int, 4> argb;
        int tolerance;
    };
    const Case cases[] = {{VideoCodec::Animation, {128, 255, 255, 255}, 0},
                          {VideoCodec::ProRes4444, {128, 255, 255, 255}, 3},
                          {VideoCodec::H264, {255, 128, 128, 128}, 4},
                          {VideoCodec::ProRes, {255, 128, 128, 128}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.codec));
        MRExportSettings settings;
        settings.codec = c.codec;
        settings.quality = 4;
        // Big enough to be straightened in bands side by side: the corners lie in the first
        // and the last.
        settings.width = 640;
        settings.height = 480;
        ReadBack r;
        ASSERT_EQ(exportAndRead(settings, "alpha.mov", r), "");
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(r.topLeft[i], c.argb[i], c.tolerance) << "byte " << i;
            EXPECT_NEAR(r.bottomRight[i], c.argb[i], c.tolerance) << "byte " << i;
        }
    }
    canvas->setFramePainter(&painter);
}

TEST_F(Export, SoundAtTheTonesLevelInEitherCodec) {
    auto clip = soundClip(path("tone.wav"), 1.0, 0.5f);
    ASSERT_TRUE(clip);
    composition(1.0, clip);
    const std::pair<mirelo::media::AudioCodec, AVCodecID> cases[] = {
        {mirelo::media::AudioCodec::AAC, AV_CODEC_ID_AAC},
        {mirelo::media::AudioCodec::PCM16, AV_CODEC_ID_PCM_S16LE}};
    for (const auto& [codec, id] : cases) {
        SCOPED_TRACE(int(id));
        MRExportSettings settings;
        settings.codec = VideoCodec::Animation;
        settings.soundCodec = codec;
        ReadBack r;
        ASSERT_EQ(exportAndRead(settings, "tone.mov", r), "");
        EXPECT_EQ(r.soundCodec, id);
        EXPECT_NEAR(r.soundSeconds, 1.0, 0.05);
        // The tone's RMS, 0.5 / sqrt(2), within half a decibel.
        EXPECT_NEAR(20 * std::log10(r.soundRms / (0.5 / std::sqrt(2.0))), 0.0, 0.5) << r.soundRms;
    }
}

TEST(ExportLanguage, FirstLanguageOfTheLocaleOrUnd) {
    const std::pair<std::map<std::string, std::string>, const char*> cases[] = {
        {{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, "deu"},
        {{{"LANGUAGE", "pt_BR:en"}}, "por"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "fra"},
        {{{"LANG", "nl_NL.UTF-8@euro"}}, "nld"},
        {{{"LANG", "C"}}, "und"},
        {{{"LANG", "POSIX"}}, "und"},
        {{}, "und"},
        {{{"LANG", "xx_YY"}}, "und"},
    };
    for (const auto& [variables, code] : cases) {
        LocaleVariables scope(variables);
        EXPECT_EQ(MRExport::languageCode(), code) << code;
    }
}

TEST_F(Export, CommentInUtf8WithTheLanguage) {
    composition(0.1);
    const std::string text = "Made with Mirelo \xe2\x80\x93 f\xc3\xbcr alle";
    for (const char* variable : {"de", "C"}) {
        SCOPED_TRACE(variable);
        const std::string name = variable == std::string("C") ? "LANG" : "LANGUAGE";
        LocaleVariables scope(std::map<std::string, std::string>{{name, variable}});
        MRExportSettings settings;
        settings.codec = VideoCodec::Animation;
        settings.comment = text;
        settings.commentLanguage = MRExport::languageCode();
        ReadBack r;
        ASSERT_EQ(exportAndRead(settings, "comment.mov", r), "");
        EXPECT_EQ(r.metadata["comment"], text);
        const std::string language = variable == std::string("C") ? "und" : "deu";
        EXPECT_EQ(commentLanguage(contents(path("comment.mov"))), language);
    }
    // No comment text, no comment.
    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    ReadBack r;
    ASSERT_EQ(exportAndRead(settings, "plain.mov", r), "");
    EXPECT_EQ(r.metadata.count("comment"), 0u);
}

TEST_F(Export, RetinaExportsFramesAtTheFullSize) {
    services.mRetina = true;
    composition(0.04);
    MRExportSettings settings;
    settings.codec = VideoCodec::ProRes;
    settings.width = 1921;
    settings.height = 1081;
    ReadBack r;
    ASSERT_EQ(exportAndRead(settings, "retina.mov", r), "");
    EXPECT_EQ(r.width, 1921);
    EXPECT_EQ(r.height, 1081);
    EXPECT_EQ(r.pts.size(), 2u);
    settings.codec = VideoCodec::H264;
    std::string error;
    EXPECT_FALSE(MRExport::exportMovie(*canvas, path("odd.mov"), settings, 25, {}, &error));
    EXPECT_NE(error.find("even"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path("odd.mov")));
}

TEST(ExportWindow, ExportSizeHalvedWithRetinaOrFittedWithTheHint) {
    struct Case {
        QSize exportSize;
        bool retina;
        QRect screen;
        QSize window;  // width, height with the band
        bool hint;
    };
    const Case cases[] = {
        {{320, 240}, false, {0, 0, 1920, 1200}, {320, 306}, false},
        {{1921, 1081}, true, {0, 0, 1920, 1200}, {960, 606}, false},
        {{1440, 900}, true, {0, 0, 1440, 900}, {720, 516}, false},
        // 966 > 830: the largest frame of 16:10 whose window fits.
        {{1440, 900}, false, {0, 0, 1440, 900}, {1222, 830}, true},
        // Too wide only: fitted across without the hint.
        {{4000, 200}, false, {0, 0, 1920, 1200}, {1820, 157}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exportSize.width());
        bool hint = !c.hint;
        const QRect frame = MRExport::exportWindowFrame(c.exportSize, c.retina, c.screen, &hint);
        EXPECT_EQ(frame.size(), c.window);
        EXPECT_EQ(hint, c.hint);
        EXPECT_TRUE(c.screen.contains(frame)) << frame.x() << "," << frame.y();
    }
}

namespace {

// The quarters, slowly enough for a person (here xdotool) to act during the export; notes the
// editor's state at every exported frame, and once, at the third, where the canvas is on the
// screen and a screenshot taken a little later, from the event loop the export keeps running.
struct WatchingPainter : QuartersPainter {
    QWidget* other = nullptr;
    int exported = 0;
    bool otherShown = false, statusShown = true;
    QString status;
    QRect canvasOnScreen;
    QImage screenshot;
    std::function<void()> atThirdFrame;
    void paintFrame(MRCanvas& canvas, double t) override {
        QuartersPainter::paintFrame(canvas, t);
        MRMonitor* monitor = MRMonitor::sharedMonitor();
        if (!monitor->inExport()) return;
        ++exported;
        otherShown = otherShown || other->isVisible();
        statusShown = statusShown && monitor->exportProgressBar()->isVisible();
        status = monitor->exportStatusField()->text();
        if (exported == 3) {
            canvasOnScreen = QRect(canvas.mapToGlobal(QPoint(0, 0)), canvas.size());
            QTimer::singleShot(150, [this] {
                screenshot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            });
            atThirdFrame();
        }
        QThread::msleep(40);
    }
};

int xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments).c_str());
}

}  // namespace

// With real input from the X server: Ctrl+O waits (here: is dropped) while the export runs, a
// click with Ctrl held stops it after the frame in hand, and the screen shows the frames.
TEST_F(ExportCommand, CtrlClickStopsHeldInputShowsFrames) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    services.mWidth = 320;
    services.mHeight = 240;
    MRCanvas* canvas = monitor->canvas();
    auto video = MRTrack::initWithType(MRTrackTypeVideo);
    video->addClip(compositor::plainClip(MRClipTypeVideo, 0, 4.0), true);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video}));

    QWidget other;
    other.setWindowTitle("Timeline");
    other.setGeometry(700, 100, 200, 100);
    other.show();
    monitor->setGeometry(40, 40, 640, 560);
    monitor->show();
    monitor->activateWindow();
    int opened = 0;
    QAction open("Open Project");
    open.setShortcut(QKeySequence("Ctrl+O"));
    open.setShortcutContext(Qt::ApplicationShortcut);
    monitor->addAction(&open);
    QObject::connect(&open, &QAction::triggered, [&] { ++opened; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor, mirelo::test::kWaitMs));
    // Outside an export the shortcut works.
    const QPoint centre = monitor->mapToGlobal(monitor->rect().center());
    ASSERT_EQ(xdotool("mousemove " + std::to_string(centre.x()) + " " + std::to_string(centre.y()) +
                      " key ctrl+o"),
              0);
    QTRY_COMPARE_WITH_TIMEOUT(opened, 1, mirelo::test::kWaitMs);
    const QRect before = monitor->geometry();

    WatchingPainter painter;
    painter.other = &other;
    std::thread input;
    painter.atThirdFrame = [&] {
        const QPoint c = painter.canvasOnScreen.center();
        const std::string at = std::to_string(c.x()) + " " + std::to_string(c.y());
        input = std::thread([at] {
            xdotool("mousemove " + at +
                    " sleep 0.4 key ctrl+o sleep 0.3 keydown ctrl mousedown 1 "
                    "sleep 0.2 mouseup 1 keyup ctrl");
        });
    };
    canvas->setFramePainter(&painter);
    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    const std::string out = dir.filePath("stopped").toStdString();
    ui.saveAnswers = {out};
    MRExport::run(*monitor, &settings);
    if (input.joinable()) input.join();
    QTest::qWait(300);  // whatever input was still queued

    // Stopped mid-way: a finished movie whose last frame is the one in hand at the click.
    ReadBack r;
    ASSERT_TRUE(readBack(out + ".mov", r));
    EXPECT_GE(r.pts.size(), 4u);
    EXPECT_LT(r.pts.size(), 101u);
    EXPECT_EQ(int(r.pts.size()), painter.exported);
    for (size_t i = 0; i < r.pts.size(); ++i) ASSERT_EQ(r.pts[i], int64_t(i) * 24) << i;
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Glass"});
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(opened, 1);

    // During the export: the other window hidden, the status shown.
    EXPECT_FALSE(painter.otherShown);
    EXPECT_TRUE(painter.statusShown);
    EXPECT_TRUE(painter.status.startsWith("Exporting 00:00:0")) << painter.status.toStdString();
    EXPECT_TRUE(painter.status.endsWith(" of 00:00:04;00")) << painter.status.toStdString();
    // The screen showed the exported frame: red top left, white bottom right.
    ASSERT_FALSE(painter.screenshot.isNull());
    const QRect c = painter.canvasOnScreen;
    const QColor topLeft =
        painter.screenshot.pixelColor(c.x() + c.width() / 4, c.y() + c.height() / 4);
    const QColor bottomRight =
        painter.screenshot.pixelColor(c.x() + 3 * c.width() / 4, c.y() + 3 * c.height() / 4);
    EXPECT_EQ(topLeft, QColor(255, 0, 0)) << topLeft.name().toStdString();
    EXPECT_EQ(bottomRight, QColor(255, 255, 255)) << bottomRight.name().toStdString();

    // Afterwards: everything as it was, the playhead at 0.
    EXPECT_TRUE(other.isVisible());
    EXPECT_EQ(monitor->geometry(), before);
    EXPECT_FALSE(monitor->inExport());
    EXPECT_FALSE(monitor->exportProgressBar()->isVisible());
    EXPECT_DOUBLE_EQ(monitor->canvasTime(), 0.0);

    canvas->setFramePainter(nullptr);
    monitor->removeAction(&open);
    MRMonitor::releaseSharedMonitor();
}

namespace {

// Notes the monitor window's size at every exported frame.
struct WindowSizePainter : MRFramePainter {
    std::vector<QSize> sizes;
    void paintFrame(MRCanvas&, double) override {
        if (MRMonitor::sharedMonitor()->inExport())
            sizes.push_back(MRMonitor::sharedMonitor()->size());
    }
};

}  // namespace

namespace {

// Notes, for every frame the export draws, the canvas's aspect on screen and whether the
// inspector's window shows.
struct ShownPainter : MRFramePainter {
    QWidget* inspector = nullptr;
    std::vector<std::pair<double, bool>> frames;
    void paintFrame(MRCanvas& canvas, double) override {
        if (MRMonitor::sharedMonitor()->inExport())
            frames.emplace_back(double(canvas.width()) / canvas.height(), inspector->isVisible());
    }
};

// An inspector whose window is a real one.
struct WindowInspector : compositor::TestInspector {
    QWidget window;
    void showWindow() override { window.show(); }
};

}  // namespace

// Started from editing mode with the inspector shown on the way into preview: every other
// window is hidden while the export runs. A size of another aspect than the project's shows
// in the monitor as it is written, stretched.
TEST_F(ExportCommand, OnlyTheMonitorShowingWhatIsWritten) {
    WindowInspector inspector;
    MRServices::setInspector(&inspector);
    services.mWidth = 320;
    services.mHeight = 240;
    MRPrefs::sharedPrefs()->outlets().autoShowInspector->setChecked(true);
    MRCanvas* canvas = monitor->canvas();
    ShownPainter painter;
    painter.inspector = &inspector.window;
    canvas->setFramePainter(&painter);
    auto video = MRTrack::initWithType(MRTrackTypeVideo);
    video->addClip(compositor::plainClip(MRClipTypeVideo, 0, 0.12), true);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video}));
    monitor->show();
    monitor->switchToEditingMode();

    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    settings.width = 320;
    settings.height = 120;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    ui.saveAnswers = {dir.filePath("wide").toStdString()};
    MRExport::run(*monitor, &settings);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Glass"});
    ASSERT_FALSE(painter.frames.empty());
    for (const auto& [aspect, inspectorShown] : painter.frames) {
        EXPECT_NEAR(aspect, 320.0 / 120.0, 0.05);
        EXPECT_FALSE(inspectorShown);
    }
    // Afterwards the project's frame again.
    QApplication::processEvents();
    EXPECT_NEAR(double(canvas->width()) / canvas->height(), 4.0 / 3.0, 0.02);

    MRPrefs::sharedPrefs()->outlets().autoShowInspector->setChecked(false);
    canvas->setFramePainter(nullptr);
    MRServices::setInspector(&services);
    MRMonitor::releaseSharedMonitor();
}

TEST_F(ExportCommand, WindowAtTheExportSizeOrTinkAndTheHint) {
    MRCanvas* canvas = monitor->canvas();
    WindowSizePainter painter;
    canvas->setFramePainter(&painter);
    auto video = MRTrack::initWithType(MRTrackTypeVideo);
    video->addClip(compositor::plainClip(MRClipTypeVideo, 0, 0.04), true);
    canvas->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video}));
    monitor->show();
    const QRect screen = monitor->screen()->availableGeometry();

    struct Case {
        QSize size;
        bool retina;
        QSize window;  // empty: fitted to the screen
        std::vector<std::string> sounds;
    };
    const Case cases[] = {
        {{320, 240}, false, {320, 306}, {"Glass"}},
        {{640, 480}, true, {320, 306}, {"Glass"}},
        {{200, screen.height() + 100}, false, {}, {"Tink", "Glass"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.height());
        services.mRetina = c.retina;
        painter.sizes.clear();
        MRExportSettings settings;
        settings.codec = VideoCodec::Animation;
        settings.width = c.size.width();
        settings.height = c.size.height();
        mirelo::ScriptedInteraction ui;
        mirelo::ScopedInteraction scope(&ui);
        ui.saveAnswers = {dir.filePath("sized").toStdString()};
        MRExport::run(*monitor, &settings);
        EXPECT_EQ(ui.sounds, c.sounds);
        ASSERT_EQ(painter.sizes.size(), 2u);
        if (!c.window.isEmpty()) {
            EXPECT_EQ(painter.sizes[0], c.window);
            EXPECT_TRUE(ui.alerts.empty());
        } else {
            ASSERT_EQ(ui.alerts.size(), 1u);
            EXPECT_EQ(ui.alerts[0].title,
                      "Press the mouse button while holding down the Ctrl key "
                      "to stop export procedure.");
            EXPECT_LE(painter.sizes[0].height(), screen.height() - 70);
            EXPECT_NEAR(double(painter.sizes[0].width()) / (painter.sizes[0].height() - 66),
                        double(c.size.width()) / c.size.height(), 0.02);
        }
    }
    canvas->setFramePainter(nullptr);
    MRMonitor::releaseSharedMonitor();
}

namespace {

volatile sig_atomic_t gTerminations = 0;

// Ends the session (SIGTERM) while the third frame is exported.
struct TerminatingPainter : QuartersPainter {
    int exported = 0;
    bool passedOnEarly = false;
    void paintFrame(MRCanvas& canvas, double t) override {
        QuartersPainter::paintFrame(canvas, t);
        if (!MRMonitor::sharedMonitor()->inExport()) return;
        if (++exported == 3) raise(SIGTERM);
        passedOnEarly = passedOnEarly || gTerminations > 0;
    }
};

}  // namespace

TEST_F(ExportCommand, EndOfSessionStopsTheExportThenEndsAsAsked) {
    services.mWidth = kW;
    services.mHeight = kH;
    TerminatingPainter painter;
    monitor->canvas()->setFramePainter(&painter);
    auto video = MRTrack::initWithType(MRTrackTypeVideo);
    video->addClip(compositor::plainClip(MRClipTypeVideo, 0, 2.0), true);
    monitor->canvas()->p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{video}));
    // The handler the export hands the signal on to (by default it would end this process).
    struct sigaction counting = {}, old = {};
    counting.sa_handler = [](int) { gTerminations = gTerminations + 1; };
    sigemptyset(&counting.sa_mask);
    sigaction(SIGTERM, &counting, &old);
    gTerminations = 0;

    MRExportSettings settings;
    settings.codec = VideoCodec::Animation;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    const std::string out = dir.filePath("ended").toStdString();
    ui.saveAnswers = {out};
    MRExport::run(*monitor, &settings);
    sigaction(SIGTERM, &old, nullptr);

    ReadBack r;
    ASSERT_TRUE(readBack(out + ".mov", r));
    EXPECT_EQ(r.pts, (std::vector<int64_t>{0, 24, 48}));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"Glass"});
    EXPECT_FALSE(painter.passedOnEarly);
    EXPECT_EQ(gTerminations, 1);
    monitor->canvas()->setFramePainter(nullptr);
    MRMonitor::releaseSharedMonitor();
}
