// Drawing frames: the right frame for a time, into the right place, decoding forward.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

struct Canvas {
    std::vector<uint8_t> bytes;
    FrameBuffer buffer;
    Canvas(int w, int h, int bytesPerRow, PixelFormat format = PixelFormat::ARGB)
        : bytes(size_t(bytesPerRow) * h, 0x5a), buffer{nullptr, w, h, bytesPerRow, format} {
        buffer.pixels = bytes.data();
    }
};

class FrameDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath("colors.mov").toStdString();
        ASSERT_TRUE(writeColorMovie(path));  // 10 frames at 10 fps: frame i over [60i, 60i + 60)
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    }
    int frameAt(FrameDecoder& decoder, int64_t t) {
        Canvas canvas(64, 48, 256);
        if (decoder.drawFrame(t, canvas.buffer, {0, 0, 64, 48}) != MediaError::None) return -2;
        return paletteIndexOf(pixelAt(canvas.buffer, 32, 24));
    }
    QTemporaryDir dir;
    std::string path;
    Movie movie;
};

TEST_F(FrameDecoderTest, TheFrameShownAtATime) {
    const struct {
        int64_t time;
        int frame;
    } cases[] = {
        {0, 0},   {1, 0},   {59, 0},  {60, 1},     {61, 1},  {119, 1}, {300, 5},
        {599, 9}, {600, 9}, {-40, 0}, {100000, 9}, {240, 4}, {59, 0},  {0, 0},
    };
    FrameDecoder decoder(movie);
    for (const auto& c : cases) EXPECT_EQ(frameAt(decoder, c.time), c.frame) << "t=" << c.time;
    // A fresh decoder for each time agrees with the one that went back and forth.
    for (const auto& c : cases) {
        FrameDecoder fresh(movie);
        EXPECT_EQ(frameAt(fresh, c.time), c.frame) << "t=" << c.time;
    }
}

TEST_F(FrameDecoderTest, PlayingForwardDecodesOnWithoutSeeking) {
    FrameDecoder decoder(movie);
    for (int64_t t = 0; t < 600; t += 15) EXPECT_EQ(frameAt(decoder, t), int(t / 60));
    FrameDecoder::Stats stats = decoder.stats();
    EXPECT_EQ(stats.seeks, 1);  // the first positioning only
    EXPECT_LE(stats.framesDecoded, 10);
    EXPECT_EQ(stats.framesDrawn, 40);
    // Going back needs a seek.
    EXPECT_EQ(frameAt(decoder, 60), 1);
    EXPECT_EQ(decoder.stats().seeks, 2);
}

// A playing decoder that falls a frame behind, with a key frame just ahead: a codec on threads
// is decoding those frames already, so it decodes on rather than seeking and starting again
// from the key frame.
TEST_F(FrameDecoderTest, PlayingAFrameBehindOnThreadsDecodesOnPastAKeyFrame) {
    const std::string h264 = dir.filePath("keys.mp4").toStdString();
    ColorMovieOptions options;
    options.codec = VideoCodec::H264;
    options.frames = 24;  // a key frame every 4
    ASSERT_TRUE(writeColorMovie(h264, options));
    Movie keyed;
    ASSERT_EQ(Movie::open(h264, keyed), MediaError::None);
    FrameDecoder decoder(keyed, FrameDecoder::Threads::Shared);
    // Every other frame, each drawn a little after its start: after frame f the next one to
    // decode is f + 1, and the key frames at 4, 8, ... lie one frame beyond it.
    for (int frame = 0; frame < 24; frame += 2)
        ASSERT_EQ(frameAt(decoder, frame * 60 + 10), frame % 16) << "frame " << frame;
    EXPECT_EQ(decoder.stats().seeks, 1);  // the first positioning only
}

