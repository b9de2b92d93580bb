// Screen-movie clips on bundles made here with the bundle library: known 16-bit colours in
// known rectangles, slot by slot, in the current ("v15") and the older format.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "recorder/bundle/KapBundle.h"
#include "tests/support/KapFixture.h"

namespace kap = mirelo::kap;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kW = 64, kH = 48;

// Colours in the 1-5-5-5 layout with alpha set; an old bundle stores the 5-6-5 form of each.
constexpr uint16_t c555(int r, int g, int b) {
    return uint16_t(0x8000 | (r << 10) | (g << 5) | b);
}
constexpr uint16_t to565(uint16_t v) {
    const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return uint16_t((r << 11) | ((g << 1) << 5) | b);
}

struct Paint {
    kap::KapRect rect;
    uint16_t colour;
};

// The recording: the images each slot brings (an empty list: the slot brings nothing).
struct Recording {
    std::vector<std::vector<Paint>> bySlot;
    float seconds = 0.6f;
    std::vector<kap::KapRect> pointers;  // old bundles: one per slot
};

Recording sixSlots() {
    Recording r;
    r.bySlot = {
        {{{0, 0, kW, kH}, c555(10, 5, 3)}},                                    // 1: whole
        {{{8, 8, 16, 8}, c555(31, 0, 0)}},                                     // 2
        {},                                                                    // 3: nothing
        {{{32, 16, 8, 8}, c555(0, 31, 0)}, {{0, 40, 64, 8}, c555(0, 0, 31)}},  // 4: two
        {{{0, 0, kW, kH}, c555(20, 20, 20)}},                                  // 5: whole
        {{{10, 10, 4, 4}, c555(31, 31, 0)}},                                   // 6
    };
    for (int i = 0; i < 6; ++i) r.pointers.push_back({float(10 + 6 * i), float(20), 0, 0});
    return r;
}

// The expected picture of slot k (1-based), top row first.
std::vector<uint16_t> expectedFrame(const Recording& rec, int k) {
    std::vector<uint16_t> frame(kW * kH, 0);
    for (int s = 0; s < k && s < int(rec.bySlot.size()); ++s)
        for (const Paint& p : rec.bySlot[size_t(s)])
            for (int y = int(p.rect.y); y < int(p.rect.y + p.rect.height); ++y)
                for (int x = int(p.rect.x); x < int(p.rect.x + p.rect.width); ++x)
                    frame[size_t(y) * kW + size_t(x)] = p.colour;
    return frame;
}

// Writes a bundle of the recording; images are encoded from a frame painted as it goes.
std::string writeBundle(const std::string& dir, const std::string& name, const Recording& rec,
                        bool currentFormat) {
    const std::string path = dir + "/" + name + ".kap";
    fs::create_directories(path);
    kap::KapBundle bundle(path);
    kap::KapIndex index;
    kap::KapFrameBuffer frame(kW, kH);
    uint32_t n = 0;
    for (size_t s = 0; s < rec.bySlot.size(); ++s) {
        const uint32_t firstImage = n;
        for (const Paint& p : rec.bySlot[s]) {
            for (int y = int(p.rect.y); y < int(p.rect.y + p.rect.height); ++y)
                for (int x = int(p.rect.x); x < int(p.rect.x + p.rect.width); ++x)
                    frame.setPixel(uint32_t(x), uint32_t(y),
                                   currentFormat ? p.colour : to565(p.colour));
            std::vector<uint8_t> data;
            EXPECT_TRUE(frame.encodeImage(p.rect, data));
            EXPECT_TRUE(bundle.writeImage(n, data));
            index.appendImage(p.rect);
            ++n;
        }
        const uint32_t key = rec.bySlot[s].empty() ? 0 : firstImage;
        std::optional<kap::KapRect> pointer;
        if (!currentFormat && s < rec.pointers.size()) pointer = rec.pointers[s];
        index.appendSlot(key, pointer);
    }
    index.setElapsedSeconds(rec.seconds);
    EXPECT_TRUE(bundle.writeIndex(index));
    if (currentFormat) {
        EXPECT_TRUE(bundle.writeFormatMarker());
    }
    return path;
}

std::vector<uint16_t> pixels(const MRFrameBuffer& buffer) {
    std::vector<uint16_t> out;
    for (int y = 0; y < buffer.height(); ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(buffer.row(y));
        out.insert(out.end(), row, row + buffer.width());
    }
    return out;
}

uint16_t pixelAt(const MRFrameBuffer& buffer, int x, int y) {
    return reinterpret_cast<const uint16_t*>(buffer.row(y))[x];
}

// Count of pixels that differ, so a failure says how wrong a frame is.
int differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    if (a.size() != b.size()) return -1;
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += a[i] != b[i];
    return d;
}

void runEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Timeline : MRTimelineService {
    bool flag = false;
    std::shared_ptr<MRClip> selectedClip() override { return nullptr; }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>&) override {}
    bool tmpKAPCFlag() const override { return flag; }
    void setTmpKAPCFlag(bool f) override { flag = f; }
};

