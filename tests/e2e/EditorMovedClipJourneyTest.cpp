// The editor as a user rearranges a cut while looking at the monitor: the playhead put in a gap
// between two clips, the first clip dragged along its track under it, then a picture with alpha
// dropped on the track above. The monitor shows the moved clip at once (never black) and the
// picture blended over it.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <algorithm>

#include "EditorSteps.h"
#include "Journey.h"
#include "tests/platform/media/MediaFixtures.h"

using namespace mirelo;
using namespace mirelo::e2e;

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kFrames = 30, kFps = 10;  // three seconds
enum Row { V2 = 0, V1 = 1 };

bool near(QRgb c, int r, int g, int b, int tolerance) {
    return std::abs(qRed(c) - r) <= tolerance && std::abs(qGreen(c) - g) <= tolerance &&
           std::abs(qBlue(c) - b) <= tolerance;
}

}  // namespace

class EditorMovedClipJourney : public JourneyTest {};

TEST_F(EditorMovedClipJourney, AClipMovedUnderThePlayheadShowsAtOnceAndAStillBlendsOverIt) {
    Journey& j = begin("editor-moved-clip");
    const QString media = j.home() + "/media";
    ASSERT_TRUE(QDir().mkpath(media));
    mirelo::testing::ColorMovieOptions movie;
    movie.width = kW;
    movie.height = kH;
    movie.frames = kFrames;
    movie.fps = kFps;
    movie.oneColour = true;
    const mirelo::testing::Rgb red = mirelo::testing::paletteColor(0);
    const QString redMovie = media + "/red.mov", blueMovie = media + "/blue.mov",
                  picture = media + "/half.png";
    ASSERT_TRUE(mirelo::testing::writeColorMovie(redMovie.toStdString(), movie));
    movie.paletteOffset = 2;
    ASSERT_TRUE(mirelo::testing::writeColorMovie(blueMovie.toStdString(), movie));
    // A blue picture at half opacity, as a paint program saves one.
    QImage half(kW, kH, QImage::Format_ARGB32);
    half.fill(qRgba(0x33, 0x66, 0xCC, 128));
    ASSERT_TRUE(half.save(picture, "PNG"));

    QProcess* editor = j.start("Mirelo");
    EditorWindows windows = openEditor(j);
    ASSERT_TRUE(windows.valid()) << j.logOf(editor).toStdString();
    for (const QString& file : {redMovie, blueMovie, picture}) {
        ASSERT_TRUE(keysTo(windows.monitor, {"ctrl+i"}));
        ASSERT_TRUE(answerFilePanel(j, file, "Import")) << file.toStdString();
    }
    const auto thumbnail = [&](int row) {
        return QRect(browserRow(windows.browser, row) - QPoint(25, 20), QSize(55, 40));
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage s = screenshot();
            return countColour(s, thumbnail(0), qRgb(red.r, red.g, red.b), 16) > 200 &&
                   countColour(s, thumbnail(2), qRgb(255, 255, 255), 16) < 1000;
        },
        60s));
    j.step("imported");

    const WindowRef& timeline = windows.timeline;
    // A placed clip is selected, and the inspector that comes up lies over the browser: it is
    // hidden again before the next row is dragged.
    const auto browserInView = [&] {
        if (!windowShows("^Inspector$")) return true;
        return keysTo(windows.monitor, {"ctrl+1"}) &&
               waitUntil([] { return !windowShows("^Inspector$"); }, 120s);
    };
    // Blue on V2 from 6 s; the playhead before it, where nothing plays: the preview is black.
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 1), dropPoint(timeline, V2, 6.0)));
    ASSERT_TRUE(clipShowsAt(timeline, V2, 7.5));
    ASSERT_TRUE(movePlayhead(timeline, 4.5));
    const auto centre = [&] {
        return monitorPicture(windows.monitor, {kW, kH}).pixel(kW / 2, kH / 2);
    };
    ASSERT_TRUE(waitUntil([&] { return near(centre(), 0, 0, 0, 8); }, 120s));
    // Red from the start of V1, away from the playhead: V1 never held a frame of it.
    ASSERT_TRUE(browserInView());
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 0), dropPoint(timeline, V1, 0)));
    ASSERT_TRUE(clipShowsAt(timeline, V1, 1.5));
    // Pressing its row showed the movie in the monitor's viewer: back to the preview.
    ASSERT_TRUE(movePlayhead(timeline, 4.5));
    ASSERT_TRUE(waitUntil([&] { return near(centre(), 0, 0, 0, 8); }, 120s));
    j.step("playhead");

    // The red clip dragged along its track by three seconds: it fills the gap, under the
    // playhead.
    ASSERT_TRUE(dragFromTo(timelinePoint(timeline, V1, 1.5), timelinePoint(timeline, V1, 4.5)));
    ASSERT_TRUE(clipShowsAt(timeline, V1, 3.5));
    EXPECT_TRUE(waitUntil([&] { return near(centre(), red.r, red.g, red.b, 24); }, 120s))
        << "monitor centre " << qRed(centre()) << "," << qGreen(centre()) << "," << qBlue(centre());
    j.step("moved");

    ASSERT_TRUE(browserInView());
    // The picture dropped on the track above at 4 s: blended over the clip by its alpha.
    ASSERT_TRUE(dragFromTo(browserRow(windows.browser, 2), dropPoint(timeline, V2, 4.0)));
    ASSERT_TRUE(clipShowsAt(timeline, V2, 5.0));
    // Pressing its row showed the picture in the monitor's viewer: back to the preview.
    ASSERT_TRUE(movePlayhead(timeline, 4.5));
    const auto mix = [](int top, int bottom) { return (top * 128 + bottom * 127) / 255; };
    EXPECT_TRUE(waitUntil(
        [&] { return near(centre(), mix(0x33, red.r), mix(0x66, red.g), mix(0xCC, red.b), 24); },
        120s))
        << "monitor centre " << qRed(centre()) << "," << qGreen(centre()) << "," << qBlue(centre());
    j.step("still");

    ASSERT_TRUE(quitEditor(j, windows, editor)) << j.logOf(editor).toStdString();
}
