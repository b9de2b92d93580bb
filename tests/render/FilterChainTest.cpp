// The filter chain of clip pictures: which filters a clip's values call for, how a picture is
// fitted to its slot, and filtered compositions drawn by the canvas on Mesa, checked at
// chosen pixels (colour filters, keying, masks, big stills, the composition surface, and
// many filtered pictures in one motion-blurred draw).

#include <gtest/gtest.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "model/MRDecodeBatch.h"
#include "model/MRKeyframe.h"
#include "model/MRProjectArchive.h"
#include "model/MRValueLimits.h"
#include "platform/foundation/Log.h"
#include "platform/media/tools/WriteTiff.h"
#include "render/MRCanvas.h"
#include "render/MRCanvasResources.h"
#include "render/MRClock.h"
#include "render/MRFilterChain.h"
#include "tests/render/CompositorFixtures.h"
#include "tests/support/HandClock.h"

using namespace compositor;

namespace {

constexpr int kW = 160, kH = 120;

::testing::AssertionResult near(QRgb got, QRgb want, int tol = 8) {
    return colourNear(got, want, tol);
}

// --- the plan and the fit, without GL

std::shared_ptr<MRClip> clipWith(_MRFilters f, uint32_t effect = 0, bool keying = false,
                                 uint32_t tolerance = 5) {
    auto clip = plainClip(MRClipTypeVideo, 0, 1);
    clip->setFilters(f);
    clip->setSpecialEffect(effect);
    if (keying) clip->enableKeying();
    clip->setKeyingTolerance(tolerance);
    return clip;
}

// Green keyed out at tolerance 30, as the drawing tests key their pictures.
void keyOutGreen(MRClip& clip) {
    clip.enableKeying();
    clip.setKeyingRGBA({0, 1, 0, 1});
    clip.setKeyingTolerance(30);
}

// A set of filters the drawing tests give a clip: colour values, keying or not, an effect.
struct FilterSet {
    const char* name;
    _MRFilters filters;
    bool keying;
    uint32_t effect;
};

void setFilters(MRClip& clip, const FilterSet& set) {
    clip.setFilters(set.filters);
    clip.setSpecialEffect(set.effect);
    if (set.keying) keyOutGreen(clip);
}

// Keyframes at 0 s and 1 s that hold the clip's place and take its filters from `at0` to
// `at1`; motion on.
void keyframeFilters(MRClip& clip, const _MRFilters& at0, const _MRFilters& at1) {
    for (double t : {0.0, 1.0}) {
        clip.setKeyframeAtTime(t);
        MRKeyframe& k = *clip.keyframeAtTime(t);
        k.setPosition(clip.position(t));
        k.setSize(clip.size(t));
        k.setRotation(clip.rotation(t));
        k.setOpacity(clip.opacity(t));
        k.setFilters(t == 0 ? at0 : at1);
    }
    clip.enableMotion();
}

TEST(FilterPlan, ValuesGiveTheirSteps) {
    Services services;
    using S = MRFilterPlan::Sharpen;
    struct Case {
        const char* name;
        _MRFilters filters;
        uint32_t effect;
        bool keying;
        uint32_t tolerance;
        bool wanted;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"neutral", {0, 100, 0, 100, 0}, 0, false, 5, false, {}},
        {"hue 10", {10, 100, 0, 100, 0}, 0, false, 5, true, {"CIHueAdjust"}},
        {"sharpness 30", {0, 100, 0, 100, 30}, 0, false, 5, true, {"CIUnsharpMask"}},
        {"saturation 1 contrast 1", {0, 1, 0, 1, 0}, 0, false, 5, true, {"CIColorControls"}},
        {"blur -20", {0, 100, 0, 100, -20}, 0, false, 5, true, {"CIGaussianBlur"}},
        {"keying",
         {0, 100, 0, 100, 0},
         0,
         true,
         5,
         true,
         {"CIConstantColorGenerator", "CIDifferenceBlendMode", "ThresholdFilter", "CIMaskToAlpha",
          "CISourceInCompositing"}},
        {"halftone", {0, 100, 0, 100, 0}, 1, false, 5, true, {"CICMYKHalftone"}},
        {"posterize", {0, 100, 0, 100, 0}, 2, false, 5, true, {"CIColorPosterize"}},
        {"edges", {0, 100, 0, 100, 0}, 3, false, 5, true, {"CIEdges"}},
        {"effect 4", {0, 100, 0, 100, 0}, 4, false, 5, true, {}},
        {"all in order",
         {5, 50, 10, 120, -100},
         2,
         true,
         0,
         true,
         {"CIHueAdjust", "CIColorControls", "CIGaussianBlur", "CIConstantColorGenerator",
          "CIDifferenceBlendMode", "ThresholdFilter", "CIMaskToAlpha", "CISourceInCompositing",
          "CIColorPosterize"}},
    };
    for (const Case& c : cases) {
        auto clip = clipWith(c.filters, c.effect, c.keying, c.tolerance);
        EXPECT_EQ(MRFilterPlan::wanted(*clip, c.filters), c.wanted) << c.name;
        EXPECT_EQ(MRFilterPlan::forClip(*clip, c.filters).filterNames(), c.steps) << c.name;
    }

    auto plan = [](_MRFilters f, bool keying = false, uint32_t tolerance = 5) {
        return MRFilterPlan::forClip(*clipWith(f, 0, keying, tolerance), f);
    };
    EXPECT_FLOAT_EQ(plan({10, 100, 0, 100, 0}).hueAngle, 0.1f);
    EXPECT_FLOAT_EQ(plan({314, 100, 0, 100, 0}).hueAngle, 3.14f);
    const MRFilterPlan sharp = plan({0, 100, 0, 100, 30});
    EXPECT_EQ(sharp.sharpen, S::Unsharp);
    EXPECT_FLOAT_EQ(sharp.sharpenIntensity, 0.3f);
    EXPECT_FLOAT_EQ(sharp.sharpenRadius, 2.5f);
    const MRFilterPlan controls = plan({0, 1, 0, 1, 0});
    EXPECT_FLOAT_EQ(controls.saturation, 0.01f);
    EXPECT_FLOAT_EQ(controls.brightness, 0.0f);
    EXPECT_FLOAT_EQ(controls.contrast, 0.01f);
    for (auto [sharpness, radius] : {std::pair{-20, 1.0f}, {-50, 2.5f}, {-100, 5.0f}}) {
        const MRFilterPlan blur = plan({0, 100, 0, 100, sharpness});
        EXPECT_EQ(blur.sharpen, S::Blur);
        EXPECT_FLOAT_EQ(blur.sharpenRadius, radius) << sharpness;
    }
    EXPECT_FLOAT_EQ(plan({0, 100, 0, 100, 0}, true, 5).keyThreshold, 0.05f);
    EXPECT_FLOAT_EQ(plan({0, 100, 0, 100, 0}, true, 0).keyThreshold, 0.0f);
    EXPECT_FLOAT_EQ(MRFilterPlan::forClip(*clipWith({}, 3), {}).effectIntensity, 10.0f);

    auto masked = clipWith({0, 100, 0, 100, 0});
    masked->setMaskImagePath("/nowhere/mask.png");
    EXPECT_TRUE(MRFilterPlan::wanted(*masked, masked->filters()));
    EXPECT_EQ(MRFilterPlan::forClip(*masked, masked->filters()).filterNames(),
              std::vector<std::string>{"CISourceOutCompositing"});
}

