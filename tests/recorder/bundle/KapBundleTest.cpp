// A bundle on disk: its files and names, atomic writes, pairs, markers, sound links, the
// migration of four-digit image names, and slots drawn from real encoded images.
#include "recorder/bundle/KapBundle.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace mirelo::kap;
namespace fs = std::filesystem;

namespace {

class KapBundleTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mPath = mDir.path().toStdString() + "/Demo 1.kap";
        fs::create_directories(mPath);
    }

    std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeAll(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    QTemporaryDir mDir;
    std::string mPath;
};

// Paints a rectangle of a frame with a pattern of its own.
void paint(KapFrameBuffer& f, const KapRect& r, unsigned seed) {
    std::mt19937 rng(seed);
    for (std::uint32_t y = std::uint32_t(r.y); y < std::uint32_t(r.y + r.height); ++y)
        for (std::uint32_t x = std::uint32_t(r.x); x < std::uint32_t(r.x + r.width); ++x)
            f.setPixel(x, y, static_cast<std::uint16_t>(rng() % 7 == 0 ? rng() : 0x7FFF));
}

}  // namespace

TEST_F(KapBundleTest, FileNames) {
    EXPECT_EQ(KapBundle::imageFileName(0), "C_000000");
    EXPECT_EQ(KapBundle::imageFileName(123456), "C_123456");
    EXPECT_EQ(KapBundle::keyImageFileName(42), "K_000042");
    EXPECT_EQ(KapBundle::pairFileName(7), "io7");
    EXPECT_EQ(KapBundle::pairSlotsFileName(12), "io12_k");
    EXPECT_EQ(KapBundle::soundFilePath("/a/b/Demo 1.kap", KapSound::Microphone),
              "/a/b/Demo 1 [mic].m4a");
    EXPECT_EQ(KapBundle::soundFilePath("/a/b/Demo 1.kap/", KapSound::System),
              "/a/b/Demo 1 [mac].m4a");
    EXPECT_EQ(KapBundle::soundFilePath("/a/b/take.mov", KapSound::System), "/a/b/take [mac].m4a");
    EXPECT_EQ(KapBundle(mPath + "/").imagePath(3), mPath + "/C_000003");
}

TEST_F(KapBundleTest, IndexRoundTripsThroughTheFile) {
    KapBundle bundle(mPath);
    KapIndex index;
    index.appendImage({0, 0, 32, 16});
    index.appendSlot(0);
    index.appendSlot(0);
    index.setElapsedSeconds(2);
    ASSERT_TRUE(bundle.writeIndex(index));
    EXPECT_EQ(readAll(mPath + "/CC"), index.serialize());
    const auto back = bundle.readIndex();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serialize(), index.serialize());
    // Saved twice by the player: the slot count stays.
    ASSERT_TRUE(bundle.writeIndex(*back));
    EXPECT_EQ(bundle.readIndex()->slotCount(), 2u);
}

TEST_F(KapBundleTest, UnreadableIndexGivesAMessage) {
    KapBundle bundle(mPath);
    std::string error;
    EXPECT_FALSE(bundle.readIndex(&error));
    EXPECT_NE(error.find("CC"), std::string::npos);
    writeAll(mPath + "/CC", "{{0, 0}, {32, 16}}\n-\n1\n0\n-\nX X X X\n-\n0.000000\n-\n\n");
    EXPECT_FALSE(bundle.readIndex(&error));
    EXPECT_NE(error.find("length"), std::string::npos);
}

TEST_F(KapBundleTest, AFifoInPlaceOfTheIndexIsRefusedAtOnce) {
    // Opening a FIFO without a writer blocks in open(2): the read must not even try.
    ASSERT_EQ(mkfifo((mPath + "/CC").c_str(), 0600), 0);
    mirelo::LogCapture log;
    KapBundle bundle(mPath);
    std::string error;
    EXPECT_FALSE(bundle.readIndex(&error));
    EXPECT_NE(error.find("CC"), std::string::npos);
    EXPECT_TRUE(log.contains("not a regular file"));
}

