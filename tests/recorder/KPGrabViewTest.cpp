// The image writer on pictures made here: what it writes for each kind of rectangle, and how
// it fails.
#include "recorder/KPGrabView.h"

#include "platform/codec/RleCodec.h"
#include "recorder/bundle/KapBundle.h"
#include "recorder/bundle/KapFrameBuffer.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

using namespace mirelo;
using namespace mirelo::recorder;
using kap::KapRect;

namespace {

// A picture as the screen stream hands it over: top row first, rows padded to whole units.
struct Picture {
    int width, height;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> bytes;

    // A unit is two pixels in four bytes, so an odd width gets one pixel of padding: 455 pixels
    // take 228 units, a stride of 912 bytes of which 910 hold pixels. The fixed seed gives the
    // same picture on every run.
    Picture(int w, int h, unsigned seed) : width(w), height(h), stride(4 * ((w + 1) / 2)) {
        bytes.assign(std::size_t(stride) * h, 0);
        std::mt19937 rng(seed);
        // Flat runs and noise, so the codec uses both its run kinds.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                set(x, y,
                    std::uint16_t(0x8000 |
                                  ((x / 16 + y / 8) % 3 == 0 ? rng() & 0x7fff : (x / 32) * 997)));
    }
    // Stores the low byte first, whatever the byte order of the machine; at() reads it back the
    // same way.
    void set(int x, int y, std::uint16_t v) {
        bytes[y * stride + 2 * x] = std::uint8_t(v);
        bytes[y * stride + 2 * x + 1] = std::uint8_t(v >> 8);
    }
    std::uint16_t at(int x, int y) const {
        return std::uint16_t(bytes[y * stride + 2 * x] | bytes[y * stride + 2 * x + 1] << 8);
    }
    // The frame points into bytes and copies nothing, so the picture has to outlive every use of
    // it.
    capture::ScreenFrame frame() const { return {bytes.data(), width, height, stride}; }
};

// A file that cannot be opened gives an empty vector, which then fails in the decoder rather than
// here.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own temporary directory, removed with the fixture, so image numbers can be
// reused between tests.
class GrabViewTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }
    // Only names the folder; it comes into being when a view's grabBegin succeeds.
    std::string folder() const { return mDir.path().toStdString() + "/cache"; }
    QTemporaryDir mDir;
};

}  // namespace