TEST(FilterPlan, FitToTheSlot) {
    struct Case {
        _MRFloatSize picture;
        int counter, W, H;
        _MRFloatSize fitted;
    };
    const Case cases[] = {
        {{1280, 720}, 0, 640, 480, {640, 360}}, {{800, 800}, 0, 640, 480, {480, 480}},
        {{800, 800}, 4, 640, 480, {240, 240}},  {{800, 800}, 9, 640, 480, {240, 240}},
        {{320, 200}, 0, 640, 480, {320, 200}},  {{320, 200}, 3, 640, 480, {320, 200}},
        {{320, 200}, 5, 641, 481, {320, 200}},  {{400, 100}, 4, 641, 481, {320, 80}},
        {{0, 100}, 0, 640, 480, {0, 0}},
    };
    for (const Case& c : cases) {
        const _MRFloatSize f = MRFitToFilterSlot(c.picture, c.counter, c.W, c.H);
        EXPECT_FLOAT_EQ(f.width, c.fitted.width) << c.picture.width << "x" << c.picture.height;
        EXPECT_FLOAT_EQ(f.height, c.fitted.height) << c.picture.width << "x" << c.picture.height;
    }
}

// --- filtered compositions on the canvas

class FilterChainTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (auto [name, c] : {std::pair{"red", Argb{255, 255, 0, 0}},
                               {"green", Argb{255, 0, 255, 0}},
                               {"blue", Argb{255, 0, 0, 255}}}) {
            std::string path = dir.filePath(QString(name) + ".mov").toStdString();
            ASSERT_TRUE(writeMovie(path, 40, 30, 10, [c = c](int, int) { return c; }));
            solid[name] = path;
        }
        quarterMovie = dir.filePath("quarters.mov").toStdString();
        ASSERT_TRUE(writeMovie(quarterMovie, 320, 240, 10,
                               [](int x, int y) { return quarters(x, y, 320, 240); }));
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
    }
    void TearDown() override {
        EXPECT_FALSE(log.contains("gl error"));
        EXPECT_FALSE(log.contains("imaging:"));
        canvas.reset();
        tracks.reset();
    }
    void makeTracks(int video) {
        tracks = std::make_shared<MRTracksArray>();
        for (int i = 0; i < video; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        canvas->p_setTracksArray(tracks);
    }
    MRTrack& track(size_t i) { return *(*tracks)[i]; }
    QImage drawAt(double t) { return scrubAndDraw(*canvas, *tracks, t, primed); }
    // A picture file of w x h whose pixel (x, y) is paint(x, y).
    std::string writePicture(const char* name, int w, int h,
                             const std::function<QColor(int, int)>& paint) {
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixelColor(x, y, paint(x, y));
        const QString path = dir.filePath(name);
        if (!path.endsWith(".tiff")) {
            EXPECT_TRUE(img.save(path, "PNG"));
            return path.toStdString();
        }
        // TIFF through FFmpeg, as the resources are made: Qt may have no TIFF writer.
        std::vector<uint8_t> argb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = img.pixel(x, y);
                argb.insert(argb.end(), {uint8_t(qAlpha(c)), uint8_t(qRed(c)), uint8_t(qGreen(c)),
                                         uint8_t(qBlue(c))});
            }
        EXPECT_EQ(writeArgbTiff(path.toUtf8().constData(), argb.data(), w, h), 0);
        return path.toStdString();
    }

    Services services;
    mirelo::LogCapture log;
    QTemporaryDir dir;
    std::map<std::string, std::string> solid;
    std::string quarterMovie;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
    bool primed = false;
};

QRgb grey(int v) {
    return qRgba(v, v, v, 255);
}

TEST_F(FilterChainTest, ColourFiltersOnPixels) {
    makeTracks(4);
    auto desaturated = movieClip(solid["red"], 0, 1, {0, 0, 0}, {80, 60});
    desaturated->setFilters({0, 0, 0, 100, 0});
    auto turned = movieClip(solid["red"], 0, 1, {80, 0, 0}, {80, 60});
    turned->setFilters({209, 100, 0, 100, 0});  // a third of a turn: red becomes green
    auto brighter = movieClip(solid["blue"], 0, 1, {0, 60, 0}, {80, 60});
    brighter->setFilters({0, 100, 50, 100, 0});
    auto plain = movieClip(solid["blue"], 0, 1, {80, 60, 0}, {80, 60});
    track(0).addClip(desaturated);
    track(1).addClip(turned);
    track(2).addClip(brighter);
    track(3).addClip(plain);
    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(40, 30), grey(54), 3));  // red's luma
    EXPECT_TRUE(near(img.pixel(120, 30), kGreen, 6));
    EXPECT_TRUE(near(img.pixel(40, 90), qRgba(128, 128, 255, 255), 3));
    EXPECT_TRUE(near(img.pixel(120, 90), kBlue, 0));
}

TEST_F(FilterChainTest, BigPicturesAreFittedToTheirSlotAndShownWhole) {
    // 320 x 240 in a 160 x 120 project: drawn 160 x 120 into its slot, every quarter in place.
    makeTracks(1);
    auto clip = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {kW, kH});
    clip->setFilters({0, 100, 0, 101, 0});
    track(0).addClip(clip);
    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(40, 30), kRed));
    EXPECT_TRUE(near(img.pixel(120, 30), kGreen));
    EXPECT_TRUE(near(img.pixel(40, 90), kBlue));
    EXPECT_TRUE(near(img.pixel(120, 90), kWhite));
    EXPECT_TRUE(near(img.pixel(2, 2), kRed));
    EXPECT_TRUE(near(img.pixel(157, 117), kWhite));
}

TEST_F(FilterChainTest, KeyingRemovesTheKeyColourOnly) {
    makeTracks(2);
    auto keyed = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {kW, kH});
    keyed->enableKeying();
    keyed->setKeyingRGBA({0, 1, 0, 1});
    keyed->setKeyingTolerance(5);
    track(0).addClip(keyed);
    auto below = movieClip(solid["blue"], 0, 1, {0, 0, 0}, {kW, kH});
    below->setFilters({0, 0, 0, 100, 0});  // grey under the keyed clip
    track(1).addClip(below);
    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(40, 30), kRed));
    EXPECT_TRUE(near(img.pixel(120, 30), grey(18), 3));  // green keyed out: the grey below
    EXPECT_TRUE(near(img.pixel(40, 90), kBlue));
    EXPECT_TRUE(near(img.pixel(120, 90), kWhite));

    // Keyed on mid grey with tolerance 60: every quarter stays within it and goes.
    keyed->setKeyingRGBA({0.5f, 0.5f, 0.5f, 1});
    keyed->setKeyingTolerance(60);
    const QImage all = drawAt(0.5);
    for (auto [x, y] : {std::pair{40, 30}, {120, 30}, {40, 90}, {120, 90}})
        EXPECT_TRUE(near(all.pixel(x, y), grey(18), 3)) << x << "," << y;
}

// Masks are offered as TIFF pictures, and a PNG typed into the panel is read too.
TEST_F(FilterChainTest, MaskRemovesThePictureWhereItIsOpaqueAndFollowsItsFile) {
    for (const char* name : {"mask.tiff", "mask.png"}) {
        SCOPED_TRACE(name);
        makeTracks(1);
        // Opaque on the left: the left half of the picture goes, the right stays.
        const std::string mask = writePicture(name, 4, 2, [](int x, int) {
            return x < 2 ? QColor(0, 0, 0, 255) : QColor(0, 0, 0, 0);
        });
        auto clip = movieClip(solid["red"], 0, 1, {0, 0, 0}, {kW, kH});
        clip->setMaskImagePath(mask);
        track(0).addClip(clip);
        QImage img = drawAt(0.5);
        EXPECT_EQ(qAlpha(img.pixel(30, 60)), 0);
        EXPECT_TRUE(near(img.pixel(130, 60), kRed));

        // The same file rewritten the other way round (same size, later time) is read again.
        writePicture(name, 4, 2,
                     [](int x, int) { return x >= 2 ? QColor(0, 0, 0, 255) : QColor(0, 0, 0, 0); });
        QFile file(QString::fromStdString(mask));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                     QFileDevice::FileModificationTime));
        file.close();
        img = drawAt(0.5);
        EXPECT_TRUE(near(img.pixel(30, 60), kRed));
        EXPECT_EQ(qAlpha(img.pixel(130, 60)), 0);

        // An unreadable mask is skipped with one log line of its own (beside the media
        // layer's reason), not one a draw.
        const std::string broken = dir.filePath(QString("broken-") + name).toStdString();
        QFile bad(QString::fromStdString(broken));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("not a picture");
        bad.close();
        clip->setMaskImagePath(broken);
        log.clear();
        img = drawAt(0.5);
        drawAt(0.5);
        EXPECT_TRUE(near(img.pixel(30, 60), kRed));
        EXPECT_TRUE(near(img.pixel(130, 60), kRed));
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (line.find(broken) != std::string::npos) lines.push_back(line);
        const auto chain = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("MRFilterChain: mask ", 0) == 0;
        });
        EXPECT_EQ(chain, 1) << ::testing::PrintToString(lines);
        EXPECT_LE(lines.size(), 2u) << ::testing::PrintToString(lines);
    }
}

