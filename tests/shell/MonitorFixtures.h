#pragma once
// What the monitor's tests share: movies of colour-coded frames with a tone, services of the
// timeline and the inspector that note what the monitor asks of them, and event helpers.

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "model/MRServices.h"
#include "platform/media/MovieFileWriter.h"
#include "tests/support/Waits.h"

namespace monitor_test {

// Frames of paletteColor(i % 16) at `fps`, with a stereo sine tone of `hz` at `amplitude` (no
// sound when amplitude is 0).
inline bool writeToneMovie(const std::string& path, int frames, int fps, double hz, float amplitude,
                           mirelo::media::VideoCodec codec = mirelo::media::VideoCodec::Animation,
                           int width = 64, int height = 48) {
    using namespace mirelo::media;
    VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = codec;
    video.frameRateNum = fps;
    video.keyFrameInterval = 25;
    AudioSettings audio;
    auto writer = MovieFileWriter::create(path, &video, amplitude > 0 ? &audio : nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    FrameBuffer frame{pixels.data(), width, height, width * 4, PixelFormat::ARGB};
    const int samplesPerFrame = audio.sampleRate / fps;
    std::vector<float> sound(size_t(samplesPerFrame) * 2);
    for (int i = 0; i < frames; ++i) {
        const mirelo::testing::Rgb c = mirelo::testing::paletteColor(i % 16);
        for (size_t p = 0; p < pixels.size(); p += 4) {
            pixels[p] = 255;
            pixels[p + 1] = c.r;
            pixels[p + 2] = c.g;
            pixels[p + 3] = c.b;
        }
        if (writer->writeFrame(frame) != MediaError::None) return false;
        if (amplitude > 0) {
            for (int s = 0; s < samplesPerFrame; ++s) {
                const double t = double(i * samplesPerFrame + s) / audio.sampleRate;
                const float v = amplitude * float(std::sin(2 * M_PI * hz * t));
                sound[size_t(s) * 2] = sound[size_t(s) * 2 + 1] = v;
            }
            if (writer->writeAudio(sound.data(), samplesPerFrame) != MediaError::None) return false;
        }
    }
    return writer->finish() == MediaError::None;
}

// The palette entry of a QImage pixel, or -1.
inline int paletteIndexAt(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return mirelo::testing::paletteIndexOf(
        {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))});
}

// Where the tests leave their screenshots: "screenshots" beside the test program.
inline QString screenshotPath(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    return folder + "/" + name;
}

// Notes the calls of the monitor.
struct FakeTimeline : MRTimelineService {
    std::vector<std::string>* log = nullptr;
    bool key = false;
    int inserts = 0;
    std::shared_ptr<MRClip> selectedClip() override { return nullptr; }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>&) override {}
    bool flag = false;
    bool tmpKAPCFlag() const override { return flag; }
    void setTmpKAPCFlag(bool f) override {
        flag = f;
        if (log) log->push_back(f ? "flag" : "no flag");
    }
    bool insert() override {
        ++inserts;
        return true;
    }
    bool isKeyWindow() const override { return key; }
    void makeKeyAndOrderFront() override {
        key = true;
        if (log) log->push_back("timeline key");
    }
};

struct FakeInspector : MRInspectorService {
    std::vector<std::string>* log = nullptr;
    FakeTimeline* timeline = nullptr;  // showing the inspector takes the key from the timeline
    int gets = 0;
    bool shown = false;
    std::shared_ptr<MRClip> clip;  // the clip it shows
    std::shared_ptr<MRClip> selectedClip() override { return clip; }
    void get() override {
        ++gets;
        if (log) log->push_back("get");
    }
    void showWindow() override {
        shown = true;
        if (timeline) timeline->key = false;
        if (log) log->push_back("inspector shown");
    }
    void closeWindow() override {
        shown = false;
        if (log) log->push_back("inspector closed");
    }
};

// Waits in short sleeps between event rounds, so the viewer's playback timer gets its turns.
inline bool eventually(const std::function<bool()>& done, int ms = mirelo::test::kWaitMs) {
    for (int waited = 0; !done() && waited < ms; waited += 5) {
        QTest::qSleep(5);
        QApplication::processEvents();
    }
    return done();
}

// Lets pending events, paints and timers run for a while.
inline void settle(int rounds = 10) {
    eventually([] { return false; }, rounds * 10);
}

}  // namespace monitor_test
