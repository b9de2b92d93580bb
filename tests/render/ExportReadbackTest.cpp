// Frames read back for an export on Mesa under Xvfb: the byte and row order of the read-back
// image, its sizes and row lengths, a frame larger than the canvas's view, size changes, and
// the canvas's sound-only movie.

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gl/GL.h"
#include "platform/media/Movie.h"
#include "render/MRCanvas.h"
#include "tests/render/CompositorFixtures.h"

using namespace compositor;

namespace {

// The top half of the movie frame red, the bottom half blue, and the last column white.
struct HalvesPainter : MRFramePainter {
    void paintFrame(MRCanvas&, double) override {
        const MRPrefsService& prefs = MRServices::prefs();
        const float W = float(prefs.width()), H = float(prefs.height());
        glDisable(GL_TEXTURE_RECTANGLE);
        glDisable(GL_DEPTH_TEST);
        const auto rect = [](float x0, float y0, float x1, float y1, float r, float g, float b) {
            glColor4f(r, g, b, 1);
            glBegin(GL_QUADS);
            glVertex3f(x0, y0, 0);
            glVertex3f(x0, y1, 0);
            glVertex3f(x1, y1, 0);
            glVertex3f(x1, y0, 0);
            glEnd();
        };
        rect(0, 0, W, H / 2, 1, 0, 0);
        rect(0, H / 2, W, H, 0, 0, 1);
        rect(W - 1, 0, W, H, 1, 1, 1);
        glEnable(GL_DEPTH_TEST);
    }
};

// The pixel at column x of row y counted from the bottom, as the bytes A, R, G, B.
std::array<uint8_t, 4> pixel(const MRExportImage& image, int x, int y) {
    const uint8_t* p = image.row(y) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

using Bytes = std::array<uint8_t, 4>;
constexpr Bytes kRedArgb{255, 255, 0, 0}, kBlueArgb{255, 0, 0, 255}, kWhiteArgb{255, 255, 255, 255};

// Every pixel of a halves frame: rows below the middle blue, above it red, the last column
// white. Reports the first few that differ.
int wrongHalvesPixels(const MRExportImage& image) {
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Bytes want =
                x == image.width() - 1 ? kWhiteArgb : (y < image.height() / 2 ? kBlueArgb : kRedArgb);
            if (pixel(image, x, y) != want && wrong++ < 4)
                ADD_FAILURE() << "(" << x << ", " << y << " from the bottom)";
        }
    return wrong;
}

class ExportReadback : public testing::Test {
  protected:
    void SetUp() override {
        canvas = std::make_unique<MRCanvas>();
        canvas->resize(320, 240);
    }
    void TearDown() override { canvas.reset(); }

    void movieSize(int w, int h) {
        services.mWidth = w;
        services.mHeight = h;
        mirelo::NotificationCenter::defaultCenter().post("MovieSizePrefsChangedNotif");
    }

    Services services;
    mirelo::LogCapture log;
    std::unique_ptr<MRCanvas> canvas;
};

}  // namespace

