// Reading a frame ahead: a decoder told to draw the next tick's frame into a picture of its
// own hands that picture to the draw that asks for that very frame, and every draw shows the
// frame of its time, whether the tick came on time, late (frames skipped), a little early (a
// frame back), or not at all (a seek or a scrub instead).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <thread>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

// A caller's buffer with its planes, filled with a pattern no frame has.
struct Target {
    std::vector<uint8_t> bytes;
    FrameBuffer buffer;
    PlanarPicture planes;
    Target(int w, int h, int bytesPerRow, PixelFormat format)
        : bytes(size_t(bytesPerRow) * h, 0x5a), buffer{nullptr, w, h, bytesPerRow, format} {
        buffer.pixels = bytes.data();
    }
};

// What a draw left: the buffer's bytes, or the planes when it wrote planes.
struct Drawn {
    MediaError error = MediaError::None;
    bool inPlanes = false;
    std::vector<uint8_t> bytes;
    PlanarPicture planes;
    bool operator==(const Drawn& o) const {
        if (error != o.error || inPlanes != o.inPlanes) return false;
        if (!inPlanes) return bytes == o.bytes;
        return planes.x == o.planes.x && planes.y == o.planes.y && planes.width == o.planes.width &&
               planes.height == o.planes.height && planes.matrix == o.planes.matrix &&
               planes.fullRange == o.planes.fullRange && planes.planes[0] == o.planes.planes[0] &&
               planes.planes[1] == o.planes.planes[1] && planes.planes[2] == o.planes.planes[2];
    }
};

struct Shape {
    const char* name;
    int bufferWidth, bufferHeight, bytesPerRow;
    PixelFormat format;
    Box box;
    bool planes;
};

Drawn draw(FrameDecoder& decoder, int64_t t, const Shape& s) {
    Target target(s.bufferWidth, s.bufferHeight, s.bytesPerRow, s.format);
    Drawn out;
    out.error = decoder.drawFrame(t, target.buffer, s.box, s.planes ? &target.planes : nullptr);
    out.inPlanes = decoder.lastFrameInPlanes();
    out.bytes = target.bytes;
    out.planes = target.planes;
    return out;
}

FrameDecoder::DrawShape drawShape(const Shape& s) {
    return {s.bufferWidth, s.bufferHeight, s.format, s.box, s.planes};
}

class ReadAheadTest : public ::testing::Test {
  protected:
    // 24 frames at 10 fps in units of 1/600 s: frame i over [60i, 60i + 60), key frames every
    // 4, a white mark in the top-left quarter so a picture out of place shows.
    Movie open(const char* name, VideoCodec codec, int rotation = 0) {
        ColorMovieOptions options;
        options.codec = codec;
        options.frames = 24;
        options.rotationDegrees = rotation;
        options.markTopLeft = true;
        const std::string path = dir.filePath(name).toStdString();
        EXPECT_TRUE(writeColorMovie(path, options));
        Movie movie;
        EXPECT_EQ(Movie::open(path, movie), MediaError::None);
        return movie;
    }
    QTemporaryDir dir;
};