TEST_F(KapBundleTest, WritesAreAtomic) {
    KapBundle bundle(mPath);
    ASSERT_TRUE(bundle.writeSelectedPair(3));
    ASSERT_TRUE(bundle.writeSelectedPair(4));  // replaces
    EXPECT_EQ(readAll(mPath + "/sg"), "4");
    // Nothing but the file itself is left in the bundle.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(mPath)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "sg");
    }
    EXPECT_EQ(entries, 1);
    // A write that cannot happen leaves the previous file whole.
    fs::permissions(mPath, fs::perms::owner_read | fs::perms::owner_exec);
    const bool writable = bundle.writeSelectedPair(5);
    fs::permissions(mPath, fs::perms::owner_all);
    if (!writable) {
        EXPECT_EQ(readAll(mPath + "/sg"), "4");  // (root may write anyway)
    }
    EXPECT_FALSE(KapBundle(mPath + "/missing").writeSelectedPair(2));
}

TEST_F(KapBundleTest, MarkersAndSelectedPair) {
    KapBundle bundle(mPath);
    EXPECT_FALSE(bundle.isCurrentFormat());
    EXPECT_FALSE(bundle.isEdited());
    EXPECT_EQ(bundle.selectedPair(), 1);  // no "sg"
    ASSERT_TRUE(bundle.writeFormatMarker());
    ASSERT_TRUE(bundle.writeEditedFlag());
    EXPECT_EQ(readAll(mPath + "/v15"), "1");
    EXPECT_EQ(readAll(mPath + "/ef"), "ef");
    EXPECT_TRUE(bundle.isCurrentFormat());
    EXPECT_TRUE(bundle.isEdited());
    EXPECT_TRUE(bundle.removeEditedFlag());
    EXPECT_FALSE(bundle.isEdited());

    struct Case {
        const char* text;
        int pair;
    } cases[] = {{"3", 3},  {"49", 49}, {"12\n", 12}, {"0", 1},
                 {"50", 1}, {"-2", 1},  {"x", 1},     {"", 1}};
    for (const Case& c : cases) {
        writeAll(mPath + "/sg", c.text);
        EXPECT_EQ(bundle.selectedPair(), c.pair) << c.text;
    }
}

TEST_F(KapBundleTest, PairFiles) {
    KapBundle bundle(mPath);
    KapIndex index;
    index.appendImage({0, 0, 8, 8});
    for (int k = 0; k < 100; ++k) index.appendSlot(k == 0 ? 0 : 0);
    index.setElapsedSeconds(4.0);  // 25 slots a second

    EXPECT_EQ(bundle.highestPair(), 0);
    EXPECT_FALSE(bundle.resolvePair(1, index));

    // In at 2.0 s with no out point.
    ASSERT_TRUE(bundle.writePair(1, {2.0, -1}));
    ASSERT_TRUE(bundle.writePairSlots(1, {index.time2k(2.0), -1}));
    EXPECT_EQ(readAll(mPath + "/io1"), "{2, -1}");
    EXPECT_EQ(readAll(mPath + "/io1_k"), "{51, -1}");
    EXPECT_EQ(bundle.readPair(1), (KapPair{2.0, -1}));
    EXPECT_EQ(bundle.readPairSlots(1), (KapSlotPair{51, -1}));
    EXPECT_EQ(bundle.resolvePair(1, index), (KapPair{index.k2time(51), -1}));

    // Seconds alone when the slot companion is missing; fractions survive as 32-bit floats.
    ASSERT_TRUE(bundle.writePair(4, {0.5, 3.25}));
    EXPECT_EQ(bundle.resolvePair(4, index), (KapPair{0.5, 3.25}));
    EXPECT_EQ(bundle.highestPair(), 4);

    // Removing a pair keeps its slot companion, which a new pair file of that number replaces.
    EXPECT_TRUE(bundle.removePair(1));
    EXPECT_FALSE(bundle.readPair(1));
    EXPECT_TRUE(fs::exists(mPath + "/io1_k"));
    EXPECT_FALSE(bundle.resolvePair(1, index));

    writeAll(mPath + "/io2", "nonsense");
    EXPECT_FALSE(bundle.readPair(2));
    writeAll(mPath + "/io3", "{1e999, 2}");
    EXPECT_FALSE(bundle.readPair(3));
    EXPECT_FALSE(bundle.writePair(50, {1, 2}));
    EXPECT_FALSE(bundle.writePair(0, {1, 2}));

    // A slot companion naming slots past any count is no pair; the seconds stand.
    ASSERT_TRUE(bundle.writePair(5, {1.0, 2.0}));
    for (const char* text : {"{1e30, 2}", "{3, 5e9}", "{3e38, -3e38}"}) {
        SCOPED_TRACE(text);
        writeAll(mPath + "/io5_k", text);
        EXPECT_FALSE(bundle.readPairSlots(5));
        EXPECT_EQ(bundle.resolvePair(5, index), (KapPair{1.0, 2.0}));
    }
}

