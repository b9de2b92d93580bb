// Frames kept as Y, Cb, Cr planes: what the decoder writes, the colour tags it honours, and
// the conversions (on the processor, and the affine map a renderer applies) against the
// 32-bit pixels the decoder writes for the same frame.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/PlanarPicture.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

struct Pixels {
    std::vector<uint8_t> bytes;
    FrameBuffer buffer;
    Pixels(int w, int h) : bytes(size_t(w) * h * 4, 0x5a), buffer{nullptr, w, h, w * 4} {
        buffer.pixels = bytes.data();
    }
};

// The colour the affine map gives for the planes' samples at (x, y), as a renderer would.
Rgb mapped(const PlanarPicture& p, int x, int y) {
    float m[9], o[3];
    planarToRgb(p.matrix, p.fullRange, m, o);
    const size_t chroma = size_t(y >> p.chromaShiftY) * p.chromaWidth() + (x >> p.chromaShiftX);
    const float s[3] = {p.planes[0][size_t(y) * p.width + x] / 255.0f, p.planes[1][chroma] / 255.0f,
                        p.planes[2][chroma] / 255.0f};
    uint8_t c[3];
    for (int r = 0; r < 3; ++r) {
        const float v = m[r * 3] * s[0] + m[r * 3 + 1] * s[1] + m[r * 3 + 2] * s[2] + o[r];
        c[r] = uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
    }
    return {c[0], c[1], c[2]};
}

struct Case {
    const char* name;
    VideoCodec codec;
    bool bt709;
    YuvMatrix matrix;
    bool fullRange;
};

const Case kCases[] = {
    {"BT.601 limited (H.264, untagged)", VideoCodec::H264, false, YuvMatrix::BT601, false},
    {"BT.709 limited (H.264, tagged)", VideoCodec::H264, true, YuvMatrix::BT709, false},
    {"BT.601 full (Motion JPEG)", VideoCodec::MJPEG, false, YuvMatrix::BT601, true},
};

}  // namespace

// Every matrix and range, on made-up planes of odd sizes and each subsampling: the affine map
// a renderer applies gives the processor's conversion (chroma taken at the sample that covers
// the pixel, as that conversion does).
TEST(PlanarPicture, TheMapMatchesTheConversionForEveryMatrixAndRange) {
    for (const YuvMatrix matrix : {YuvMatrix::BT601, YuvMatrix::BT709})
        for (const bool full : {false, true})
            for (const auto& [sx, sy] : {std::pair{1, 1}, {1, 0}, {0, 0}}) {
                SCOPED_TRACE(::testing::Message() << "709 " << (matrix == YuvMatrix::BT709)
                                                  << " full " << full << " shift " << sx << sy);
                PlanarPicture p;
                p.width = 13;
                p.height = 7;
                p.chromaShiftX = sx;
                p.chromaShiftY = sy;
                p.matrix = matrix;
                p.fullRange = full;
                p.allocate();
                // Luma anything in range; chroma saturated but changing slowly, since the
                // converter blends neighbouring chroma samples in places.
                const int lo = full ? 0 : 16, yHi = full ? 255 : 235;
                for (size_t k = 0; k < p.planes[0].size(); ++k)
                    p.planes[0][k] = uint8_t(lo + int(k * 37) % (yHi - lo + 1));
                for (int i = 1; i < 3; ++i)
                    for (int y = 0; y < p.chromaHeight(); ++y)
                        for (int x = 0; x < p.chromaWidth(); ++x)
                            p.planes[i][size_t(y) * p.chromaWidth() + x] =
                                uint8_t(i == 1 ? 60 + x + y : 200 - x);
                Pixels out(13, 7);
                ASSERT_EQ(convertPlanarPicture(p, out.buffer), MediaError::None);
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 13; ++x) {
                        const Rgb a = pixelAt(out.buffer, x, y), b = mapped(p, x, y);
                        ASSERT_TRUE(near(a, b, 4))
                            << x << "," << y << ": " << int(a.r) << "," << int(a.g) << ","
                            << int(a.b) << " vs " << int(b.r) << "," << int(b.g) << "," << int(b.b);
                    }
            }
}

