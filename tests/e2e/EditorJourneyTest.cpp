// The editor as a user walks it: a new project, movies and a picture imported, the movies (and
// one movie's sound) dragged from the browser onto the timeline; the top movie trimmed with in
// and out marks in the monitor, the other moved along its track and sent across the frame with
// two keyframes typed into the inspector; the project saved, the editor quit and started again
// (the project comes back the same), the composition exported as H.264 and as Animation and
// the movies read back; the composition played in the monitor, whose pictures at chosen
// playhead positions match the exported frames.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

// Whether a pixel shows a clip rather than the frame's black ground.
bool lit(QRgb c) {
    return std::max({qRed(c), qGreen(c), qBlue(c)}) > 40;
}

bool nearColour(QRgb c, mirelo::testing::Rgb want, int tolerance = 24) {
    return std::abs(qRed(c) - want.r) <= tolerance && std::abs(qGreen(c) - want.g) <= tolerance &&
           std::abs(qBlue(c) - want.b) <= tolerance;
}

constexpr int kPixelsPerSecond = int(TimelineContent::kPixelsPerSecond);

// What the exported movie must show of the edits, the movies dropped at `start`: the top movie
// trimmed to its second from 0.5 s, then the bottom one, moved a second later, going from
// (40, 30) to (320, 240) in its first second and back at its own place after it. A clip stands
// at its own size. Empty when all is there, else what is not.
QString editsMissing(const QString& path, double start, int tolerance) {
    const mirelo::testing::Rgb black{0, 0, 0};
    struct Check {
        double at;  // seconds after the start
        QPoint where;
        mirelo::testing::Rgb colour;
    };
    const auto top = [](int frame) { return mirelo::testing::paletteColor(frame + 8); };
    const auto bottom = [](int frame) { return mirelo::testing::paletteColor(frame); };
    const Check checks[] = {
        {0.28, {160, 120}, top(7)},    {0.28, {480, 360}, black}, {0.88, {160, 120}, top(13)},
        {1.08, {216, 163}, bottom(0)}, {1.08, {20, 15}, black},   {1.08, {480, 360}, black},
        {1.98, {480, 360}, bottom(9)}, {1.98, {160, 120}, black}, {2.58, {160, 120}, bottom(15)},
        {2.58, {480, 360}, black},
    };
    QString missing;
    for (const Check& check : checks) {
        // The middle of the exported frame (25 a second) that shows that time.
        const double frame = std::floor((start + check.at) * 25 + 1e-6);
        const QImage picture = movieFrame(path, (frame + 0.5) / 25);
        const QRgb c = picture.isNull() ? 0 : picture.pixel(check.where);
        if (!picture.isNull() && nearColour(c, check.colour, tolerance + 4)) continue;
        missing += QString("at %1 s (%2, %3): %4 instead of %5 %6 %7\n")
                       .arg(start + check.at)
                       .arg(check.where.x())
                       .arg(check.where.y())
                       .arg(c, 8, 16)
                       .arg(check.colour.r)
                       .arg(check.colour.g)
                       .arg(check.colour.b);
    }
    return missing;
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

class EditorJourney : public JourneyTest {};

TEST_F(EditorJourney, ImportPlaceSaveReopenExport) {
    Journey& j = begin("editor");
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
            return s.pixel(layout.browserRow(windows.browser, 1)) !=
                       s.pixel(layout.browserRow(windows.browser, 0)) &&
                   countColour(
                       s,
                       QRect(layout.browserRow(windows.browser, 2) - QPoint(25, 20), QSize(55, 40)),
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
            120s);
    };
    ASSERT_TRUE(dragFromTo(layout.browserRow(windows.browser, 0),
                           layout.track(windows.timeline, 1, layout.kDropX)));
    EXPECT_TRUE(trackShowsAClip(1));
    ASSERT_TRUE(dragFromTo(layout.browserRow(windows.browser, 1),
                           layout.track(windows.timeline, 0, layout.kDropX)));
    EXPECT_TRUE(trackShowsAClip(0));
    // Its sound onto A1: a movie's sound plays from an audio track.
    ASSERT_TRUE(dragFromTo(layout.browserRow(windows.browser, 1),
                           layout.track(windows.timeline, 2, layout.kDropX)));
    EXPECT_TRUE(trackShowsAClip(2));
    j.step("placed");

    // Both movies start where they were dropped, two seconds long on the timeline.
    const BarSpan placedTop = clipBar(screenshot(), windows.timeline, 0);
    const BarSpan placedBottom = clipBar(screenshot(), windows.timeline, 1);
    ASSERT_TRUE(placedTop.valid() && placedBottom.valid());
    EXPECT_EQ(placedTop.left, placedBottom.left);
    EXPECT_EQ(placedTop.width(), 2 * kPixelsPerSecond);
    const int startPx = placedTop.left;

    // Trimmed: a double click loads the top clip into the monitor, whose marks set its in and
    // out points (half a second in, a second later out): the bar shrinks to a second.
    ASSERT_TRUE(doubleClickAt(TimelineContent::row(windows.timeline, 0, startPx + 8)));
    QStringList marks = {"Home"};
    for (int i = 0; i < 5; ++i) marks << "ctrl+Right";
    marks << "i";
    for (int i = 0; i < 10; ++i) marks << "ctrl+Right";
    marks << "o";
    ASSERT_TRUE(keysTo(windows.monitor, marks));
    EXPECT_TRUE(waitUntil(
        [&] { return clipBar(screenshot(), windows.timeline, 0).width() == kPixelsPerSecond; },
        120s))
        << clipBar(screenshot(), windows.timeline, 0).width();
    j.step("trimmed");

    // Moved: the bottom clip dragged a second later along its track.
    ASSERT_TRUE(
        dragFromTo(TimelineContent::row(windows.timeline, 1, startPx + 10),
                   TimelineContent::row(windows.timeline, 1, startPx + 10 + kPixelsPerSecond)));
    EXPECT_TRUE(waitUntil(
        [&] {
            return clipBar(screenshot(), windows.timeline, 1).left == startPx + kPixelsPerSecond;
        },
        120s))
        << clipBar(screenshot(), windows.timeline, 1).left;
    j.step("moved");

    // Keyframes: the moved clip (selected by the move, the inspector shown with it) goes from
    // (40, 30) at its start to (320, 240) a second later. Dragging the playhead shows the
    // composition in the monitor.
    const WindowRef inspector = waitForWindow("^Inspector$", 120s);
    ASSERT_TRUE(inspector.valid());
    ASSERT_TRUE(dragPlayhead(windows.timeline, startPx + kPixelsPerSecond));
    // The controls used stand in the panel's left part, which stays in place: the "Motion"
    // check box right of its group's title of the same name, the "Position" row's fields.
    const QRect controls(inspector.geometry.topLeft(), QSize(160, inspector.geometry.height()));
    QPoint motion, addKeyframe, position;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage panel = screenshot();
            motion = findText(panel, "Motion", controls.adjusted(30, 0, 0, 0), "QCheckBox");
            addKeyframe = findText(panel, "Add Keyframe", controls, "QPushButton");
            position = findText(panel, "Position", controls);
            return !motion.isNull() && !addKeyframe.isNull() && !position.isNull();
        },
        120s));
    ASSERT_TRUE(clickAt(motion));
    auto setKeyframe = [&](const QString& x, const QString& y) {
        if (!clickAt(addKeyframe)) return false;
        const std::vector<QPoint> fields =
            fieldsRightOf(screenshot(), position, inspector.geometry.right());
        return fields.size() >= 2 && typeIntoField(fields[0], x) && typeIntoField(fields[1], y);
    };
    ASSERT_TRUE(setKeyframe("40", "30"));
    j.step("keyframe-1");
    ASSERT_TRUE(dragPlayhead(windows.timeline, startPx + 2 * kPixelsPerSecond));
    ASSERT_TRUE(setKeyframe("320", "240"));
    // The monitor shows the clip at the second keyframe's place: the frame's bottom right.
    const QSize project(640, 480);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage picture = monitorPicture(windows.monitor, project);
            return !lit(picture.pixel(160, 120)) && lit(picture.pixel(480, 360));
        },
        120s));
    j.step("keyframe-2");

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

    // Exported as H.264 (the settings as they stand): the edits' length and pictures, the
    // second movie's sound.
    const QString h264 = j.home() + "/movie-h264.mov";
    ASSERT_TRUE(exportMovie(j, windows.monitor, h264));
    const ExportedMovie movie = waitForExport(h264);
    j.step("exported-h264");
    ASSERT_TRUE(movie.valid()) << j.logOf(editor).toStdString();
    EXPECT_EQ(videoCodecOf(h264).toStdString(), "h264");
    // The moved clip ends the movie, three seconds after the drop.
    const double start = startPx / double(kPixelsPerSecond);
    EXPECT_NEAR(movie.seconds, start + 3.0, 0.05);
    EXPECT_EQ(editsMissing(h264, start, 24).toStdString(), "");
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
    EXPECT_EQ(editsMissing(animation, start, 4).toStdString(), "");
    EXPECT_GT(soundLevel(animation, start + 0.2, start + 1.8), 0.05);

    // Played in the monitor from the start until the top clip shows, then stopped. At chosen
    // playhead positions (the ruler dragged, then a frame's step) the monitor's picture is the
    // exported frame, but for the edges its scaling blurs.
    ASSERT_TRUE(dragPlayhead(windows.timeline, 0));
    ASSERT_TRUE(keysTo(windows.monitor, {"space"}));
    EXPECT_TRUE(waitUntil(
        [&] { return lit(monitorPicture(windows.monitor, project).pixel(160, 120)); }, 120s));
    ASSERT_TRUE(keysTo(windows.monitor, {"space"}));
    j.step("played");
    for (const int offset : {4, 14, 24}) {
        // An even pixel and a step: a time on the export's frames (25 a second), between two
        // of the movies' frames.
        const int px = (startPx + offset + 1) / 2 * 2;
        ASSERT_TRUE(dragPlayhead(windows.timeline, px));
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+Right"}));
        const double t = px / double(kPixelsPerSecond) + 0.04;
        const QImage exported = movieFrame(animation, t + 0.02);
        ASSERT_FALSE(exported.isNull());
        QImage shown;
        double share = 1;
        const bool same = waitUntil(
            [&] {
                shown = monitorPicture(windows.monitor, project);
                return (share = differingShare(shown, exported, 40)) < 0.03;
            },
            120s);
        EXPECT_TRUE(same) << "at " << t << " s: " << share * 100 << " % of the pixels differ";
        if (!same) {
            j.keep(shown, QString("monitor-%1").arg(t));
            j.keep(exported, QString("exported-%1").arg(t));
        }
    }
    j.step("monitor-compared");

    EXPECT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
    EXPECT_EQ(j.unexpectedLogLines().toStdString(), "");
    EXPECT_EQ(j.leftoverTemporaryFiles().toStdString(), "");
    EXPECT_EQ(j.processesLeftBehind().toStdString(), "");
}