// Ticks of a 10 fps playback, each reading the next tick's frame ahead, drawn as a fresh
// decoder draws the same time. The ticks: on time, the same frame again, a late one that skips
// two frames, one that comes a unit before the frame read ahead (it shows the frame before),
// and one past the end.
TEST_F(ReadAheadTest, EveryTickShowsTheFrameOfItsTimeInEveryShape) {
    const Shape shapes[] = {
        {"whole buffer", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, false},
        {"box inside padded rows", 100, 80, 452, PixelFormat::ARGB, {10, 5, 40, 30}, false},
        {"box over the edges", 64, 48, 256, PixelFormat::ARGB, {-10, -5, 80, 60}, false},
        {"box past the far edges", 64, 48, 256, PixelFormat::RGBA, {30, 20, 64, 48}, false},
        {"rgba", 64, 48, 256, PixelFormat::RGBA, {0, 0, 64, 48}, false},
        {"planes offered", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, true},
        {"planes offered, scaled", 100, 80, 400, PixelFormat::ARGB, {2, 3, 50, 36}, true},
        {"planes offered, box over an edge", 64, 48, 256, PixelFormat::ARGB, {8, 8, 64, 48}, true},
    };
    const struct {
        const char* name;
        VideoCodec codec;
        int rotation;
    } movies[] = {{"h264.mp4", VideoCodec::H264, 0},
                  {"animation.mov", VideoCodec::Animation, 0},
                  {"turned.mp4", VideoCodec::H264, 90}};
    // (tick time, the time read ahead for the next tick)
    const std::vector<std::pair<int64_t, int64_t>> ticks = {
        {0, 60},    {60, 120},  {120, 180}, {180, 180}, {185, 240},   {240, 300},
        {420, 480}, {479, 540}, {540, 600}, {600, 660}, {1500, 1560}, {1530, 1590}};
    for (const auto& m : movies) {
        const Movie movie = open(m.name, m.codec, m.rotation);
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(m.name) + ", " + shape.name);
            FrameDecoder decoder(movie);
            for (const auto& [t, next] : ticks) {
                // On the caller's thread: the same picture, without starting codec threads
                // for each of the many fresh decoders.
                FrameDecoder fresh(movie, FrameDecoder::Threads::Single);
                const Drawn expected = draw(fresh, t, shape);
                ASSERT_EQ(expected.error, MediaError::None);
                EXPECT_TRUE(draw(decoder, t, shape) == expected) << "tick at " << t;
                EXPECT_EQ(decoder.readAhead(decoder.useCount(), next, drawShape(shape)),
                          MediaError::None);
            }
            const FrameDecoder::Stats stats = decoder.stats();
            // Taken on time at 60, 120, 180 (twice), 240, 540, 600 and at the end; not at 420
            // (two frames skipped) nor at 479 (a frame back).
            EXPECT_GE(stats.framesTakenAhead, 7);
            EXPECT_LT(stats.framesTakenAhead, int64_t(ticks.size()));
        }
    }
}

TEST_F(ReadAheadTest, TheNextDrawTakesThePictureInsteadOfDrawingAgain) {
    const Movie movie = open("h.mp4", VideoCodec::H264);
    const Shape shape{"", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, false};
    FrameDecoder decoder(movie);
    ASSERT_EQ(draw(decoder, 0, shape).error, MediaError::None);
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 60, drawShape(shape)), MediaError::None);
    const FrameDecoder::Stats ahead = decoder.stats();
    EXPECT_EQ(ahead.framesReadAhead, 1);
    // The frame's work is done before the tick asks: its draw decodes and draws nothing.
    FrameDecoder fresh(movie);
    EXPECT_TRUE(draw(decoder, 70, shape) == draw(fresh, 70, shape));
    const FrameDecoder::Stats taken = decoder.stats();
    EXPECT_EQ(taken.framesTakenAhead, 1);
    EXPECT_EQ(taken.framesDecoded, ahead.framesDecoded);
    EXPECT_EQ(taken.framesDrawn, ahead.framesDrawn);

    // A tick a unit early, before the frame read ahead, shows the frame before it, kept by
    // the decoder: no seek.
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 120, drawShape(shape)), MediaError::None);
    EXPECT_TRUE(draw(decoder, 119, shape) == draw(fresh, 119, shape));
    EXPECT_EQ(decoder.stats().framesTakenAhead, 1);
    EXPECT_TRUE(draw(decoder, 120, shape) == draw(fresh, 120, shape));
    EXPECT_EQ(decoder.stats().framesTakenAhead, 2);
    EXPECT_EQ(decoder.stats().seeks, 1);

    // Another shape of draw is not given it, and draws its frame itself.
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 180, drawShape(shape)), MediaError::None);
    Shape other = shape;
    other.box = {0, 0, 32, 24};
    EXPECT_TRUE(draw(decoder, 180, other) == draw(fresh, 180, other));
    EXPECT_EQ(decoder.stats().framesTakenAhead, 2);
}