struct Monitor : MRMonitorService {
    int redraws = 0;
    bool exporting = false;
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return exporting; }
    void playNPause() override {}
    void canvasNeedsDisplay() override { ++redraws; }
};

class ScreenMovieClip : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        MRServices::setMonitor(&monitor);
        MRServices::setTimeline(&timeline);
    }
    void TearDown() override {
        MRServices::setMonitor(nullptr);
        MRServices::setTimeline(nullptr);
    }

    // A clip with buffers of the recording's size (or another), as playback prepares them.
    std::shared_ptr<MRClip> clipOn(const std::string& path, int w = kW, int h = kH) {
        auto clip = MRClip::initWithkapPath(path);
        clip->kapRecord()->setFrameBuffers(
            MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, w, h),
            MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, w, h));
        return clip;
    }
    // Draws what playback draws for display slot `slot` (1-based) of a "v15" bundle.
    static void showCurrent(MRClip& clip, int slot, bool aux = false) {
        clip.loadkapForK(uint32_t(slot - 1), *clip.kapRecord(), aux);
    }

    QTemporaryDir dir;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    Monitor monitor;
    Timeline timeline;
};

TEST_F(ScreenMovieClip, RecordAfterReadingTheBundle) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    kap::KapBundle bundle(path);
    ASSERT_TRUE(bundle.writePair(2, {0.1, 0.5}));
    ASSERT_TRUE(bundle.writeSelectedPair(2));

    auto clip = MRClip::initWithkapPath(path);
    ASSERT_TRUE(clip);
    const auto& r = clip->kapRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(clip->type(), MRClipTypeScreenMovie);
    EXPECT_EQ(r->path, path);
    EXPECT_EQ(clip->displayName(), "rec.kap");  // the bundle, not the placeholder picture
    EXPECT_EQ(MRClip::initWithkapPath(path + "/")->displayName(), "rec.kap");
    EXPECT_EQ(r->width, kW);
    EXPECT_EQ(r->height, kH);
    EXPECT_EQ(r->rectCount(), 6u);
    EXPECT_EQ(r->slotCount(), 6u);
    EXPECT_EQ(r->cursorCount(), 6u);
    EXPECT_FLOAT_EQ(r->duration, 0.6f);
    EXPECT_EQ(r->index->key(4), 2u);
    EXPECT_EQ(r->segment, 2u);
    EXPECT_EQ(clip->titleEffectState(), 2u);
    EXPECT_NEAR(clip->inPt(), 0.1, 1e-6);
    EXPECT_NEAR(clip->outPt(), 0.5, 1e-6);
    EXPECT_NEAR(clip->oldDuration(), 0.6, 1e-6);
    EXPECT_EQ(clip->startPt(), 2.0);
    EXPECT_EQ(clip->size(), (_MRSize{int32_t(kW), int32_t(kH)}));
    EXPECT_FALSE(clip->thumbnail1().isNull());
    EXPECT_FALSE(clip->thumbnail2().isNull());
    EXPECT_EQ(clip->thumbnail1().size(), QSize(kMRThumbnailWidth, kMRThumbnailHeight));

    // Without "sg" pair 1, and without its file no in and out points.
    fs::remove(path + "/sg");
    auto second = MRClip::initWithkapPath(path);
    EXPECT_EQ(second->kapRecord()->segment, 1u);
    EXPECT_EQ(second->inPt(), -1.0);
    EXPECT_EQ(second->outPt(), -1.0);

    // readCC again on a shorter index leaves nothing of the longer one.
    Recording shorter;
    shorter.bySlot = {{{{0, 0, kW, kH}, c555(1, 2, 3)}}};
    shorter.seconds = 0.1f;
    const std::string small = writeBundle(dir.path().toStdString(), "small", shorter, true);
    EXPECT_TRUE(clip->readCC(small + "/CC"));
    EXPECT_EQ(r->rectCount(), 1u);
    EXPECT_EQ(r->slotCount(), 1u);
    EXPECT_EQ(r->index->key(4), 0u);
    EXPECT_FALSE(clip->readCC(dir.path().toStdString() + "/nowhere.kap/CC"));
    EXPECT_EQ(r->slotCount(), 0u);
    EXPECT_EQ(r->width, 0u);
}

TEST_F(ScreenMovieClip, SlotOfAClipTime) {
    const std::string path = writeBundle(dir.path().toStdString(), "rec", sixSlots(), true);
    auto clip = MRClip::initWithkapPath(path);  // 6 slots over 0.6 s, starting at 2.0
    struct Case {
        double time, inPt, rate;
        uint32_t slot;
    } cases[] = {
        {2.0, -1, 1, 0},  {2.1, -1, 1, 1},  {2.26, -1, 1, 3}, {2.24, -1, 1, 2},
        {2.6, -1, 1, 6},  {2.0, 0.2, 1, 2}, {2.1, 0.2, 2, 4}, {1.0, -1, 1, 0},  // before start
        {2.1, -1, -2, 2},                                                       // |rate|
    };
    for (const Case& c : cases) {
        clip->setInPt(c.inPt);
        clip->setRate(c.rate);
        EXPECT_EQ(clip->kapSlotOfTime(c.time), c.slot) << c.time << " in " << c.inPt;
    }
}