// Saturated flat colours come back as written whatever the matrix and range: the 32-bit path
// converts with the tags, the planes carry them, and both conversions of the planes agree
// with the 32-bit pixels.
TEST(PlanarPicture, TagsAreHonouredAndEveryConversionAgrees) {
    QTemporaryDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("m.mov").toStdString();
        ColorMovieOptions options;
        options.codec = c.codec;
        options.bt709 = c.bt709;
        options.frames = 3;
        ASSERT_TRUE(writeColorMovie(path, options));
        Movie movie;
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        for (int frame = 0; frame < 3; ++frame) {
            const int64_t t = frame * 60 + 30;
            const Rgb expected = paletteColor(frame);
            FrameDecoder argbDecoder(movie), planarDecoder(movie);
            Pixels argb(64, 48);
            ASSERT_EQ(argbDecoder.drawFrame(t, argb.buffer, {0, 0, 64, 48}), MediaError::None);
            EXPECT_FALSE(argbDecoder.lastFrameInPlanes());
            const Rgb got = pixelAt(argb.buffer, 32, 24);
            EXPECT_TRUE(near(got, expected, 5))
                << int(got.r) << "," << int(got.g) << "," << int(got.b);

            Pixels untouched(64, 48);
            PlanarPicture planes;
            ASSERT_EQ(planarDecoder.drawFrame(t, untouched.buffer, {0, 0, 64, 48}, &planes),
                      MediaError::None);
            ASSERT_TRUE(planarDecoder.lastFrameInPlanes());
            EXPECT_TRUE(planarDecoder.lastFrameOpaque());
            EXPECT_TRUE(std::all_of(untouched.bytes.begin(), untouched.bytes.end(),
                                    [](uint8_t b) { return b == 0x5a; }));
            EXPECT_EQ(planes.matrix, c.matrix);
            EXPECT_EQ(planes.fullRange, c.fullRange);
            EXPECT_EQ(planes.width, 64);
            EXPECT_EQ(planes.chromaWidth(), 64 >> planes.chromaShiftX);

            Pixels converted(64, 48);
            ASSERT_EQ(convertPlanarPicture(planes, converted.buffer), MediaError::None);
            EXPECT_EQ(converted.bytes, argb.bytes);  // the same conversion, bit for bit
            const Rgb m = mapped(planes, 32, 24);
            // The converter's fixed-point tables round a little differently.
            EXPECT_TRUE(near(m, got, 4)) << int(m.r) << "," << int(m.g) << "," << int(m.b);
        }
    }
}

// Planes are scaled to the box (odd sizes included) and converted back into that box only;
// a frame that cannot be planes (rotated, or a box the buffer clips) goes into the buffer.
TEST(PlanarPicture, BoxesAndFallbacks) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("m.mp4").toStdString();
    ColorMovieOptions options;
    options.codec = VideoCodec::H264;
    options.frames = 2;
    ASSERT_TRUE(writeColorMovie(path, options));
    Movie movie;
    ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    FrameDecoder decoder(movie);

    Pixels buffer(50, 40);
    PlanarPicture planes;
    ASSERT_EQ(decoder.drawFrame(30, buffer.buffer, {3, 5, 37, 29}, &planes), MediaError::None);
    ASSERT_TRUE(decoder.lastFrameInPlanes());
    EXPECT_EQ(planes.x, 3);
    EXPECT_EQ(planes.y, 5);
    EXPECT_EQ(planes.chromaWidth(), 19);
    EXPECT_EQ(planes.chromaHeight(), 15);
    ASSERT_EQ(convertPlanarPicture(planes, buffer.buffer), MediaError::None);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            const bool inside = x >= 3 && x < 40 && y >= 5 && y < 34;
            const uint8_t* p = &buffer.bytes[(size_t(y) * 50 + x) * 4];
            if (!inside) {
                ASSERT_EQ(p[0], 0x5a) << x << "," << y;
                continue;
            }
            ASSERT_EQ(p[0], 255);
            ASSERT_TRUE(near(pixelAt(buffer.buffer, x, y), paletteColor(0), 5)) << x << "," << y;
        }

    // Half outside the buffer: written as pixels, clipped.
    Pixels small(20, 20);
    ASSERT_EQ(decoder.drawFrame(30, small.buffer, {10, 10, 20, 20}, &planes), MediaError::None);
    EXPECT_FALSE(decoder.lastFrameInPlanes());
    EXPECT_TRUE(near(pixelAt(small.buffer, 15, 15), paletteColor(0), 5));

    // A turned movie is turned while written as pixels.
    const std::string turned = dir.filePath("turned.mp4").toStdString();
    options.rotationDegrees = 90;
    ASSERT_TRUE(writeColorMovie(turned, options));
    Movie turnedMovie;
    ASSERT_EQ(Movie::open(turned, turnedMovie), MediaError::None);
    FrameDecoder turnedDecoder(turnedMovie);
    Pixels tall(48, 64);
    ASSERT_EQ(turnedDecoder.drawFrame(30, tall.buffer, {0, 0, 48, 64}, &planes), MediaError::None);
    EXPECT_FALSE(turnedDecoder.lastFrameInPlanes());

    // Planes that do not describe a picture are refused.
    PlanarPicture bad = planes;
    bad.planes[2].clear();
    EXPECT_EQ(convertPlanarPicture(bad, buffer.buffer), MediaError::InvalidArgument);
}