// A buffer that offers its storage: a picture read ahead that fills it row for row is handed
// over (the storage changes, with no copy), any other is copied in as before; either way the
// buffer shows what a fresh decoder draws, tick after tick, the storages going back and forth
// without growing.
TEST_F(ReadAheadTest, APictureFillingTheBufferIsHandedOverInsteadOfCopied) {
    const Movie movie = open("h.mp4", VideoCodec::H264);
    const struct {
        Shape shape;
        bool handedOver;
    } cases[] = {
        {{"whole buffer", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, false}, true},
        {{"rgba, whole buffer", 64, 48, 256, PixelFormat::RGBA, {0, 0, 64, 48}, false}, true},
        {{"padded rows", 64, 48, 260, PixelFormat::ARGB, {0, 0, 64, 48}, false}, false},
        {{"box inside", 64, 48, 256, PixelFormat::ARGB, {8, 4, 48, 40}, false}, false},
        {{"box over the edges", 64, 48, 256, PixelFormat::ARGB, {-8, -4, 80, 56}, false}, false},
        {{"planes offered", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, true}, false},
    };
    for (const auto& c : cases) {
        const Shape& shape = c.shape;
        SCOPED_TRACE(shape.name);
        FrameDecoder decoder(movie);
        // Storage as a frame buffer keeps it: its rows and room for the slack.
        std::vector<uint8_t> storage;
        storage.reserve(size_t(shape.bytesPerRow) * size_t(shape.bufferHeight) +
                        kStorageSlackBytes);
        storage.assign(size_t(shape.bytesPerRow) * size_t(shape.bufferHeight), 0x5a);
        PlanarPicture planes;
        int handedOver = 0;
        for (const int64_t t : {0, 60, 120, 180, 240, 300}) {
            const uint8_t* before = storage.data();
            const FrameBuffer buffer{storage.data(),    shape.bufferWidth, shape.bufferHeight,
                                     shape.bytesPerRow, shape.format,      &storage};
            ASSERT_EQ(decoder.drawFrame(t, buffer, shape.box, shape.planes ? &planes : nullptr),
                      MediaError::None);
            handedOver += storage.data() != before;
            ASSERT_GE(storage.size(), size_t(shape.bytesPerRow) * size_t(shape.bufferHeight));
            FrameDecoder fresh(movie, FrameDecoder::Threads::Single);
            Drawn shown;
            shown.inPlanes = decoder.lastFrameInPlanes();
            shown.bytes.assign(storage.begin(),
                               storage.begin() + ptrdiff_t(shape.bytesPerRow) * shape.bufferHeight);
            shown.planes = planes;
            // What a fresh decoder draws into a buffer as it was (the same box every tick).
            Target expected(shape.bufferWidth, shape.bufferHeight, shape.bytesPerRow, shape.format);
            ASSERT_EQ(fresh.drawFrame(t, expected.buffer, shape.box,
                                      shape.planes ? &expected.planes : nullptr),
                      MediaError::None);
            Drawn wanted;
            wanted.inPlanes = fresh.lastFrameInPlanes();
            wanted.bytes = expected.bytes;
            wanted.planes = expected.planes;
            EXPECT_TRUE(shown == wanted) << "tick at " << t;
            ASSERT_EQ(decoder.readAhead(decoder.useCount(), t + 60, drawShape(shape)),
                      MediaError::None);
        }
        const FrameDecoder::Stats stats = decoder.stats();
        EXPECT_EQ(stats.framesTakenAhead, 5);
        EXPECT_EQ(stats.framesHandedOver, c.handedOver ? 5 : 0);
        EXPECT_EQ(handedOver, c.handedOver ? 5 : 0);
    }
}

