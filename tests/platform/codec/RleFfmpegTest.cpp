// Our codec against an independent one: FFmpeg's qtrle decoder reads what we write, and we read
// what FFmpeg's qtrle encoder writes (key frames and the delta frames with skips that follow).
#include "platform/codec/RleCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace mirelo::codec;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// A picture of width x height units, tightly packed rows; bytes A, R, G, B of each unit.
struct Picture {
    int width, height;
    Bytes units;
    RleImage image() { return {units.data(), width, height, 4 * width}; }
};

Picture makePicture(int width, int height, int kind, unsigned seed) {
    Picture p{width, height, Bytes(4 * width * height)};
    std::mt19937 rng(seed);
    if (kind == 0) {  // flat
        const std::uint32_t v = rng();
        for (int i = 0; i < width * height; ++i) std::memcpy(&p.units[4 * i], &v, 4);
    } else if (kind == 1) {  // noise
        for (auto& b : p.units) b = static_cast<std::uint8_t>(rng());
    } else {  // runs of random length with some single units between them
        std::uniform_int_distribution<int> len(1, 200);
        std::uint32_t v = 0;
        for (int i = 0; i < width * height; ++i) {
            if (i % width == 0 || len(rng) < 12) v = rng();
            std::memcpy(&p.units[4 * i], &v, 4);
        }
    }
    return p;
}

// FFmpeg's decoder over a sequence of chunks; returns the picture after each one.
std::vector<Bytes> ffmpegDecode(const std::vector<Bytes>& chunks, int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_QTRLE);
    EXPECT_NE(codec, nullptr);
    CodecPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = width;
    ctx->height = height;
    ctx->bits_per_coded_sample = 32;
    EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    std::vector<Bytes> pictures;
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    for (const Bytes& c : chunks) {
        EXPECT_EQ(av_new_packet(pkt.get(), static_cast<int>(c.size())), 0);
        std::memcpy(pkt->data, c.data(), c.size());
        EXPECT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
        av_packet_unref(pkt.get());
        EXPECT_EQ(avcodec_receive_frame(ctx.get(), frame.get()), 0);
        EXPECT_EQ(frame->format, AV_PIX_FMT_ARGB);
        Bytes out(4 * width * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(&out[4 * width * y], frame->data[0] + y * frame->linesize[0], 4 * width);
        pictures.push_back(std::move(out));
        av_frame_unref(frame.get());
    }
    return pictures;
}

// FFmpeg's encoder over a sequence of pictures (one key frame, then delta frames).
std::vector<Bytes> ffmpegEncode(const std::vector<Picture>& pictures) {
    const int width = pictures[0].width, height = pictures[0].height;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_QTRLE);
    EXPECT_NE(codec, nullptr);
    CodecPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_ARGB;
    ctx->time_base = {1, 25};
    ctx->gop_size = 1000;
    EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    std::vector<Bytes> chunks;
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        frame->format = AV_PIX_FMT_ARGB;
        frame->width = width;
        frame->height = height;
        EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        for (int y = 0; y < height; ++y)
            std::memcpy(frame->data[0] + y * frame->linesize[0], &pictures[i].units[4 * width * y],
                        4 * width);
        frame->pts = static_cast<std::int64_t>(i);
        EXPECT_EQ(avcodec_send_frame(ctx.get(), frame.get()), 0);
        av_frame_unref(frame.get());
        EXPECT_EQ(avcodec_receive_packet(ctx.get(), pkt.get()), 0);
        chunks.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt.get());
    }
    return chunks;
}

struct Shape {
    const char* name;
    int width, height, kind;
};

const Shape kShapes[] = {
    {"flat", 40, 30, 0},      {"noise", 40, 30, 1},          {"runs", 333, 17, 2},
    {"odd width", 7, 5, 1},   {"odd width runs", 129, 9, 2}, {"one row", 517, 1, 2},
    {"one column", 1, 77, 1}, {"one unit", 1, 1, 1},         {"wide flat", 1000, 3, 0},
};

}  // namespace

TEST(RleAgainstFfmpeg, FfmpegDecodesWhatWeEncode) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        Picture p = makePicture(s.width, s.height, s.kind, 17);
        Bytes chunk;
        ASSERT_TRUE(rleEncode(p.image(), chunk));
        const auto decoded = ffmpegDecode({chunk}, s.width, s.height);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0], p.units);
    }
}

TEST(RleAgainstFfmpeg, WeDecodeWhatFfmpegEncodes) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        // A key frame, then frames that change a few areas so that FFmpeg writes skips, bands
        // and lines ended early; and an unchanged frame.
        std::vector<Picture> seq{makePicture(s.width, s.height, s.kind, 5)};
        std::mt19937 rng(99);
        for (int f = 0; f < 3; ++f) {
            Picture next = seq.back();
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c) {
                const int x = static_cast<int>(rng() % s.width),
                          y = static_cast<int>(rng() % s.height);
                const int n = std::min(s.width - x, 1 + static_cast<int>(rng() % 300));
                for (int i = 0; i < n; ++i) next.units[4 * (y * s.width + x + i) + 1] ^= 0x5A;
            }
            seq.push_back(next);
        }
        seq.push_back(seq.back());
        const auto chunks = ffmpegEncode(seq);
        ASSERT_EQ(chunks.size(), seq.size());
        // FFmpeg codes only the changed lines of a delta frame, with skips around the changes.
        if (s.kind == 1) {
            EXPECT_LT(chunks[1].size(), chunks[0].size());
        }
        EXPECT_LT(chunks.back().size(), 8u);  // the unchanged frame

        Picture ours{s.width, s.height, Bytes(4 * s.width * s.height, 0xCD)};
        ASSERT_EQ(
            rleDecode(chunks[0].data(), chunks[0].size(), ours.image(), RleCoverage::WholePicture),
            RleStatus::Ok);
        EXPECT_EQ(ours.units, seq[0].units);
        for (std::size_t i = 1; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(
                rleDecode(chunks[i].data(), chunks[i].size(), ours.image(), RleCoverage::Delta),
                RleStatus::Ok);
            EXPECT_EQ(ours.units, seq[i].units);
        }
    }
}

TEST(RleAgainstFfmpeg, OurChunksAreNoLargerThanFfmpegsOnScreenLikePictures) {
    // Greedy runs are optimal at depth 32 up to a byte or so a line; a regression here means
    // the encoder stopped finding runs.
    Picture p = makePicture(960, 64, 2, 3);
    Bytes ours;
    ASSERT_TRUE(rleEncode(p.image(), ours));
    const auto theirs = ffmpegEncode({p});
    EXPECT_LE(ours.size(), theirs[0].size() + 2 * 64);
}