TEST_F(KapBundleTest, SoundLinks) {
    KapBundle bundle(mPath);
    const std::string mic = KapBundle::soundFilePath(mPath, KapSound::Microphone);
    EXPECT_FALSE(bundle.soundFile(KapSound::Microphone));
    writeAll(mic, "sound");
    ASSERT_TRUE(bundle.linkSounds());
    ASSERT_TRUE(fs::is_symlink(mPath + "/a.m4a"));
    EXPECT_TRUE(fs::path(fs::read_symlink(mPath + "/a.m4a")).is_absolute());
    EXPECT_FALSE(fs::exists(fs::symlink_status(mPath + "/ma.m4a")));  // no system sound file
    EXPECT_EQ(bundle.soundFile(KapSound::Microphone), mic);
    EXPECT_FALSE(bundle.soundFile(KapSound::System));
    fs::remove(mic);  // a link whose target is gone plays nothing
    EXPECT_FALSE(bundle.soundFile(KapSound::Microphone));
}

TEST_F(KapBundleTest, MovesFourDigitImageNames) {
    KapBundle bundle(mPath);
    for (int i : {0, 1, 2, 4})
        writeAll(mPath + "/" + "C_000" + std::to_string(i), "img" + std::to_string(i));
    ASSERT_TRUE(bundle.migrateFourDigitImageNames());
    EXPECT_EQ(readAll(bundle.imagePath(0)), "img0");
    EXPECT_EQ(readAll(bundle.imagePath(2)), "img2");
    EXPECT_FALSE(fs::exists(mPath + "/C_0000"));
    EXPECT_TRUE(fs::exists(mPath + "/C_0004"));  // after the first gap, left alone
    EXPECT_FALSE(fs::exists(bundle.imagePath(4)));
    ASSERT_TRUE(bundle.migrateFourDigitImageNames());  // a second time changes nothing
    EXPECT_EQ(readAll(bundle.imagePath(1)), "img1");
}

TEST_F(KapBundleTest, MovingFourDigitNamesNeverReplacesAnImage) {
    KapBundle bundle(mPath);
    for (int i : {0, 1, 2})
        writeAll(mPath + "/" + "C_000" + std::to_string(i), "old" + std::to_string(i));
    writeAll(bundle.imagePath(1), "new1");  // already under its six-digit name
    mirelo::LogCapture log;
    EXPECT_FALSE(bundle.migrateFourDigitImageNames());
    EXPECT_EQ(readAll(bundle.imagePath(1)), "new1");
    EXPECT_EQ(readAll(mPath + "/C_0001"), "old1");  // left where it was
    EXPECT_TRUE(log.contains("C_0001 not moved"));
    EXPECT_EQ(readAll(bundle.imagePath(0)), "old0");  // the others still move
    EXPECT_EQ(readAll(bundle.imagePath(2)), "old2");
}

