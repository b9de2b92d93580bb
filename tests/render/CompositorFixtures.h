#pragma once
// Compositions for the compositor's tests: small movies whose pictures are colour-coded by
// region, clips on real tracks, and the services of the shell the draw reads.

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/MovieFileWriter.h"
#include "render/MRCanvas.h"

namespace compositor {

// The opaque primaries the tests' pictures are made of.
constexpr QRgb kRed = qRgba(255, 0, 0, 255), kGreen = qRgba(0, 255, 0, 255),
               kBlue = qRgba(0, 0, 255, 255), kWhite = qRgba(255, 255, 255, 255);

struct Argb {
    uint8_t a, r, g, b;
};

// A movie of `frames` frames at `fps` whose pixel (x, y) in frame i is paint(x, y, i): lossless
// with alpha, or in another codec (H.264: opaque, in YUV).
inline bool writeMovieOfFrames(
    const std::string& path, int width, int height, int frames, int fps,
    const std::function<Argb(int, int, int)>& paint,
    mirelo::media::VideoCodec codec = mirelo::media::VideoCodec::Animation, bool bt709 = false) {
    using namespace mirelo::media;
    VideoSettings video;
    video.bt709 = bt709;
    video.width = width;
    video.height = height;
    video.codec = codec;
    video.frameRateNum = fps;
    video.frameRateDen = 1;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Argb c = paint(x, y, i);
                uint8_t* p = &px[(size_t(y) * size_t(width) + size_t(x)) * 4];
                p[0] = c.a;
                p[1] = c.r;
                p[2] = c.g;
                p[3] = c.b;
            }
        FrameBuffer frame{px.data(), width, height, width * 4, PixelFormat::ARGB};
        if (writer->writeFrame(frame) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

// A movie of `frames` frames at 10 fps, every one the same: pixel (x, y) is paint(x, y).
inline bool writeMovie(const std::string& path, int width, int height, int frames,
                       const std::function<Argb(int, int)>& paint,
                       mirelo::media::VideoCodec codec = mirelo::media::VideoCodec::Animation,
                       bool bt709 = false) {
    return writeMovieOfFrames(
        path, width, height, frames, 10, [&paint](int x, int y, int) { return paint(x, y); }, codec,
        bt709);
}

// Quarters: red top left, green top right, blue bottom left, white bottom right.
inline Argb quarters(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return {255, 255, 0, 0};
    if (right && !bottom) return {255, 0, 255, 0};
    if (!right) return {255, 0, 0, 255};
    return {255, 255, 255, 255};
}

struct TestTimeline : MRTimelineService {
    std::shared_ptr<MRClip> timelineClip;
    bool scrubEnded = false;
    std::shared_ptr<MRClip> selectedClip() override { return timelineClip; }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>&) override {}
    bool tmpKAPCFlag() const override { return scrubEnded; }
    void setTmpKAPCFlag(bool flag) override { scrubEnded = flag; }
};

struct TestInspector : MRInspectorService {
    std::shared_ptr<MRClip> inspectorClip;
    std::shared_ptr<MRClip> selectedClip() override { return inspectorClip; }
    void get() override {}
};

// The services of the shell the draw reads, installed for the life of the object.
struct Services : MRPlainPrefs, TestTimeline, TestInspector, MRMonitorService {
    bool exporting = false;

    Services() {
        mWidth = 160;
        mHeight = 120;
        mFps = 25;
        MRServices::setPrefs(this);
        MRServices::setTimeline(this);
        MRServices::setInspector(this);
        MRServices::setMonitor(this);
    }
    ~Services() override {
        MRServices::setPrefs(nullptr);
        MRServices::setTimeline(nullptr);
        MRServices::setInspector(nullptr);
        MRServices::setMonitor(nullptr);
    }
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return exporting; }
    void playNPause() override {}
};

// A clip on the movie at `path`, from start to end, drawn w x h at (x, y, 0).
inline std::shared_ptr<MRClip> movieClip(const std::string& path, double start, double end,
                                         _MRPosition pos, _MRSize size) {
    auto movie = MRMovie::initWithPath(path);
    if (!movie) return nullptr;
    auto clip = MRClip::initWithMovie(movie);
    clip->setType(MRClipTypeVideo);
    clip->setStartPt(start);
    clip->setInPt(0.0);
    clip->setOutPt(end - start);
    clip->setPosition(pos);
    clip->setSize(size);
    return clip;
}

// A clip without media of `kind` from start to end.
inline std::shared_ptr<MRClip> plainClip(int16_t kind, double start, double end) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    auto clip = MRClip::init();
    clip->setType(kind);
    clip->setStartPt(start);
    if (kind == MRClipTypeBigStill || kind == MRClipTypeComposition) {
        clip->setStillImageDurationF(end - start);
    } else {
        clip->setInPt(0.0);
        clip->setOutPt(end - start);
    }
    return clip;
}

// Brings every clip's frame at t into its track's buffers, as a scrub tick does.
inline void scrubTo(const MRTracksArray& tracks, double t) {
    for (const auto& track : tracks) {
        track->setInScrubMode(true);
        track->preparePlayback();
        for (int32_t i = 0; i < track->clipCount(); ++i) track->clipAtIndex(i)->clipTask(t);
    }
}

// Scrubs to t and draws; the target's pixels. The first draw of a canvas starts its playhead
// at 0, so a canvas not yet drawn (`primed` false) draws once before.
inline QImage scrubAndDraw(MRCanvas& canvas, const MRTracksArray& tracks, double t, bool& primed) {
    if (!primed) {
        EXPECT_TRUE(canvas.drawFrame());
    }
    primed = true;
    scrubTo(tracks, t);
    canvas.setInScrubMode(true);
    canvas.setTime(t);
    EXPECT_TRUE(canvas.drawFrame());
    return canvas.readTarget();
}

// Colours compared channel by channel within a tolerance, both shown when they differ.
inline ::testing::AssertionResult colourNear(QRgb got, QRgb want, int tol) {
    const int d =
        std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                  std::abs(qBlue(got) - qBlue(want)), std::abs(qAlpha(got) - qAlpha(want))});
    if (d <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << qRed(got) << "," << qGreen(got) << "," << qBlue(got) << "," << qAlpha(got)
           << ") want (" << qRed(want) << "," << qGreen(want) << "," << qBlue(want) << ","
           << qAlpha(want) << ")";
}

}  // namespace compositor
