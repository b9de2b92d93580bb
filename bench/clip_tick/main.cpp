// The cost of one playback tick: 1, 4 and 8 video clips of a generated 1920x1080 H.264 movie,
// each in a track of its own with 1920x1080 buffers, played at 25 fps. Prints the time per
// tick beside the 40 ms a frame lasts; never fails on a time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "model/MRClip.h"
#include "model/MRFrameBuffer.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/audio/AudioMixer.h"
#include "platform/media/MovieFileWriter.h"

using namespace mirelo::media;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kSeconds = 4;

bool makeMovie(const std::string& path) {
    VideoSettings video;
    video.width = kWidth;
    video.height = kHeight;
    video.codec = VideoCodec::H264;
    video.frameRateNum = kFps;
    video.keyFrameInterval = 50;
    auto writer = MovieFileWriter::create(path, &video, nullptr);
    if (!writer) return false;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    FrameBuffer frame{pixels.data(), kWidth, kHeight, kWidth * 4, PixelFormat::ARGB};
    for (int i = 0; i < kFps * kSeconds; ++i) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
                const bool square =
                    std::abs(x - (i * 13) % kWidth) < 120 && std::abs(y - 540) < 120;
                p[0] = 255;
                p[1] = uint8_t(x / 8 + i * 3);
                p[2] = uint8_t(y / 5 + i * 2);
                p[3] = square ? 255 : uint8_t((x ^ y) + i);
            }
        if (writer->writeFrame(frame) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

struct Figures {
    double mean, median, max;
};

Figures playTicks(const std::string& path, int clipCount) {
    std::vector<std::shared_ptr<MRClip>> clips;
    std::vector<std::shared_ptr<MRFrameBuffer>> buffers;
    for (int i = 0; i < clipCount; ++i) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setType(MRClipTypeVideo);
        clip->setInTrackOfType(1);
        clip->setStartPt(0);
        auto main = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, kWidth, kHeight);
        auto aux = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, kWidth, kHeight);
        clip->preparePlaybackWithGWorld(main, aux, 2);
        clips.push_back(clip);
        buffers.push_back(main);
        buffers.push_back(aux);
    }
    std::vector<double> ms;
    const int ticks = kFps * (kSeconds - 1);
    for (int k = 0; k < ticks; ++k) {
        const double t = double(k) / kFps;
        QElapsedTimer timer;
        timer.start();
        for (const auto& clip : clips) clip->clipTask(t);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    for (const auto& clip : clips) clip->finishPlayback();
    // The first tick positions every decoder (a seek and the start of a GOP): shown in max.
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return {sum / ms.size(), sorted[sorted.size() / 2], sorted.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    MRPlainPrefs prefs;
    prefs.mWidth = kWidth;
    prefs.mHeight = kHeight;
    MRServices::setPrefs(&prefs);
    // Video clips are silent; a mixer nobody hears keeps the sound server out of the figures.
    mirelo::AudioMixer mixer;
    MRClip::setVoiceStarter([&mixer](auto source, double start, double rate, float gain) {
        return mixer.startVoice(std::move(source), start, rate, gain);
    });

    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d s at %d fps...\n", kWidth, kHeight, kSeconds,
                kFps);
    if (!makeMovie(path)) {
        std::printf("could not write the movie\n");
        return 1;
    }
    const double interval = 1000.0 / kFps;
    std::printf("\n%-8s %14s %14s %14s %16s\n", "clips", "mean ms/tick", "median ms", "max ms",
                "frame interval");
    for (int count : {1, 4, 8}) {
        const Figures f = playTicks(path, count);
        std::printf("%-8d %14.2f %14.2f %14.2f %13.1f ms%s\n", count, f.mean, f.median, f.max,
                    interval, f.mean > interval ? "  (slower than real time)" : "");
    }
    MRClip::setVoiceStarter(nullptr);
    MRServices::setPrefs(nullptr);
    return 0;
}