TEST_F(ExportReadback, BytesAlphaRedGreenBlueRowsBottomFirst) {
    HalvesPainter painter;
    canvas->setFramePainter(&painter);
    struct Case {
        int w, h;
        int rowBytes;
        size_t bufferBytes;
    };
    const Case cases[] = {{640, 480, 2560, 480u * 2560}, {650, 480, 2600, 480u * 2624}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        movieSize(c.w, c.h);
        canvas->p_setExportSize(float(c.w), float(c.h));
        const MRExportImage* image = canvas->p_currentImage(false);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.w);
        EXPECT_EQ(image->height(), c.h);
        EXPECT_EQ(image->bytesPerRow(), c.rowBytes);
        EXPECT_EQ(image->bufferBytes(), c.bufferBytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image->bytes()) % 4096, 0u);
        // The first bytes are the bottom row, blue; the last row is red.
        EXPECT_EQ(pixel(*image, 0, 0), kBlueArgb);
        EXPECT_EQ(
            Bytes({image->bytes()[0], image->bytes()[1], image->bytes()[2], image->bytes()[3]}),
            kBlueArgb);
        EXPECT_EQ(pixel(*image, 0, c.h - 1), kRedArgb);
        EXPECT_EQ(wrongHalvesPixels(*image), 0);

        // The exporter's frame the right way up.
        std::vector<uint8_t> topDown(size_t(c.w) * size_t(c.h) * 4);
        mirelo::media::FrameBuffer frame{topDown.data(), c.w, c.h, c.w * 4,
                                         mirelo::media::PixelFormat::ARGB};
        ASSERT_TRUE(image->copyTopDown(frame));
        EXPECT_EQ(Bytes({topDown[0], topDown[1], topDown[2], topDown[3]}), kRedArgb);
        const size_t last = topDown.size() - 4;
        EXPECT_EQ(Bytes({topDown[last], topDown[last + 1], topDown[last + 2], topDown[last + 3]}),
                  kWhiteArgb);
        mirelo::media::FrameBuffer smaller = frame;
        smaller.width = c.w - 1;
        EXPECT_FALSE(image->copyTopDown(smaller));

        // Read twice: the same image, the same pixels.
        EXPECT_EQ(canvas->p_currentImage(false), image);
        EXPECT_EQ(wrongHalvesPixels(*image), 0);
        EXPECT_EQ(canvas->p_currentImage(true), nullptr);
    }
    EXPECT_FALSE(log.contains("gl error"));
}