TEST_F(ScreenMovieClip, PlayingForwardCurrentAndOldFormat) {
    const Recording rec = sixSlots();
    for (bool current : {true, false}) {
        SCOPED_TRACE(current ? "v15" : "old");
        const std::string path =
            writeBundle(dir.path().toStdString(), current ? "new" : "old", rec, current);
        auto clip = clipOn(path);
        const auto& buffer = clip->kapRecord()->gWorld;
        for (int slot = 1; slot <= 6; ++slot) {
            // Old bundles count slots from 0 in the call: slot k is asked as k.
            clip->loadkapForK(uint32_t(current ? slot - 1 : slot), *clip->kapRecord(), false);
            std::vector<uint16_t> want = expectedFrame(rec, slot);
            std::vector<uint16_t> got = pixels(*buffer);
            if (!current) {
                // The pointer covers its 24 by 24 square at (x, y); the rest is the picture.
                const kap::KapRect pt = rec.pointers[size_t(slot - 1)];
                int changed = 0;
                for (int y = 0; y < int(kH); ++y)
                    for (int x = 0; x < int(kW); ++x) {
                        const size_t i = size_t(y) * kW + size_t(x);
                        const bool under = x >= pt.x && x < pt.x + 24 && y >= pt.y && y < pt.y + 24;
                        if (under) {
                            changed += got[i] != want[i];
                            got[i] = want[i];
                        }
                    }
                EXPECT_GT(changed, 20) << "no pointer drawn at slot " << slot;
            }
            EXPECT_EQ(differences(got, want), 0) << "slot " << slot;
            EXPECT_EQ(clip->kapRecord()->gWorldState.lastSlot, slot);
        }
    }
}

TEST_F(ScreenMovieClip, PointerShapesAndScaledPlacement) {
    Recording rec;
    rec.bySlot = {{{{0, 0, kW, kH}, c555(31, 31, 31)}}, {}, {}};
    rec.pointers = {{30, 20, 4, 5}, {30, 20, 6, 1}, {30, 20, 0, 0}};
    const std::string path = writeBundle(dir.path().toStdString(), "ptr", rec, false);
    auto clip = clipOn(path, kW / 2, kH / 2);  // drawn at half size
    const auto& buffer = clip->kapRecord()->gWorld;
    const MRKapPointerShape shapes[] = {MRKapPointerShape::IBeam, MRKapPointerShape::PointingHand,
                                        MRKapPointerShape::Arrow};
    for (int slot = 1; slot <= 3; ++slot) {
        clip->loadkapForK(uint32_t(slot), *clip->kapRecord(), false);
        const kap::KapRect p = rec.pointers[size_t(slot - 1)];
        EXPECT_EQ(MRKapPointerShapeOf(p.width, p.height), shapes[slot - 1]);
        // The picture's corner is the position less the hot spot, scaled.
        const int left = int((p.x - p.width) / 2), top = int((p.y - p.height) / 2);
        const QImage picture = MRKapPointerImage(shapes[slot - 1]);
        int matching = 0, opaque = 0;
        for (int y = 0; y < 24 && top + y < buffer->height(); ++y)
            for (int x = 0; x < 24 && left + x < buffer->width(); ++x) {
                const QRgb s = picture.pixel(x, y);
                if (qAlpha(s) != 255) continue;
                ++opaque;
                const uint16_t v = pixelAt(*buffer, left + x, top + y);
                matching += ((v >> 10) & 31) == qRed(s) * 31 / 255 ||
                            ((v >> 10) & 31) == (qRed(s) * 31 + 127) / 255;
            }
        EXPECT_GT(opaque, 10);
        EXPECT_GT(matching, opaque * 9 / 10) << "slot " << slot;
        // Outside the pointer the white frame stays white.
        EXPECT_EQ(pixelAt(*buffer, 0, 0), c555(31, 31, 31));
    }
}