namespace {

// An uncompressed 8-bit greyscale TIFF, as a scanner writes one: no alpha channel at all.
void writeGreyTiff(const std::string& path, int w, int h, const std::function<uint8_t(int)>& grey) {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    const uint32_t entries = 9, data = 8 + 2 + entries * 12 + 4;
    u16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag), u16(type), u32(1);
        if (type == 3)
            u16(value), u16(0);
        else
            u32(value);
    };
    entry(256, 3, uint32_t(w));      // width
    entry(257, 3, uint32_t(h));      // height
    entry(258, 3, 8);                // bits a sample
    entry(259, 3, 1);                // no compression
    entry(262, 3, 1);                // black is zero
    entry(273, 4, data);             // the strip
    entry(277, 3, 1);                // one sample a pixel
    entry(278, 3, uint32_t(h));      // rows a strip
    entry(279, 4, uint32_t(w * h));  // the strip's bytes
    u32(0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.push_back(grey(x));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

// A mask with no transparency at all would take the whole picture: its brightness is taken
// for transparency instead, white letting the picture through, black taking it, grey between.
TEST_F(FilterChainTest, AnOpaqueMaskTakesThePictureWhereItIsDark) {
    const std::string tiff = dir.filePath("grey.tiff").toStdString();
    const uint8_t shades[] = {0, 128, 255, 255};
    writeGreyTiff(tiff, 4, 2, [&](int x) { return shades[x]; });
    const std::string png = dir.filePath("grey.png").toStdString();
    QImage grey(4, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            grey.setPixelColor(x, y, QColor(shades[x], shades[x], shades[x]));
    ASSERT_TRUE(grey.save(QString::fromStdString(png), "PNG"));
    for (const std::string& mask : {tiff, png}) {
        SCOPED_TRACE(mask);
        makeTracks(1);
        auto clip = movieClip(solid["red"], 0, 1, {0, 0, 0}, {kW, kH});
        clip->setMaskImagePath(mask);
        track(0).addClip(clip);
        const QImage img = drawAt(0.5);
        EXPECT_LE(qAlpha(img.pixel(20, 60)), 8) << "black takes the picture";
        EXPECT_NEAR(qAlpha(img.pixel(60, 60)), 128, 12) << "mid grey half of it";
        EXPECT_TRUE(near(img.pixel(130, 60), kRed)) << "white lets it through";
    }
}

// Ends the process when a draw does not come back within its limit: a draw that hangs cannot
// be interrupted, and the test run must not wait for it. The limit is for a hang, not for a
// slow draw: a machine busy with other work took more than a minute for a held one.
class Watchdog {
  public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(240))
        : mThread([this, what = std::move(what), limit] {
              std::unique_lock lock(mMutex);
              if (!mDone.wait_for(lock, limit, [this] { return mFinished; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish within %llds\n", what.c_str(),
                               (long long)limit.count());
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mMutex);
            mFinished = true;
        }
        mDone.notify_all();
        mThread.join();
    }

  private:
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mFinished = false;
    std::thread mThread;
};

// Values no inspector could set, as a project, its keyframes or a preset from elsewhere may
// hold them: read back within the inspector's ranges, and drawn in moments (a sharpness of
// -100000 drawn as read took more than five minutes for one frame).
TEST_F(FilterChainTest, ForeignValuesFromAnArchiveAreHeldWithinTheInspectorsRanges) {
    enum class From { Clip, Keyframe, Preset };
    struct Case {
        const char* name;
        From from;
        std::function<void(MRClip&, MRKeyframe&)> write;
        std::function<bool(const MRClip&, const MRKeyframe&)> held;
    };
    auto filters = [](_MRFilters f) {
        return [f](MRClip& c, MRKeyframe& k) {
            c.setFilters(f);
            k.setFilters(f);
        };
    };
    auto sharpness = [](int32_t v) {
        return [v](const MRClip& c, const MRKeyframe& k) {
            return c.filters().sharpness == v && k.filters().sharpness == v;
        };
    };
    const Case cases[] = {
        {"clip blur -100000", From::Clip, filters({0, 100, 0, 100, -100000}), sharpness(-100)},
        {"clip blur -2000", From::Clip, filters({0, 100, 0, 100, -2000}), sharpness(-100)},
        {"clip sharpen 5000", From::Clip, filters({0, 100, 0, 100, 5000}), sharpness(100)},
        {"keyframe blur -2000", From::Keyframe, filters({0, 100, 0, 100, -2000}), sharpness(-100)},
        {"preset blur -100000", From::Preset, filters({0, 100, 0, 100, -100000}),
         [](const MRClip&, const MRKeyframe& k) { return k.filters().sharpness == -100; }},
        {"colour controls", From::Keyframe, filters({100000, -7, -100000, 1 << 30, 0}),
         [](const MRClip&, const MRKeyframe& k) {
             return k.filters() == _MRFilters{MRLimits::kHue, 0, -100, 200, 0};
         }},
        {"keying tolerance", From::Clip,
         [](MRClip& c, MRKeyframe&) {
             c.enableKeying();
             c.setKeyingTolerance(4000000000u);
         },
         [](const MRClip& c, const MRKeyframe&) { return c.keyingTolerance() == 100; }},
        {"subdivision", From::Keyframe,
         [](MRClip& c, MRKeyframe& k) {
             c.setSubdivide({1, 200, 3000000000u, 4000000000u});
             k.setSubdivide({0, 200, 200, 4000000000u});
         },
         [](const MRClip& c, const MRKeyframe& k) {
             return c.subdivide() == _MRSubdivide{1, 64, 64, 2000} &&
                    k.subdivide() == _MRSubdivide{0, 64, 64, 2000};
         }},
        {"size and position", From::Keyframe,
         [](MRClip& c, MRKeyframe& k) {
             c.setSize({2000000000, -5});
             k.setSize({-2000000000, 2000000000});
             k.setPosition({-2000000000, 2000000000, 7});
         },
         [](const MRClip& c, const MRKeyframe& k) {
             return c.size() == _MRSize{100000, 0} && k.size() == _MRSize{0, 100000} &&
                    k.position() == _MRPosition{-100000, 100000, 7};
         }},
        {"title state, mask offset, volume, 3D scale", From::Keyframe,
         [](MRClip&, MRKeyframe& k) {
             k.setTitleEffectState(4000000000u);
             k.setMaskOffset(4000000000u);
             k.setVolume(-300);
             k.setScale3DModel(-4);
         },
         [](const MRClip&, const MRKeyframe& k) {
             return k.titleEffectState() == 100 && k.maskOffset() == 10000 && k.volume() == 0 &&
                    k.scale3DModel() == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {kW, kH});
        clip->setKeyframeAtTime(0.0);
        clip->setKeyframeAtTime(1.0);
        clip->enableMotion();
        for (double t : {0.0, 1.0}) {
            ASSERT_TRUE(clip->keyframeAtTime(t));
            c.write(*clip, *clip->keyframeAtTime(t));
        }

        MRClip::ClipPtr read;
        if (c.from == From::Preset) {
            const auto keyframes = MRProjectArchive::unarchiveKeyframes(
                MRProjectArchive::archiveKeyframes(clip->p_keyframeArray()));
            ASSERT_TRUE(keyframes && keyframes->size() == 2);
            read = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {kW, kH});
            read->p_keyframeArray() = *keyframes;
            read->enableMotion();
        } else {
            read = MRProjectArchive::unarchiveClip(MRProjectArchive::archiveClip(*clip));
        }
        ASSERT_TRUE(read);
        const MRKeyframe* kf = read->keyframeAtTime(0.0);
        ASSERT_TRUE(kf);
        EXPECT_TRUE(c.held(*read, *kf));

        makeTracks(1);
        track(0).addClip(read);
        {
            Watchdog watchdog(c.name);
            drawAt(0.5);
            drawAt(0.25);
        }
    }
}

// TIFF pictures on the monitor: a still clip and a title's picture file (a big still), each
// red on the left and blue on the right, read whatever image plugins Qt has.
TEST_F(FilterChainTest, TiffStillsAndTitlePicturesAreDrawn) {
    makeTracks(2);
    auto halves = [](int x, int) { return x < 2 ? QColor(255, 0, 0) : QColor(0, 0, 255); };
    ASSERT_TRUE(QDir(dir.path()).mkpath("tl"));
    const std::string stillPath = writePicture("still.tiff", 4, 2, halves);
    const std::string titlePath = writePicture("tl/t_0001.tiff", 4, 2, halves);

    auto still = MRClip::initWithMovie(MRMovie::initWithPath(stillPath));
    ASSERT_TRUE(still);
    still->setType(MRClipTypeStill);
    still->setStartPt(0);
    still->setStillImageDurationF(1);
    still->setPosition({0, 0, 0});
    still->setSize({80, kH});
    track(0).addClip(still, true);
    auto title = MRClip::initWithMovie(MRMovie::initWithPath(titlePath));
    ASSERT_TRUE(title);
    title->setType(MRClipTypeBigStill);
    title->setStartPt(0);
    title->setStillImageDurationF(1);
    title->setPosition({80, 0, 0});
    title->setSize({80, kH});
    track(1).addClip(title, true);

    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(10, 60), kRed));
    EXPECT_TRUE(near(img.pixel(70, 60), kBlue));
    EXPECT_TRUE(near(img.pixel(90, 60), kRed));
    EXPECT_TRUE(near(img.pixel(150, 60), kBlue));
}

