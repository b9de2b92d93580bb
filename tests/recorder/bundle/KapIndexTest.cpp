// The index text: the sample read line by line and written back byte for byte, lenient reading,
// the refusals, and the slot arithmetic every reader shares.
#include "recorder/bundle/KapIndex.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace mirelo::kap;

namespace {

// A line holding "-" closes each section: rectangles, slot count with the slot keys, pointers,
// elapsed seconds. The first rectangle is image 0 and also gives the frame size. A key names the
// first image a slot brings: here slot 1 brings image 0, slot 3 brings image 1, and the zeros of
// slots 2 and 4 mean nothing new. Four slots in 0.16 s make 25 slots a second.
const char kSample[] =
    "{{0, 0}, {1440, 900}}\n"
    "{{100, 40}, {52, 18}}\n"
    "-\n"
    "4\n"
    "0\n0\n1\n0\n"
    "-\n"
    "X X X X\nX X X X\nX X X X\nX X X X\n"
    "-\n"
    "0.160000\n"
    "-\n"
    "\n";

// An index of N slots with the given keys, each image a 2 x 2 rectangle except image 0.
std::string indexText(const std::vector<std::uint32_t>& keys, std::uint32_t images,
                      double seconds) {
    KapIndex index;
    index.appendImage({0, 0, 64, 48});
    // The x offset cycles through 0 to 58, so a rectangle ends at 60 at most and stays inside the
    // 64-wide frame however many images a test asks for.
    for (std::uint32_t n = 1; n < images; ++n) index.appendImage({float(2 * (n % 30)), 2, 2, 2});
    for (auto k : keys) index.appendSlot(k);
    index.setElapsedSeconds(seconds);
    return index.serialize();
}

}  // namespace

TEST(KapIndex, ReadsTheSampleLineByLine) {
    const auto index = KapIndex::parse(kSample);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->frameWidth(), 1440u);
    EXPECT_EQ(index->frameHeight(), 900u);
    ASSERT_EQ(index->imageCount(), 2u);
    EXPECT_EQ(index->rects()[1], (KapRect{100, 40, 52, 18}));
    // Element 0 holds the slot count, which puts the key of slot k at position k; slots count from
    // 1.
    EXPECT_EQ(index->keys(), (std::vector<std::uint32_t>{4, 0, 0, 1, 0}));
    EXPECT_EQ(index->slotCount(), 4u);
    ASSERT_EQ(index->pointers().size(), 4u);
    // "X X X X" is read as no value at all, and pointer() then answers with a zero rectangle.
    for (const auto& p : index->pointers()) EXPECT_FALSE(p.has_value());
    EXPECT_EQ(index->pointer(2), KapRect{});
    EXPECT_DOUBLE_EQ(index->elapsedSeconds(), 0.16);
    EXPECT_FLOAT_EQ(index->fps(), 25.0f);
}

TEST(KapIndex, WritesTheSampleBackByteForByte) {
    const auto index = KapIndex::parse(kSample);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->serialize(), kSample);
    // And again, so repeated saves never drift.
    EXPECT_EQ(KapIndex::parse(index->serialize())->serialize(), kSample);
}

TEST(KapIndex, WritesWhatTheRecorderBuilds) {
    KapIndex index;
    index.appendImage({0, 0, 1440, 900});
    index.appendImage({100, 40, 52, 18});
    // No pointer or count is given here: serialize() has to supply the count line and one "X X X
    // X" line per slot to match the sample.
    for (std::uint32_t key : {0u, 0u, 1u, 0u}) index.appendSlot(key);
    index.setElapsedSeconds(0.16);
    EXPECT_EQ(index.serialize(), kSample);
}