// Work a read-ahead does on its picture (a test's own PictureWork: it keeps what it was given).
struct KeptWork : PictureWork {
    int runs = 0;
    std::vector<uint8_t> pixels;
    Box box;
    bool opaque = false;
    void run(const FrameBuffer& picture, const Box& b, bool o) override {
        ++runs;
        box = b;
        opaque = o;
        pixels.clear();
        for (int y = 0; y < picture.height; ++y) {
            const uint8_t* row = picture.pixels + size_t(y) * size_t(picture.bytesPerRow);
            pixels.insert(pixels.end(), row, row + size_t(picture.width) * 4);
        }
    }
};

// The work given a read-ahead runs on the picture it drew, and goes with that picture to the
// one draw given it; a draw of another frame or shape, a draw after the read-ahead was
// overtaken, and a picture read ahead as planes get none.
TEST_F(ReadAheadTest, TheWorkOnAPictureReadAheadGoesWithItToTheDrawGivenIt) {
    const Movie movie = open("h.mp4", VideoCodec::H264);
    const Shape shape{"", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, false};
    FrameDecoder decoder(movie);
    const auto drawWith = [&](int64_t t, const Shape& s, std::shared_ptr<PictureWork>& work) {
        Target target(s.bufferWidth, s.bufferHeight, s.bytesPerRow, s.format);
        EXPECT_EQ(
            decoder.drawFrame(t, target.buffer, s.box, s.planes ? &target.planes : nullptr, &work),
            MediaError::None);
        return target.bytes;
    };
    std::shared_ptr<PictureWork> got;
    drawWith(0, shape, got);
    EXPECT_EQ(got, nullptr);  // drawn here

    // Taken: the work ran on the very picture the draw shows, before the draw.
    auto work = std::make_shared<KeptWork>();
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 60, drawShape(shape), work), MediaError::None);
    EXPECT_EQ(work->runs, 1);
    const std::vector<uint8_t> shown = drawWith(65, shape, got);
    EXPECT_EQ(got, work);
    EXPECT_EQ(work->pixels, shown);
    EXPECT_EQ(work->box, shape.box);
    EXPECT_TRUE(work->opaque);
    EXPECT_EQ(work->runs, 1);
    // The same frame drawn again is given no work: it went with the first draw.
    drawWith(70, shape, got);
    EXPECT_EQ(got, nullptr);

    // The same frame read ahead again (a tick that repeats it): the new work runs on it.
    auto again = std::make_shared<KeptWork>();
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 80, drawShape(shape), again), MediaError::None);
    EXPECT_EQ(again->runs, 1);
    EXPECT_EQ(again->pixels, shown);
    drawWith(90, shape, got);
    EXPECT_EQ(got, again);

    // Not given: a draw of another frame, or of another box; a read-ahead overtaken.
    auto late = std::make_shared<KeptWork>();
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 120, drawShape(shape), late), MediaError::None);
    drawWith(240, shape, got);
    EXPECT_EQ(got, nullptr);
    auto boxed = std::make_shared<KeptWork>();
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 300, drawShape(shape), boxed),
              MediaError::None);
    Shape other = shape;
    other.box = {0, 0, 32, 24};
    drawWith(300, other, got);
    EXPECT_EQ(got, nullptr);
    auto overtaken = std::make_shared<KeptWork>();
    const uint64_t ticket = decoder.useCount();
    drawWith(600, shape, got);  // a scrub reaches the decoder first
    ASSERT_EQ(decoder.readAhead(ticket, 360, drawShape(shape), overtaken), MediaError::None);
    EXPECT_EQ(overtaken->runs, 0);
    drawWith(360, shape, got);
    EXPECT_EQ(got, nullptr);

    // Planes: the work is not run, and the draw given the planes gets none.
    const Shape planar{"", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, true};
    drawWith(420, planar, got);
    auto onPlanes = std::make_shared<KeptWork>();
    ASSERT_EQ(decoder.readAhead(decoder.useCount(), 480, drawShape(planar), onPlanes),
              MediaError::None);
    EXPECT_EQ(onPlanes->runs, 0);
    drawWith(480, planar, got);
    EXPECT_TRUE(decoder.lastFrameInPlanes());
    EXPECT_EQ(got, nullptr);
    EXPECT_GE(decoder.stats().framesTakenAhead, 3);
}