TEST_F(FilterChainTest, BigStillsAndCompositionsFilterTheirOwnPicture) {
    makeTracks(4);
    QImage red(20, 10, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0));
    auto title = plainClip(MRClipTypeBigStill, 0, 1);
    title->reloadForTitleEditor(red);
    title->setPosition({0, 0, 0});
    title->setFilters({0, 0, 0, 100, 0});
    track(0).addClip(title, true);

    // A composition of the two bottom tracks, desaturated, over the right half.
    auto comp = plainClip(MRClipTypeComposition, 0, 1);
    comp->setPosition({80, 0, 0});
    comp->setSize({80, kH});
    comp->composition()["V1"] = true;
    comp->composition()["V2"] = true;
    comp->setFilters({0, 0, 0, 100, 0});
    track(1).addClip(comp, true);
    // Below it a plain blue clip and a filtered green one, both drawn into the surface; the
    // filtered one must not wipe what the plain one drew there.
    track(3).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {80, kH}));
    auto green = movieClip(solid["green"], 0, 1, {80, 0, 0}, {80, kH});
    green->setFilters({0, 100, 0, 101, 0});
    track(2).addClip(green);

    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(10, 5), grey(54), 3));     // the title, grey
    EXPECT_TRUE(near(img.pixel(100, 60), grey(18), 3));   // blue through the composition
    EXPECT_TRUE(near(img.pixel(140, 60), grey(182), 3));  // green through the composition
}

TEST_F(FilterChainTest, LegacyTransitionClipFiltersBothItsPictures) {
    makeTracks(1);
    auto earlier = movieClip(solid["red"], 0, 1, {0, 0, 0}, {kW, kH});
    earlier->setOutPt(0.0);
    auto later = movieClip(solid["green"], 0, 1, {0, 0, 0}, {kW, kH});
    later->setInPt(1.0);
    auto transition = MRClip::initAsTransitionWithSrcAPath(*earlier, *later);
    transition->setFilters({0, 0, 0, 100, 0});
    transition->setTransition({4, 0});  // quadrants: halfway the left half is the earlier clip
    track(0).addClip(transition);
    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(120, 60), grey(182), 3));  // the later clip's movie, grey
    EXPECT_TRUE(near(img.pixel(40, 60), grey(54), 3));    // the earlier clip's
    // Its main picture in the first slot, the earlier clip's movie in the second.
    ASSERT_TRUE(canvas->makeContextCurrent());
    const QImage main = mirelo::gl::readPixels(canvas->resources().filterSlot(0));
    const QImage aux = mirelo::gl::readPixels(canvas->resources().filterSlot(1));
    // Texel row 0 is the picture's top; read back bottom up, it is the image's last row.
    EXPECT_TRUE(near(main.pixel(5, main.height() - 5), grey(182), 3));
    EXPECT_TRUE(near(aux.pixel(5, aux.height() - 5), grey(54), 3));
}

TEST_F(FilterChainTest, NineFilteredPicturesOfOneDrawEachShowTheirClip) {
    // Three filtered clips, motion blur of three sub-frames: nine filtered pictures.
    services.mMotionBlur = 3;
    services.mMotionBlurStep = 0.5f;
    services.exporting = true;
    makeTracks(3);
    const char* colours[] = {"red", "green", "blue"};
    const QRgb want[] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 3; ++i) {
        auto clip = movieClip(solid[colours[i]], 0, 2, {50 * i, 0, 0}, {50, kH});
        clip->setFilters({0, 100, 0, 101, 0});
        track(size_t(i)).addClip(clip);
    }
    canvas->setMotionBlur(true);
    const QImage img = drawAt(1.0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(img.pixel(50 * i + 25, 60), want[i])) << i;
    ASSERT_TRUE(canvas->makeContextCurrent());
    std::set<GLuint> textures;
    for (int c = 0; c < 9; ++c) {
        const auto& slot = canvas->resources().filterSlot(c);
        EXPECT_TRUE(slot.isValid()) << c;
        textures.insert(slot.texture());
        EXPECT_EQ(slot.width(), c < 4 ? kW : kW / 2) << c;
    }
    EXPECT_EQ(textures.size(), 9u);  // each its own target
}

