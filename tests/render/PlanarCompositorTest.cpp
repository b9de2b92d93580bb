// Movie pictures drawn from their Y, Cb, Cr planes against the same compositions drawn from
// 32-bit pixels: for each matrix and range the stream names, at the movie's size, scaled to
// odd sizes and under a translucent layer; and the pictures that must stay 32-bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "model/MRFrameBuffer.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"
#include "render/MRCanvas.h"
#include "tests/render/CompositorFixtures.h"

using namespace compositor;

namespace {

constexpr int kW = 160, kH = 120;

// A picture with sharp luma and smooth colour, as camera pictures are.
bool writeYuvMovie(const std::string& path, mirelo::media::VideoCodec codec, bool bt709) {
    return writeMovie(
        path, kW, kH, 10,
        [](int x, int y) {
            const int stripe = (x / 8 + y / 8) % 2 ? 40 : 0;
            return Argb{255, uint8_t(std::min(255, 30 + x + stripe)),
                        uint8_t(std::min(255, 20 + y + stripe)),
                        uint8_t(std::min(255, 200 - x / 2 + stripe))};
        },
        codec, bt709);
}

class PlanarCompositorTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void makeTracks(int video) {
        tracks = std::make_shared<MRTracksArray>();
        for (int i = 0; i < video; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        canvas->p_setTracksArray(tracks);
    }
    MRTrack& track(size_t i) { return *(*tracks)[i]; }

    QImage drawAt(double t) {
        scrubTo(*tracks, t);
        canvas->setInScrubMode(true);
        canvas->setTime(t);
        EXPECT_TRUE(canvas->drawFrame());
        return canvas->readTarget();
    }

    Services services;
    mirelo::LogCapture log;
    QTemporaryDir dir;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
};

// The largest channel difference over the picture, and the mean one.
struct Difference {
    int largest = 0;
    double mean = 0;
};
Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int m =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.largest = std::max(d.largest, m);
            d.mean += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                      std::abs(qBlue(p) - qBlue(q));
        }
    d.mean /= 3.0 * a.width() * a.height();
    return d;
}

}  // namespace

TEST_F(PlanarCompositorTest, PlanesGiveThePixelsPicture) {
    using mirelo::media::VideoCodec;
    struct Movie {
        const char* name;
        VideoCodec codec;
        bool bt709;
    };
    const Movie movies[] = {
        {"BT.601 limited range", VideoCodec::H264, false},
        {"BT.709 limited range", VideoCodec::H264, true},
        {"BT.601 full range", VideoCodec::MJPEG, false},
    };
    struct Layout {
        const char* name;
        std::function<void(const std::string&)> build;
        int planar;  // pictures drawn from planes
    };
    const Layout layouts[] = {
        {"full frame, texel for pixel",
         [&](const std::string& path) {
             track(1).addClip(movieClip(path, 0, 1, {0, 0, 0}, {kW, kH}));
         },
         1},
        {"scaled to odd sizes, turned, under a translucent layer",
         [&](const std::string& path) {
             track(1).addClip(movieClip(path, 0, 1, {13, 7, 0}, {61, 45}));
             auto top = movieClip(path, 0, 1, {40, 30, 0}, {97, 73});
             top->setRotation({11, 0, 0});
             top->setOpacity(0.6f);
             track(0).addClip(top);
         },
         2},
    };
    for (const Movie& m : movies) {
        const std::string path =
            dir.filePath(QString("%1.mov").arg(int(&m - movies))).toStdString();
        ASSERT_TRUE(writeYuvMovie(path, m.codec, m.bt709)) << m.name;
        for (const Layout& l : layouts) {
            SCOPED_TRACE(std::string(m.name) + ", " + l.name);
            canvas = std::make_unique<MRCanvas>();
            canvas->resize(kW, kH);
            canvas->setPlanarPicturesEnabled(true);
            makeTracks(2);
            l.build(path);
            // The first draw tells the track buffers planes are welcome; the next decode
            // writes them.
            drawAt(0.15);
            const QImage planar = drawAt(0.45);
            EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, l.planar);
            canvas->setPlanarPicturesEnabled(false);
            drawAt(0.15);
            const QImage pixels = drawAt(0.45);
            EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, 0);
            ASSERT_EQ(planar.size(), pixels.size());
            const Difference d = compare(planar, pixels);
            // Chroma is interpolated on the GPU where the processor's converter repeats it,
            // and the converter's fixed-point tables round BT.709 a few levels off; on this
            // smooth colour both stay within a few levels.
            EXPECT_LE(d.largest, 8);
            EXPECT_LE(d.mean, 2.5);
            canvas.reset();
        }
    }
    EXPECT_FALSE(log.contains("gl error"));
    EXPECT_FALSE(log.contains("YUV program"));
}

