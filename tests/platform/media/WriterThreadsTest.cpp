// A writer given every core (the movie export's) converts and encodes side by side, and must
// write the movie one thread writes: the same packets, in the same order, at the same times.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/FfmpegSupport.h"
#include "platform/media/MovieFileWriter.h"

using namespace mirelo::media;

namespace {

constexpr int kW = 192, kH = 108;

// Frame i: a picture that changes from pixel to pixel and from frame to frame (so a band cut
// at the wrong row, a frame out of order or a key frame in the wrong place all show), with an
// alpha ramp across it; every fifth frame repeats the one before (a still stretch).
void fillFrame(std::vector<uint8_t>& argb, int i) {
    const int n = i % 5 == 4 ? i - 1 : i;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = argb.data() + (size_t(y) * kW + size_t(x)) * 4;
            p[0] = uint8_t(x * 255 / (kW - 1));
            p[1] = uint8_t((x * 7 + y * 3 + n * 29) & 0xff);
            p[2] = uint8_t(((x / 8 + y / 8 + n) % 2) * 200 + 20);
            p[3] = uint8_t((y * 255 / (kH - 1)) ^ (n * 17));
        }
}

// Frame i of the ProRes 4444 case: the picture above, then one of noise in every channel
// (the most a slice can take), then a flat translucent one and a wholly transparent one.
void fillVariedFrame(std::vector<uint8_t>& argb, int i) {
    if (i < 3) return fillFrame(argb, i);
    uint32_t seed = 12345u + uint32_t(i);
    for (size_t p = 0; p < argb.size(); p += 4)
        for (int c = 0; c < 4; ++c) {
            seed = seed * 1664525u + 1013904223u;
            argb[p + size_t(c)] = i == 3   ? uint8_t(seed >> 24)
                                  : i == 4 ? uint8_t(c == 0 ? 128 : 40 * c)
                                           : 0;
        }
}

struct Packet {
    int64_t pts, duration;
    bool key;
    std::vector<uint8_t> bytes;
    bool operator==(const Packet&) const = default;
};

std::vector<Packet> videoPackets(const std::string& path) {
    std::vector<Packet> out;
    ffmpeg::InputPtr input = ffmpeg::openInput(path);
    if (!input) return out;
    const int index = ffmpeg::pictureStreamIndex(input.get());
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index)
            out.push_back({packet->pts, packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                           std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        av_packet_unref(packet.get());
    }
    return out;
}

// Writes `frames` frames at 25 fps (ticks of 1/600 s) with `threads` threads, at the codec's
// `quality` (-1: a middle one), frame i filled by `fill`.
bool writeMovie(const std::string& path, VideoCodec codec, int threads, int frames,
                int quality = -1, void (*fill)(std::vector<uint8_t>&, int) = fillFrame) {
    VideoSettings video;
    video.width = kW;
    video.height = kH;
    video.codec = codec;
    video.frameRateNum = 600;
    video.frameRateDen = 24;
    video.timeScale = 600;
    video.bt709 = true;
    video.threads = threads;
    video.quality = quality >= 0                  ? quality
                    : codec == VideoCodec::MJPEG  ? 8
                    : codec == VideoCodec::ProRes ? 3
                                                  : 0;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> argb(size_t(kW) * kH * 4);
    for (int i = 0; i < frames; ++i) {
        fill(argb, i);
        const FrameBuffer frame{argb.data(), kW, kH, kW * 4, PixelFormat::ARGB};
        if (writer->writeFrame(frame, int64_t(i) * 24, 24) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

}  // namespace

TEST(WriterThreads, EveryCoreWritesTheMovieOneThreadWrites) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct Case {
        VideoCodec codec;
        const char* name;
        int frames;
    } cases[] = {
        {VideoCodec::MJPEG, "Photo-JPEG", 9},
        {VideoCodec::ProRes, "ProRes 422", 9},
        {VideoCodec::ProRes4444, "ProRes 4444", 9},
        // Several runs of 12 frames from a key frame, the last one short.
        {VideoCodec::Animation, "Animation", 41},
        {VideoCodec::Animation, "Animation, one key frame", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = dir.filePath("one.mov").toStdString();
        const std::string all = dir.filePath("all.mov").toStdString();
        ASSERT_TRUE(writeMovie(one, c.codec, 1, c.frames));
        ASSERT_TRUE(writeMovie(all, c.codec, 0, c.frames));
        const std::vector<Packet> expected = videoPackets(one), got = videoPackets(all);
        ASSERT_EQ(expected.size(), size_t(c.frames));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pts, expected[i].pts) << "frame " << i;
            EXPECT_EQ(got[i].duration, expected[i].duration) << "frame " << i;
            EXPECT_EQ(got[i].key, expected[i].key) << "frame " << i;
            EXPECT_TRUE(got[i].bytes == expected[i].bytes) << "frame " << i;
        }
    }
}