TEST_F(FrameDecoderTest, APreparedDecoderDrawsOnFromWhereItWasPut) {
    // prepareAt opens and positions without drawing; the draw there and after goes on from it.
    for (const int64_t at : {0, 250, 590}) {
        FrameDecoder decoder(movie);
        ASSERT_EQ(decoder.prepareAt(at), MediaError::None);
        const FrameDecoder::Stats prepared = decoder.stats();
        EXPECT_EQ(prepared.seeks, 1);
        EXPECT_EQ(prepared.framesDrawn, 0);
        EXPECT_EQ(frameAt(decoder, at), int(at / 60)) << "at " << at;
        EXPECT_EQ(frameAt(decoder, std::min<int64_t>(at + 60, 599)),
                  int(std::min<int64_t>(at + 60, 599) / 60));
        EXPECT_EQ(decoder.stats().seeks, 1) << "at " << at;
    }
    // Put on one thread while another draws from it: the calls take turns, each gets its frame.
    FrameDecoder decoder(movie);
    for (int round = 0; round < 20; ++round) {
        const int64_t ahead = (round * 97) % 600, drawn = (round * 31) % 600;
        std::thread putter([&] { EXPECT_EQ(decoder.prepareAt(ahead), MediaError::None); });
        EXPECT_EQ(frameAt(decoder, drawn), int(drawn / 60)) << "round " << round;
        putter.join();
    }
}

TEST_F(FrameDecoderTest, DrawsIntoTheBoxOnlyWithAnyRowLength) {
    FrameDecoder decoder(movie);
    Canvas canvas(100, 80, 100 * 4 + 52);  // padded rows
    Box box{10, 5, 40, 30};
    ASSERT_EQ(decoder.drawFrame(180, canvas.buffer, box), MediaError::None);
    for (int y = 0; y < 80; ++y) {
        const uint8_t* row = canvas.bytes.data() + size_t(y) * canvas.buffer.bytesPerRow;
        for (int x = 0; x < 100; ++x) {
            bool inside = x >= 10 && x < 50 && y >= 5 && y < 35;
            if (inside) {
                EXPECT_EQ(row[x * 4], 255) << x << "," << y;  // opaque
                EXPECT_TRUE(near(pixelAt(canvas.buffer, x, y), paletteColor(3))) << x << "," << y;
            } else {
                EXPECT_EQ(row[x * 4], 0x5a) << x << "," << y;
            }
        }
        for (int p = 400; p < canvas.buffer.bytesPerRow; ++p) ASSERT_EQ(row[p], 0x5a);
    }
    // A box partly outside the buffer is clipped, not written out of bounds.
    Canvas small(20, 10, 80);
    EXPECT_EQ(decoder.drawFrame(0, small.buffer, {-10, -5, 40, 30}), MediaError::None);
    EXPECT_TRUE(near(pixelAt(small.buffer, 19, 9), paletteColor(0)));
    EXPECT_EQ(decoder.drawFrame(0, small.buffer, {30, 30, 10, 10}), MediaError::None);
    // Bad buffers and boxes are refused.
    FrameBuffer bad = small.buffer;
    bad.bytesPerRow = 10;
    EXPECT_EQ(decoder.drawFrame(0, bad, {0, 0, 5, 5}), MediaError::InvalidArgument);
    EXPECT_EQ(decoder.drawFrame(0, small.buffer, {0, 0, 0, 5}), MediaError::InvalidArgument);
}