TEST(KapIndex, KeepsPointerRectanglesAndFractionsThroughARoundTrip) {
    const std::string text =
        "{{0, 0}, {455, 257}}\n{{0.5, 2.25}, {1e-05, 3}}\n-\n2\n0\n1\n-\n"
        "{{300, 200}, {4, 5}}\n{{0, 0}, {0, 0}}\n-\n12.500000\n-\n\n";
    const auto index = KapIndex::parse(text);
    ASSERT_TRUE(index);
    // pointer() takes a slot number from 1, while the pointers() vector counts from 0, so this is
    // the first pointer line and the next check looks at the second.
    EXPECT_EQ(index->pointer(1), (KapRect{300, 200, 4, 5}));
    ASSERT_TRUE(index->pointers()[1].has_value());  // a written zero rectangle stays one
    const auto again = KapIndex::parse(index->serialize());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rects(), index->rects());  // same 32-bit floats
    // The text is compared from the first save on, not with the hand-written input, whose spelling
    // of a number such as 1e-05 need not be kept.
    EXPECT_EQ(again->serialize(), index->serialize());
}

TEST(KapIndex, ReadsLeniently) {
    struct Case {
        const char* line;
        KapRect rect;
    } cases[] = {
        {"{{1, 2}, {3, 4}}", {1, 2, 3, 4}},
        {"{{1,2},{3,4}}", {1, 2, 3, 4}},
        {"  {{ -1.5 , +2 }, { 3e2, 4. }}", {-1.5f, 2, 300, 4}},
        {"X X X X", {}},
        {"garbage", {}},
        {"{{1, 2}, {3}}", {}},
        {"", {}},
    };
    // A line that is not a whole rectangle gives the zero rectangle, never a partly filled one:
    // "{{1, 2}, {3}}" loses its 1 and 2 as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseRect(c.line), c.rect);
    }
    // An overflowing number is passed on as non-finite instead of becoming zero, so the later
    // checks of the frame and the images can refuse it.
    EXPECT_FALSE(std::isfinite(parseRect("{{1e999, 0}, {1, 1}}").x));
}

TEST(KapIndex, SlotCountIsTheNumberOfKeyLinesRead) {
    mirelo::LogCapture log;
    const std::string text = "{{0, 0}, {8, 8}}\n-\n7\n0\nnot a number\n-\n-\n1.0\n-\n\n";
    const auto index = KapIndex::parse(text);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->slotCount(), 2u);
    // The unreadable line still takes up a slot, with key 0. Dropping it would shift the slots
    // after it and change the slot rate.
    EXPECT_EQ(index->key(2), 0u);
    EXPECT_TRUE(log.contains("count line says 7"));
    EXPECT_TRUE(index->pointers().empty());
}

TEST(KapIndex, ElapsedTimeIsTheLastLineOfItsSection) {
    const auto index = KapIndex::parse("{{0, 0}, {8, 8}}\n-\n1\n0\n-\nX X X X\n-\n3.0\n2.5\n-\n\n");
    ASSERT_TRUE(index);
    EXPECT_DOUBLE_EQ(index->elapsedSeconds(), 2.5);
}

TEST(KapIndex, ReadsHourLongIndexesWithoutLimit) {
    // 100,000 slots: beyond the 90,000 entries older readers held.
    std::vector<std::uint32_t> keys(100000, 0);
    // Positions 1, 11, 21 and so on up to 99991 get the keys 1 to 10000. Together with image 0 in
    // the first slot that uses up the 10001 images, and 100000 slots in 4000 s are again 25 a
    // second.
    for (std::size_t j = 1; j < keys.size(); j += 10)
        keys[j] = static_cast<std::uint32_t>(j / 10 + 1);
    const std::string text = indexText(keys, 10001, 4000.0);
    // Guards the test itself: the round trip proves little about size limits if the generated text
    // is short.
    ASSERT_GT(text.size(), 999999u / 2);
    const auto index = KapIndex::parse(text);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->slotCount(), 100000u);
    EXPECT_EQ(index->imageCount(), 10001u);
    EXPECT_EQ(index->serialize(), text);
}

