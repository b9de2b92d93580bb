// Slotting of screen updates into images and slots, on a manual clock: every table below is
// what the index of such a recording holds.
#include "recorder/KPSlotter.h"

#include "platform/foundation/Log.h"
#include "recorder/KPScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace mirelo;
using namespace mirelo::recorder;
using capture::ScreenRect;
using kap::KapRect;

namespace {

// Grabs nothing real: it records what it was asked for and answers as the grab view would.
struct GrabLog {
    // Holds the grabs that were written, in order. Failed and empty ones are left out, so its size
    // can be compared with the number of images.
    std::vector<std::pair<KapRect, std::uint32_t>> grabs;
    // Image numbers are unsigned, so -1 matches none of them and no grab fails.
    std::int64_t failAt = -1;  // image number whose grab fails

    // The function keeps a pointer to this log, so the log has to outlive the slotter that calls
    // it. The tests declare it first for that reason.
    KPGrabFunction function() {
        return [this](const capture::ScreenFrame&, const KapRect& r, std::uint32_t n) {
            KPGrabResult result;
            // The failure is tested before the rectangle, so the image with this number fails
            // whatever its size. The result then carries just the message.
            if (std::int64_t(n) == failAt) {
                result.error = "disk full";
                return result;
            }
            result.rect = r;
            // A rectangle without width or height is no error, but it makes no image either, and
            // its number stays free for the next grab.
            result.status =
                r.width <= 0 || r.height <= 0 ? KPGrabStatus::EmptyRect : KPGrabStatus::Written;
            if (result.status == KPGrabStatus::Written) grabs.push_back({r, n});
            return result;
        };
    }
};

struct Update {
    // Time on the clock since the recording began, not since the update before.
    double seconds;
    std::vector<ScreenRect> rects;
};

struct SlotCase {
    const char* name;
    float fps;
    std::uint32_t width, height;
    std::vector<Update> updates;  // after the first one at time 0
    // The first entry is slot 1. A 0 there is image 0, the first picture; a 0 further on means
    // that the slot brings nothing new.
    std::vector<std::uint32_t> keys;
    // One rectangle for each image, in the order of the image numbers, as the index holds them
    // after snapping.
    std::vector<KapRect> rects;
    bool pushedForward;  // "two updates in one slot" was logged
};

capture::ScreenUpdate makeUpdate(const std::vector<ScreenRect>& rects) {
    // The frame keeps a pointer to these bytes after the function returns, so they are static. One
    // pixel is enough, as the grab log never looks at the frame and the picture's size comes from
    // begin.
    static const std::uint8_t pixels[4] = {};
    capture::ScreenUpdate u;
    u.frame = {pixels, 1, 1, 4};
    u.dirtyRects = rects;
    return u;
}

KapRect whole(std::uint32_t w, std::uint32_t h) {
    return {0, 0, float(w), float(h)};
}

// Slots count from 1 and the vector from 0. For example, a count of 100 with {100, 1} gives 99
// zeros and then a 1. A slot must lie between 1 and the count.
std::vector<std::uint32_t> keysWithZeros(std::size_t count,
                                         std::vector<std::pair<std::size_t, std::uint32_t>> set) {
    std::vector<std::uint32_t> keys(count, 0);
    for (auto [slot, key] : set) keys[slot - 1] = key;
    return keys;
}

class SlotTable : public testing::TestWithParam<SlotCase> {};

// An update falls in slot floor(seconds * fps) + 1: at 25 a second, 0.08 s is slot 3 and 3.96 s is
// slot 100. If that slot is already used or passed, the update takes the one after the last.
TEST_P(SlotTable, IndexHoldsTheSlotsAndRectanglesOfTheUpdates) {
    const SlotCase& c = GetParam();
    GrabLog log;
    KPSlotter slotter(log.function());
    KPManualClock clock;
    // Captures from before begin, so that any message about two updates in one slot is seen.
    LogCapture lines;
    slotter.begin(c.fps, c.width, c.height);
    // The first update names the whole picture, as the stream's first one does.
    ASSERT_TRUE(
        slotter.handleUpdate(makeUpdate({{0, 0, int(c.width), int(c.height)}}), clock.now()));
    for (const Update& u : c.updates) {
        clock.set(u.seconds);
        std::string error;
        ASSERT_TRUE(slotter.handleUpdate(makeUpdate(u.rects), clock.now(), &error)) << error;
    }
    // No length: the tables stay as the updates left them (no slots run on to an end).
    const kap::KapIndex index = slotter.takeIndex(0);
    // Slots are numbered from 1, so the entry at 0 belongs to no slot and is dropped before the
    // comparison.
    const std::vector<std::uint32_t> keys(index.keys().begin() + 1, index.keys().end());
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(index.rects(), c.rects);
    EXPECT_EQ(index.slotCount(), c.keys.size());
    ASSERT_EQ(log.grabs.size(), c.rects.size());
    // Image numbers run on without a gap, also when one update brings several rectangles.
    for (std::size_t i = 0; i < log.grabs.size(); ++i) EXPECT_EQ(log.grabs[i].second, i);
    EXPECT_EQ(lines.contains("••• k2 == _lastk"), c.pushedForward);
    EXPECT_TRUE(index.isReadable() || index.elapsedSeconds() == 0);
}

// Edges move outwards to even numbers: {3, 5, 10, 10} ends at 13 and 15, so it becomes 2 to 14 by
// 4 to 16. A bottom edge of 675 would become 676, outside the view, so the whole view is taken.
// Whole frames also come at set times: at 25 a second, the first update in or after slot 100 is
// one, and slot 107 after it is a plain rectangle again. At 1 a second slots 4 and 20 stay
// rectangles and slot 24 is whole.
INSTANTIATE_TEST_SUITE_P(
    ManualClock, SlotTable,
    testing::Values(
        SlotCase{"NoChangeAfterTheFirstPicture", 25, 640, 480, {}, {0}, {whole(640, 480)}, false},
        SlotCase{"AnUpdateWithoutRectanglesAddsNothing",
                 25,
                 640,
                 480,
                 {{1.0, {}}},
                 {0},
                 {whole(640, 480)},
                 false},
        SlotCase{"RectangleSnappedToEvenEdgesInItsSlot",
                 25,
                 640,
                 480,
                 {{0.08, {{3, 5, 10, 10}}}},
                 {0, 0, 1},
                 {whole(640, 480), {2, 4, 12, 12}},
                 false},
        SlotCase{"TwoUpdatesInOneSlotTakeTwoSlots",
                 25,
                 640,
                 480,
                 {{0.08, {{10, 10, 4, 4}}}, {0.085, {{20, 20, 4, 4}}}},
                 {0, 0, 1, 2},
                 {whole(640, 480), {10, 10, 4, 4}, {20, 20, 4, 4}},
                 true},
        SlotCase{"AnUpdateBackInTimeStillTakesTheNextSlot",
                 25,
                 640,
                 480,
                 {{0.2, {{10, 10, 4, 4}}}, {0.1, {{20, 20, 4, 4}}}},
                 {0, 0, 0, 0, 0, 1, 2},
                 {whole(640, 480), {10, 10, 4, 4}, {20, 20, 4, 4}},
                 true},
        SlotCase{"SeveralRectanglesOneSlotKeyedByTheFirst",
                 25,
                 640,
                 480,
                 {{0.04, {{0, 0, 2, 2}, {100, 100, 8, 8}, {7, 9, 1, 1}}}},
                 {0, 1},
                 {whole(640, 480), {0, 0, 2, 2}, {100, 100, 8, 8}, {6, 8, 2, 2}},
                 false},
        SlotCase{"ReachingBelowAnOddHeightIsTheWholeView",
                 25,
                 1200,
                 675,
                 {{0.04, {{0, 600, 100, 75}}}},
                 {0, 1},
                 {whole(1200, 675), whole(1200, 675)},
                 false},
        SlotCase{"Slot100ForcesAWholeFrameAt25fps",
                 25,
                 640,
                 480,
                 {{3.96, {{10, 10, 4, 4}}}},
                 keysWithZeros(100, {{100, 1}}),
                 {whole(640, 480), whole(640, 480)},
                 false},
        SlotCase{"SkippingSlot100ForcesAWholeFrame",
                 25,
                 640,
                 480,
                 {{4.2, {{10, 10, 4, 4}}}, {4.24, {{10, 10, 4, 4}}}},
                 keysWithZeros(107, {{106, 1}, {107, 2}}),
                 {whole(640, 480), whole(640, 480), {10, 10, 4, 4}},
                 false},
        SlotCase{"At1fpsNoWholeFrameBeforeSlot24",
                 1,
                 640,
                 480,
                 {{3, {{10, 10, 4, 4}}}, {19, {{10, 10, 4, 4}}}, {23, {{10, 10, 4, 4}}}},
                 keysWithZeros(24, {{4, 1}, {20, 2}, {24, 3}}),
                 {whole(640, 480), {10, 10, 4, 4}, {10, 10, 4, 4}, whole(640, 480)},
                 false},
        SlotCase{"ARectangleWithoutAreaMakesAnEmptySlot",
                 25,
                 640,
                 480,
                 {{0.04, {{10, 10, 0, 4}}}},
                 {0, 0},
                 {whole(640, 480)},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Slotter, AFailedGrabStopsWithTheMessageAndKeepsTheTablesWhole) {
    GrabLog log;
    // Image 0 is the first picture and image 1 the first rectangle of the next update, so the grab
    // that fails is the second rectangle of slot 2.
    log.failAt = 2;
    KPSlotter slotter(log.function());
    slotter.begin(25, 640, 480);
    ASSERT_TRUE(slotter.handleUpdate(makeUpdate({{0, 0, 640, 480}}), 0));
    std::string error;
    EXPECT_FALSE(slotter.handleUpdate(makeUpdate({{0, 0, 4, 4}, {8, 8, 4, 4}}), 0.04, &error));
    EXPECT_EQ(error, "disk full");
    const kap::KapIndex index = slotter.takeIndex(0.05);
    EXPECT_EQ(index.imageCount(), 2u);  // image 2 was never made
    // The slot stays, since its key names image 1, which was written. A length of 0.05 s at 25 a
    // second also ends in slot 2, so none is added.
    EXPECT_EQ(index.slotCount(), 2u);
    EXPECT_EQ(index.key(2), 1u);
}

TEST(Slotter, AFirstPictureThatCannotBeWrittenFails) {
    GrabLog log;
    log.failAt = 0;
    KPSlotter slotter(log.function());
    slotter.begin(25, 64, 48);
    std::string error;
    EXPECT_FALSE(slotter.handleUpdate(makeUpdate({{0, 0, 64, 48}}), 0, &error));
    // No image is counted before it is written, so the table stays empty.
    EXPECT_EQ(slotter.index().imageCount(), 0u);
}

TEST(Slotter, SlotsRunOnToTheEndOfTheRecording) {
    GrabLog log;
    KPSlotter slotter(log.function());
    slotter.begin(10, 64, 48);
    slotter.handleUpdate(makeUpdate({{0, 0, 64, 48}}), 0);
    slotter.handleUpdate(makeUpdate({{0, 0, 4, 4}}), 0.5);  // slot 6
    // 2.0 s at 10 a second is 20 slots. The last update was in slot 6, so 7 to 20 are added with
    // nothing new in them.
    const kap::KapIndex index = slotter.takeIndex(2.0);
    EXPECT_EQ(index.slotCount(), 20u);
    EXPECT_FLOAT_EQ(index.fps(), 10);
    EXPECT_EQ(index.key(6), 1u);
    EXPECT_EQ(index.time2k(0.5), 6);
    for (std::uint32_t k = 7; k <= 20; ++k) EXPECT_EQ(index.key(k), 0u);
}

TEST(Slotter, ANewRecordingStartsFromImageZero) {
    GrabLog log;
    KPSlotter slotter(log.function());
    slotter.begin(25, 64, 48);
    slotter.handleUpdate(makeUpdate({{0, 0, 64, 48}}), 0);
    slotter.handleUpdate(makeUpdate({{0, 0, 4, 4}}), 0.5);
    // A second begin without taking the index first: the tables of the old recording go, and
    // images count from 0 again at the new size and rate.
    slotter.begin(10, 32, 24);
    EXPECT_EQ(slotter.q(), 0u);
    // Four seconds of slots, 4 * 10. At 25 a second it is 100, while at 1 a second the table above
    // shows that it is not below 24.
    EXPECT_EQ(slotter.wholeFramePeriod(), 40u);
    slotter.handleUpdate(makeUpdate({{0, 0, 32, 24}}), 0);
    EXPECT_EQ(slotter.index().rects(), std::vector<KapRect>{whole(32, 24)});
}

struct FixedRateCase {
    const char* name;
    float fps;
    double seconds;
    double grabCost;  // clock time one grab takes
    // The slots follow the length and the rate, 2 s at 10 a second being 20. There are fewer
    // images than slots when a grab runs past the start of a slot.
    std::uint32_t slots;
    std::uint32_t images;
    bool dropped;
};

class FixedRate : public testing::TestWithParam<FixedRateCase> {};

TEST_P(FixedRate, OneWholeFrameASlotPacedByTheClock) {
    const FixedRateCase& c = GetParam();
    GrabLog log;
    KPSlotter slotter(log.function());
    KPManualClock clock;
    clock.set(5);  // the recording starts at 5 s of the clock
    LogCapture lines;
    slotter.begin(c.fps, 320, 200);
    // It has no changed rectangles, since at a fixed rate the whole frame is grabbed whether or
    // not anything changed.
    const capture::ScreenUpdate picture = makeUpdate({});
    std::string error;
    // The slot of the moment each image was taken.
    std::vector<std::uint32_t> slotOfImage;
    ASSERT_TRUE(runFixedRate(
        clock, c.fps, 5, [&] { return clock.now() - 5 < c.seconds - 1e-9; },
        [&](std::string* e) {
            // Noted before the grab uses up its time, because an image belongs to the moment it
            // was begun. The 1e-6 keeps a time that rounding left just under a slot's start, such
            // as 2.9999999, from counting as the slot before.
            slotOfImage.push_back(std::uint32_t(std::floor((clock.now() - 5) * c.fps + 1e-6)) + 1);
            // This is the time the grab takes. The rest of the way to the next slot is up to the
            // loop, so with a cost of 0 the clock moves only by its waiting.
            clock.advance(c.grabCost);
            return slotter.grabFixedRateFrame(picture.frame, e);
        },
        [&] { slotter.skipFixedRateFrame(); }, &error));
    // The last grab may end after the recording should: with 0.16 s a grab it ends at 1.12 s, and
    // the table must still stop at 25 slots.
    const kap::KapIndex index = slotter.takeIndex(clock.now() - 5);
    ASSERT_EQ(index.slotCount(), c.slots);
    ASSERT_EQ(index.imageCount(), c.images);
    // Every image lies in the slot of its moment; a slot whose moment passed during a grab
    // brings nothing.
    std::vector<std::uint32_t> keys(c.slots, 0);
    // Rebuilds the keys from the noted moments, apart from the slotter's own count, so an image
    // put one slot too early or late is found.
    for (std::uint32_t n = 0; n < slotOfImage.size(); ++n) {
        ASSERT_LE(slotOfImage[n], c.slots);
        keys[slotOfImage[n] - 1] = n;
        EXPECT_EQ(index.rects()[n], whole(320, 200));
    }
    for (std::uint32_t j = 1; j <= c.slots; ++j) EXPECT_EQ(index.key(j), keys[j - 1]) << j;
    EXPECT_EQ(lines.contains("grab thread: frame dropped"), c.dropped);
}

// At 0.15 s a grab, grabs begin at 0, 0.15, 0.30, 0.45 s and so on, in slots 1, 2, 4, 5. One slot
// in three is missed, 6 of 20, which leaves 14 images. At 0.16 s and 25 a second they begin in
// slots 1, 5, 9 up to 25, which makes 7.
INSTANTIATE_TEST_SUITE_P(
    ManualClock, FixedRate,
    testing::Values(FixedRateCase{"TenASecondForTwoSeconds", 10, 2.0, 0.01, 20, 20, false},
                    // Slots 3, 6, 9, ... pass while a grab runs: the slots keep the clock.
                    FixedRateCase{"GrabsSlowerThanThePeriodAreDropped", 10, 2.0, 0.15, 20, 14,
                                  true},
                    FixedRateCase{"AGrabAsLongAsFourPeriods", 25, 1.0, 0.16, 25, 7, true},
                    FixedRateCase{"OneASecond", 1, 3.0, 0, 3, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FixedRate, AFailedGrabEndsTheLoop) {
    KPManualClock clock;
    int grabs = 0;
    std::string error;
    // The condition is always true, so the failure of the third grab is the one thing that can end
    // the loop. Its message has to come out through the error argument.
    EXPECT_FALSE(runFixedRate(
        clock, 25, 0, [] { return true; },
        [&](std::string* e) {
            if (++grabs < 3) return true;
            *e = "gone";
            return false;
        },
        [] {}, &error));
    EXPECT_EQ(grabs, 3);
    EXPECT_EQ(error, "gone");
}

struct ScaleCase {
    int index, pixelsWide, pixelsHigh;
    bool retina;
    KPViewSize size;
};

// Entries 0 to 5 are the whole, 3/4, 2/3, 1/2, 1/3 and 1/4 of the view, with fractions dropped:
// 1366 * 3/4 = 1024.5 gives 1024. On a retina screen the view is half the pixels each way, so 2880
// gives 1440 and its half 720, while entry 6 is the full pixel size.
TEST(Scale, ViewSizesOfTheScaleMenu) {
    const ScaleCase cases[] = {
        {0, 1366, 768, false, {1366, 768}}, {1, 1366, 768, false, {1024, 576}},
        {2, 1366, 768, false, {910, 512}},  {3, 1366, 768, false, {683, 384}},
        {4, 1366, 768, false, {455, 256}},  {5, 1366, 768, false, {341, 192}},
        {0, 2880, 1800, true, {1440, 900}}, {6, 2880, 1800, true, {2880, 1800}},
        {3, 2880, 1800, true, {720, 450}},
    };
    for (const ScaleCase& c : cases)
        EXPECT_EQ(scaledViewSize(c.index, c.pixelsWide, c.pixelsHigh, c.retina), c.size)
            << c.index << " " << c.pixelsWide << " retina " << c.retina;
}

}  // namespace