// A read-ahead that another call overtook does nothing: the decoder goes on from where that
// call left it.
TEST_F(ReadAheadTest, AReadAheadOvertakenByAnotherCallIsDropped) {
    const Movie movie = open("h.mp4", VideoCodec::H264);
    const Shape shape{"", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, false};
    const struct {
        const char* name;
        MediaError (*call)(FrameDecoder&, const Shape&);
    } overtakers[] = {
        {"a scrub", [](FrameDecoder& d, const Shape& s) { return draw(d, 900, s).error; }},
        {"a frame step",
         [](FrameDecoder& d, const Shape&) {
             FrameDecoder::FrameNeighbours n;
             return d.frameNeighbours(900, n);
         }},
        {"a preroll", [](FrameDecoder& d, const Shape&) { return d.prepareAt(900); }},
        {"another read-ahead",
         [](FrameDecoder& d, const Shape& s) {
             return d.readAhead(d.useCount(), 900, drawShape(s));
         }},
    };
    FrameDecoder fresh(movie);
    for (const auto& o : overtakers) {
        SCOPED_TRACE(o.name);
        FrameDecoder decoder(movie);
        ASSERT_EQ(draw(decoder, 0, shape).error, MediaError::None);
        const uint64_t ticket = decoder.useCount();
        ASSERT_EQ(o.call(decoder, shape), MediaError::None);
        const FrameDecoder::Stats before = decoder.stats();
        ASSERT_EQ(decoder.readAhead(ticket, 60, drawShape(shape)), MediaError::None);
        EXPECT_EQ(decoder.stats().framesReadAhead, before.framesReadAhead);
        EXPECT_EQ(decoder.stats().framesDecoded, before.framesDecoded);
        EXPECT_TRUE(draw(decoder, 960, shape) == draw(fresh, 960, shape));
        EXPECT_EQ(decoder.stats().seeks, before.seeks);  // on from 900, not back from 60
    }
}

// A read-ahead running on another thread while the caller scrubs, seeks or plays on: every
// draw shows the frame of its time, whichever call gets the decoder first.
TEST_F(ReadAheadTest, AScrubOrSeekDuringAReadAheadShowsTheFrameAskedFor) {
    const Movie movie = open("h.mp4", VideoCodec::H264);
    const Shape shape{"", 64, 48, 256, PixelFormat::ARGB, {0, 0, 64, 48}, false};
    std::vector<Drawn> expected;
    {
        FrameDecoder fresh(movie);
        for (int frame = 0; frame < 24; ++frame) expected.push_back(draw(fresh, frame * 60, shape));
    }
    FrameDecoder decoder(movie);
    int64_t t = 0;
    for (int round = 0; round < 40; ++round) {
        const int frame = int(t / 60);
        ASSERT_TRUE(draw(decoder, t, shape) == expected[size_t(frame)]) << "round " << round;
        const uint64_t ticket = decoder.useCount();
        std::thread ahead([&, next = t + 60] {
            EXPECT_EQ(decoder.readAhead(ticket, std::min<int64_t>(next, 1439), drawShape(shape)),
                      MediaError::None);
        });
        // Every third round plays on to the frame read ahead; the others scrub elsewhere.
        const int64_t wanted = round % 3 == 0 ? std::min<int64_t>(t + 60, 1439)
                                              : int64_t((round * 7919) % 24) * 60 + 5;
        EXPECT_TRUE(draw(decoder, wanted, shape) == expected[size_t(wanted / 60)])
            << "round " << round << " at " << wanted;
        ahead.join();
        t = wanted;
    }
}

}  // namespace