TEST_F(ScreenMovieClip, JumpCatchUpAndKeyImages) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    auto clip = clipOn(path);
    const auto& buffer = clip->kapRecord()->gWorld;

    // One skipped slot is drawn on the way: 2 then 4 gives 3 and 4.
    showCurrent(*clip, 1);
    showCurrent(*clip, 2);
    showCurrent(*clip, 4);
    EXPECT_EQ(differences(pixels(*buffer), expectedFrame(rec, 4)), 0);
    // A jump onto a whole frame is exact at once.
    showCurrent(*clip, 1);
    showCurrent(*clip, 5);
    EXPECT_EQ(differences(pixels(*buffer), expectedFrame(rec, 5)), 0);
    // A slot beyond the recording leaves the picture.
    showCurrent(*clip, 9);
    EXPECT_EQ(differences(pixels(*buffer), expectedFrame(rec, 5)), 0);

    // The player's key image of slot 4 stands for its two images.
    kap::KapBundle bundle(path);
    kap::KapFrameBuffer key(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) key.setPixel(x, y, c555(int(x % 32), int(y % 32), 7));
    std::vector<uint8_t> data;
    ASSERT_TRUE(key.encodeWholeFrame(data));
    ASSERT_TRUE(bundle.writeKeyImage(4, data));
    ASSERT_TRUE(bundle.writeKeyImage(3, data));  // slot 3 brings nothing: never drawn
    showCurrent(*clip, 1);
    showCurrent(*clip, 2);
    showCurrent(*clip, 3);
    EXPECT_EQ(differences(pixels(*buffer), expectedFrame(rec, 3)), 0);
    showCurrent(*clip, 4);
    EXPECT_EQ(pixelAt(*buffer, 5, 9), c555(5, 9, 7));
    EXPECT_EQ(pixelAt(*buffer, 34, 18), c555(2, 18, 7));  // not image 2's green
    EXPECT_EQ(pixelAt(*buffer, 0, 45), c555(0, 13, 7));   // nor image 3's blue
}

// A recording drawn into a smaller buffer: a window recoloured by a changed rectangle after a
// whole frame gives the picture the whole recoloured screen gives, also at the rectangle's
// edges, where a buffer pixel takes its colour from a recording pixel inside the rectangle
// though the pixel's span reaches beyond it.
TEST_F(ScreenMovieClip, ChangedRectanglesScaledAsTheWholePicture) {
    using kapfixture::c555;
    const uint16_t screen = c555(2, 2, 2), green = c555(2, 25, 5), blue = c555(4, 5, 27);
    struct Case {
        const char* name;
        uint32_t width, height;  // the recording
        int bufferWidth, bufferHeight;
        kap::KapRect window;
        std::vector<kap::KapRect> later;  // the last slot's rectangles, each painted blue
    };
    // A window on a 1920 x 1200 screen, drawn into buffers of other sizes.
    const kap::KapRect window{340, 60, 280, 400};
    const auto fullHD = [&](const char* name, int bufferWidth, int bufferHeight,
                            std::vector<kap::KapRect> later) {
        return Case{name, 1920, 1200, bufferWidth, bufferHeight, window, std::move(later)};
    };
    const auto small = [](const char* name, uint32_t width, uint32_t height, int bufferWidth,
                          int bufferHeight, kap::KapRect first, std::vector<kap::KapRect> later) {
        return Case{name, width, height, bufferWidth, bufferHeight, first, std::move(later)};
    };
    const Case cases[] = {
        // A third (a 640 x 480 project): the window's right edge (620) inside buffer column
        // 206, whose centre (619.5) is in the window.
        fullHD("a third, the window recoloured", 640, 400, {window}),
        fullHD("a third, the window and the pointer's square", 640, 400,
               {window, {592, 292, 18, 18}}),
        fullHD("a third, a narrow column at the window's right edge", 640, 400,
               {{616, 60, 4, 400}}),
        fullHD("nine tenths (a 1920 x 1080 project)", 1728, 1080, {window}),
        // The left edge (10) inside buffer column 6, whose centre (9.75) is left of it.
        small("two thirds, the left edge inside a buffer pixel", 60, 42, 40, 28, {10, 4, 20, 10},
              {{10, 4, 20, 10}}),
        small("a third, small", 48, 36, 16, 12, {8, 4, 12, 8}, {{8, 4, 12, 8}, {20, 10, 4, 2}}),
        small("at its own size", 64, 48, 64, 48, {8, 4, 20, 30}, {{8, 4, 20, 30}}),
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool current : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (current ? ", v15" : ", older format"));
            kapfixture::Recording rec;
            rec.width = c.width;
            rec.height = c.height;
            rec.seconds = 0.3;
            const kap::KapRect whole{0, 0, float(c.width), float(c.height)};
            // Slot 1: the screen; 2: the window, green, in a whole frame (a key image);
            // 3: the changes.
            rec.bySlot.push_back({{whole, screen}});
            rec.bySlot.push_back({{c.window, green}});
            rec.bySlot.push_back({});
            for (const kap::KapRect& r : c.later) rec.bySlot.back().push_back({r, blue});
            const std::string root = dir.path().toStdString();
            const std::string name = std::to_string(n++);
            const std::string changedPath =
                kapfixture::writeBundle(root, "changed" + name, rec, current);
            kapfixture::writeKeyImage(changedPath, rec, 2, current);
            auto changed = clipOn(changedPath, c.bufferWidth, c.bufferHeight);
            // The same last picture, as one whole frame (a key image).
            kapfixture::Recording once = rec;
            once.bySlot = {{{whole, screen}}};
            const std::string oncePath =
                kapfixture::writeBundle(root, "once" + name, once, current);
            std::vector<uint8_t> data;
            ASSERT_TRUE(kapfixture::pictureOf(rec, 3, current).encodeWholeFrame(data));
            ASSERT_TRUE(kap::KapBundle(oncePath).writeKeyImage(1, data));
            auto reference = clipOn(oncePath, c.bufferWidth, c.bufferHeight);

            // Each slot drawn in order, as playback and an export draw them.
            for (int slot = 1; slot <= 3; ++slot)
                changed->loadkapForK(uint32_t(current ? slot - 1 : slot), *changed->kapRecord(),
                                     false);
            reference->loadkapForK(current ? 0 : 1, *reference->kapRecord(), false);
            const MRFrameBuffer& got = *changed->kapRecord()->gWorld;
            const MRFrameBuffer& want = *reference->kapRecord()->gWorld;
            // The whole picture has every colour where the recording's are.
            int blues = 0;
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x) blues += pixelAt(want, x, y) == blue;
            EXPECT_GT(blues, 0);
            EXPECT_EQ(differences(pixels(got), pixels(want)), 0);
            for (int y = 0; y < got.height(); ++y)
                for (int x = 0; x < got.width(); ++x)
                    if (pixelAt(got, x, y) != pixelAt(want, x, y)) {
                        ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
                        y = got.height();
                        break;
                    }
        }
    }
}