// The pixels stay 32-bit wherever planes cannot be drawn or read: a filtered clip, a movie
// with alpha, and a reader of the track's pixels on the processor, which gets the picture
// of the planes the buffer holds.
TEST_F(PlanarCompositorTest, WhatStaysInPixels) {
    using mirelo::media::VideoCodec;
    const std::string yuv = dir.filePath("yuv.mp4").toStdString();
    ASSERT_TRUE(writeYuvMovie(yuv, VideoCodec::H264, true));
    const std::string alpha = dir.filePath("alpha.mov").toStdString();
    ASSERT_TRUE(writeMovie(alpha, kW, kH, 10, [](int x, int) {
        return Argb{uint8_t(x < 80 ? 255 : 90), 200, 40, 10};
    }));

    canvas = std::make_unique<MRCanvas>();
    canvas->resize(kW, kH);
    canvas->setPlanarPicturesEnabled(true);
    makeTracks(2);
    track(1).addClip(movieClip(yuv, 0, 1, {0, 0, 0}, {kW, kH}));
    track(0).addClip(movieClip(alpha, 0, 1, {0, 0, 0}, {kW, kH}));
    drawAt(0.15);
    drawAt(0.45);
    EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, 1);  // the YUV movie only
    EXPECT_FALSE(track(0).PBuffer()->holdsPlanes());
    ASSERT_TRUE(track(1).PBuffer()->holdsPlanes());

    // A reader on the processor sees the planes' picture as 32-bit pixels.
    uint8_t seen[4] = {};
    track(1).readPBuffer([&](const MRPlaybackFrame& f) {
        std::copy_n(f.pixels + size_t(4) * size_t(f.rowBytes) + 4 * 4, 4, seen);
    });
    EXPECT_FALSE(track(1).PBuffer()->holdsPlanes());
    // A, R, G, B at a spot off the stripes: (34, 24, 198) as written.
    EXPECT_EQ(seen[0], 255);
    EXPECT_NEAR(seen[1], 34, 6);
    EXPECT_NEAR(seen[2], 24, 6);
    EXPECT_NEAR(seen[3], 198, 6);

    // A filtered clip goes through the chain as pixels; its buffer is told so.
    auto filtered = track(1).clipAtIndex(0);
    _MRFilters f = filtered->filters(0.5);
    f.brightness = 20;
    filtered->setFilters(f);
    drawAt(0.65);
    drawAt(0.75);
    EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, 0);
    EXPECT_FALSE(track(1).PBuffer()->acceptsPlanes());
    EXPECT_FALSE(track(1).PBuffer()->holdsPlanes());
    canvas.reset();
}

// Unless asked, a software rasteriser gets 32-bit pixels for a picture drawn at its size:
// three texture reads a pixel cost it more than the conversion on the processor saves. Drawn
// at a quarter of its pixels (a view half the movie's width), the picture goes as planes.
TEST_F(PlanarCompositorTest, ASoftwareRasteriserGetsPlanesOnlyForPicturesDrawnSmaller) {
    const std::string yuv = dir.filePath("yuv.mp4").toStdString();
    ASSERT_TRUE(writeYuvMovie(yuv, mirelo::media::VideoCodec::H264, false));
    canvas = std::make_unique<MRCanvas>();
    canvas->resize(kW, kH);
    makeTracks(1);
    track(0).addClip(movieClip(yuv, 0, 1, {0, 0, 0}, {kW, kH}));
    drawAt(0.15);
    drawAt(0.45);
    ASSERT_TRUE(canvas->makeContextCurrent());
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer.find("llvmpipe") == std::string::npos)
        GTEST_SKIP() << "not a software rasteriser: " << renderer;
    EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, 0);
    EXPECT_FALSE(track(0).PBuffer()->acceptsPlanes());

    struct Case {
        const char* name;
        QSize view;
        int planar;
    };
    const Case cases[] = {
        {"a view of half the movie's width and height", {kW / 2, kH / 2}, 1},
        {"a view just over half the movie's pixels", {kW * 3 / 4, kH * 3 / 4}, 0},
        {"back to the movie's size", {kW, kH}, 0},
    };
    double t = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->resize(c.view);
        // The first draw tells the buffer what it should hold; the next decode writes it.
        drawAt(t);
        const QImage shown = drawAt(t + 0.1);
        t += 0.2;
        EXPECT_EQ(shown.size(), c.view);
        EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, c.planar);
        EXPECT_EQ(track(0).PBuffer()->acceptsPlanes(), c.planar == 1);
    }

    canvas->setPlanarPicturesEnabled(true);
    drawAt(0.55);
    drawAt(0.65);
    EXPECT_EQ(canvas->lastDrawShortcuts().planarPictures, 1);
    canvas.reset();
}
