// The recording's journal: what it keeps comes back as the tables of the recording, a journal
// cut at any byte (a kill mid-write) gives back a prefix of them, and one recorder at a time
// holds it.
#include "recorder/KPRecordingJournal.h"

#include "recorder/bundle/KapBundle.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace mirelo;
using namespace mirelo::recorder;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void touchImages(const std::string& folder, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n)
        std::ofstream(folder + "/" + kap::KapBundle::imageFileName(n)) << "image";
}

class Journal : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }
    std::string folder() const { return mDir.path().toStdString(); }

    // A changed-area recording at 10 slots a second, the journal written after each update as
    // the engine writes it: image 0 in slot 1, a slot with nothing, a slot of two rectangles,
    // a whole frame; then the time reached while nothing changed. The tables as they ended.
    kap::KapIndex record(KPRecordingJournal& journal) {
        kap::KapIndex index;
        index.appendImage({0, 0, 64, 48});
        index.appendSlot(0);
        EXPECT_TRUE(journal.record(index, 0.02));
        index.appendSlot(0);
        index.appendImage({2, 4, 10, 8});
        index.appendImage({20, 20, 4, 4});
        index.appendSlot(1);
        EXPECT_TRUE(journal.record(index, 0.21));
        index.appendImage({0, 0, 64, 48});
        index.appendSlot(3);
        EXPECT_TRUE(journal.record(index, 0.33));
        EXPECT_TRUE(journal.recordTime(0.6));
        return index;
    }

    QTemporaryDir mDir;
};

TEST_F(Journal, ItsTablesComeBackAsTheRecordingsIndexRunningOnToTheTimeReached) {
    auto journal = KPRecordingJournal::create(folder(), {KPCaptureMode::Updates, 10});
    ASSERT_TRUE(journal);
    const kap::KapIndex recorded = record(*journal);
    touchImages(folder(), recorded.imageCount());
    std::string why;
    const auto back = journal->read(&why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->header.mode, KPCaptureMode::Updates);
    EXPECT_EQ(back->header.fps, 10);
    EXPECT_EQ(back->index.rects(), recorded.rects());
    // Slots 1..4 as recorded, then nothing new up to 0.6 s at 10 a second: 6 slots.
    ASSERT_EQ(back->index.slotCount(), 6u);
    for (std::uint32_t k = 1; k <= 4; ++k) EXPECT_EQ(back->index.key(k), recorded.key(k)) << k;
    EXPECT_EQ(back->index.key(5), 0u);
    EXPECT_DOUBLE_EQ(back->index.elapsedSeconds(), 0.6);
    EXPECT_TRUE(back->index.isReadable());
    // It is saved as a bundle like any other recording.
    kap::KapBundle bundle(folder() + "/saved.kap");
    fs::create_directory(bundle.path());
    ASSERT_TRUE(bundle.writeIndex(back->index));
    EXPECT_TRUE(bundle.readIndex());
}

TEST_F(Journal, CutAtAnyByteItGivesAPrefixOfTheTables) {
    const std::string whole = folder() + "/whole";
    fs::create_directory(whole);
    kap::KapIndex recorded;
    {
        auto journal = KPRecordingJournal::create(whole, {KPCaptureMode::Updates, 10});
        ASSERT_TRUE(journal);
        recorded = record(*journal);
    }
    const std::string bytes = readAll(whole + "/" + KPRecordingJournal::kFileName);
    const std::string cut = folder() + "/cut";
    fs::create_directory(cut);
    touchImages(cut, recorded.imageCount());
    std::uint32_t lastImages = 0, lastSlots = 0;
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        std::ofstream(cut + "/" + KPRecordingJournal::kFileName, std::ios::binary)
            << bytes.substr(0, size);
        auto journal = KPRecordingJournal::adopt(cut);
        ASSERT_TRUE(journal);
        const auto back = journal->read();
        if (!back) continue;  // the header itself cut short
        const kap::KapIndex& index = back->index;
        ASSERT_LE(index.imageCount(), recorded.imageCount());
        for (std::uint32_t n = 0; n < index.imageCount(); ++n)
            EXPECT_EQ(index.rects()[n], recorded.rects()[n]) << size;
        // The recorded slots, in order, each key naming an image the prefix holds.
        for (std::uint32_t k = 1; k <= std::min(index.slotCount(), recorded.slotCount()); ++k)
            if (index.key(k) != 0) {
                EXPECT_EQ(index.key(k), recorded.key(k)) << size;
                EXPECT_LT(index.key(k), index.imageCount()) << size;
            }
        EXPECT_GE(index.imageCount(), lastImages) << size;
        lastImages = index.imageCount();
        lastSlots = std::max(lastSlots, index.slotCount());
        if (index.imageCount() > 0) {
            EXPECT_TRUE(index.isReadable()) << size;
        }
    }
    EXPECT_EQ(lastImages, recorded.imageCount());
    EXPECT_EQ(lastSlots, 6u);

    // A damaged byte in the middle ends what is read there.
    std::string damaged = bytes;
    damaged[bytes.size() / 2] ^= 0x5a;
    std::ofstream(cut + "/" + KPRecordingJournal::kFileName, std::ios::binary) << damaged;
    const auto back = KPRecordingJournal::adopt(cut)->read();
    ASSERT_TRUE(back);
    EXPECT_LT(back->index.imageCount(), recorded.imageCount());
}

TEST_F(Journal, AnImageMissingFromTheCacheEndsTheRecordingBeforeTheSlotThatNeedsIt) {
    auto journal = KPRecordingJournal::create(folder(), {KPCaptureMode::Updates, 10});
    ASSERT_TRUE(journal);
    record(*journal);
    touchImages(folder(), 2);  // images 2 and 3 are gone
    const auto back = journal->read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->index.imageCount(), 2u);
    EXPECT_EQ(back->index.slotCount(), 3u);  // slot 4 needed image 3
    EXPECT_DOUBLE_EQ(back->index.elapsedSeconds(), 0.3);
    EXPECT_TRUE(back->index.isReadable());
}

TEST_F(Journal, OneRecorderHoldsItUntilItEndsAndDiscardRemovesIt) {
    auto first = KPRecordingJournal::create(folder(), {KPCaptureMode::MovieFile, 25});
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(KPRecordingJournal::create(folder(), {KPCaptureMode::Updates, 25}, &error));
    EXPECT_NE(error.find("Another kapto"), std::string::npos) << error;
    EXPECT_FALSE(KPRecordingJournal::adopt(folder()));
    first.reset();  // as when its recorder is killed: the file stays, the lock goes
    auto adopted = KPRecordingJournal::adopt(folder());
    ASSERT_TRUE(adopted);
    const auto back = adopted->read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->header.mode, KPCaptureMode::MovieFile);
    EXPECT_EQ(back->index.imageCount(), 0u);
    adopted->discard();
    EXPECT_FALSE(fs::exists(folder() + "/" + KPRecordingJournal::kFileName));
    EXPECT_FALSE(KPRecordingJournal::adopt(folder()));
}

}  // namespace
