// Recording a screen of the test's own: the screen stream's updates written by the grab view
// as the recorder writes them, then read back image by image as a reader draws them.
#include "platform/capture/X11ScreenStream.h"
#include "recorder/KPGrabView.h"
#include "recorder/bundle/KapFrameBuffer.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <mutex>

// X headers last: their macros clash with the test framework's names.
#include "tests/support/X11Scene.h"

using namespace mirelo;
using namespace mirelo::recorder;
using mirelo::test::expected16;
using mirelo::test::TestScreen;
using mirelo::test::waitFor;

namespace {

struct Placed {
    int x, y, w, h;
    std::uint32_t rgb;
};

// What the recording left: the rectangle of every image, the last picture the stream held.
struct Recorded {
    // Held by the stream's callback while it writes the fields below and by the test while it
    // polls the update count.
    std::mutex mutex;
    // The index is the image number: rects[n] is where the file imagePath(n) belongs.
    std::vector<kap::KapRect> rects;
    std::vector<std::uint16_t> lastFrame;
    std::string error;
    int updates = 0;
};

}  // namespace

TEST(KPGrabViewScreen, ImagesOfARecordingDecodeBackToTheScreenAtFullAndReducedScale) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok());
    auto& scene = screen.windows();
    ASSERT_TRUE(screen.movePointer(0, 0));
    const int sw = scene.screenWidth(), sh = scene.screenHeight();
    // Shown in this order, so the full-screen background comes first and does not cover the second
    // window.
    const Placed before[] = {{0, 0, sw, sh, 0x303030}, {100, 80, 640, 400, 0xe0e0e0}};
    // The first window has an odd origin and odd sides, so its change has to be snapped: an area
    // of exactly 301, 203, 97 x 55 would become 300, 202, 98 x 56 at full scale.
    const Placed after[] = {{301, 203, 97, 55, 0xc03010}, {600, 400, 150, 120, 0x10a040}};

    struct Scale {
        const char* name;
        int w, h;
    };
    const Scale scales[] = {
        {"scale 1", sw, sh}, {"scale 3/4", sw * 3 / 4, sh * 3 / 4}, {"scale 1/3", sw / 3, sh / 3}};
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.name);
        std::vector<::Window> shown;
        for (const Placed& w : before) shown.push_back(scene.show(w.x, w.y, w.w, w.h, w.rgb));
        // A new folder for each scale, since image numbers start again at 0 and files of the
        // previous pass must not be read back.
        QTemporaryDir dir;
        KPGrabView view(dir.path().toStdString() + "/cache");
        view.reinit(scale.w, scale.h);
        ASSERT_TRUE(view.grabBegin());

        capture::ScreenStreamOptions options;
        options.outputWidth = scale.w;
        options.outputHeight = scale.h;
        options.showPointer = false;
        std::string error;
        auto stream = capture::X11ScreenStream::open(options, &error, screen.name());
        ASSERT_TRUE(stream) << error;
        Recorded rec;
        ASSERT_TRUE(stream->start(
            [&](const capture::ScreenUpdate& u) {
                std::lock_guard lock(rec.mutex);
                for (const capture::ScreenRect& r : u.dirtyRects) {
                    // The stream's rectangles may start at odd pixels; snapping widens them to
                    // even ones or to the whole view before they are grabbed.
                    const kap::KapRect want = KPGrabView::snappedRect(r, scale.w, scale.h);
                    // The next free number is the count of images written so far. A rectangle that
                    // writes nothing adds no entry, so its number is used again and the files stay
                    // numbered without gaps.
                    const KPGrabResult g = view.grabSurface(u.frame, want, rec.rects.size());
                    if (g.status == KPGrabStatus::Written) rec.rects.push_back(g.rect);
                    if (g.status == KPGrabStatus::Failed) rec.error = g.error;
                }
                // Each update replaces the whole copy, packed without row padding, so pixel x, y
                // is at y * width + x whatever the stride of the frame.
                rec.lastFrame.resize(std::size_t(u.frame.width) * u.frame.height);
                for (int y = 0; y < u.frame.height; ++y)
                    for (int x = 0; x < u.frame.width; ++x)
                        rec.lastFrame[std::size_t(y) * u.frame.width + x] = u.frame.pixel(x, y);
                ++rec.updates;
            },
            [&](const std::string& m) { rec.error = m; }));
        auto updates = [&] {
            std::lock_guard lock(rec.mutex);
            return rec.updates;
        };
        // The first update has to be recorded before the new windows appear, or their change would
        // be part of the first full picture and no partial image would be tested.
        ASSERT_TRUE(waitFor([&] { return updates() >= 1; }));
        for (const Placed& w : after) shown.push_back(scene.show(w.x, w.y, w.w, w.h, w.rgb));
        // No count can equal -1, so the first poll never passes for quiet. Counts of 3, 5, 5 give
        // false, false, true: the wait ends when two readings at least 200 ms apart agree.
        int seen = -1;
        waitFor([&] {  // until the stream is quiet
            const int now = updates();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return std::exchange(seen, now) == now;
        });
        // From here on the record is read without its lock, so the stream has to be stopped first.
        stream->stop();
        view.grabEnd();
        // Taken while the windows are still up; hiding them comes after, and clears the screen for
        // the next scale.
        const std::vector<std::uint32_t> truth = scene.screenPicture();
        for (::Window w : shown) scene.hide(w);

        ASSERT_EQ(rec.error, "");
        ASSERT_GE(rec.rects.size(), 2u);
        EXPECT_EQ(rec.rects[0], (kap::KapRect{0, 0, float(scale.w), float(scale.h)}));
        kap::KapFrameBuffer reader(scale.w, scale.h);
        // One reader draws all images in the order they were written, because a later image covers
        // only its own rectangle and relies on the earlier ones for the rest.
        for (std::size_t n = 0; n < rec.rects.size(); ++n) {
            std::ifstream in(view.imagePath(n), std::ios::binary);
            const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
            std::string why;
            ASSERT_TRUE(reader.drawImage(data.data(), data.size(), rec.rects[n], &why))
                << n << ": " << why;
        }
        // The reader's picture is the stream's, and at full size the server's own.
        std::size_t wrong = 0, wrongTruth = 0;
        for (int y = 0; y < scale.h; ++y)
            for (int x = 0; x < scale.w; ++x) {
                const std::uint16_t got = reader.pixel(x, y);
                wrong += got != rec.lastFrame[std::size_t(y) * scale.w + x];
                // Only the unscaled pass can be compared with the server pixel by pixel; in the
                // reduced passes this count simply stays 0.
                if (scale.w == sw) wrongTruth += got != expected16(truth[std::size_t(y) * sw + x]);
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(wrongTruth, 0u);
        // Inside each window, away from its edges, the scaled picture keeps its colour.
        for (const Placed& w : after) {
            const double fx = double(scale.w) / sw, fy = double(scale.h) / sh;
            // Maps the window's middle into the scaled picture. At 1/3 the 55 pixel high window is
            // about 18 high, so the 9 x 9 patch around its middle still stays clear of the edges,
            // where scaling mixes colours.
            const int cx = int((w.x + w.w / 2) * fx), cy = int((w.y + w.h / 2) * fy);
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx)
                    EXPECT_EQ(reader.pixel(cx + dx, cy + dy), expected16(w.rgb));
        }
    }
}
