// The cost of one playback tick: 1, 4 and 8 video clips of a generated 1920x1080 H.264 movie,
// each in a track of its own with 1920x1080 buffers, played at 25 fps. Prints the time per
// tick beside the 40 ms a frame lasts; then the ticks as playback runs them, each naming the
// next so the clips read their next frames ahead (done before the next tick, as while a frame
// is drawn): the tick then only hands the pictures read ahead to the buffers, and its time and
// the processor time of the whole process a tick (read-aheads included) are printed, with the
// machine's load. Never fails on a time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRFrameBuffer.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/audio/AudioMixer.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kSeconds = 4;

struct Figures {
    double mean, median, max;
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// With `readAhead`, every tick names the next and its read-aheads are done before the next
// tick; `cpuMs` then gets the process's processor time a tick.
Figures playTicks(const std::string& path, int clipCount, bool readAhead = false,
                  double* cpuMs = nullptr) {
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
    const double cpuStart = processCpuMs();
    for (int k = 0; k < ticks; ++k) {
        const double t = double(k) / kFps;
        QElapsedTimer timer;
        timer.start();
        {
            // As the transport ticks: the clips' decodes run side by side, all done here.
            MRDecodeBatch batch;
            if (readAhead) batch.setNextTickTime(double(k + 1) / kFps);
            for (const auto& clip : clips) clip->clipTask(t);
        }
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (readAhead) MRDecodeBatch::waitForReadAheads();
    }
    if (cpuMs) *cpuMs = (processCpuMs() - cpuStart) / ticks;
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
    MRClip::setVoiceStarter(
        [&mixer](auto source, double start, double rate, float gain, auto dueAt) {
            return mixer.startVoice(std::move(source), start, rate, gain, dueAt);
        });

    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.mov").toStdString();
    std::printf("making a %dx%d H.264 movie of %d s at %d fps...\n", kWidth, kHeight, kSeconds,
                kFps);
    if (!bench::writeMovie(
            path, {.width = kWidth, .height = kHeight, .fps = kFps, .frames = kFps * kSeconds})) {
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
    // Five rounds each, for the spread: the tick's own time (the hand-over of the pictures
    // read ahead) and the processor time a tick, read-aheads included.
    constexpr int kRounds = 5;
    std::printf("\nreading ahead, %d rounds: median [range]\n%-8s %-24s %-24s\n", kRounds, "clips",
                "median ms/tick", "cpu ms/tick");
    for (int count : {1, 4}) {
        const double loadBefore = bench::oneMinuteLoad();
        std::vector<double> tick, cpu;
        for (int r = 0; r < kRounds; ++r) {
            double c = 0;
            tick.push_back(playTicks(path, count, true, &c).median);
            cpu.push_back(c);
        }
        std::printf("%-8d %-24s %-24s load %.1f -> %.1f\n", count,
                    bench::describe(bench::spread(tick), 2).c_str(),
                    bench::describe(bench::spread(cpu), 2).c_str(), loadBefore,
                    bench::oneMinuteLoad());
    }
    MRClip::setVoiceStarter(nullptr);
    MRServices::setPrefs(nullptr);
    return 0;
}