TEST_F(GrabViewTest, ImagesDecodeBackToThePicturesPixelsInTheirPlace) {
    struct Case {
        const char* name;
        int width, height;
        KapRect asked;
        KapRect recorded;
    };
    // A rectangle that leaves the view is not clipped but replaced by the whole view: 600 + 76 is
    // 676, one past the height of 675, so all 100 x 675 pixels are recorded. NAN needs its own
    // case because every ordered comparison with it is false, so a check for values out of range
    // would let it through.
    const Case cases[] = {
        {"whole frame, odd width", 455, 256, {0, 0, 455, 256}, {0, 0, 455, 256}},
        {"changed area", 200, 120, {2, 4, 12, 12}, {2, 4, 12, 12}},
        {"odd width inside", 200, 120, {10, 10, 7, 3}, {10, 10, 7, 3}},
        {"bottom edge one beyond", 100, 675, {0, 600, 100, 76}, {0, 0, 100, 675}},
        {"right edge one beyond", 101, 50, {90, 0, 12, 10}, {0, 0, 101, 50}},
        {"negative", 64, 64, {-2, 0, 10, 10}, {0, 0, 64, 64}},
        {"not a number", 64, 64, {NAN, 0, 10, 10}, {0, 0, 64, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture(c.width, c.height, 7);
        KPGrabView view(folder());
        view.reinit(c.width, c.height);
        ASSERT_TRUE(view.grabBegin());
        // The number is the caller's choice: 3 is used although no image 0 to 2 exists, and it
        // alone decides the file name.
        const KPGrabResult r = view.grabSurface(picture.frame(), c.asked, 3);
        view.grabEnd();
        ASSERT_EQ(r.status, KPGrabStatus::Written) << r.error;
        EXPECT_EQ(r.rect, c.recorded);

        // A reader's frame, drawn from the file alone, holds the rectangle's pixels.
        kap::KapFrameBuffer reader(c.width, c.height);
        const std::vector<std::uint8_t> data = readAll(view.imagePath(3));
        std::string why;
        ASSERT_TRUE(reader.drawImage(data.data(), data.size(), r.rect, &why)) << why;
        std::size_t wrong = 0;
        // Compares only inside the recorded rectangle, as the reader has drawn nothing outside it.
        for (int y = int(r.rect.y); y < int(r.rect.y + r.rect.height); ++y)
            for (int x = int(r.rect.x); x < int(r.rect.x + r.rect.width); ++x)
                wrong += reader.pixel(x, y) != picture.at(x, y);
        EXPECT_EQ(wrong, 0u);
    }
}

// grabSurface keeps an odd x as it is; only snappedRect moves it to an even one. With x at 3 the
// first unit holds columns 3 and 4, not 2 and 3, so the data is decoded here by hand to see the
// pairing.
TEST_F(GrabViewTest, AnOddXPairsThePixelsFromThatColumnOn) {
    const Picture picture(40, 20, 3);
    KPGrabView view(folder());
    view.reinit(40, 20);
    ASSERT_TRUE(view.grabBegin());
    const KPGrabResult r = view.grabSurface(picture.frame(), {3, 5, 10, 4}, 0);
    ASSERT_EQ(r.status, KPGrabStatus::Written) << r.error;
    const std::vector<std::uint8_t> data = readAll(view.imagePath(0));
    // Ten pixels make 5 units a row, at 4 bytes each, for 4 rows: 80 bytes with a row stride of
    // 20.
    std::vector<std::uint8_t> units(5 * 4 * 4);
    ASSERT_EQ(codec::rleDecode(data.data(), data.size(), {units.data(), 5, 4, 20},
                               codec::RleCoverage::WholePicture),
              codec::RleStatus::Ok);
    for (int row = 0; row < 4; ++row)  // bottom row first
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t* p = units.data() + row * 20 + 2 * i;
            EXPECT_EQ(std::uint16_t(p[0] | p[1] << 8), picture.at(3 + i, 8 - row));
        }
}

TEST_F(GrabViewTest, SnapsChangedAreasOutwardToEvenPixelsOrTheWholeView) {
    struct Case {
        capture::ScreenRect changed;
        std::uint32_t w, h;
        KapRect snapped;
    };
    // Left and top go down to even, right and bottom go up: 3 to 13 becomes 2 to 14, a width of
    // 12. If the result leaves the view, the whole view is taken: a bottom of 675 rounds up to
    // 676, beyond the height of 675, and column 454 of 455 would end at 456.
    const Case cases[] = {
        {{3, 5, 10, 10}, 1366, 768, {2, 4, 12, 12}},
        {{4, 6, 8, 2}, 1366, 768, {4, 6, 8, 2}},
        {{0, 600, 100, 75}, 1366, 675, {0, 0, 1366, 675}},
        {{454, 0, 1, 1}, 455, 256, {0, 0, 455, 256}},
        {{-1, 0, 4, 4}, 100, 100, {0, 0, 100, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KPGrabView::snappedRect(c.changed, c.w, c.h), c.snapped)
            << c.changed.x << "," << c.changed.y;
}

TEST_F(GrabViewTest, ZeroAreaWritesNothingAndAnExistingImageIsReplaced) {
    const Picture picture(32, 32, 1);
    KPGrabView view(folder());
    view.reinit(32, 32);
    ASSERT_TRUE(view.grabBegin());
    EXPECT_EQ(view.grabSurface(picture.frame(), {4, 4, 0, 0}, 0).status, KPGrabStatus::EmptyRect);
    // One side of zero is enough to count as empty.
    EXPECT_EQ(view.grabSurface(picture.frame(), {4, 4, 8, 0}, 0).status, KPGrabStatus::EmptyRect);
    EXPECT_FALSE(std::filesystem::exists(view.imagePath(0)));

    // The old file is made far longer than the new image can be, since 32 x 32 pixels are 2048
    // bytes raw. Writing over it without cutting it short would leave its tail behind and keep the
    // size at 100000.
    std::ofstream(view.imagePath(1)) << std::string(100000, 'x');
    ASSERT_EQ(view.grabSurface(picture.frame(), {0, 0, 32, 32}, 1).status, KPGrabStatus::Written);
    const std::vector<std::uint8_t> data = readAll(view.imagePath(1));
    EXPECT_LT(data.size(), 100000u);
    kap::KapFrameBuffer reader(32, 32);
    EXPECT_TRUE(reader.drawImage(data.data(), data.size(), {0, 0, 32, 32}));
}

TEST_F(GrabViewTest, RefusesPicturesOfAnotherSizeAndGrabsOutsideARecording) {
    const Picture picture(32, 32, 1);
    KPGrabView view(folder());
    view.reinit(32, 32);
    // The view has its size but grabBegin has not run yet, so the grab has to fail even though the
    // picture fits.
    EXPECT_EQ(view.grabSurface(picture.frame(), {0, 0, 8, 8}, 0).status, KPGrabStatus::Failed);
    ASSERT_TRUE(view.grabBegin());
    // Two columns narrower than the view, with rows of 60 bytes instead of 64. The rectangle asked
    // for lies inside both sizes, so only the size check can refuse it.
    const Picture other(30, 32, 1);
    const KPGrabResult r = view.grabSurface(other.frame(), {0, 0, 8, 8}, 0);
    EXPECT_EQ(r.status, KPGrabStatus::Failed);
    EXPECT_NE(r.error.find("30 x 32"), std::string::npos) << r.error;

    // Without reinit the view has no size, and grabBegin has to refuse and give a reason.
    KPGrabView unsized(folder());
    std::string error;
    EXPECT_FALSE(unsized.grabBegin(&error));
    EXPECT_FALSE(error.empty());
}

TEST_F(GrabViewTest, AFailedWriteLeavesNoPartialImageAndSaysWhy) {
    const Picture picture(640, 480, 9);
    KPGrabView view(folder());
    view.reinit(640, 480);
    ASSERT_TRUE(view.grabBegin());
    ASSERT_EQ(view.grabSurface(picture.frame(), {0, 0, 640, 480}, 0).status, KPGrabStatus::Written);

    // A file size limit stands in for a full disk: the write stops part way.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process; when it is ignored, the write past the limit returns an
    // error that the view can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the old limits so that only the soft one changes. A lowered hard limit could not
    // be raised again without privileges.
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const KPGrabResult r = view.grabSurface(picture.frame(), {0, 0, 640, 480}, 1);
    // The limit holds for every file this process writes, so it is lifted before the checks, and
    // before the signal gets its old handling back.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(r.status, KPGrabStatus::Failed);
    // The message has to name the file that failed, so the user can tell where the space ran out.
    EXPECT_NE(r.error.find(view.imagePath(1)), std::string::npos) << r.error;
    EXPECT_FALSE(std::filesystem::exists(view.imagePath(1)));
    EXPECT_TRUE(std::filesystem::exists(view.imagePath(0)));  // what was written stays
}
