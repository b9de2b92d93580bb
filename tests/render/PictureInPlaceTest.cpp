// A frame with its clips in place shows their pictures: a clip moved under the playhead, a clip
// moved onto another track, a playback across the starts of clips of several codecs, and a
// still with alpha over a coloured clip. Real movies, real tracks, the canvas drawn on Mesa and
// its pixels read back.

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/MRClip.h"
#include "model/MRFrameBuffer.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/media/MovieFileWriter.h"
#include "platform/media/PictureData.h"
#include "render/MRCanvas.h"
#include "tests/render/CompositorFixtures.h"
#include "tests/support/HandClock.h"
#include "tests/support/RunProgram.h"

using namespace compositor;
namespace media = mirelo::media;

namespace {

constexpr int kW = 160, kH = 120;

// Frame k of the frame-coded movies: a colour of its own, far from black and from its
// neighbours.
QRgb frameColour(int k) {
    static const QRgb colours[] = {qRgb(230, 40, 40),   qRgb(40, 200, 40),  qRgb(40, 60, 230),
                                   qRgb(230, 200, 40),  qRgb(40, 200, 220), qRgb(210, 40, 210),
                                   qRgb(240, 240, 240), qRgb(150, 90, 30),  qRgb(90, 150, 200),
                                   qRgb(200, 120, 160)};
    return colours[k % 10];
}

// A movie of `frames` frames at 10 fps, frame k filled with frameColour(k + offset).
bool writeFrameCodedMovie(const std::string& path, int frames, media::VideoCodec codec,
                          int offset = 0) {
    media::VideoSettings video;
    video.width = kW;
    video.height = kH;
    video.codec = codec;
    video.frameRateNum = 10;
    video.frameRateDen = 1;
    auto writer = media::MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (int k = 0; k < frames; ++k) {
        const QRgb c = frameColour(k + offset);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = 255;
            px[i + 1] = uint8_t(qRed(c));
            px[i + 2] = uint8_t(qGreen(c));
            px[i + 3] = uint8_t(qBlue(c));
        }
        media::FrameBuffer frame{px.data(), kW, kH, kW * 4, media::PixelFormat::ARGB};
        if (writer->writeFrame(frame) != media::MediaError::None) return false;
    }
    return writer->finish() == media::MediaError::None;
}

class PictureInPlaceTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        services.mWidth = kW;
        services.mHeight = kH;
        canvas = std::make_unique<MRCanvas>(nullptr, &clock, &ticker);
        canvas->resize(kW, kH);
        tracks = std::make_shared<MRTracksArray>(MRTracksArray{
            MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeVideo),
            MRTrack::initWithType(MRTrackTypeAudio), MRTrack::initWithType(MRTrackTypeAudio)});
        canvas->p_setTracksArray(tracks);
        ASSERT_TRUE(canvas->drawFrame());  // the first draw sets the canvas up at 0
        canvas->setInScrubMode(true);
    }
    void TearDown() override {
        canvas.reset();
        tracks.reset();
    }

    std::string movie(const QString& name, int frames, media::VideoCodec codec, int offset = 0) {
        const std::string path = dir.filePath(name).toStdString();
        EXPECT_TRUE(writeFrameCodedMovie(path, frames, codec, offset)) << name.toStdString();
        return path;
    }
    // V2 is the top layer (index 0), V1 the bottom one (index 1).
    MRTrack& track(size_t i) { return *(*tracks)[i]; }
    QRgb centre() {
        const QImage frame = canvas->readTarget();
        EXPECT_EQ(frame.size(), QSize(kW, kH));
        return frame.isNull() ? 0 : frame.pixel(kW / 2, kH / 2);
    }

    Services services;
    QTemporaryDir dir;
    HandClock clock{100.0};
    HandTicker ticker;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
};