// A writer dropped halfway (the export stopped by an error) stops its encoders' threads and
// leaves no file behind.
TEST(WriterThreads, AnAnimationWriterDroppedHalfwayLeavesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("dropped.mov").toStdString();
    {
        VideoSettings video;
        video.width = kW;
        video.height = kH;
        video.codec = VideoCodec::Animation;
        video.threads = 0;
        auto writer = MovieFileWriter::create(path, &video, nullptr);
        ASSERT_TRUE(writer);
        std::vector<uint8_t> argb(size_t(kW) * kH * 4);
        for (int i = 0; i < 30; ++i) {
            fillFrame(argb, i);
            ASSERT_EQ(writer->writeFrame({argb.data(), kW, kH, kW * 4, PixelFormat::ARGB}),
                      MediaError::None);
        }
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The q-scale chosen for Photo-JPEG and MPEG-4 is the one their frames are coded at, one
// thread or every core: a coarser scale gives a smaller movie.
TEST(WriterThreads, TheQScaleChosenIsTheOneFramesAreCodedAt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("q.mov").toStdString();
    for (VideoCodec codec : {VideoCodec::MJPEG, VideoCodec::MPEG4})
        for (int threads : {1, 0}) {
            SCOPED_TRACE(testing::Message()
                         << (codec == VideoCodec::MJPEG ? "Photo-JPEG" : "MPEG-4") << ", threads "
                         << threads);
            size_t last = 0;
            for (int q : {20, 8, 2}) {
                ASSERT_TRUE(writeMovie(path, codec, threads, 6, q));
                size_t bytes = 0;
                for (const Packet& p : videoPackets(path)) bytes += p.bytes.size();
                if (last > 0) {
                    EXPECT_GT(bytes, last + last / 4) << "q-scale " << q;
                }
                last = bytes;
            }
        }
}

// ProRes 422 is written in the profile its quality names (no quality: HQ), whichever of
// libavcodec's two encoders codes the width: an even one, the faster encoder, takes the
// profile from the codec context, an odd one from its own option.
TEST(WriterThreads, ProResIsWrittenInTheProfileOfEachQuality) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct Case {
        int quality;
        int profile;
    } cases[] = {{0, FF_PROFILE_PRORES_HQ},
                 {1, FF_PROFILE_PRORES_PROXY},
                 {2, FF_PROFILE_PRORES_LT},
                 {3, FF_PROFILE_PRORES_STANDARD},
                 {4, FF_PROFILE_PRORES_HQ}};
    for (const int width : {kW, kW - 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("width " + std::to_string(width) + ", quality " +
                         std::to_string(c.quality));
            const std::string path = dir.filePath("profile.mov").toStdString();
            VideoSettings video;
            video.width = width;
            video.height = kH;
            video.codec = VideoCodec::ProRes;
            video.bt709 = true;
            video.threads = 0;
            video.quality = c.quality;
            auto writer = MovieFileWriter::create(path, &video, nullptr);
            ASSERT_TRUE(writer);
            std::vector<uint8_t> argb(size_t(kW) * kH * 4);
            for (int i = 0; i < 3; ++i) {
                fillFrame(argb, i);
                ASSERT_EQ(writer->writeFrame({argb.data(), width, kH, kW * 4, PixelFormat::ARGB}),
                          MediaError::None);
            }
            ASSERT_EQ(writer->finish(), MediaError::None);
            ffmpeg::InputPtr input = ffmpeg::openInput(path);
            ASSERT_TRUE(input);
            const int index = ffmpeg::pictureStreamIndex(input.get());
            ASSERT_GE(index, 0);
            const AVCodecParameters* par = input->streams[index]->codecpar;
            EXPECT_EQ(par->codec_id, AV_CODEC_ID_PRORES);
            EXPECT_EQ(par->profile, c.profile);
            EXPECT_EQ(par->width, width);
            EXPECT_EQ(par->format, AV_PIX_FMT_YUV422P10LE);
            EXPECT_EQ(videoPackets(path).size(), 3u);
        }
    }
}

namespace {

// Every picture of the packets, decoded: each plane's samples one after the other.
std::vector<std::vector<uint16_t>> decodedProRes(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<std::vector<uint16_t>> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    if (!codec) return out;
    ffmpeg::CodecPtr c(avcodec_alloc_context3(codec));
    c->width = kW;
    c->height = kH;
    c->codec_tag = MKTAG('a', 'p', '4', 'h');
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return out;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    for (const std::vector<uint8_t>& bytes : packets) {
        if (av_new_packet(packet.get(), int(bytes.size())) < 0) return {};
        std::copy(bytes.begin(), bytes.end(), packet->data);
        if (avcodec_send_packet(c.get(), packet.get()) < 0) return {};
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(c.get(), frame.get()) >= 0) {
            std::vector<uint16_t> samples;
            for (int plane = 0; plane < 4 && frame->data[plane]; ++plane)
                for (int y = 0; y < frame->height; ++y) {
                    const auto* row = reinterpret_cast<const uint16_t*>(
                        frame->data[plane] + size_t(y) * size_t(frame->linesize[plane]));
                    samples.insert(samples.end(), row, row + frame->width);
                }
            out.push_back(std::move(samples));
            av_frame_unref(frame.get());
        }
    }
    return out;
}

}  // namespace

