// The editor as a user walks it: a new project, movies and a picture imported, the movies (and
// one movie's sound) dragged from the browser onto the timeline, the project saved, the editor
// quit and started again (the project comes back the same), then the composition exported as
// H.264 and as Animation and the movies read back.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <vector>

#include "EditorSteps.h"
#include "Journey.h"
#include "platform/media/AudioReader.h"
#include "platform/media/Movie.h"
#include "tests/platform/media/MediaFixtures.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

constexpr int kFrames = 20, kFps = 10;  // two seconds a movie
constexpr int kW = 320, kH = 240;

// The project a first launch makes, and its archive.
QString projectArchive(const Journey& j) {
    return j.home() + "/Videos/My Great Movie.mrlo/data";
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sound's level (RMS over both channels) between two times of a movie. Stereo: the fixture's
// channels are in opposite phase, so a mono mix of them is silent.
double soundLevel(const QString& path, double from, double to) {
    media::Movie movie;
    if (media::Movie::open(path.toStdString(), movie) != media::MediaError{}) return 0;
    media::AudioReader reader(movie, 48000, 2);
    reader.seek(int64_t(from * movie.timeScale()));
    std::vector<float> samples(std::size_t((to - from) * 48000) * 2);
    const int got = reader.read(samples.data(), int(samples.size() / 2));
    double sum = 0;
    for (int i = 0; i < 2 * got; ++i) sum += double(samples[i]) * samples[i];
    return got > 0 ? std::sqrt(sum / (2 * got)) : 0;
}

bool nearColour(QRgb c, mirelo::testing::Rgb want, int tolerance = 24) {
    return std::abs(qRed(c) - want.r) <= tolerance && std::abs(qGreen(c) - want.g) <= tolerance &&
           std::abs(qBlue(c) - want.b) <= tolerance;
}

// Where things are in the editor's windows: the browser's rows of 45 pixels under the menu bar,
// the timeline's track rows (V2, V1, A1, A2 from the top) under the ruler, right of their names.
struct EditorLayout {
    static constexpr int kMenuBar = 22;
    // Just right of the track names: the start of the timeline at its first zoom.
    static constexpr int kDropX = 58;
    QPoint browserRow(const WindowRef& browser, int row) const {
        return browser.at(30, kMenuBar + 45 * row + 22);
    }
    QPoint track(const WindowRef& timeline, int row, int x) const {
        static const int centres[] = {50, 98, 135, 160};
        return timeline.at(x, centres[row]);
    }
};

}  // namespace

class EditorJourney : public ::testing::Test {
  protected:
    void TearDown() override {
        if (journey) journey->finish(HasFailure());
    }
    std::unique_ptr<Journey> journey;
};