TEST_F(ScreenMovieClip, ScrubCompletedByTheWorker) {
    const Recording rec = sixSlots();
    for (bool current : {true, false}) {
        SCOPED_TRACE(current ? "v15" : "old");
        const std::string path =
            writeBundle(dir.path().toStdString(), current ? "new" : "old", rec, current);
        auto clip = clipOn(path);
        const auto& buffer = clip->kapRecord()->gWorld;
        // A scrub from slot 1 straight to the time of the last slot: the tick alone lays slot 6
        // over slot 1, without slots 2 to 5.
        const int offset = current ? 1 : 0;
        const double t = 2.0 + 0.1 * (6 - offset);
        clip->loadkapForK(0u + (current ? 0 : 1), *clip->kapRecord(), false);
        const uint32_t k = clip->kapSlotOfTime(t);
        ASSERT_EQ(int(k) + offset, 6);
        clip->loadkapForK(k, *clip->kapRecord(), false);
        if (current) {
            EXPECT_GT(differences(pixels(*buffer), expectedFrame(rec, 6)), 0);
        }

        const int redraws = monitor.redraws;
        clip->kapCompleteFrame(t, false);
        clip->waitForKapCompletion();
        runEvents();
        EXPECT_EQ(monitor.redraws, redraws + 1);
        std::vector<uint16_t> got = pixels(*buffer), want = expectedFrame(rec, 6);
        if (!current) {
            const kap::KapRect pt = rec.pointers[5];
            for (int y = int(pt.y); y < int(kH) && y < pt.y + 24; ++y)
                for (int x = int(pt.x); x < int(kW) && x < pt.x + 24; ++x)
                    got[size_t(y) * kW + size_t(x)] = want[size_t(y) * kW + size_t(x)];
        }
        EXPECT_EQ(differences(got, want), 0);
        EXPECT_EQ(clip->kapctime(), t);
    }
}

// A slot drawn alone (the first into new buffers, after a jump) is only its own changes: the
// monitor gets the recording's picture from the worker through the event loop, an export at
// once, from the last whole frame or from a picture it can carry on.
TEST_F(ScreenMovieClip, PictureAfterAJumpIsTheRecordings) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    struct Case {
        const char* name;
        bool exporting;
        std::vector<int> shown;  // slots drawn in turn; the last is checked
    } cases[] = {
        {"new buffers mid-recording", false, {4}},
        {"a jump back", false, {1, 2, 3, 4, 2}},
        {"a jump past a whole frame", false, {1, 6}},
        {"new buffers mid-recording, exporting", true, {4}},
        {"a jump back, exporting", true, {1, 2, 3, 4, 2}},
        {"two slots skipped, exporting", true, {1, 2, 6}},
        {"carried on over three slots, exporting", true, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.exporting = c.exporting;
        auto clip = clipOn(path);
        const auto& buffer = clip->kapRecord()->gWorld;
        const int redraws = monitor.redraws;
        for (int slot : c.shown) showCurrent(*clip, slot);
        const std::vector<uint16_t> want = expectedFrame(rec, c.shown.back());
        if (!c.exporting) {
            EXPECT_GT(differences(pixels(*buffer), want), 0) << "the slot alone";
            EXPECT_FALSE(clip->kapRecord()->gWorldState.exact);
            clip->waitForKapCompletion();
            runEvents();
            EXPECT_EQ(monitor.redraws, redraws + 1);
        }
        EXPECT_EQ(differences(pixels(*buffer), want), 0);
        EXPECT_TRUE(clip->kapRecord()->gWorldState.exact);
        EXPECT_EQ(clip->kapRecord()->gWorldState.lastSlot, c.shown.back());
        // Carried on from there slot by slot, the picture stays the recording's.
        if (c.shown.back() < 6) {
            showCurrent(*clip, c.shown.back() + 1);
            EXPECT_EQ(differences(pixels(*buffer), expectedFrame(rec, c.shown.back() + 1)), 0);
        }
    }
    monitor.exporting = false;
}