// A small recording made the way the recorder makes it, drawn back slot by slot.
TEST_F(KapBundleTest, DrawsSlotsFromEncodedImages) {
    KapBundle bundle(mPath);
    const std::uint32_t W = 37, H = 21;  // an odd width: the last unit of a row is half filler
    KapFrameBuffer screen(W, H);
    KapIndex index;
    std::vector<KapFrameBuffer> pictures;  // the screen at the end of each slot
    std::vector<std::uint8_t> data;

    auto capture = [&](const KapRect& r, unsigned seed) {
        paint(screen, r, seed);
        ASSERT_TRUE(screen.encodeImage(r, data));
        ASSERT_TRUE(bundle.writeImage(index.imageCount(), data));
        index.appendImage(r);
    };
    capture({0, 0, float(W), float(H)}, 1);  // slot 1: the whole frame
    index.appendSlot(0);
    pictures.push_back(screen);
    for (int quiet = 0; quiet < 600; ++quiet) {  // a long quiet stretch
        index.appendSlot(0);
        pictures.push_back(screen);
    }
    index.appendSlot(index.imageCount());  // one slot, two rectangles
    capture({2, 4, 12, 12}, 2);
    capture({20, 0, 16, 2}, 3);
    pictures.push_back(screen);
    index.appendSlot(index.imageCount());  // the last slot, three rectangles
    capture({0, 18, 36, 2}, 4);
    capture({30, 2, 6, 6}, 5);
    capture({4, 8, 2, 2}, 6);
    pictures.push_back(screen);
    index.appendSlot(0);
    pictures.push_back(screen);
    index.setElapsedSeconds(index.slotCount() / 25.0);
    ASSERT_TRUE(bundle.writeIndex(index));

    const auto read = bundle.readIndex();
    ASSERT_TRUE(read);
    KapFrameBuffer frame(read->frameWidth(), read->frameHeight());
    for (std::uint32_t k = 1; k <= read->slotCount(); ++k) {
        const KapDrawResult r = bundle.drawSlot(*read, k, frame);
        EXPECT_EQ(r,
                  read->imagesOfSlot(k).empty() ? KapDrawResult::NothingNew : KapDrawResult::Drawn);
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(frame.pixel(x, y), pictures[k - 1].pixel(x, y))
                    << "slot " << k << " " << x << "," << y;
    }

    // A key image replaces the images of its slot.
    KapFrameBuffer other(W, H);
    paint(other, {0, 0, float(W), float(H)}, 77);
    ASSERT_TRUE(other.encodeWholeFrame(data));
    ASSERT_TRUE(bundle.writeKeyImage(602, data));
    KapFrameBuffer fresh(W, H);
    EXPECT_EQ(bundle.drawSlot(*read, 602, fresh), KapDrawResult::Drawn);
    EXPECT_EQ(fresh.pixel(5, 5), other.pixel(5, 5));
    EXPECT_EQ(fresh.pixel(W - 1, H - 1), other.pixel(W - 1, H - 1));
}

// The rule of what a slot brings, which the editor's drawer shares: a key image only for a slot
// of the recording that brings images, and only the images the index lists.
TEST_F(KapBundleTest, SlotContentKeepsToTheRecording) {
    KapBundle bundle(mPath);
    KapFrameBuffer screen(16, 8);
    paint(screen, {0, 0, 16, 8}, 4);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(screen.encodeWholeFrame(data));
    KapIndex index;
    index.appendImage({0, 0, 16, 8});
    index.appendImage({0, 0, 16, 8});
    ASSERT_TRUE(bundle.writeImage(0, data));
    ASSERT_TRUE(bundle.writeImage(1, data));
    index.appendSlot(0);            // slot 1: image 0 up to the next key
    index.appendSlot(1);            // slot 2: from image 1 ...
    index.appendSlot(0);            // slot 3: nothing new
    index.appendSlot(4000000000u);  // slot 4: a damaged key, ... so slot 2 names 4e9 images
    index.setElapsedSeconds(1);
    ASSERT_TRUE(bundle.writeKeyImage(3, data));  // on a slot that brings nothing
    ASSERT_TRUE(bundle.writeKeyImage(9, data));  // beyond the recording

    struct Case {
        std::int64_t k;
        bool key;
        KapImageRange images;
    } cases[] = {{1, false, {0, 1}}, {2, false, {1, 2}},   {3, false, {}},
                 {9, false, {}},     {0, false, {}},       {-1, false, {}}};
    mirelo::LogCapture log;
    for (const Case& c : cases) {
        const KapSlotContent content = bundle.slotContent(index, c.k);
        EXPECT_EQ(content.keyImage, c.key) << c.k;
        EXPECT_EQ(content.images, c.images) << c.k;
    }
    EXPECT_TRUE(log.contains("kap: slot 2 names images up to 4000000000, the index lists 2"));
    KapFrameBuffer frame(16, 8);
    EXPECT_EQ(bundle.drawSlot(index, 9, frame), KapDrawResult::NothingNew);
    EXPECT_EQ(bundle.drawSlot(index, 2, frame), KapDrawResult::Drawn);  // at once, one image
    ASSERT_TRUE(bundle.writeKeyImage(2, data));
    EXPECT_TRUE(bundle.slotContent(index, 2).keyImage);
}

