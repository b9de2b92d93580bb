// The player's picture of a slot, reached by playing forward or by jumps, against the picture
// the editor's reader rebuilds for the same time and against the recording itself.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "platform/foundation/Log.h"
#include "player/PlayerFrame.h"
#include "tests/support/KapFixture.h"

namespace kap = mirelo::kap;
using namespace kapfixture;

namespace {

class PlayerFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        rec = busyRecording(60, {20, 41});
        path = writeBundle(dir.path().toStdString(), "busy", rec, true);
        writeKeyImage(path, rec, 30, true);
        auto read = bundle().readIndex();
        ASSERT_TRUE(read);
        index = *read;
        frame.reset(rec.width, rec.height);
    }

    kap::KapBundle bundle() const { return kap::KapBundle(path); }

    // What the editor shows of the recording at `t` seconds into it: its slot of that time,
    // rebuilt from the last whole frame before it.
    kap::KapFrameBuffer editorPicture(double t) const {
        const auto clip = MRClip::initWithkapPath(path);
        const auto& record = *clip->kapRecord();
        const kap::KapBundle b(path);
        int64_t slot = int64_t(clip->kapSlotOfTime(clip->startPt() + t)) + 1;  // "v15"
        auto target =
            MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, int(rec.width), int(rec.height));
        MRKapTargetState state;
        const auto from = MRKapWholeFrameSlotBefore(*record.index, b, slot);
        EXPECT_TRUE(from);
        for (int64_t s = from.value_or(1); s <= slot; ++s)
            MRKapDrawSlot(*record.index, b, true, s, *target, state);
        kap::KapFrameBuffer out(rec.width, rec.height);
        for (uint32_t y = 0; y < rec.height; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(target->row(int(y)));
            for (uint32_t x = 0; x < rec.width; ++x) out.setPixel(x, y, row[x]);
        }
        return out;
    }

    // Shows the slot of time t as the view does and checks it against the editor and the truth.
    void showAndCheck(double t) {
        SCOPED_TRACE("t = " + std::to_string(t));
        const int32_t k = index.time2k(t);
        EXPECT_NE(frame.show(bundle(), index, k), PlayerFrame::Outcome::Failed);
        const int64_t slot = std::clamp<int64_t>(k, 1, index.slotCount());
        EXPECT_EQ(frame.shownSlot(), slot);
        EXPECT_EQ(differences(frame.buffer(), editorPicture(t)), 0);
        EXPECT_EQ(differences(frame.buffer(), pictureOf(rec, slot, true)), 0);
    }

    QTemporaryDir dir;
    Recording rec;
    std::string path;
    kap::KapIndex index;
    PlayerFrame frame;
};

TEST_F(PlayerFrameTest, PlayingForwardShowsWhatTheEditorRebuilds) {
    for (int64_t k = 1; k <= int64_t(index.slotCount()) + 1; ++k) showAndCheck(index.k2time(k));
}

TEST_F(PlayerFrameTest, JumpsShowWhatTheEditorRebuilds) {
    // Back, far ahead, onto quiet slots (3, 8, ...), onto the key image, past the end, before
    // the start, and a quiet slot as the very first picture.
    const double E = index.elapsedSeconds();
    const double slot = E / index.slotCount();
    for (const double t : {7 * slot, 50 * slot, 12 * slot, 29.6 * slot, 33 * slot, 2 * slot, E,
                           58 * slot, -0.5, 19 * slot, 40.2 * slot, 1.1 * slot})
        showAndCheck(t);
}

TEST_F(PlayerFrameTest, AJumpDecodesOnlyFromTheLastWholeFrame) {
    mirelo::LogCapture log;
    // Images before the whole frame of slot 41 are never needed for slot 45.
    for (uint32_t n = 1; n < index.key(41); ++n) std::filesystem::remove(bundle().imagePath(n));
    EXPECT_EQ(frame.show(bundle(), index, 45), PlayerFrame::Outcome::Updated);
    EXPECT_FALSE(log.contains("does not exist"));
    EXPECT_EQ(differences(frame.buffer(), pictureOf(rec, 45, true)), 0);
}

TEST_F(PlayerFrameTest, AMissingImageLeavesNoPictureAndALaterWholeFrameRecovers) {
    ASSERT_NE(index.key(10), 0u);
    std::filesystem::remove(bundle().imagePath(index.key(10)));
    mirelo::LogCapture log;
    EXPECT_EQ(frame.show(bundle(), index, 9), PlayerFrame::Outcome::Updated);
    EXPECT_EQ(frame.show(bundle(), index, 10), PlayerFrame::Outcome::Failed);
    EXPECT_TRUE(log.contains("does not exist"));
    EXPECT_EQ(frame.shownSlot(), -1);
    // Slot 11 cannot be reached without slot 10; slot 25 can, from the whole frame of slot 20.
    EXPECT_EQ(frame.show(bundle(), index, 11), PlayerFrame::Outcome::Failed);
    EXPECT_EQ(frame.show(bundle(), index, 25), PlayerFrame::Outcome::Updated);
    EXPECT_EQ(differences(frame.buffer(), pictureOf(rec, 25, true)), 0);
}

TEST_F(PlayerFrameTest, TheSameSlotIsNotDrawnTwiceUnlessAsked) {
    EXPECT_EQ(frame.show(bundle(), index, 12), PlayerFrame::Outcome::Updated);
    EXPECT_EQ(frame.show(bundle(), index, 12), PlayerFrame::Outcome::Unchanged);
    EXPECT_EQ(frame.show(bundle(), index, 12, true), PlayerFrame::Outcome::Updated);
    EXPECT_EQ(differences(frame.buffer(), pictureOf(rec, 12, true)), 0);
    // Past the end is the last slot's picture, already shown once reached.
    EXPECT_EQ(frame.show(bundle(), index, 60), PlayerFrame::Outcome::Updated);
    EXPECT_EQ(frame.show(bundle(), index, 75), PlayerFrame::Outcome::Unchanged);
}

}  // namespace