// The export's encoder takes each frame straight from the read: R, G, B, A bytes, the top row
// first, into its own buffer, whose padding past each row stays as it was.
TEST_F(ExportReadback, StraightIntoACallersBufferRedGreenBlueAlphaTopRowFirst) {
    HalvesPainter painter;
    canvas->setFramePainter(&painter);
    constexpr uint8_t kUntouched = 0x5a;
    const Bytes kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
    struct Case {
        int w, h, rowBytes;
    };
    const Case cases[] = {{640, 480, 2560}, {650, 481, 2600}, {64, 48, 64 * 4 + 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", rows of " +
                     std::to_string(c.rowBytes));
        movieSize(c.w, c.h);
        canvas->p_setExportSize(float(c.w), float(c.h));
        std::vector<uint8_t> pixels(size_t(c.rowBytes) * size_t(c.h), kUntouched);
        const mirelo::media::FrameBuffer frame{pixels.data(), c.w, c.h, c.rowBytes,
                                               mirelo::media::PixelFormat::RGBA};
        EXPECT_FALSE(canvas->p_finishExportInto(frame));  // nothing drawn yet
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(canvas->p_startExportImage());
            ASSERT_TRUE(canvas->p_finishExportInto(frame));
            EXPECT_FALSE(canvas->p_finishExportInto(frame));  // the read was taken
            int wrong = 0;
            for (int y = 0; y < c.h; ++y) {
                const uint8_t* row = pixels.data() + size_t(y) * size_t(c.rowBytes);
                for (int x = 0; x < c.w; ++x) {
                    const Bytes want = x == c.w - 1 ? kWhite : (y < c.h - c.h / 2 ? kRed : kBlue);
                    const uint8_t* p = row + size_t(x) * 4;
                    if (Bytes{p[0], p[1], p[2], p[3]} != want && wrong++ < 4)
                        ADD_FAILURE() << "(" << x << ", " << y << " from the top)";
                }
                for (int b = c.w * 4; b < c.rowBytes; ++b)
                    if (row[b] != kUntouched && wrong++ < 4)
                        ADD_FAILURE() << "padding of row " << y;
            }
            EXPECT_EQ(wrong, 0);
        }
        // Another size or byte order: false, and nothing written.
        std::vector<uint8_t> other(size_t(c.w) * size_t(c.h + 1) * 4, kUntouched);
        const mirelo::media::FrameBuffer wrongs[] = {
            {other.data(), c.w, c.h + 1, c.w * 4, mirelo::media::PixelFormat::RGBA},
            {other.data(), c.w - 1, c.h, c.w * 4, mirelo::media::PixelFormat::RGBA},
            {other.data(), c.w, c.h, c.w * 4, mirelo::media::PixelFormat::ARGB},
            {other.data(), c.w, c.h, c.w * 4 + 1, mirelo::media::PixelFormat::RGBA},
            {nullptr, c.w, c.h, c.w * 4, mirelo::media::PixelFormat::RGBA}};
        for (const mirelo::media::FrameBuffer& f : wrongs) {
            ASSERT_TRUE(canvas->p_startExportImage());
            EXPECT_FALSE(canvas->p_finishExportInto(f)) << f.width << " x " << f.height;
        }
        EXPECT_EQ(std::count(other.begin(), other.end(), kUntouched), std::ptrdiff_t(other.size()));
    }
    canvas->p_currentImage(true);
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(ExportReadback, AFrameLargerThanTheViewIsDrawnAtTheExportSize) {
    // A 1280 x 720 movie in a 400 x 225 view: the frame is drawn whole at 1280 x 720.
    QTemporaryDir dir;
    const std::string path = dir.filePath("quarters.mov").toStdString();
    ASSERT_TRUE(writeMovie(path, 64, 48, 10, [](int x, int y) { return quarters(x, y, 64, 48); }));
    movieSize(1280, 720);
    canvas->resize(400, 225);
    auto tracks = std::make_shared<MRTracksArray>(MRTracksArray{
        MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeAudio)});
    canvas->p_setTracksArray(tracks);
    ASSERT_TRUE(canvas->drawFrame());
    (*tracks)[0]->addClip(movieClip(path, 0, 1, {0, 0, 0}, {1280, 720}));
    scrubTo(*tracks, 0.5);
    canvas->setInScrubMode(true);
    canvas->setTime(0.5);

    canvas->p_setExportSize(1280.9f, 720.2f);  // whole pixels count
    const MRExportImage* image = canvas->p_currentImage(false);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 1280);
    ASSERT_EQ(image->height(), 720);
    const Bytes kGreen{255, 0, 255, 0};
    struct Probe {
        int x, y;  // y from the bottom
        Bytes want;
    };
    // Quarters: red top left, green top right, blue bottom left, white bottom right.
    for (const Probe& p :
         {Probe{20, 20, kBlueArgb}, Probe{1260, 20, kWhiteArgb}, Probe{20, 700, kRedArgb},
          Probe{1260, 700, kGreen}, Probe{600, 340, kBlueArgb}, Probe{680, 380, kGreen}}) {
        const Bytes got = pixel(*image, p.x, p.y);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[size_t(i)], p.want[size_t(i)], 8) << p.x << ", " << p.y;
    }
    // The view keeps its own target and size.
    EXPECT_EQ(canvas->resources().target().width(), 400);
    ASSERT_TRUE(canvas->drawFrame());
    EXPECT_EQ(canvas->readTarget().size(), QSize(400, 225));
    EXPECT_TRUE(canvas->resources().target(MRCanvasResources::Target::Export).isValid());
    canvas->p_currentImage(true);
    EXPECT_FALSE(canvas->resources().target(MRCanvasResources::Target::Export).isValid());
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(ExportReadback, TheImageFollowsASizeChangeWithoutBeingFreed) {
    HalvesPainter painter;
    canvas->setFramePainter(&painter);
    const MRExportImage* first = nullptr;
    for (auto [w, h] : {std::pair{320, 240}, {1280, 720}, {650, 482}, {16, 8}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        movieSize(w, h);
        canvas->p_setExportSize(float(w), float(h));
        const MRExportImage* image = canvas->p_currentImage(false);
        ASSERT_TRUE(image);
        if (!first) first = image;
        EXPECT_EQ(image, first);
        EXPECT_EQ(image->width(), w);
        EXPECT_EQ(image->height(), h);
        EXPECT_GE(image->bufferBytes(), size_t(w) * size_t(h) * 4);
        EXPECT_EQ(wrongHalvesPixels(*image), 0);
    }
    canvas->p_currentImage(true);
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(ExportReadback, AnUnusableSizeReadsNothing) {
    HalvesPainter painter;
    canvas->setFramePainter(&painter);
    for (auto [w, h] : {std::pair{0.0f, 480.0f},
                        {640.0f, 0.5f},
                        {-640.0f, 480.0f},
                        {NAN, 480.0f},
                        {640.0f, INFINITY},
                        {20000.0f, 10.0f}}) {
        canvas->p_setExportSize(w, h);
        EXPECT_EQ(canvas->p_currentImage(false), nullptr) << w << " x " << h;
    }
    EXPECT_TRUE(log.contains("export size"));
}

namespace {

// The whole frame red at time 0 and green at any other time.
struct TimePainter : MRFramePainter {
    void paintFrame(MRCanvas&, double time) override {
        const MRPrefsService& prefs = MRServices::prefs();
        glDisable(GL_TEXTURE_RECTANGLE);
        glDisable(GL_DEPTH_TEST);
        glColor4f(time == 0 ? 1 : 0, time == 0 ? 0 : 1, 0, 1);
        glRectf(0, 0, float(prefs.width()), float(prefs.height()));
        glEnable(GL_DEPTH_TEST);
    }
};

}  // namespace

// Read in two steps, the image holds the frame drawn at the first, however the playhead moved
// before the second; the export target goes with the image, or with the canvas.
TEST_F(ExportReadback, AFrameReadInTwoStepsIsTheOneDrawnAndItsTargetIsFreed) {
    const int64_t before = mirelo::gl::liveObjects();
    TimePainter painter;
    canvas->setFramePainter(&painter);
    movieSize(64, 48);
    ASSERT_TRUE(canvas->drawFrame());
    const int64_t drawn = mirelo::gl::liveObjects();
    canvas->p_setExportSize(64, 48);
    EXPECT_EQ(canvas->p_finishExportImage(), nullptr);  // nothing read yet
    canvas->setTime(0);
    ASSERT_TRUE(canvas->p_startExportImage());
    canvas->setTime(1);
    const MRExportImage* image = canvas->p_finishExportImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel(*image, 10, 10), kRedArgb);
    EXPECT_EQ(pixel(*image, 63, 47), kRedArgb);
    EXPECT_EQ(canvas->p_finishExportImage(), nullptr);  // the read was taken
    ASSERT_TRUE(canvas->p_startExportImage());
    image = canvas->p_finishExportImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel(*image, 10, 10), (Bytes{255, 0, 255, 0}));
    EXPECT_GT(mirelo::gl::liveObjects(), drawn);
    canvas->p_currentImage(true);
    EXPECT_EQ(mirelo::gl::liveObjects(), drawn);

    // A canvas that goes in the middle of an export frees what it read with.
    ASSERT_TRUE(canvas->p_startExportImage());
    canvas.reset();
    EXPECT_EQ(mirelo::gl::liveObjects(), before);
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(ExportReadback, TheCanvasMixesTheCompositionsSoundIntoASoundOnlyMovie) {
    QTemporaryDir dir;
    const std::string sound = dir.filePath("tone.wav").toStdString();
    {
        mirelo::media::AudioSettings audio;
        auto writer = mirelo::media::MovieFileWriter::create(sound, nullptr, &audio);
        ASSERT_TRUE(writer);
        std::vector<float> samples(48000 * 2, 0.5f);
        ASSERT_EQ(writer->writeAudio(samples.data(), 48000), mirelo::media::MediaError::None);
        ASSERT_EQ(writer->finish(), mirelo::media::MediaError::None);
    }
    auto tracks = std::make_shared<MRTracksArray>(MRTracksArray{
        MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeAudio)});
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(sound));
    clip->setType(MRClipTypeAudio);
    clip->setStartPt(0.5);
    (*tracks)[1]->addClip(clip);
    canvas->p_setTracksArray(tracks);

    const std::string path = dir.filePath("sound.mov").toStdString();
    std::string error;
    ASSERT_TRUE(canvas->exportAudio(path, &error)) << error;
    mirelo::media::Movie movie;
    ASSERT_EQ(mirelo::media::Movie::open(path, movie), mirelo::media::MediaError::None);
    EXPECT_TRUE(movie.hasSound());
    EXPECT_FALSE(movie.hasPicture());
    EXPECT_NEAR(movie.durationSeconds(), 1.5, 0.01);  // the composition's duration

    // A failure is reported and leaves nothing behind.
    EXPECT_FALSE(canvas->exportAudio(dir.filePath("none/sound.mov").toStdString(), &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(sound)));
    const std::string second = dir.filePath("second.mov").toStdString();
    EXPECT_FALSE(canvas->exportAudio(second, &error));
    EXPECT_NE(error.find("tone.wav"), std::string::npos) << error;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(second)));
}