TEST_F(KapBundleTest, RefusedImagesAreLoggedAndTheRestDraws) {
    KapBundle bundle(mPath);
    KapFrameBuffer screen(16, 8);
    paint(screen, {0, 0, 16, 8}, 9);
    std::vector<std::uint8_t> data;
    KapIndex index;
    index.appendImage({0, 0, 16, 8});
    ASSERT_TRUE(screen.encodeWholeFrame(data));
    ASSERT_TRUE(bundle.writeImage(0, data));
    index.appendImage({2, 2, 4, 4});  // image 1: data for another size
    ASSERT_TRUE(bundle.writeImage(1, data));
    index.appendImage({14, 0, 4, 4});  // image 2: outside the frame
    ASSERT_TRUE(bundle.writeImage(2, data));
    index.appendImage({8, 4, 2, 2});  // image 3: fine
    KapFrameBuffer patch(16, 8);
    paint(patch, {8, 4, 2, 2}, 10);
    ASSERT_TRUE(patch.encodeImage({8, 4, 2, 2}, data));
    ASSERT_TRUE(bundle.writeImage(3, data));
    index.appendSlot(0);
    index.appendSlot(1);
    index.setElapsedSeconds(1);

    KapFrameBuffer frame(16, 8);
    EXPECT_EQ(bundle.drawSlot(index, 1, frame), KapDrawResult::Drawn);
    const KapFrameBuffer before = frame;
    mirelo::LogCapture log;
    EXPECT_EQ(bundle.drawSlot(index, 2, frame), KapDrawResult::Damaged);  // drawn, but not whole
    EXPECT_TRUE(log.contains("image 1 refused"));
    EXPECT_TRUE(log.contains("image 2 refused"));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const bool inPatch = x >= 8 && x < 10 && y >= 4 && y < 6;
            EXPECT_EQ(frame.pixel(x, y), inPatch ? patch.pixel(x, y) : before.pixel(x, y))
                << x << "," << y;
        }

    // A missing file ends the drawing of the slot, with the message readers have always logged.
    fs::remove(bundle.imagePath(3));
    log.clear();
    EXPECT_EQ(bundle.drawSlot(index, 2, frame), KapDrawResult::MissingFile);
    EXPECT_TRUE(log.contains("file at path " + bundle.imagePath(3) + " does not exist"));
}

TEST(KapFrameBuffer, PlacesImagesInTheUnitGrid) {
    // A rectangle of an odd width at an even x: ceil(w / 2) units from column x / 2, rows
    // counted from the bottom of the frame.
    KapFrameBuffer frame(10, 6);
    mirelo::codec::RleImage units;
    ASSERT_TRUE(frame.unitsOfRect({4, 1, 3, 2}, units));
    EXPECT_EQ(units.width, 2);
    EXPECT_EQ(units.height, 2);
    EXPECT_EQ(units.data, frame.data() + 3 * frame.strideBytes() + 2 * 4);  // row 6 - 1 - 2
    ASSERT_TRUE(frame.unitsOfRect({0, 0, 0, 5}, units));
    EXPECT_EQ(units.data, nullptr);  // nothing to draw
    std::string why;
    EXPECT_FALSE(frame.unitsOfRect({9, 0, 2, 2}, units, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(KapFrameBuffer(0, 5).data() == nullptr || KapFrameBuffer(0, 5).sizeBytes() == 0);
    EXPECT_EQ(KapFrameBuffer(kMaxFrameSide + 1, 2).sizeBytes(), 0u);
}