// Elapsed time is written with six decimals, so 1e-9 would be saved as 0.000000 and the saved file
// refused on its next opening; parse() turns it down at once. Each refusal must also fill in the
// error text.
TEST(KapIndex, RefusesIndexesThatGiveNoRecording) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no rectangle", "-\n1\n0\n-\n-\n1.0\n-\n\n"},
        {"zero frame", "{{0, 0}, {0, 0}}\n-\n1\n0\n-\n-\n1.0\n-\n\n"},
        {"negative frame", "{{0, 0}, {-8, 8}}\n-\n1\n0\n-\n-\n1.0\n-\n\n"},
        {"absurd frame", "{{0, 0}, {1e9, 8}}\n-\n1\n0\n-\n-\n1.0\n-\n\n"},
        {"non-finite frame", "{{0, 0}, {1e999, 8}}\n-\n1\n0\n-\n-\n1.0\n-\n\n"},
        {"no slot", "{{0, 0}, {8, 8}}\n-\n0\n-\n-\n1.0\n-\n\n"},
        {"elapsed 0", "{{0, 0}, {8, 8}}\n-\n1\n0\n-\n-\n0.000000\n-\n\n"},
        {"elapsed negative", "{{0, 0}, {8, 8}}\n-\n1\n0\n-\n-\n-2.0\n-\n\n"},
        {"elapsed infinite", "{{0, 0}, {8, 8}}\n-\n1\n0\n-\n-\n1e999\n-\n\n"},
        {"elapsed below a microsecond (writes back as zero)",
         "{{0, 0}, {8, 8}}\n-\n1\n0\n-\n-\n1e-9\n-\n\n"},
        {"cut before the elapsed time", "{{0, 0}, {8, 8}}\n-\n1\n0\n-\nX X X X\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(KapIndex::parse(c.text, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Only a bad frame refuses the whole index. A bad image keeps its place in the table, because keys
// refer to images by position, and isImageUsable() turns it down alone.
TEST(KapIndex, RefusesBadImagesOneByOne) {
    mirelo::LogCapture log;
    const std::string text =
        "{{0, 0}, {100, 50}}\n"
        "{{10, 10}, {20, 20}}\n"  // fine
        "{{-2, 10}, {20, 20}}\n"  // negative
        "{{90, 10}, {20, 20}}\n"  // outside the frame
        "{{1e999, 0}, {2, 2}}\n"  // not finite
        "{{0, 48}, {100, 2}}\n"   // touching the bottom edge: fine
        "-\n1\n0\n-\nX X X X\n-\n1.0\n-\n\n";
    const auto index = KapIndex::parse(text);
    ASSERT_TRUE(index);
    // Image 3 would reach x = 110 in a frame 100 wide. Image 5 ends at y = 50, exactly the frame
    // height, which is allowed.
    const bool usable[] = {true, true, false, false, false, true};
    for (std::uint32_t n = 0; n < 6; ++n) EXPECT_EQ(index->isImageUsable(n), usable[n]) << n;
    std::string why;
    // Six rectangles are numbered 0 to 5, so 6 is the first number past the table.
    EXPECT_FALSE(index->isImageUsable(6, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(log.contains("out of range"));
}

TEST(KapIndex, Time2kAndK2time) {
    const auto index = KapIndex::parse(kSample);  // N = 4, E = 0.16
    ASSERT_TRUE(index);
    struct T2k {
        double t;
        std::int32_t k;
    } t2k[] = {{0, 1},     {0.021, 2}, {0.0199, 1}, {0.04, 2},
               {0.061, 3}, {0.16, 5},  {-0.021, 0}, {1e30, INT32_MAX}};
    // The slot is the time multiplied by 25, rounded to the nearest whole number, plus 1: 0.021 s
    // gives 0.525, so slot 2, while 0.0199 s gives 0.4975, so slot 1. Results are not held to the
    // recording: 0.16 s gives 5 of 4 slots, -0.021 s gives 0, and a huge time stops at INT32_MAX.
    for (const auto& c : t2k) EXPECT_EQ(index->time2k(c.t), c.k) << c.t;
    struct K2t {
        std::int64_t k;
        double t;
    } k2t[] = {{0, 0}, {1, 0}, {2, 0.04}, {4, 0.12}, {5, 0.16}, {-1, -1}};
    // A slot starts at (k - 1) / 25 seconds, so slot 4 starts at 0.12 and slot 5, one past the
    // last, at the full 0.16. Slot 0 gives 0, and -1 comes back as -1, the value a pair uses for
    // no out point.
    for (const auto& c : k2t) EXPECT_DOUBLE_EQ(index->k2time(c.k), c.t) << c.k;
    // Every slot's start time maps back to the slot.
    for (std::int64_t k = 1; k <= 4; ++k) EXPECT_EQ(index->time2k(index->k2time(k)), k);
}

TEST(KapIndex, ImagesOfASlot) {
    // Slot 1 the whole frame; slot 3 images 1-2; 2000 quiet slots; slot 2004 images 3-5, the
    // last slot that brings anything, so it runs to the last image.
    std::vector<std::uint32_t> keys{0, 0, 1};
    // Three keys grow to 2003, so the next one pushed belongs to slot 2004 and the two after it to
    // slots 2005 and 2006.
    keys.resize(2003, 0);
    keys.push_back(3);
    keys.push_back(0);
    keys.push_back(0);
    const auto index = KapIndex::parse(indexText(keys, 6, 10.0));
    ASSERT_TRUE(index);
    struct Case {
        std::int64_t k;
        KapImageRange range;
    } cases[] = {
        {1, {0, 1}}, {2, {}},    {3, {1, 3}}, {4, {}}, {2003, {}}, {2004, {3, 6}},
        {2005, {}},  {2006, {}}, {2007, {}},  {0, {}}, {-5, {}},
    };
    // Ranges are half open and end at the next nonzero key, however many quiet slots lie between:
    // slot 3 gets images 1 and 2 because slot 2004 starts at 3. Key 0 means image 0 only in slot
    // 1. Slot numbers outside 1 to 2006 give an empty range.
    for (const Case& c : cases) EXPECT_EQ(index->imagesOfSlot(c.k), c.range) << c.k;
    EXPECT_TRUE(index->slotStartsWithWholeFrame(1));
    EXPECT_FALSE(index->slotStartsWithWholeFrame(3));
}

TEST(KapIndex, ImagesOfSlotsWithDamagedKeys) {
    // Keys out of order or past the image table: the slot still names its first image, so the
    // drawing can refuse it by name.
    const auto index = KapIndex::parse(indexText({0, 5, 2, 9}, 6, 1.0));
    ASSERT_TRUE(index);
    // The next key, 2, lies before 5, so the range falls back to the one image the slot names.
    EXPECT_EQ(index->imagesOfSlot(2), (KapImageRange{5, 6}));
    // The end comes from the next key as it stands, 9, although the table holds six images;
    // callers must check the range against imageCount() before walking it.
    EXPECT_EQ(index->imagesOfSlot(3), (KapImageRange{2, 9}));
    // No key follows and the image count, 6, lies below 9, so again only the first image is named.
    EXPECT_EQ(index->imagesOfSlot(4), (KapImageRange{9, 10}));
    EXPECT_FALSE(index->isImageUsable(9));
}

TEST(KapIndex, SingleUpdateRecording) {
    KapIndex index;
    index.appendImage({0, 0, 455, 256});
    index.appendSlot(0);
    index.setElapsedSeconds(3.5);
    const std::string text = index.serialize();
    EXPECT_EQ(text, "{{0, 0}, {455, 256}}\n-\n1\n0\n-\nX X X X\n-\n3.500000\n-\n\n");
    const auto back = KapIndex::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imagesOfSlot(1), (KapImageRange{0, 1}));
}

TEST(KapIndex, WritesAnyElapsedTimeInFull) {
    KapIndex index;
    index.appendImage({0, 0, 8, 8});
    index.appendSlot(0);
    // Written out with six decimals, this value takes about a hundred digits, so a short fixed
    // buffer would cut it and the value read back would differ.
    index.setElapsedSeconds(1e99);
    const std::string text = index.serialize();
    const auto back = KapIndex::parse(text);
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->elapsedSeconds(), 1e99);
    EXPECT_EQ(back->serialize(), text);
}
