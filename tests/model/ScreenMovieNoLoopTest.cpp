// A program without an event loop (a command-line tool, a test without an application): the
// screen-movie completion worker has no main thread to hand its frame to, so it drops it and
// never touches the clip from its own thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>

#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "platform/foundation/Log.h"
#include "recorder/bundle/KapBundle.h"

namespace kap = mirelo::kap;

namespace {

constexpr uint32_t kW = 32, kH = 16;

// Two slots in the older format (no slot offset): a whole frame, then a small image.
std::string writeTwoSlots(const std::string& dir) {
    const std::string path = dir + "/rec.kap";
    std::filesystem::create_directories(path);
    kap::KapBundle bundle(path);
    kap::KapIndex index;
    kap::KapFrameBuffer frame(kW, kH);
    const kap::KapRect rects[] = {{0, 0, kW, kH}, {4, 4, 8, 4}};
    for (uint32_t n = 0; n < 2; ++n) {
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) frame.setPixel(x, y, uint16_t(0x1234 + n));
        std::vector<uint8_t> data;
        EXPECT_TRUE(frame.encodeImage(rects[n], data));
        EXPECT_TRUE(bundle.writeImage(n, data));
        index.appendImage(rects[n]);
        index.appendSlot(n);
    }
    index.setElapsedSeconds(0.2);
    EXPECT_TRUE(bundle.writeIndex(index));
    return path;
}

TEST(ScreenMovieWithoutEventLoop, CompletedFrameIsDroppedNotInstalledFromTheWorker) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto clip = MRClip::initWithkapPath(writeTwoSlots(dir.path().toStdString()));
    const auto& record = clip->kapRecord();
    ASSERT_TRUE(record && record->index);
    record->setFrameBuffers(MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, kW, kH),
                            nullptr);
    const double t = clip->startPt() + 0.2;  // slot 2
    ASSERT_EQ(clip->kapSlotOfTime(t), 2u);
    clip->loadkapForK(2, *record, false);
    // Cleared behind the drawing state's back: an installed result would show.
    std::fill(record->gWorld->data(), record->gWorld->data() + record->gWorld->byteCount(),
              uint8_t(0));

    mirelo::LogCapture log;
    clip->kapCompleteFrame(t, false);
    clip->waitForKapCompletion();
    EXPECT_TRUE(log.contains("kap: no event loop, the completed frame dropped"));
    const uint8_t* data = record->gWorld->data();
    EXPECT_TRUE(std::all_of(data, data + record->gWorld->byteCount(),
                            [](uint8_t b) { return b == 0; }));
}

}  // namespace