// The timeline moves a clip by changing its start (or its track) and asks the monitor for a
// redraw, with no tick at the playhead: the draw itself must bring the moved clip's frame in.
TEST_F(PictureInPlaceTest, AClipMovedUnderThePlayheadShowsItsFrameThere) {
    struct Case {
        const char* what;
        double start, playhead, movedTo;
        bool toOtherTrack;
        QRgb before, after;
    };
    const Case cases[] = {
        // Onto the playhead from elsewhere: its track's buffer never held a frame of it.
        {"onto the playhead", 0.0, 3.05, 3.0, false, qRgba(0, 0, 0, 0), frameColour(0)},
        // Along under the playhead: the buffer holds the frame of its old place (5, not 2).
        {"along", 1.0, 1.55, 1.3, false, frameColour(5), frameColour(2)},
        // Onto the other track at the playhead: that track's buffer is empty.
        {"to the other track", 0.0, 2.55, 2.5, true, qRgba(0, 0, 0, 0), frameColour(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = movieClip(movie(QString(c.what) + ".mov", 10, media::VideoCodec::Animation),
                              c.start, c.start + 1.0, {0, 0, 0}, {kW, kH});
        ASSERT_TRUE(clip);
        ASSERT_TRUE(track(1).addClip(clip));
        canvas->setTime(c.playhead);
        ASSERT_TRUE(canvas->drawFrame());
        EXPECT_TRUE(colourNear(centre(), c.before, 2));

        if (c.toOtherTrack) {
            track(1).removeClipAtIndex(0);
            clip->setStartPt(c.movedTo);
            ASSERT_TRUE(track(0).addClip(clip));
        } else {
            clip->setStartPt(c.movedTo);
        }
        ASSERT_TRUE(canvas->drawFrame());
        EXPECT_TRUE(colourNear(centre(), c.after, 2));

        for (size_t i = 0; i < 2; ++i)
            while (track(i).clipCount() > 0) track(i).removeClipAtIndex(0);
    }
}

// Another project shown while the playhead stands (opened, or a new one): its tracks are
// scrubbed like the ones they replace, so a clip put under the playhead shows its frame at
// once, and its sound does not start as if playback had reached it.
TEST_F(PictureInPlaceTest, AClipPlacedInAnotherProjectShownWhileScrubbingShowsItsFrame) {
    canvas->setTime(0.55);
    ASSERT_TRUE(canvas->drawFrame());
    auto other = std::make_shared<MRTracksArray>(MRTracksArray{
        MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeVideo),
        MRTrack::initWithType(MRTrackTypeAudio), MRTrack::initWithType(MRTrackTypeAudio)});
    canvas->p_setTracksArray(other);
    tracks = other;
    for (size_t i = 0; i < tracks->size(); ++i)
        EXPECT_TRUE(track(i).inScrubMode()) << "track " << i;
    auto clip = movieClip(movie("placed.mov", 10, media::VideoCodec::Animation), 0.0, 1.0,
                          {0, 0, 0}, {kW, kH});
    ASSERT_TRUE(clip);
    ASSERT_TRUE(track(1).addClip(clip));
    EXPECT_TRUE(clip->inScrubMode());
    ASSERT_TRUE(canvas->drawFrame());
    EXPECT_TRUE(colourNear(centre(), frameColour(5), 2));
    canvas->setTime(0.35);
    ASSERT_TRUE(canvas->drawFrame());
    EXPECT_TRUE(colourNear(centre(), frameColour(3), 2));
}

// Played across the starts of clips in several codecs, one of them moved just before the
// playback: every frame drawn while a clip is in place shows that clip's frame, never black.
TEST_F(PictureInPlaceTest, PlaybackAcrossClipStartsShowsEveryClipFromItsFirstFrame) {
    struct Part {
        const char* name;
        media::VideoCodec codec;
        int offset;  // the movie's first frame colour
    };
    const Part parts[] = {{"h264.mov", media::VideoCodec::H264, 0},
                          {"prores.mov", media::VideoCodec::ProRes, 3},
                          {"jpeg.mov", media::VideoCodec::MJPEG, 6},
                          {"mpeg4.mov", media::VideoCodec::MPEG4, 1}};
    std::vector<std::shared_ptr<MRClip>> clips;
    double start = 0.0;
    for (const Part& p : parts) {
        auto clip = movieClip(movie(p.name, 10, p.codec, p.offset), start, start + 1.0, {0, 0, 0},
                              {kW, kH});
        ASSERT_TRUE(clip);
        ASSERT_TRUE(track(1).addClip(clip));
        clips.push_back(clip);
        start += 1.0;
    }
    // The last clip moves from 3 s to 4 s (a gap before it), as a drag in the timeline does.
    canvas->setTime(3.5);
    ASSERT_TRUE(canvas->drawFrame());
    clips.back()->setStartPt(4.0);
    canvas->setTime(0.0);

    canvas->start();
    ASSERT_TRUE(canvas->isPlaying());
    int checked = 0;
    for (double dt = 0.0; dt < 5.0; dt += 0.04) {
        clock.t = 100.0 + dt;
        ticker.onTick();
        if (!canvas->isPlaying()) break;
        const double t = canvas->time();
        // Frames at a clip's edge could go either way within the clock's rounding.
        const double within = t - std::floor(t);
        const double inFrame = within * 10.0 - std::floor(within * 10.0);
        if (within < 0.01 || within > 0.99 || inFrame < 0.02 || inFrame > 0.98) continue;
        const int second = int(std::floor(t));
        const Part* part = second < 3 ? &parts[second] : second == 4 ? &parts[3] : nullptr;
        const int frame = int(std::floor(within * 10.0 + 1e-9));
        const QRgb want = part ? frameColour(frame + part->offset) : qRgba(0, 0, 0, 0);
        SCOPED_TRACE(testing::Message() << "t " << t << " clip " << (part ? part->name : "none"));
        // Lossy codecs: within a few levels of the frame's colour.
        const QRgb got = centre();
        ASSERT_TRUE(colourNear(got, want, 16));
        ++checked;
    }
    EXPECT_GT(checked, 60);
    canvas->stop();
}

// The playback quality changed in the preferences makes the tracks' buffers new (another size)
// and binds their clips to them again at the next draw. The clip at the playhead still shows its
// picture, while scrubbing and while playing (the new buffers were drawn empty: black).
TEST_F(PictureInPlaceTest, APlaybackQualityChangedInThePreferencesKeepsThePictureInPlace) {
    struct Case {
        const char* what;
        bool playing;
        int32_t from, to;
    };
    const Case cases[] = {{"scrubbing, full to half size", false, 2, 1},
                          {"scrubbing, adaptive to half size", false, 3, 1},
                          {"playing, full to half size", true, 2, 1},
                          {"playing, half to full size", true, 1, 2}};
    const std::string path = movie("quality.mov", 10, media::VideoCodec::Animation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services.mQuality = c.from;
        auto clip = movieClip(path, 0.0, 1.0, {0, 0, 0}, {kW, kH});
        ASSERT_TRUE(clip);
        ASSERT_TRUE(track(1).addClip(clip));
        canvas->setTime(0.25);
        ASSERT_TRUE(canvas->drawFrame());
        ASSERT_TRUE(colourNear(centre(), frameColour(2), 2));
        if (!c.playing) {
            services.mQuality = c.to;
            ASSERT_TRUE(canvas->drawFrame());
            EXPECT_TRUE(colourNear(centre(), frameColour(2), 2));
        } else {
            clock.t = 100.0;
            canvas->start();
            ASSERT_TRUE(canvas->isPlaying());
            clock.t = 100.1;
            ticker.onTick();
            EXPECT_TRUE(colourNear(centre(), frameColour(3), 2));
            services.mQuality = c.to;
            clock.t = 100.2;
            ticker.onTick();
            EXPECT_TRUE(colourNear(centre(), frameColour(4), 2));
            clock.t = 100.3;
            ticker.onTick();
            EXPECT_TRUE(colourNear(centre(), frameColour(5), 2));
            canvas->stop();
        }
        track(1).removeClipAtIndex(0);
    }
}

// Motion blur draws several sub-frames before the frame time, with the pictures the tick at the
// frame time brought in. Played across a cut, into a gap and after it: just after the cut the
// frame shows the clip after it at full level (the sub-frames before the cut showed nothing,
// the clip before it having stopped and its picture gone, which darkened the frame toward
// black), a frame in the gap stays black, and a clip after the gap fades in.
TEST_F(PictureInPlaceTest, MotionBlurredPlaybackShowsTheClipInPlaceAtFullLevelAfterACut) {
    services.mMotionBlur = 4;  // sub-frames 0.12, 0.08 and 0.04 s before the frame time
    services.mMotionBlurStep = 1.0f;
    canvas->setMotionBlur(true);
    struct Part {
        const char* name;
        double start;
        int offset;
    };
    // A cut at 1 s, a gap from 2 to 2.5 s, and the last clip's start after it.
    const Part parts[] = {{"a.mov", 0.0, 0}, {"b.mov", 1.0, 3}, {"c.mov", 2.5, 6}};
    for (const Part& p : parts) {
        auto clip = movieClip(movie(p.name, 10, media::VideoCodec::Animation, p.offset), p.start,
                              p.start + 1.0, {0, 0, 0}, {kW, kH});
        ASSERT_TRUE(clip);
        ASSERT_TRUE(track(1).addClip(clip));
    }
    canvas->setTime(0.0);
    canvas->start();
    ASSERT_TRUE(canvas->isPlaying());
    int nearCuts = 0;
    for (double dt = 0.0; dt < 3.4; dt += 0.02) {
        clock.t = 100.0 + dt;
        ticker.onTick();
        if (!canvas->isPlaying()) break;
        const double t = canvas->time();
        const double within = t - std::floor(t * 2.0) / 2.0;  // into the half second
        const double inFrame = t * 10.0 - std::floor(t * 10.0);
        if (within < 0.005 || inFrame < 0.05 || inFrame > 0.95) continue;  // the clock's rounding
        const Part* part = nullptr;
        for (const Part& p : parts)
            if (p.start <= t && t < p.start + 1.0) part = &p;
        const QRgb want =
            part ? frameColour(int(std::floor((t - part->start) * 10.0)) + part->offset)
                 : qRgba(0, 0, 0, 0);
        SCOPED_TRACE(testing::Message() << "t " << t << " clip " << (part ? part->name : "none"));
        // After the gap the sub-frames before the clip's start have nothing in place: it
        // fades in over them, as a clip moving in would.
        const bool fadingIn = part && part->start == 2.5 && t - part->start < 0.12;
        if (fadingIn) {
            const QRgb got = centre();
            EXPECT_GT(qAlpha(got), 0);
            EXPECT_LT(qAlpha(got), 255);
            continue;
        }
        ASSERT_TRUE(colourNear(centre(), want, 3));
        if (part && part->start == 1.0 && t - part->start < 0.12) ++nearCuts;
    }
    EXPECT_GT(nearCuts, 3);  // frames with sub-frames before the cut were seen
    canvas->stop();
}

// A picture with alpha, imported as the editor does (a TIFF of its own) and placed on the top
// track over a coloured clip: the composition shows the two blended by the picture's alpha.
TEST_F(PictureInPlaceTest, AStillWithAlphaIsBlendedOverTheClipBelow) {
    struct Case {
        const char* name;
        const char* colour;
        int alpha;
    };
    const Case cases[] = {{"half.png", "0x3366CC@0.5", 128},
                          {"quarter.webp", "0x3366CC@0.25", 64},
                          {"opaque.png", "0x3366CC", 255}};
    const std::string below = movie("below.mov", 30, media::VideoCodec::Animation);
    auto under = movieClip(below, 0.0, 3.0, {0, 0, 0}, {kW, kH});
    ASSERT_TRUE(under);
    ASSERT_TRUE(track(1).addClip(under));
    const QRgb red = frameColour(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = dir.filePath(c.name).toStdString();
        const auto made = mirelo::test::runProgram(
            "ffmpeg",
            {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
             QString("color=c=%1:s=32x24:d=0.1,format=rgba").arg(c.colour), "-frames:v", "1",
             "-update", "1", "-lossless", "1", "-y", QString::fromStdString(picture)});
        ASSERT_TRUE(made.succeeded()) << made.err.toStdString();
        const std::string tiff = picture + ".tiff";
        ASSERT_EQ(media::writePictureAsTiff(picture, tiff), media::MediaError::None);

        // As a drop on the timeline makes it: a still of two seconds.
        auto still = MRClip::initWithMovie(MRMovie::initWithPath(tiff));
        ASSERT_TRUE(still && still->movie());
        still->setType(MRClipTypeStill);
        still->setStillImageDurationF(2.0);
        still->setStartPt(0.5);
        still->setPosition({0, 0, 0});
        still->setSize({kW, kH});
        ASSERT_TRUE(track(0).addClip(still));

        canvas->setTime(1.0);
        ASSERT_TRUE(canvas->drawFrame());
        const auto mix = [&](int top, int bottom) {
            return (top * c.alpha + bottom * (255 - c.alpha) + 127) / 255;
        };
        EXPECT_TRUE(colourNear(
            centre(), qRgb(mix(0x33, qRed(red)), mix(0x66, qGreen(red)), mix(0xCC, qBlue(red))),
            4));
        // Before the still starts, the clip below alone (its frame 0 has the colour of frame 10).
        canvas->setTime(0.05);
        ASSERT_TRUE(canvas->drawFrame());
        EXPECT_TRUE(colourNear(centre(), red, 2));
        track(0).removeClipAtIndex(0);
    }
}

}  // namespace