// The scaler's vector code may write whole blocks of pixels past a row's end; none of that may
// land outside the box, whatever the codec, format, place or row length.
TEST_F(FrameDecoderTest, NothingWrittenOutsideTheBoxInEitherFormat) {
    ColorMovieOptions options;
    options.codec = VideoCodec::H264;
    const std::string h264 = dir.filePath("box.mp4").toStdString();
    ASSERT_TRUE(writeColorMovie(h264, options));
    Movie h264Movie;
    ASSERT_EQ(Movie::open(h264, h264Movie), MediaError::None);
    // Packed 24-bit RGB, which the scaler writes into A,R,G,B one byte late at any width when
    // it only converts (the boxes of 96 by 30 below).
    const std::string png = dir.filePath("rgb24.png").toStdString();
    ASSERT_TRUE(writeRgb24Png(png, 96, 30, paletteColor(3)));
    Movie pngMovie;
    ASSERT_EQ(Movie::open(png, pngMovie), MediaError::None);
    const struct {
        int bytesPerRow;
        Box box;
    } places[] = {
        {100 * 4 + 52, {10, 5, 41, 30}},  // in the middle, padded rows
        {100 * 4, {10, 5, 41, 30}},       // in the middle, rows end to end
        {100 * 4, {10, 5, 50, 37}},       // in the middle, scaled to an even width
        {100 * 4, {59, 5, 41, 30}},       // flush with the right edge
        {100 * 4, {0, 5, 100, 30}},       // whole rows
        {100 * 4 + 52, {0, 5, 100, 30}},  // whole rows, padded
        {100 * 4, {0, 50, 100, 30}},      // down to the last byte of the buffer
        {100 * 4, {2, 5, 96, 30}},        // whole blocks of pixels, rows end to end
        {100 * 4 + 52, {0, 5, 96, 30}},   // whole blocks, padded rows
        {100 * 4, {4, 50, 96, 30}},       // whole blocks down to the last byte
    };
    for (const Movie* m : {&movie, &h264Movie, &pngMovie}) {
        for (PixelFormat format : {PixelFormat::ARGB, PixelFormat::RGBA}) {
            for (const auto& place : places) {
                const Box& box = place.box;
                SCOPED_TRACE(::testing::Message() << (m == &movie       ? "animation"
                                                      : m == &h264Movie ? "h.264"
                                                                        : "rgb24 png")
                                                  << " rgba " << (format == PixelFormat::RGBA)
                                                  << " row " << place.bytesPerRow << " box "
                                                  << box.x << "," << box.y << " " << box.width);
                FrameDecoder decoder(*m);
                Canvas canvas(100, 80, place.bytesPerRow, format);
                ASSERT_EQ(decoder.drawFrame(180, canvas.buffer, box), MediaError::None);
                int outside = 0, wrong = 0;
                for (int y = 0; y < 80; ++y) {
                    const uint8_t* row = canvas.bytes.data() + size_t(y) * place.bytesPerRow;
                    for (int x = 0; x < 100; ++x) {
                        const bool in = x >= box.x && x < box.x + box.width && y >= box.y &&
                                        y < box.y + box.height;
                        if (!in)
                            outside += row[x * 4] != 0x5a || row[x * 4 + 3] != 0x5a;
                        else
                            wrong += !near(pixelAt(canvas.buffer, x, y), paletteColor(3));
                    }
                    for (int p = 400; p < place.bytesPerRow; ++p) outside += row[p] != 0x5a;
                }
                EXPECT_EQ(outside, 0);
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST_F(FrameDecoderTest, RgbaByteOrder) {
    FrameDecoder decoder(movie);
    Canvas canvas(8, 8, 32, PixelFormat::RGBA);
    ASSERT_EQ(decoder.drawFrame(0, canvas.buffer, {0, 0, 8, 8}), MediaError::None);
    Rgb c = paletteColor(0);
    EXPECT_NEAR(canvas.bytes[0], c.r, 6);
    EXPECT_NEAR(canvas.bytes[1], c.g, 6);
    EXPECT_NEAR(canvas.bytes[2], c.b, 6);
    EXPECT_EQ(canvas.bytes[3], 255);
}

TEST(FrameDecoderShapes, RotationAndPixelAspectAreApplied) {
    QTemporaryDir dir;
    const struct {
        int rotation;
        int markX, markY;  // where the white top-left quarter of the coded frame shows
    } cases[] = {{0, 0, 0}, {90, 1, 0}, {180, 1, 1}, {270, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        ColorMovieOptions o;
        o.frames = 2;
        o.rotationDegrees = c.rotation;
        o.markTopLeft = true;
        std::string path = dir.filePath(QString("r%1.mov").arg(c.rotation)).toStdString();
        ASSERT_TRUE(writeColorMovie(path, o));
        Movie movie;
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        int w = movie.naturalWidth(), h = movie.naturalHeight();
        std::vector<uint8_t> bytes(size_t(w) * h * 4);
        FrameBuffer buffer{bytes.data(), w, h, w * 4, PixelFormat::ARGB};
        FrameDecoder decoder(movie);
        ASSERT_EQ(decoder.drawFrame(0, buffer, {0, 0, w, h}), MediaError::None);
        for (int qy = 0; qy < 2; ++qy)
            for (int qx = 0; qx < 2; ++qx) {
                Rgb at = pixelAt(buffer, qx * w / 2 + w / 4, qy * h / 2 + h / 4);
                bool mark = qx == c.markX && qy == c.markY;
                EXPECT_TRUE(near(at, mark ? Rgb{255, 255, 255} : paletteColor(0)))
                    << "quarter " << qx << "," << qy;
            }
    }

    ColorMovieOptions wide;
    wide.sampleAspectNum = 2;
    wide.markTopLeft = true;
    std::string path = dir.filePath("wide.mov").toStdString();
    ASSERT_TRUE(writeColorMovie(path, wide));
    Movie movie;
    ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    ASSERT_EQ(movie.naturalWidth(), 128);
    std::vector<uint8_t> bytes(128 * 48 * 4);
    FrameBuffer buffer{bytes.data(), 128, 48, 512, PixelFormat::ARGB};
    FrameDecoder decoder(movie);
    ASSERT_EQ(decoder.drawFrame(0, buffer, {0, 0, 128, 48}), MediaError::None);
    EXPECT_TRUE(near(pixelAt(buffer, 60, 10), {255, 255, 255}));  // the mark is 64 wide now
    EXPECT_TRUE(near(pixelAt(buffer, 68, 10), paletteColor(0)));
}

TEST(FrameDecoderAlpha, AFrameWithoutAlphaIsReportedOpaque) {
    QTemporaryDir dir;
    const struct {
        VideoCodec codec;
        const char* name;
        bool opaque;
    } cases[] = {{VideoCodec::Animation, "a.mov", false},  // 32-bit with its own alpha
                 {VideoCodec::H264, "h.mp4", true}};
    for (const auto& c : cases) {
        const std::string path = dir.filePath(c.name).toStdString();
        ASSERT_TRUE(writeColorMovie(path, {.codec = c.codec}));
        Movie movie;
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        FrameDecoder decoder(movie);
        EXPECT_FALSE(decoder.lastFrameOpaque()) << c.name << ": nothing drawn yet";
        Canvas canvas(64, 48, 256);
        ASSERT_EQ(decoder.drawFrame(0, canvas.buffer, {0, 0, 64, 48}), MediaError::None);
        EXPECT_EQ(decoder.lastFrameOpaque(), c.opaque) << c.name;
    }
}

TEST(FrameDecoderStill, AStillShowsAtEveryTimeAndSoundHasNoPicture) {
    QTemporaryDir dir;
    std::string tiff = dir.filePath("p.tiff").toStdString();
    ASSERT_TRUE(writeStill(tiff, 30, 20, paletteColor(5)));
    Movie still;
    ASSERT_EQ(Movie::open(tiff, still), MediaError::None);
    FrameDecoder decoder(still);
    for (int64_t t : {0, 600, 99999}) {
        std::vector<uint8_t> bytes(30 * 20 * 4);
        FrameBuffer buffer{bytes.data(), 30, 20, 120, PixelFormat::ARGB};
        ASSERT_EQ(decoder.drawFrame(t, buffer, {0, 0, 30, 20}), MediaError::None);
        EXPECT_TRUE(near(pixelAt(buffer, 29, 19), paletteColor(5)));
    }
    EXPECT_EQ(decoder.stats().framesDecoded, 1);

    std::string wav = dir.filePath("s.wav").toStdString();
    ASSERT_TRUE(writeSoundFile(wav, 0.5));
    Movie sound;
    ASSERT_EQ(Movie::open(wav, sound), MediaError::None);
    FrameDecoder silent(sound);
    std::vector<uint8_t> bytes(16, 7);
    FrameBuffer buffer{bytes.data(), 2, 2, 8, PixelFormat::ARGB};
    EXPECT_EQ(silent.drawFrame(0, buffer, {0, 0, 2, 2}), MediaError::NoPicture);
    EXPECT_EQ(bytes[0], 7);
}

}  // namespace

// Frame steps: the start of the frame shown and of its neighbours, on an H.264 movie whose
// encoder reorders frames (B-frames), so presentation order differs from decoding order.
TEST(FrameDecoderNeighbours, StepsFrameByFrameBothWays) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("steps.mov").toStdString();
    ColorMovieOptions options;
    options.codec = VideoCodec::H264;
    options.frames = 12;  // 10 fps at 600 units: frame i over [60i, 60i + 60)
    options.keyFrameInterval = 12;
    ASSERT_TRUE(writeColorMovie(path, options));
    Movie movie;
    ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    ASSERT_EQ(movie.durationValue(), 720);

    auto frameAt = [&](FrameDecoder& decoder, int64_t t) {
        std::vector<uint8_t> bytes(64 * 48 * 4);
        FrameBuffer buffer{bytes.data(), 64, 48, 256, PixelFormat::ARGB};
        if (decoder.drawFrame(t, buffer, {0, 0, 64, 48}) != MediaError::None) return -2;
        return paletteIndexOf(pixelAt(buffer, 32, 24));
    };
    FrameDecoder decoder(movie);
    FrameDecoder::FrameNeighbours n;
    // Forward from the start: every frame once, then the end, then nothing.
    int64_t t = 0;
    for (int frame = 0; frame < 12; ++frame) {
        ASSERT_EQ(decoder.frameNeighbours(t, n), MediaError::None);
        EXPECT_EQ(n.current, 60 * frame);
        EXPECT_EQ(n.previous.has_value(), frame > 0);
        if (frame > 0) {
            EXPECT_EQ(*n.previous, 60 * (frame - 1));
        }
        ASSERT_TRUE(n.next);
        t = *n.next;
        EXPECT_EQ(t, 60 * (frame + 1));
        if (frame < 11) {
            EXPECT_EQ(frameAt(decoder, t), frame + 1) << "after step " << frame;
        }
    }
    ASSERT_EQ(decoder.frameNeighbours(720, n), MediaError::None);
    EXPECT_FALSE(n.next);
    EXPECT_EQ(n.current, 660);
    // Backward from the end, going back by previous starts, alternating with draws.
    t = 660;
    for (int frame = 11; frame > 0; --frame) {
        ASSERT_EQ(decoder.frameNeighbours(t, n), MediaError::None);
        ASSERT_TRUE(n.previous) << frame;
        t = *n.previous;
        EXPECT_EQ(t, 60 * (frame - 1));
        EXPECT_EQ(frameAt(decoder, t), frame - 1);
    }
    // In the middle of a frame: its own start, and both neighbours.
    ASSERT_EQ(decoder.frameNeighbours(390, n), MediaError::None);
    EXPECT_EQ(n.current, 360);
    EXPECT_EQ(n.previous, std::optional<int64_t>(300));
    EXPECT_EQ(n.next, std::optional<int64_t>(420));
    // Drawing tells how long its frame shows.
    EXPECT_EQ(frameAt(decoder, 130), 2);
    EXPECT_EQ(decoder.lastFrameEnd(), std::optional<int64_t>(180));
}

// An edited movie: frames 4 and 5 of the source, then frames 0 to 2. The step crosses the
// segment boundary to the first frame of the next segment and back to the last of the first.
TEST(FrameDecoderNeighbours, StepsAcrossSegments) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("source.mov").toStdString();
    ASSERT_TRUE(writeColorMovie(path));  // 10 frames at 10 fps, 600 units a second
    Movie source;
    ASSERT_EQ(Movie::open(path, source), MediaError::None);
    Movie edited(600);
    ASSERT_EQ(edited.insertSegment(source, 0, 180, 0), MediaError::None);
    ASSERT_EQ(edited.insertSegment(source, 240, 120, 0), MediaError::None);
    FrameDecoder decoder(edited);
    FrameDecoder::FrameNeighbours n;
    ASSERT_EQ(decoder.frameNeighbours(60, n), MediaError::None);  // frame 5
    EXPECT_EQ(n.current, 60);
    EXPECT_EQ(n.next, std::optional<int64_t>(120));  // frame 0 of the second segment
    ASSERT_EQ(decoder.frameNeighbours(120, n), MediaError::None);
    EXPECT_EQ(n.previous, std::optional<int64_t>(60));
    EXPECT_EQ(n.next, std::optional<int64_t>(180));
    ASSERT_EQ(decoder.frameNeighbours(299, n), MediaError::None);
    EXPECT_EQ(n.current, 240);
    EXPECT_EQ(n.next, std::optional<int64_t>(300));  // the end
}