// ProRes 4444 is coded at a fixed quantiser rather than by the encoder's search for each
// slice's: the pictures must be the ones the search codes, for detailed, noisy, flat and
// empty frames, and the movie no larger than a few percent.
TEST(WriterThreads, ProRes4444CodesThePicturesTheEncodersOwnSearchCodes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kFrames = 6;
    const std::string path = dir.filePath("4444.mov").toStdString();
    ASSERT_TRUE(writeMovie(path, VideoCodec::ProRes4444, 0, kFrames, -1, fillVariedFrame));
    std::vector<std::vector<uint8_t>> ours;
    for (Packet& p : videoPackets(path)) ours.push_back(std::move(p.bytes));

    // The same frames converted the same way and coded by the encoder left to its search.
    const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
    ASSERT_TRUE(codec);
    ffmpeg::CodecPtr c(avcodec_alloc_context3(codec));
    c->width = kW;
    c->height = kH;
    c->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
    c->time_base = {1, 25};
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(c->priv_data, "profile", "4444", 0);
    av_opt_set_int(c->priv_data, "alpha_bits", 16, 0);
    ASSERT_GE(avcodec_open2(c.get(), codec, nullptr), 0);
    ffmpeg::SwsPtr sws(sws_getContext(kW, kH, AV_PIX_FMT_ARGB, kW, kH, AV_PIX_FMT_YUVA444P10LE,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr));
    ASSERT_TRUE(sws);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    frame->format = c->pix_fmt;
    frame->width = kW;
    frame->height = kH;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    std::vector<std::vector<uint8_t>> searched;
    std::vector<uint8_t> argb(size_t(kW) * kH * 4);
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    for (int i = 0; i <= kFrames; ++i) {
        if (i < kFrames) {
            fillVariedFrame(argb, i);
            const uint8_t* src[1] = {argb.data()};
            const int stride[1] = {kW * 4};
            ASSERT_GE(av_frame_make_writable(frame.get()), 0);
            sws_scale(sws.get(), src, stride, 0, kH, frame->data, frame->linesize);
            frame->pts = i;
        }
        ASSERT_GE(avcodec_send_frame(c.get(), i < kFrames ? frame.get() : nullptr), 0);
        while (avcodec_receive_packet(c.get(), packet.get()) >= 0) {
            searched.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    ASSERT_EQ(ours.size(), size_t(kFrames));
    ASSERT_EQ(searched.size(), size_t(kFrames));
    const auto got = decodedProRes(ours), expected = decodedProRes(searched);
    ASSERT_EQ(got.size(), size_t(kFrames));
    ASSERT_EQ(expected.size(), size_t(kFrames));
    size_t ourBytes = 0, searchedBytes = 0;
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(got[size_t(i)] == expected[size_t(i)]) << "frame " << i;
        ourBytes += ours[size_t(i)].size();
        searchedBytes += searched[size_t(i)].size();
    }
    EXPECT_LE(ourBytes, searchedBytes + searchedBytes / 20);
}