TEST_F(ScreenMovieClip, WorkerResultIsDroppedWhenTheBufferMovedOn) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    auto clip = clipOn(path);

    // New buffers before the result arrives: the result is for the old ones.
    showCurrent(*clip, 6);
    clip->kapCompleteFrame(2.5, false);
    clip->waitForKapCompletion();
    auto fresh = MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, kW, kH);
    clip->kapRecord()->setFrameBuffers(fresh, nullptr);
    runEvents();
    EXPECT_EQ(differences(pixels(*fresh), std::vector<uint16_t>(kW * kH, 0)), 0);

    // Playback that drew another slot since keeps its own picture.
    showCurrent(*clip, 1);
    showCurrent(*clip, 6);
    clip->kapCompleteFrame(2.5, false);
    clip->waitForKapCompletion();
    showCurrent(*clip, 1);
    runEvents();
    EXPECT_EQ(differences(pixels(*fresh), expectedFrame(rec, 1)), 0);

    // A clip gone before its result: nothing happens.
    showCurrent(*clip, 6);
    clip->kapCompleteFrame(2.5, false);
    clip->waitForKapCompletion();
    clip.reset();
    runEvents();

    // Many requests in a row: only the newest is installed.
    auto other = clipOn(path);
    showCurrent(*other, 1);
    for (int i = 0; i < 18; ++i) other->kapCompleteFrame(2.0 + 0.1 * (i % 6), false);
    showCurrent(*other, 6);  // slot of the last request (2.5 -> 5, shown as 6)
    other->waitForKapCompletion();
    runEvents();
    EXPECT_EQ(differences(pixels(*other->kapRecord()->gWorld), expectedFrame(rec, 6)), 0);
}

TEST_F(ScreenMovieClip, EditedBundleIsReloadedAndFlagRemoved) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    kap::KapBundle bundle(path);
    ASSERT_TRUE(bundle.writePair(1, {0.1, 0.3}));
    auto clip = clipOn(path);
    EXPECT_NEAR(clip->outPt(), 0.3, 1e-6);

    // The player moves the pair and rewrites the index with a longer length.
    auto index = bundle.readIndex();
    ASSERT_TRUE(index);
    index->setElapsedSeconds(1.2);
    ASSERT_TRUE(bundle.writeIndex(*index));
    ASSERT_TRUE(bundle.writePair(1, {0.2, 0.9}));
    ASSERT_TRUE(bundle.writeEditedFlag());

    int changes = 0;
    auto observation = mirelo::NotificationCenter::defaultCenter().observe(
        "ClipDurationChangedNotif", clip.get(), [&](auto&&...) { ++changes; });
    showCurrent(*clip, 1);
    EXPECT_FALSE(bundle.isEdited());
    EXPECT_NEAR(clip->inPt(), 0.2, 1e-6);
    EXPECT_NEAR(clip->outPt(), 0.9, 1e-6);
    EXPECT_FLOAT_EQ(clip->kapRecord()->duration, 1.2f);
    EXPECT_GE(changes, 2);
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(differences(pixels(*clip->kapRecord()->gWorld), expectedFrame(rec, 1)), 0);
}

TEST_F(ScreenMovieClip, MissingPairAsksFromTheEventLoop) {
    const std::string path = writeBundle(dir.path().toStdString(), "rec", sixSlots(), true);
    kap::KapBundle bundle(path);
    ASSERT_TRUE(bundle.writePair(1, {0.1, 0.3}));
    auto clip = clipOn(path);

    // Pair 1 removed; the player selected pair 2, which exists.
    ASSERT_TRUE(bundle.removePair(1));
    ASSERT_TRUE(bundle.writePair(2, {0.2, 0.4}));
    ASSERT_TRUE(bundle.writeSelectedPair(2));
    ASSERT_TRUE(bundle.writeEditedFlag());
    showCurrent(*clip, 1);
    showCurrent(*clip, 2);
    EXPECT_TRUE(ui.alerts.empty()) << "asked from inside a draw";
    runEvents();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Unlink problem: in out pt pair missing");
    EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"Continue"});
    EXPECT_NE(ui.alerts[0].message.find("Associated kap file:\n" + path), std::string::npos);
    EXPECT_EQ(clip->kapRecord()->segment, 2u);
    EXPECT_EQ(clip->titleEffectState(), 2u);
    EXPECT_NEAR(clip->inPt(), 0.2, 1e-6);
    EXPECT_NEAR(clip->outPt(), 0.4, 1e-6);
    EXPECT_TRUE(ui.sounds.empty());

    // Neither the pair nor the selected one: a beep, the points stay.
    ASSERT_TRUE(bundle.removePair(2));
    ASSERT_TRUE(bundle.writeEditedFlag());
    showCurrent(*clip, 3);
    runEvents();
    EXPECT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_NEAR(clip->inPt(), 0.2, 1e-6);
}