// Point-wise filters run within the draw of the picture; the same composition drawn with each
// filter through its own pass into the filter slot is the picture they are held to: a picture with
// its own alpha drawn texel for pixel at an opacity, turned and scaled at another, and an opaque
// one stretched, over a plain layer.
TEST_F(FilterChainTest, FoldedFiltersDrawThePictureOfTheirPasses) {
    // Colours and alpha of every kind, with patches of pure green (the key) at several alphas.
    const std::string translucent = dir.filePath("translucent.mov").toStdString();
    ASSERT_TRUE(writeMovie(translucent, 48, 36, 10, [](int x, int y) -> Argb {
        if (x >= 8 && x < 20 && y >= 8 && y < 20) return {uint8_t(y < 14 ? 255 : 140), 0, 255, 0};
        return {uint8_t(40 + x * 4), uint8_t(x * 5), uint8_t(255 - y * 7), uint8_t((x * y) % 256)};
    }));
    const std::string opaque = dir.filePath("opaque.mov").toStdString();
    ASSERT_TRUE(writeMovie(opaque, 40, 30, 10, [](int x, int y) -> Argb {
        if (x >= 20 && y >= 15) return {255, 0, 255, 0};
        return {255, uint8_t(x * 6), uint8_t(y * 8), uint8_t(200 - x * 2)};
    }));
    const FilterSet cases[] = {
        {"hue", {150, 100, 0, 100, 0}, false, 0},
        {"colour controls", {0, 160, -20, 130, 0}, false, 0},
        {"desaturated", {0, 0, 10, 100, 0}, false, 0},
        {"keying", {0, 100, 0, 100, 0}, true, 0},
        {"posterize", {0, 100, 0, 100, 0}, false, 2},
        {"all four", {60, 140, 10, 110, 0}, true, 2},
    };
    MRImagingFilterChain chain;
    canvas->setFilterChain(&chain);
    // Hue and colour controls worked out in memory before the upload where they lead a movie's
    // chain, or in the folded program (as other pictures have them).
    for (const bool inMemory : {true, false})
        for (const FilterSet& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? ", in memory" : ", in the draw"));
            chain.setColourBeforeUploadEnabled(inMemory);
            makeTracks(5);
            auto filtered = [&](const std::string& path, _MRPosition at, _MRSize size) {
                auto clip = movieClip(path, 0, 1, at, size);
                setFilters(*clip, c);
                return clip;
            };
            auto oneToOne = filtered(translucent, {6, 4, 0}, {48, 36});
            oneToOne->setOpacity(0.8f);
            auto turned = filtered(translucent, {70, 30, 0}, {70, 52});
            turned->setOpacity(0.6f);
            turned->setRotation({17, 0, 0});
            auto stretched = filtered(opaque, {10, 60, 0}, {64, 50});
            track(0).addClip(oneToOne);
            track(1).addClip(turned);
            track(2).addClip(stretched);
            track(3).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {kW, kH}));

            chain.setFoldingEnabled(false);
            const QImage passes = drawAt(0.5);
            EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, 0);
            chain.setFoldingEnabled(true);
            const QImage folded = drawAt(0.5);
            EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, 3);
            ASSERT_EQ(folded.size(), passes.size());
            // Texel for pixel the draws agree exactly. Between texels the folded draw mixes the
            // filtered levels as the rasteriser samples the slot; a pixel in a thousand may be a
            // level off (a nearly clear texel's straight colour rounded the other way).
            const QRect exact(6, 4, 48, 36);
            int worst = 0, worstExact = 0, off = 0;
            for (int y = 0; y < folded.height(); ++y)
                for (int x = 0; x < folded.width(); ++x) {
                    const QRgb a = folded.pixel(x, y), b = passes.pixel(x, y);
                    const int d =
                        std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                    if (d > 1 || (d > 0 && exact.contains(x, y)))
                        ADD_FAILURE()
                            << "at " << x << "," << y << ": " << colourNear(a, b, 0).message();
                    if (exact.contains(x, y)) worstExact = std::max(worstExact, d);
                    worst = std::max(worst, d);
                    if (d > 0) ++off;
                }
            EXPECT_EQ(worstExact, 0);
            EXPECT_LE(worst, 1);
            EXPECT_LE(off, folded.width() * folded.height() / 1000);
            // The filter shows: the picture is not the unfiltered one.
            chain.setFoldingEnabled(true);
            for (int i = 0; i < 3; ++i) {
                track(size_t(i)).clipAtIndex(0)->setFilters({0, 100, 0, 100, 0});
                track(size_t(i)).clipAtIndex(0)->setSpecialEffect(0);
                track(size_t(i)).clipAtIndex(0)->disableKeying();
            }
            EXPECT_NE(drawAt(0.5), folded);
        }
    ASSERT_TRUE(canvas->makeContextCurrent());
    chain.releaseGPUResources();
    canvas->setFilterChain(nullptr);
}

// Many colours at every kind of alpha (transparent, nearly so, half, opaque), drawn folded over a
// plain layer and held to the same composition with each filter through its pass, texel for
// pixel and just off it (half a pixel off, where every pixel mixes four texels half and half,
// or one pixel narrower than the picture), where the folded draw mixes the texels itself. The
// pictures agree: opaque texels drawn texel for pixel exactly, and no pixel is more than a
// level off (a nearly clear texel's straight colour may round the other way), on at most one
// pixel in a thousand.
TEST_F(FilterChainTest, FoldedFiltersAtAndJustOffTexelForPixelDrawThePictureOfTheirPasses) {
    const auto paint = [](int x, int y) -> Argb {
        const int a = y < 8 ? 255 : y < 12 ? (x % 4) : (x * 13 + y * 7) % 256;
        return {uint8_t(a), uint8_t((x * 37 + y * 11) % 256), uint8_t((x * 5 + y * 29) % 256),
                uint8_t((x * y * 3 + 17) % 256)};
    };
    const std::string even = dir.filePath("levels.mov").toStdString();
    ASSERT_TRUE(writeMovie(even, kW, kH, 10, paint));
    const std::string odd = dir.filePath("levels-odd.mov").toStdString();
    ASSERT_TRUE(writeMovie(odd, kW - 1, kH - 1, 10, paint));
    const FilterSet filters[] = {
        {"hue", {150, 100, 0, 100, 0}, false, 0},
        {"hue turned back", {-80, 100, 0, 100, 0}, false, 0},
        {"colour controls", {0, 160, -20, 130, 0}, false, 0},
        {"more saturated, brighter, more contrast", {0, 200, 40, 200, 0}, false, 0},
        {"grey, darker, less contrast", {0, 0, -30, 60, 0}, false, 0},
        {"hue and colour controls", {75, 140, 10, 110, 0}, false, 0},
        {"all four", {60, 140, 10, 110, 0}, true, 2},
    };
    struct Placement {
        const char* name;
        const std::string* movie;
        _MRSize size;
        bool centred;  // position (0, 0) centres the picture: odd sizes fall half a pixel off
        bool exact;
    };
    const Placement placements[] = {
        {"texel for pixel", &even, {kW, kH}, false, true},
        {"half a pixel off", &odd, {kW - 1, kH - 1}, true, false},
        {"one pixel narrower", &even, {kW - 1, kH}, false, false},
    };
    MRImagingFilterChain chain;
    canvas->setFilterChain(&chain);
    // Hue and colour controls in memory before the upload, or in the folded program.
    for (const bool inMemory : {true, false})
        for (const Placement& at : placements)
            for (const FilterSet& f : filters) {
                SCOPED_TRACE(std::string(at.name) + ", " + f.name +
                             (inMemory ? ", in memory" : ", in the draw"));
                chain.setColourBeforeUploadEnabled(inMemory);
                makeTracks(2);
                auto clip = movieClip(*at.movie, 0, 1, {0, 0, 0}, at.size);
                clip->setAltCoordSys(at.centred);
                setFilters(*clip, f);
                track(0).addClip(clip);
                track(1).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {kW, kH}));
                chain.setFoldingEnabled(false);
                const QImage passes = drawAt(0.5);
                chain.setFoldingEnabled(true);
                const QImage folded = drawAt(0.5);
                // Coloured in memory with nothing left, texel for pixel: the plain draw.
                const bool plain = inMemory && at.exact && !f.keying && !f.effect;
                EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, plain ? 0 : 1);
                EXPECT_EQ(canvas->lastDrawShortcuts().plainPictures, plain ? 1 : 0);
                EXPECT_EQ(canvas->lastDrawShortcuts().nearestPictures, at.exact ? 1 : 0);
                ASSERT_EQ(folded.size(), passes.size());
                int worst = 0, off = 0, opaqueOff = 0;
                for (int y = 0; y < folded.height(); ++y)
                    for (int x = 0; x < folded.width(); ++x) {
                        const QRgb a = folded.pixel(x, y), b = passes.pixel(x, y);
                        const int d = std::max(
                            {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                        const bool opaqueTexel = at.exact && paint(x, y).a == 255;
                        if ((d > 1 || (d > 0 && opaqueTexel)) && worst <= 1 && opaqueOff == 0)
                            ADD_FAILURE() << "first at " << x << "," << y << ": "
                                          << colourNear(a, b, 0).message();
                        worst = std::max(worst, d);
                        if (d > 0) ++off;
                        if (d > 0 && opaqueTexel) ++opaqueOff;
                    }
                EXPECT_LE(worst, 1);
                EXPECT_LE(off, folded.width() * folded.height() / 1000);
                EXPECT_EQ(opaqueOff, 0);
            }
    ASSERT_TRUE(canvas->makeContextCurrent());
    chain.releaseGPUResources();
    canvas->setFilterChain(nullptr);
}