TEST_F(EditorJourney, ImportPlaceSaveReopenExport) {
    journey = std::make_unique<Journey>("editor");
    Journey& j = *journey;
    const QString media = j.home() + "/media";
    ASSERT_TRUE(QDir().mkpath(media));
    mirelo::testing::ColorMovieOptions quiet;
    quiet.width = kW;
    quiet.height = kH;
    quiet.frames = kFrames;
    quiet.fps = kFps;
    mirelo::testing::ColorMovieOptions loud = quiet;
    loud.withSound = true;
    loud.paletteOffset = 8;
    const QString first = media + "/first.mov", second = media + "/second.mov",
                  still = media + "/still.tiff";
    ASSERT_TRUE(mirelo::testing::writeColorMovie(first.toStdString(), quiet));
    ASSERT_TRUE(mirelo::testing::writeColorMovie(second.toStdString(), loud));
    ASSERT_TRUE(mirelo::testing::writeStill(still.toStdString(), kW, kH, {250, 250, 250}));

    // A new project; the three files imported one by one.
    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    for (const QString& file : {first, second, still}) {
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+i"}));
        ASSERT_TRUE(answerFilePanel(j, file, "Import")) << file.toStdString();
    }
    // The rows show their thumbnails once the browser's worker made them.
    const EditorLayout layout;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage s = screenshot();
            return s.pixel(layout.browserRow(windows.browser, 1)) != s.pixel(layout.browserRow(windows.browser, 0)) &&
                   countColour(s, QRect(layout.browserRow(windows.browser, 2) - QPoint(25, 20), QSize(55, 40)),
                               qRgb(250, 250, 250), 8) > 200;
        },
        60s));
    j.step("imported");

    // The first movie onto V1 and the second onto V2, both at the start of the timeline.
    // A placed clip shows as a coloured bar in its track's row.
    auto trackShowsAClip = [&](int row) {
        return waitUntil(
            [&] {
                const QImage s = screenshot();
                const QPoint at = layout.track(windows.timeline, row, layout.kDropX + 4);
                return s.pixel(at) != s.pixel(layout.track(windows.timeline, row, 600));
            },
            20s);
    };
    ASSERT_TRUE(dragFromTo(layout.browserRow(windows.browser, 0), layout.track(windows.timeline, 1, layout.kDropX)));
    EXPECT_TRUE(trackShowsAClip(1));
    ASSERT_TRUE(dragFromTo(layout.browserRow(windows.browser, 1), layout.track(windows.timeline, 0, layout.kDropX)));
    EXPECT_TRUE(trackShowsAClip(0));
    // Its sound onto A1: a movie's sound plays from an audio track.
    ASSERT_TRUE(dragFromTo(layout.browserRow(windows.browser, 1), layout.track(windows.timeline, 2, layout.kDropX)));
    EXPECT_TRUE(trackShowsAClip(2));
    j.step("placed");

    // Saved; quit; started again; saved again: the archive is the same to the byte.
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    const QByteArray saved = fileBytes(projectArchive(j));
    ASSERT_FALSE(saved.isEmpty());
    ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();

    editor = j.start("Mirelo");
    windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    ASSERT_TRUE(saveProject(windows.monitor, projectArchive(j)));
    EXPECT_EQ(fileBytes(projectArchive(j)), saved);
    j.step("reopened");

    // Exported as H.264 (the settings as they stand): two seconds, the top movie's colours, the
    // second movie's sound.
    const QString h264 = j.home() + "/movie-h264.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, h264));
    const ExportedMovie movie = waitForExport(h264);
    j.step("exported-h264");
    ASSERT_TRUE(movie.valid()) << j.logOf(editor).toStdString();
    EXPECT_EQ(videoCodecOf(h264).toStdString(), "h264");
    // Both movies were dropped at the same place, a little after the start: the movie ends
    // with them.
    const double start = movie.seconds - double(kFrames) / kFps;
    EXPECT_GE(start, 0.0);
    EXPECT_LT(start, 1.5);
    // A new clip stands at its own size in the frame's top left corner, V2 over V1.
    const QPoint centre(kW / 2, kH / 2);
    for (const int frame : {2, 9, 16}) {
        const QImage picture = movieFrame(h264, start + (frame + 0.5) / kFps);
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(nearColour(picture.pixel(centre), mirelo::testing::paletteColor(frame + loud.paletteOffset)))
            << "frame " << frame << ": " << std::hex << picture.pixel(centre);
    }
    const double level = soundLevel(h264, start + 0.2, start + 1.8);
    EXPECT_GT(level, 0.05);
    if (HasFailure()) QFile::copy(h264, QString(MIRELO_E2E_OUTPUT_DIR) + "/editor/movie-h264.mov");

    // Exported again as Animation: lossless, so the colours are the movie's own.
    const QString animation = j.home() + "/movie-animation.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, animation, "Animation (lossless, with alpha)"));
    const ExportedMovie lossless = waitForExport(animation);
    j.step("exported-animation");
    ASSERT_TRUE(lossless.valid()) << j.logOf(editor).toStdString();
    EXPECT_EQ(videoCodecOf(animation).toStdString(), "qtrle");
    EXPECT_NEAR(lossless.seconds, movie.seconds, 0.05);
    for (const int frame : {2, 9, 16}) {
        const QImage picture = movieFrame(animation, start + (frame + 0.5) / kFps);
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(nearColour(picture.pixel(centre),
                               mirelo::testing::paletteColor(frame + loud.paletteOffset), 4))
            << "frame " << frame << ": " << std::hex << picture.pixel(centre);
    }
    EXPECT_GT(soundLevel(animation, start + 0.2, start + 1.8), 0.05);

    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.unexpectedLogLines().toStdString(), "");
    EXPECT_EQ(j.leftoverTemporaryFiles().toStdString(), "");
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