TEST_F(ScreenMovieClip, MissingImageEndsTheDrawing) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    auto clip = clipOn(path);
    showCurrent(*clip, 1);
    showCurrent(*clip, 2);
    showCurrent(*clip, 3);
    fs::remove(path + "/C_000003");  // the second image of slot 4
    mirelo::LogCapture log;
    showCurrent(*clip, 4);
    EXPECT_TRUE(log.contains("file at path " + path + "/C_000003 does not exist"));
    const auto& buffer = clip->kapRecord()->gWorld;
    EXPECT_EQ(pixelAt(*buffer, 34, 18), c555(0, 31, 0));  // image 2 stays drawn
    EXPECT_EQ(pixelAt(*buffer, 0, 45), c555(10, 5, 3));   // image 3 never came
    EXPECT_EQ(clip->kapRecord()->gWorldState.lastSlot, 3);
}

TEST_F(ScreenMovieClip, NothingBeforePlaybackIsPreparedAndBeepWithoutABuffer) {
    const std::string path = writeBundle(dir.path().toStdString(), "rec", sixSlots(), true);
    auto clip = MRClip::initWithkapPath(path);
    clip->loadkapForK(0, *clip->kapRecord(), false);  // no buffers: nothing, no beep
    EXPECT_TRUE(ui.sounds.empty());
    clip->kapRecord()->setFrameBuffers(MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, 8, 8),
                                       nullptr);
    clip->loadkapForK(0, *clip->kapRecord(), true);
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
}

TEST_F(ScreenMovieClip, CorruptBundlesAreReadWithoutHarm) {
    const std::string root = dir.path().toStdString();
    auto writeText = [](const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> damage;
    } cases[] = {
        {"bad rectangles",
         [&](const std::string& p) {
             writeText(p + "/CC",
                       "{{0, 0}, {64, 48}}\n{{-8, 4}, {16, 8}}\n{{60, 40}, {16, 16}}\n"
                       "{{nan, 0}, {4, 4}}\n{{0, 0}, {1e30, 1e30}}\n{{2, 2}, {-4, 4}}\n-\n"
                       "6\n0\n1\n2\n3\n4\n5\n-\n{{-1e9, 1e9}, {4, 5}}\nX X X X\n"
                       "{{inf, 3}, {6, 1}}\n{{70, 50}, {0, 0}}\nX X X X\nX X X X\n-\n0.6\n-\n\n");
         }},
        {"truncated images",
         [&](const std::string& p) {
             for (int n = 0; n < 6; ++n) {
                 const std::string f = p + "/" + kap::KapBundle::imageFileName(uint32_t(n));
                 const auto size = fs::file_size(f);
                 fs::resize_file(f, size / 2);
             }
             writeText(p + "/" + kap::KapBundle::keyImageFileName(2), "\x00\x00\x00\x40junk");
         }},
        {"images swapped for other sizes",
         [&](const std::string& p) {
             fs::copy_file(p + "/C_000000", p + "/C_000005", fs::copy_options::overwrite_existing);
             fs::copy_file(p + "/C_000001", p + "/C_000000", fs::copy_options::overwrite_existing);
         }},
        {"100,000 key lines",
         [&](const std::string& p) {
             std::string cc = "{{0, 0}, {64, 48}}\n{{8, 8}, {16, 8}}\n-\n100000\n";
             for (int i = 0; i < 100000; ++i)
                 cc += i % 3 == 0 ? "1\n" : (i % 3 == 1 ? "0\n" : "999999\n");
             cc += "-\n";
             for (int i = 0; i < 100000; ++i) cc += "{{4000, -3000}, {4, 5}}\n";
             cc += "-\n10\n-\n\n";
             writeText(p + "/CC", cc);
         }},
        {"no sections", [&](const std::string& p) { writeText(p + "/CC", "garbage\n{{0,0},{64"); }},
        {"empty index", [&](const std::string& p) { writeText(p + "/CC", ""); }},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool current : {true, false}) {
            const std::string path =
                writeBundle(root, "bad" + std::to_string(i++), sixSlots(), current);
            c.damage(path);
            auto clip = clipOn(path, 40, 30);  // scaled, so the clipping is exercised too
            for (uint32_t k :
                 {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 50000u, 99999u, 100001u, 0xFFFFFFFFu})
                clip->loadkapForK(k, *clip->kapRecord(), k % 2 == 1);
            clip->kapCompleteFrame(2.0 + 5.0, false);
            clip->kapCompleteFrame(2.3, true);
            clip->waitForKapCompletion();
            runEvents();
        }
    }
}