// The folded programs are built when a combination of filters is first drawn: new values of the
// same filters, as keyframes animate them, build none.
TEST_F(FilterChainTest, FoldedValuesBuildNoProgram) {
    MRImagingFilterChain chain;
    // The movie's hue and colour controls in the folded program, not worked out in memory.
    chain.setColourBeforeUploadEnabled(false);
    canvas->setFilterChain(&chain);
    makeTracks(1);
    auto clip = movieClip(solid["red"], 0, 1, {0, 0, 0}, {40, 30});
    track(0).addClip(clip);
    clip->setFilters({10, 100, 0, 100, 0});
    const QImage first = drawAt(0.5);
    EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, 1);
    const size_t built = chain.foldedProgramCount();
    EXPECT_GT(built, 0u);
    for (int hue : {50, 120, 209, 300}) {
        clip->setFilters({hue, 100, 0, 100, 0});
        EXPECT_NE(drawAt(0.5).pixel(20, 15), first.pixel(20, 15)) << hue;
        EXPECT_EQ(chain.foldedProgramCount(), built) << hue;
    }
    clip->setFilters({10, 50, 0, 100, 0});  // colour controls join the hue: one more combination
    drawAt(0.5);
    EXPECT_GT(chain.foldedProgramCount(), built);
    ASSERT_TRUE(canvas->makeContextCurrent());
    chain.releaseGPUResources();
    canvas->setFilterChain(nullptr);
}

// The largest channel difference between two frames, in how many pixels they differ, and in
// how many by more than 2 levels.
struct FrameDifference {
    int worst = 0, pixels = 0, over2 = 0;
};
FrameDifference frameDifference(const QImage& a, const QImage& b) {
    FrameDifference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int m =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.worst = std::max(d.worst, m);
            if (m > 0) ++d.pixels;
            if (m > 2) ++d.over2;
        }
    return d;
}

// A movie, still or title clip whose filters begin with a blur has its picture blurred in
// memory as it is uploaded, then drawn in one draw with the rest of its filters: keyframed
// sharpness builds no program while it plays, and the monitor shows what the blur passes draw.
// A picture drawn again unchanged (the same frame, still or title at the same radius) is not
// blurred again. Filters that run before the blur keep the passes.
TEST_F(FilterChainTest, ALeadingBlurIsWorkedOutBeforeItsUploadAndBuildsNoProgram) {
    const std::string pattern = dir.filePath("pattern.mov").toStdString();
    ASSERT_TRUE(writeMovie(pattern, 48, 36, 10, [](int x, int y) -> Argb {
        if (x >= 8 && x < 20 && y >= 8 && y < 20) return {uint8_t(y < 14 ? 255 : 140), 0, 255, 0};
        if ((x / 6 + y / 6) % 2) return {255, 250, 250, 250};
        return {uint8_t(60 + x * 4), uint8_t(x * 5), uint8_t(255 - y * 7), uint8_t((x * y) % 256)};
    }));
    struct Case {
        const char* name;
        int hue;        // a hue runs before the blur
        bool keying;    // keying after it
        bool stillToo;  // a still and a title, both with alpha, beside the movies
        bool inMemory;  // the blurs are worked out in memory
    };
    const Case cases[] = {
        {"blur", 0, false, false, true},
        {"blur then keying", 0, true, false, true},
        {"a still and a title beside", 0, false, true, true},
        {"a still and a title, keyed", 0, true, true, true},
        {"hue then blur", 40, false, false, false},
    };
    const std::string still = writePicture("still.png", 30, 20, [](int x, int y) {
        return (x / 5 + y / 5) % 2 ? QColor(255, 255, 0) : QColor(0, 0, 255, 40 + x * 7);
    });
    QImage titlePicture(36, 14, QImage::Format_ARGB32);
    for (int y = 0; y < titlePicture.height(); ++y)
        for (int x = 0; x < titlePicture.width(); ++x)
            titlePicture.setPixelColor(
                x, y, (x / 4) % 2 ? QColor(250, 30, 200, 255 - y * 12) : QColor(0, 0, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MRImagingFilterChain chain;
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(kW, kH);
        canvas->setFilterChain(&chain);
        primed = false;
        makeTracks(5);
        // Sharpness -100 at 0 s to -4 at 1 s: a new blur radius every picture, each side of
        // the radius where the passes shrink the picture.
        auto blurred = [&](std::shared_ptr<MRClip> clip) {
            keyframeFilters(*clip, {c.hue, 100, 0, 100, -100}, {c.hue, 100, 0, 100, -4});
            if (c.keying) keyOutGreen(*clip);
            return clip;
        };
        auto oneToOne = blurred(movieClip(pattern, 0, 2, {6, 4, 0}, {48, 36}));
        auto turned = movieClip(pattern, 0, 2, {70, 30, 0}, {70, 52});
        turned->setOpacity(0.6f);
        turned->setRotation({17, 0, 0});
        blurred(turned);
        track(0).addClip(oneToOne);
        track(1).addClip(turned);
        if (c.stillToo) {
            auto picture = MRClip::initWithMovie(MRMovie::initWithPath(still));
            ASSERT_TRUE(picture);
            picture->setType(MRClipTypeStill);
            picture->setStartPt(0);
            picture->setStillImageDurationF(2);
            picture->setPosition({10, 70, 0});
            picture->setSize({60, 40});
            track(2).addClip(blurred(picture), true);
            auto title = plainClip(MRClipTypeBigStill, 0, 2);
            title->reloadForTitleEditor(titlePicture);
            title->setPosition({100, 80, 0});
            track(3).addClip(blurred(title), true);
        }
        track(4).addClip(movieClip(solid["blue"], 0, 2, {0, 0, 0}, {kW, kH}));
        // Blurred in memory: the movies, the still and the title. The movie drawn texel for
        // pixel with the blur alone then goes the plain way; the title draws its own picture
        // from its slot; the others are drawn in one draw with the rest of their filters.
        const int inMemory = c.inMemory ? (c.stillToo ? 4 : 2) : 0;
        const int plain = c.inMemory && !c.keying ? 1 : 0;
        const int folded = inMemory - plain - (c.inMemory && c.stillToo ? 1 : 0);
        std::map<double, QImage> shown;
        size_t foldedPrograms = 0, passPrograms = 0;
        for (double t : {0.02, 0.3, 0.5, 0.52, 0.7, 0.98}) {
            shown[t] = drawAt(t);
            EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, folded) << t;
            EXPECT_EQ(canvas->lastDrawShortcuts().plainPictures, plain) << t;
            EXPECT_EQ(canvas->lastDrawShortcuts().blurredPictures, inMemory) << t;
            EXPECT_EQ(canvas->lastDrawShortcuts().blursKept, 0) << t;
            // Programs are built by the first picture only; blurs in memory build none.
            if (t == 0.02) {
                foldedPrograms = chain.foldedProgramCount();
                passPrograms = chain.passProgramCount();
                EXPECT_EQ(passPrograms > 0, !c.inMemory || c.stillToo);
            }
            EXPECT_EQ(chain.foldedProgramCount(), foldedPrograms) << t;
            EXPECT_EQ(chain.passProgramCount(), passPrograms) << t;
        }
        // Drawn again unchanged, every picture's blur is the one kept from the draw before.
        if (c.inMemory) {
            const QImage again = drawAt(0.98);
            EXPECT_EQ(canvas->lastDrawShortcuts().blurredPictures, inMemory);
            EXPECT_EQ(canvas->lastDrawShortcuts().blursKept, inMemory);
            EXPECT_EQ(frameDifference(again, shown[0.98]).worst, 0);
        }
        // The same pictures through the blur passes.
        chain.setBlurBeforeUploadEnabled(false);
        for (const auto& [t, picture] : shown) {
            const QImage passes = drawAt(t);
            EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, 0) << t;
            const FrameDifference d = frameDifference(picture, passes);
            if (!c.keying) {
                EXPECT_LE(d.worst, 2) << t << ": " << d.pixels << " pixels differ";
                continue;
            }
            // The key cuts the blurred picture where its colour crosses the tolerance: a level
            // either way moves the cut by a pixel here and there (as the passes' 8-bit steps
            // move it from the exact rule), which the two draws show on a few pixels of the
            // cuts' edges (9 to 34 of 19,200 seen).
            EXPECT_LE(d.over2, kW * kH / 400) << t << ": worst " << d.worst;
        }
        // And blurred: without the blur the pictures differ.
        chain.setBlurBeforeUploadEnabled(true);
        for (MRClip* clip : {oneToOne.get(), turned.get()}) {
            clip->disableMotion();
            clip->setFilters({c.hue, 100, 0, 100, 0});
        }
        const FrameDifference sharp = frameDifference(drawAt(0.3), shown[0.3]);
        EXPECT_GT(sharp.worst, 60);
        EXPECT_GT(sharp.pixels, 1000);
        // And each picture its own radius: the widest blur is not the narrowest.
        EXPECT_GT(frameDifference(shown[0.02], shown[0.98]).worst, 60);
        ASSERT_TRUE(canvas->makeContextCurrent());
        chain.releaseGPUResources();
        canvas->setFilterChain(nullptr);
    }
    canvas = std::make_unique<MRCanvas>();
}

