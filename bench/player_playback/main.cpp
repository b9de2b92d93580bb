// kap_player playing a generated 1920x1200 screen movie of 10.4 s at 25 slots a second full
// screen, as a user plays a recording of a whole screen: slots shown and slots passed over per
// second beside the recording's rate, and the time playback took beside the recording's
// length, and the processor time of one shown slot, over three runs (median and range). Every slot
// brings a window dragged across a detailed desktop (a change of about 560 x 340 pixels), a whole
// frame every 4 s. Needs a display (run it under scripts/test-env). Prints figures; never fails on
// a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "player/MyController.h"
#include "player/kapView.h"
#include "recorder/bundle/KapBundle.h"

namespace kap = mirelo::kap;

namespace {

// Processor time of this process (all its threads), in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

constexpr std::uint32_t kWidth = 1920, kHeight = 1200, kSlots = 260;
constexpr double kSeconds = 10.4;  // 25 slots a second
constexpr int kRuns = 3;

std::uint16_t colour(int r, int g, int b) {
    return std::uint16_t(0x8000 | (r & 31) << 10 | (g & 31) << 5 | (b & 31));
}

// A desktop with detail (icons, text-like stripes) and a window dragged over it.
void paintDesktop(kap::KapFrameBuffer& f, const kap::KapRect& r) {
    for (int y = int(r.y); y < int(r.y + r.height); ++y)
        for (int x = int(r.x); x < int(r.x + r.width); ++x)
            f.setPixel(std::uint32_t(x), std::uint32_t(y),
                       (x / 48 + y / 48) % 7 == 0 ? colour(x / 64, y / 40, 20)
                                                  : colour(4, 8 + (y / 150), 14 + (x / 300)));
}
void paintWindow(kap::KapFrameBuffer& f, int left, int top, int slot) {
    for (int y = top; y < top + 300; ++y)
        for (int x = left; x < left + 500; ++x)
            f.setPixel(std::uint32_t(x), std::uint32_t(y),
                       y < top + 24              ? colour(20, 20, 24)
                       : (y / 3 + slot) % 9 == 0 ? colour(2, 2, 2)
                                                 : colour(30, 30, 30 - (x % 5)));
}

bool writeBundle(const std::string& path) {
    std::filesystem::create_directories(path);
    const kap::KapBundle bundle(path);
    kap::KapFrameBuffer frame(kWidth, kHeight);
    kap::KapIndex index;
    std::vector<std::uint8_t> data;
    const kap::KapRect whole{0, 0, float(kWidth), float(kHeight)};
    std::uint32_t n = 0;
    int left = 100, top = 200;
    paintDesktop(frame, whole);
    for (std::uint32_t slot = 1; slot <= kSlots; ++slot) {
        // The window moves 12 px right and 4 px down a slot: the change is both places.
        const int oldLeft = left, oldTop = top;
        left = 100 + int(slot * 12) % 1200;
        top = 200 + int(slot * 4) % 600;
        const bool wholeFrame = slot == 1 || slot % 100 == 0;
        kap::KapRect changed{float(std::min(left, oldLeft)), float(std::min(top, oldTop)),
                             float(std::abs(left - oldLeft) + 500),
                             float(std::abs(top - oldTop) + 300)};
        changed.width += float(int(changed.width) % 2);
        changed.height += float(int(changed.height) % 2);
        paintDesktop(frame, {float(oldLeft), float(oldTop), 500, 300});
        paintWindow(frame, left, top, int(slot));
        const kap::KapRect rect = wholeFrame ? whole : changed;
        if (!frame.encodeImage(rect, data) || !bundle.writeImage(n, data)) return false;
        index.appendImage(rect);
        index.appendSlot(n++);
    }
    index.setElapsedSeconds(kSeconds);
    return bundle.writeIndex(index) && bundle.writeFormatMarker();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures even when a checker ends us
    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.kap").toStdString();
    std::printf("making a %ux%u screen movie of %.1f s, %u slots...\n", kWidth, kHeight, kSeconds,
                kSlots);
    if (!writeBundle(path)) {
        std::printf("could not write the screen movie\n");
        return 1;
    }
    MyController controller;
    controller.applicationWillFinishLaunching();
    if (!controller.application_openFile(path)) {
        std::printf("could not open the screen movie\n");
        return 1;
    }
    kapView& view = *controller.view();
    controller.window()->showFullScreen();
    for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);

    const double rate = kSlots / kSeconds;
    std::vector<double> shown, skipped, realTime, cost;
    for (int run = 0; run < kRuns; ++run) {
        view.setPlayhead(0);
        for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        QElapsedTimer timer;
        timer.start();
        const double processorAtStart = processorSeconds();
        view.play();
        // Waits for events as the player's own loop does: a time limit would make this loop
        // spin, taking the processor from the playback it measures.
        while (view.isPlaying()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (view.presentedSlots() > 0)
            cost.push_back(1000 * (processorSeconds() - processorAtStart) /
                           double(view.presentedSlots()));
        shown.push_back(double(view.presentedSlots()) / seconds);
        skipped.push_back(double(view.skippedSlots()) / seconds);
        realTime.push_back(kSeconds / seconds);
    }
    std::printf("\n%-52s %s\n", "", "median [range] of 3 runs");
    std::printf("%-52s %.1f\n", "recording: slots per second", rate);
    std::printf("%-52s %s\n", "player: slots shown per second",
                bench::describe(bench::spread(shown)).c_str());
    std::printf("%-52s %s\n", "player: slots passed over per second",
                bench::describe(bench::spread(skipped)).c_str());
    // The machine is shared: what one shown slot costs says more than the rate when others
    // take the processors.
    std::printf("%-52s %s\n", "player: processor ms per slot shown (incl. passed over)",
                bench::describe(bench::spread(cost)).c_str());
    const bench::Spread speed = bench::spread(realTime);
    std::printf("%-52s %.2f [%.2f-%.2f]\n", "recording's length / playback's (1 = real time)",
                speed.median, speed.min, speed.max);
    std::printf("%-52s %.2f\n", "slots shown / recording's rate",
                bench::spread(shown).median / rate);
    return 0;
}