TEST_F(ScreenMovieClip, TwoScreenMoviesAtOnce) {
    Recording a = sixSlots();
    Recording b;
    b.bySlot = {{{{0, 0, kW, kH}, c555(3, 3, 30)}},
                {{{40, 0, 24, 24}, c555(30, 3, 3)}},
                {},
                {{{0, 24, 24, 24}, c555(3, 30, 3)}}};
    b.seconds = 0.4f;
    b.pointers = {{50, 30, 0, 0}, {5, 5, 4, 5}, {20, 20, 6, 1}, {0, 0, 0, 0}};
    a.pointers = {{0, 0, 0, 0}, {40, 2, 0, 0}, {12, 30, 4, 5},
                  {1, 1, 6, 1}, {33, 7, 0, 0}, {60, 44, 0, 0}};
    for (bool current : {true, false}) {
        SCOPED_TRACE(current ? "v15" : "old");
        const std::string root = dir.path().toStdString() + (current ? "/n" : "/o");
        auto first = clipOn(writeBundle(root, "a", a, current));
        auto second = clipOn(writeBundle(root, "b", b, current));
        const int offset = current ? 1 : 0;
        // Interleaved, as the tracks tick them: each clip keeps its own last slot and pointer.
        for (int slot = 1; slot <= 4; ++slot) {
            first->loadkapForK(uint32_t(slot - offset), *first->kapRecord(), false);
            second->loadkapForK(uint32_t(slot - offset), *second->kapRecord(), false);
            second->loadkapForK(uint32_t(slot - offset), *second->kapRecord(), true);
        }
        // Old bundles: take out the last pointer of each to compare the pictures.
        auto withoutPointer = [&](const std::shared_ptr<MRClip>& clip, bool aux) {
            _MRkapRecord& r = *clip->kapRecord();
            MRFrameBuffer& buffer = aux ? *r.auxGWorld : *r.gWorld;
            MRKapTargetState& state = aux ? r.auxGWorldState : r.gWorldState;
            std::vector<uint16_t> p = pixels(buffer);
            if (state.pointerDrawn)
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 24; ++x) {
                        const int px = state.pointerX + x, py = state.pointerY + y;
                        if (px < int(kW) && py < int(kH))
                            p[size_t(py) * kW + size_t(px)] = state.background[size_t(y * 24 + x)];
                    }
            return p;
        };
        EXPECT_EQ(differences(withoutPointer(first, false), expectedFrame(a, 4)), 0);
        EXPECT_EQ(differences(withoutPointer(second, false), expectedFrame(b, 4)), 0);
        EXPECT_EQ(differences(withoutPointer(second, true), expectedFrame(b, 4)), 0);
        EXPECT_EQ(current, !first->kapRecord()->gWorldState.pointerDrawn);
    }
}

TEST_F(ScreenMovieClip, LocatingAMovedBundle) {
    ui.openAnswers = {{"/somewhere/else.kap"}, {}};
    EXPECT_EQ(MRClip::kapOffline(), "/somewhere/else.kap");
    EXPECT_EQ(MRClip::kapOffline(), "");
}

}  // namespace

namespace {

// Through clip playback, as a track ticks its clips: scrubbing draws the slot at the playhead
// and, once the drag has ended, the worker completes it; playing draws slot after slot.
TEST_F(ScreenMovieClip, PlaysAndScrubsThroughClipPlayback) {
    const Recording rec = sixSlots();
    const std::string path = writeBundle(dir.path().toStdString(), "rec", rec, true);
    auto clip = MRClip::initWithkapPath(path);
    // The clip's movie is the placeholder picture made with the program's resources.
    ASSERT_TRUE(clip->movie());
    EXPECT_EQ(clip->movie()->path(), mirelo::paths::resource("Nubivent.tiff"));
    EXPECT_TRUE(clip->movie()->QTMovie().hasPicture());
    EXPECT_EQ(clip->movie()->QTMovie().box, (mirelo::media::Box{0, 0, int(kW), int(kH)}));
    mirelo::LogCapture log;
    clip->setInTrackOfType(1);
    auto trackMain = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 640, 480);
    auto trackAux = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 640, 480);
    clip->preparePlaybackWithGWorld(trackMain, trackAux, 2);
    const auto record = clip->kapRecord();
    ASSERT_TRUE(record->gWorld);
    EXPECT_EQ(record->gWorld->format(), MRFrameBuffer::Format::RGB555);
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{float(kW), float(kH)}));

    // Scrub to the first slot, then jump to the last with the drag ended.
    clip->setInScrubMode(true);
    clip->clipTask(2.0);
    EXPECT_EQ(differences(pixels(*record->gWorld), expectedFrame(rec, 1)), 0);
    timeline.flag = true;
    clip->clipTask(2.5);
    timeline.flag = false;
    clip->waitForKapCompletion();
    runEvents();
    EXPECT_EQ(differences(pixels(*record->gWorld), expectedFrame(rec, 6)), 0);

    // Playing from the start, tick by tick.
    clip->setInScrubMode(false);
    clip->clipTask(2.0);  // starts the clip
    for (int slot = 1; slot <= 6; ++slot) {
        clip->clipTask(2.0 + 0.1 * (slot - 1));
        EXPECT_EQ(differences(pixels(*record->gWorld), expectedFrame(rec, slot)), 0)
            << "slot " << slot;
    }
    EXPECT_FALSE(log.contains("clipTask: mMovie nil"));
    clip->finishPlayback();
    EXPECT_FALSE(record->gWorld);
    EXPECT_EQ(clip->movieBoxSize(), (_MRFloatSize{}));
}

}  // namespace