// A movie clip whose filters begin with hue or colour controls has them worked out in memory as
// its decoded picture is uploaded, and shows what the filters' passes draw: an H.264 movie (its
// pictures converted from Y, Cb, Cr by the decoder, saturated colours clamped there) and a
// lossless one with alpha, texel for pixel and turned, with values that push channels past
// black and white. Steps after them (keying, posterize) follow on an opaque picture; on one with
// alpha the chain draws them all (the passes keep the coloured picture premultiplied). A
// posterize right after them, or alone, is worked out with them, from their colour before it is
// rounded (a level either side of a step's edge lands many levels apart). With no step left, a
// picture drawn texel for pixel goes the plain way.
TEST_F(FilterChainTest, AMoviesColourIsWorkedOutOnItsWayToTheTextureAsItsPassesDrawIt) {
    const auto paint = [](int x, int y) -> Argb {
        if (y < 20) {
            // Bars: white, black, the primaries and secondaries, greys.
            static const Argb bars[] = {
                {255, 255, 255, 255}, {255, 0, 0, 0},     {255, 255, 0, 0},   {255, 0, 255, 0},
                {255, 0, 0, 255},     {255, 255, 255, 0}, {255, 0, 255, 255}, {255, 255, 0, 255},
                {255, 128, 128, 128}, {255, 16, 16, 16}};
            return bars[(x / 16) % 10];
        }
        return {uint8_t(y < 70 ? 255 : (x * 13 + y * 7) % 256), uint8_t((x * 37 + y * 11) % 256),
                uint8_t((x * 5 + y * 29) % 256), uint8_t((x * y * 3 + 17) % 256)};
    };
    const std::string h264 = dir.filePath("colours.mp4").toStdString();
    ASSERT_TRUE(writeMovie(h264, kW, kH, 10, paint, mirelo::media::VideoCodec::H264));
    const std::string withAlpha = dir.filePath("colours.mov").toStdString();
    ASSERT_TRUE(writeMovie(withAlpha, kW, kH, 10, paint));
    const FilterSet filters[] = {
        {"hue", {150, 100, 0, 100, 0}, false, 0},
        {"hue turned back", {-80, 100, 0, 100, 0}, false, 0},
        {"saturation 150, contrast 130, brighter", {0, 150, 10, 130, 0}, false, 0},
        {"past white", {0, 100, 50, 200, 0}, false, 0},
        {"past black", {0, 100, -100, 150, 0}, false, 0},
        {"past both", {0, 200, 0, 200, 0}, false, 0},
        {"grey, little contrast", {0, 0, 0, 40, 0}, false, 0},
        {"hue and colour controls", {60, 150, -10, 130, 0}, false, 0},
        {"then keying and posterize", {60, 140, 10, 110, 0}, true, 2},
        {"posterize", {0, 100, 0, 100, 0}, false, 2},
        {"hue then posterize", {150, 100, 0, 100, 0}, false, 2},
        {"hue and colour controls then posterize", {-80, 130, 10, 120, 0}, false, 2},
    };
    struct Placement {
        const char* name;
        const std::string* movie;
        bool opaque;  // the movie has no alpha
        bool turned;
    };
    const Placement placements[] = {
        {"H.264, texel for pixel", &h264, true, false},
        {"H.264, turned", &h264, true, true},
        {"alpha, texel for pixel", &withAlpha, false, false},
        {"alpha, turned", &withAlpha, false, true},
    };
    MRImagingFilterChain chain;
    canvas->setFilterChain(&chain);
    for (const Placement& at : placements)
        for (const FilterSet& f : filters) {
            SCOPED_TRACE(std::string(at.name) + ", " + f.name);
            makeTracks(2);
            auto clip = movieClip(*at.movie, 0, 1, {0, 0, 0}, {kW, kH});
            if (at.turned) {
                clip->setPosition({20, 10, 0});
                clip->setSize({120, 90});
                clip->setRotation({17, 0, 0});
                clip->setOpacity(0.6f);
            }
            setFilters(*clip, f);
            track(0).addClip(clip);
            track(1).addClip(movieClip(solid["blue"], 0, 1, {0, 0, 0}, {kW, kH}));
            chain.setFoldingEnabled(false);
            const QImage passes = drawAt(0.5);
            EXPECT_EQ(canvas->lastDrawShortcuts().colouredPictures, 0);
            chain.setFoldingEnabled(true);
            const QImage coloured = drawAt(0.5);
            const bool inMemory = at.opaque || (!f.keying && (!f.effect || f.effect == 2));
            EXPECT_EQ(canvas->lastDrawShortcuts().colouredPictures, inMemory ? 1 : 0);
            // Nothing left after the colour, texel for pixel: the plain draw.
            const bool plain = !at.turned && !f.keying && (!f.effect || f.effect == 2);
            EXPECT_EQ(canvas->lastDrawShortcuts().foldedPictures, plain ? 0 : 1);
            EXPECT_EQ(canvas->lastDrawShortcuts().plainPictures, plain ? 1 : 0);
            ASSERT_EQ(coloured.size(), passes.size());
            int worst = 0, off = 0, opaqueOff = 0;
            for (int y = 0; y < coloured.height(); ++y)
                for (int x = 0; x < coloured.width(); ++x) {
                    const QRgb a = coloured.pixel(x, y), b = passes.pixel(x, y);
                    const int d =
                        std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                    const bool opaque = !at.turned && (at.opaque || paint(x, y).a == 255);
                    if (d > 1 && worst <= 1)
                        ADD_FAILURE() << "first at " << x << "," << y << ": "
                                      << colourNear(a, b, 0).message();
                    worst = std::max(worst, d);
                    if (d > 0) ++off;
                    if (d > 0 && opaque) ++opaqueOff;
                }
            // A level at most. The processor's float sums are not the rasteriser's to the last
            // bit, so a value a hair from a half level may round the other way: on a few opaque
            // texels drawn texel for pixel (hue's sine and cosine, worked per pixel there; 3 of
            // 19,200 seen), on more nearly clear ones (a straight colour divided by a small alpha;
            // 104 seen).
            EXPECT_LE(worst, 1);
            EXPECT_LE(opaqueOff, coloured.width() * coloured.height() / 1000);
            EXPECT_LE(off, coloured.width() * coloured.height() / 100);
            // Pushed past white or black, channels stop there as in the passes: the white and
            // black bars.
            if (!at.turned && f.filters.hue == 0 && !f.keying) {
                if (std::string(f.name) == "past white") {
                    EXPECT_TRUE(near(coloured.pixel(8, 10), kWhite, 0));
                }
                if (std::string(f.name) == "past black") {
                    EXPECT_TRUE(near(coloured.pixel(24, 10), qRgba(0, 0, 0, 255), 0));
                }
            }
            // Drawn again without a new picture (paused), the same picture; new values at the
            // same time show at once.
            EXPECT_EQ(drawAt(0.5), coloured);
            clip->setFilters({0, 100, 0, 100, 0});
            clip->setSpecialEffect(0);
            clip->disableKeying();
            EXPECT_NE(drawAt(0.5), coloured);
            EXPECT_EQ(canvas->lastDrawShortcuts().colouredPictures, 0);
        }
    ASSERT_TRUE(canvas->makeContextCurrent());
    chain.releaseGPUResources();
    canvas->setFilterChain(nullptr);
}

// Keyframed hue and colour controls on a movie playing: each picture has its own values, worked
// out in memory, and drawn as a plain picture is; the draw builds no program for them.
TEST_F(FilterChainTest, KeyframedColourOnAPlayingMovieBuildsNoProgram) {
    const std::string h264 = dir.filePath("gradient.mp4").toStdString();
    ASSERT_TRUE(writeMovie(
        h264, kW, kH, 20,
        [](int x, int y) -> Argb {
            return {255, uint8_t(x), uint8_t(y * 2), uint8_t(255 - x)};
        },
        mirelo::media::VideoCodec::H264));
    MRImagingFilterChain chain;
    canvas->setFilterChain(&chain);
    makeTracks(1);
    auto clip = movieClip(h264, 0, 2, {0, 0, 0}, {kW, kH});
    keyframeFilters(*clip, {-150, 50, -20, 80, 0}, {150, 180, 20, 150, 0});
    track(0).addClip(clip);
    std::map<double, QImage> shown;
    size_t programs = 0;
    for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        shown[t] = drawAt(t);
        EXPECT_EQ(canvas->lastDrawShortcuts().colouredPictures, 1) << t;
        // Drawn as a plain picture is: texel for pixel, without blending over a clear frame.
        EXPECT_EQ(canvas->lastDrawShortcuts().nearestPictures, 1) << t;
        EXPECT_EQ(canvas->lastDrawShortcuts().opaqueBases, 1) << t;
        if (t == 0.1) programs = chain.foldedProgramCount() + chain.passProgramCount();
        EXPECT_EQ(chain.foldedProgramCount() + chain.passProgramCount(), programs) << t;
    }
    EXPECT_NE(shown[0.1], shown[0.9]);
    // Each picture as the passes draw it with its values (a level off on a few pixels at most,
    // see above).
    chain.setFoldingEnabled(false);
    for (const auto& [t, picture] : shown) {
        const FrameDifference d = frameDifference(picture, drawAt(t));
        EXPECT_LE(d.worst, 1) << t;
        EXPECT_LE(d.pixels, kW * kH / 1000) << t;
    }
    ASSERT_TRUE(canvas->makeContextCurrent());
    chain.releaseGPUResources();
    canvas->setFilterChain(nullptr);
}

// An H.264 movie of `frames` frames at 25 fps (a frame a tick) whose frames all differ: bars that
// move over a gradient.
bool writeMovingMovie(const std::string& path, int width, int height, int frames) {
    return writeMovieOfFrames(
        path, width, height, frames, 25,
        [](int x, int y, int i) -> Argb {
            const int bar = ((x + 3 * i) / 20) % 4;
            return {255, uint8_t(bar == 0 || bar == 3 ? 230 : x),
                    uint8_t(bar == 1 || bar == 3 ? 210 : y * 2), uint8_t(bar == 2 ? 240 : 255 - x)};
        },
        mirelo::media::VideoCodec::H264);
}

// While a movie plays, its next frame is read ahead while the current one is drawn, and its
// hue and colour controls are worked out there too, with the values of the next tick's time:
// a tick that finds that picture coloured with the values it would apply itself draws it as
// it is. Every tick shows the picture a scrub to its time shows (no read-ahead), whether the
// picture came coloured or not: ticks on time, late, a hair early, not waiting for the
// read-ahead, keyframed values, and values changed between the read-ahead and the tick.
TEST_F(FilterChainTest, APlayingMoviesColourIsWorkedOutWhereItsNextFrameIsReadAhead) {
    const std::string path = dir.filePath("moving.mp4").toStdString();
    ASSERT_TRUE(writeMovingMovie(path, kW, kH, 50));
    struct Case {
        const char* name;
        _MRFilters from, to;  // at 0 s and at 1 s
    };
    const Case cases[] = {
        {"keyframed hue and controls", {-120, 60, -20, 80, 0}, {150, 180, 20, 150, 0}},
        {"hue and controls", {60, 150, 10, 130, 0}, {60, 150, 10, 130, 0}},
        {"hue", {-80, 100, 0, 100, 0}, {-80, 100, 0, 100, 0}},
        {"controls", {0, 40, -30, 170, 0}, {0, 40, -30, 170, 0}},
    };
    const auto clipFor = [&](const Case& c) {
        auto clip = movieClip(path, 0, 2, {0, 0, 0}, {kW, kH});
        keyframeFilters(*clip, c.from, c.to);
        return clip;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference: the fixture's canvas, scrubbed to each time (nothing read ahead).
        makeTracks(1);
        auto scrubbed = clipFor(c);
        track(0).addClip(scrubbed);
        // The player: a canvas of its own on a clock moved by hand.
        HandClock clock;
        HandTicker ticker;
        MRCanvas player(nullptr, &clock, &ticker);
        player.resize(kW, kH);
        auto played = clipFor(c);
        auto playTracks = std::make_shared<MRTracksArray>();
        playTracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        playTracks->front()->addClip(played);
        player.p_setTracksArray(playTracks);
        ASSERT_TRUE(player.drawFrame());
        player.setInScrubMode(true);
        player.setTime(0);
        player.start();
        ASSERT_TRUE(player.isPlaying());
        const double interval = double(1.0f / 25);  // the transport's own grid
        int taken = 0, ticks = 0;
        // One tick at `at` seconds from the start; `wait`: the read-ahead of the tick before
        // is done first. The picture shown must be the scrub's at the tick's time.
        const auto tick = [&](double at, bool wait) {
            if (wait) MRDecodeBatch::waitForReadAheads();
            clock.t = at;
            ticker.fire();
            const double t = player.time();
            const QImage shown = player.readTarget();
            const int ahead = player.lastDrawShortcuts().colouredAhead;
            EXPECT_EQ(player.lastDrawShortcuts().colouredPictures, 1) << "at " << t;
            const FrameDifference d = frameDifference(shown, drawAt(t));
            EXPECT_EQ(d.pixels, 0) << "at " << t << ", worst " << d.worst;
            ++ticks;
            taken += ahead;
            return ahead;
        };
        // On time, the read-ahead done: from the third tick on, each tick draws the picture
        // coloured ahead (a clip's first playing tick reads nothing ahead).
        for (int k = 1; k <= 8; ++k)
            EXPECT_EQ(tick(double(k) * interval, true), k > 2 ? 1 : 0) << "tick " << k;
        // Late, a hair early, not waiting for the read-ahead: the right picture, coloured
        // ahead or not.
        tick(9 * interval + 0.015, true);
        tick(10 * interval - 0.0005, true);
        for (int k = 11; k <= 14; ++k) tick(double(k) * interval, false);
        tick(15 * interval, true);
        // Values changed by the user after the read-ahead coloured the next picture: that
        // tick shows the new values (it colours the picture itself), and the one after it
        // takes the picture coloured ahead again.
        MRDecodeBatch::waitForReadAheads();
        for (const auto& clip : {scrubbed, played})
            for (double t : {0.0, 1.0}) {
                _MRFilters f = clip->keyframeAtTime(t)->filters();
                f.hue = f.hue + 40;
                f.saturation = f.saturation + 25;
                clip->keyframeAtTime(t)->setFilters(f);
            }
        EXPECT_EQ(tick(16 * interval, true), 0);
        EXPECT_EQ(tick(17 * interval, true), 1);
        EXPECT_GE(taken, 8);
        EXPECT_EQ(ticks, 17);
        player.stop();
        MRDecodeBatch::waitForReadAheads();
        player.releaseGPUResources();
    }
}

}  // namespace
