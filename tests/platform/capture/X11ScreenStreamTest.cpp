// The X11 screen stream on screens of the tests' own: what it reports for known changes, its
// pixels against the server's own picture, the pointer, and the displays it must refuse.
#include "platform/capture/X11ScreenStream.h"

#include <gtest/gtest.h>

// X headers last: their macros (None, Status) clash with the test framework's names.
#include "tests/support/X11Scene.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace mirelo::capture;
using mirelo::test::expected16;
using mirelo::test::PrivateXServer;
using mirelo::test::TestScreen;
using mirelo::test::waitFor;

namespace {

// Keeps every update's rectangles and a copy of the latest picture.
class Recording {
  public:
    void take(const ScreenUpdate& u) {
        std::lock_guard lock(mMutex);
        for (const ScreenRect& r : u.dirtyRects) mRects.push_back(r);
        mWidth = u.frame.width;
        mHeight = u.frame.height;
        mFrame.resize(std::size_t(u.frame.width) * u.frame.height);
        for (int y = 0; y < u.frame.height; ++y)
            for (int x = 0; x < u.frame.width; ++x)
                mFrame[std::size_t(y) * u.frame.width + x] = u.frame.pixel(x, y);
        ++mUpdates;
        if (u.first) {
            mFirstRects = u.dirtyRects;
            mFirstNs = u.timeNs;
        }
        mShown.push_back(u.frame.pixel(mProbeX, mProbeY));
    }
    // Every update's pixel at (x, y) is kept from now on.
    void probe(int x, int y) {
        std::lock_guard lock(mMutex);
        mProbeX = x;
        mProbeY = y;
    }
    std::vector<std::uint16_t> shown() {
        std::lock_guard lock(mMutex);
        return mShown;
    }
    std::int64_t firstNs() {
        std::lock_guard lock(mMutex);
        return mFirstNs;
    }
    int updates() {
        std::lock_guard lock(mMutex);
        return mUpdates;
    }
    std::vector<ScreenRect> takeRects() {
        std::lock_guard lock(mMutex);
        return std::exchange(mRects, {});
    }
    std::vector<ScreenRect> firstRects() {
        std::lock_guard lock(mMutex);
        return mFirstRects;
    }
    std::uint16_t pixel(int x, int y) {
        std::lock_guard lock(mMutex);
        return mFrame[std::size_t(y) * mWidth + x];
    }
    std::vector<std::uint16_t> frame() {
        std::lock_guard lock(mMutex);
        return mFrame;
    }

  private:
    std::mutex mMutex;
    std::vector<ScreenRect> mRects, mFirstRects;
    std::vector<std::uint16_t> mFrame, mShown;
    int mWidth = 0, mHeight = 0, mUpdates = 0, mProbeX = 0, mProbeY = 0;
    std::int64_t mFirstNs = 0;
};

ScreenRect bounds(const std::vector<ScreenRect>& rects) {
    if (rects.empty()) return {};
    int x0 = rects[0].x, y0 = rects[0].y, x1 = x0 + rects[0].width, y1 = y0 + rects[0].height;
    for (const ScreenRect& r : rects) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

bool covers(const std::vector<ScreenRect>& rects, const ScreenRect& want) {
    for (const ScreenRect& r : rects)
        if (r.x <= want.x && r.y <= want.y && r.x + r.width >= want.x + want.width &&
            r.y + r.height >= want.y + want.height)
            return true;
    return false;
}

struct Started {
    std::unique_ptr<X11ScreenStream> stream;
    Recording recording;
    std::mutex mutex;
    std::string failure;

    // The stream's thread ends before the recording it writes to.
    ~Started() { stream.reset(); }

    std::string failureText() {
        std::lock_guard lock(mutex);
        return failure;
    }
};

std::unique_ptr<Started> startStream(ScreenStreamOptions options, const char* display = nullptr) {
    auto s = std::make_unique<Started>();
    std::string error;
    s->stream = X11ScreenStream::open(options, &error, display);
    EXPECT_TRUE(s->stream) << error;
    if (!s->stream) return nullptr;
    Started* raw = s.get();
    EXPECT_TRUE(s->stream->start([raw](const ScreenUpdate& u) { raw->recording.take(u); },
                                 [raw](const std::string& m) {
                                     std::lock_guard lock(raw->mutex);
                                     raw->failure = m;
                                 }));
    EXPECT_TRUE(waitFor([&] { return raw->recording.updates() >= 1; }));
    return s;
}

// How many pixels of the recording's latest picture differ from the server's own picture of
// the screen (every pixel when their sizes differ).
std::size_t differingFromTheScreen(Recording& recording, const mirelo::test::ColourWindows& scene) {
    const std::vector<std::uint32_t> truth = scene.screenPicture();
    const std::vector<std::uint16_t> frame = recording.frame();
    if (frame.size() != truth.size()) return std::max(frame.size(), truth.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) differing += frame[i] != expected16(truth[i]);
    return differing;
}

// Waits until the picture has settled: no update for a while.
void settle(Recording& recording) {
    int seen = -1;
    waitFor([&] {
        const int now = recording.updates();
        if (now == seen) return true;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return false;
    });
}

}  // namespace

TEST(X11ScreenStream, ReportsTheRectangleOfAKnownChange) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok());
    auto& scene = screen.windows();
    ASSERT_TRUE(screen.movePointer(scene.screenWidth() - 5, scene.screenHeight() - 5));
    ScreenStreamOptions options;
    options.showPointer = false;
    options.minimumFrameSeconds = 0.02;
    auto s = startStream(options, screen.name());
    ASSERT_TRUE(s);
    const ScreenRect whole{0, 0, scene.screenWidth(), scene.screenHeight()};
    EXPECT_EQ(s->recording.firstRects(), std::vector<ScreenRect>{whole});
    settle(s->recording);
    s->recording.takeRects();

    const ScreenRect place{102, 61, 200, 121};
    const Window w = scene.show(place.x, place.y, place.width, place.height, 0xd02020);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"shown", [] {}},
        {"recoloured", [&] { scene.recolour(w, 0x20d020); }},
        {"hidden", [&] { scene.hide(w); }},
    };
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(waitFor([&] { return s->recording.updates() > 0; }));
        std::vector<ScreenRect> rects;
        waitFor([&] {
            for (const ScreenRect& r : s->recording.takeRects()) rects.push_back(r);
            return covers(rects, place);
        });
        settle(s->recording);
        for (const ScreenRect& r : s->recording.takeRects()) rects.push_back(r);
        EXPECT_EQ(bounds(rects), place) << step.name;
    }
    EXPECT_EQ(s->failureText(), "");
}

// Changes made at about the minimum frame time, as a playing movie or an animation makes them,
// fall on either side of the stream's ticks as the machine's load delays them: a change made
// after a tick that found nothing must be taken as it comes, not at the next tick together with
// the change after it (one picture lost). Here a tick every two seconds, and two changes after
// the third tick: each shows in a picture of its own. In the second case the change comes while
// the stream waits for the server's answer about the pointer at that tick (the test holds the
// server across it), so its notice arrives with the answer rather than on its own.
TEST(X11ScreenStream, AChangeAfterAnEmptyTickIsTakenBeforeTheNextChange) {
    struct Case {
        const char* name;
        bool showPointer;
        bool holdServer;
    };
    const Case cases[] = {{"the screen alone", false, false},
                          {"while the pointer is read", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen screen;
        ASSERT_TRUE(screen.ok());
        auto& scene = screen.windows();
        ASSERT_TRUE(screen.movePointer(scene.screenWidth() - 5, scene.screenHeight() - 5));
        const Window w = scene.show(20, 20, 60, 40, 0x101010);
        ScreenStreamOptions options;
        options.showPointer = c.showPointer;
        options.minimumFrameSeconds = 2.0;
        auto s = startStream(options, screen.name());
        ASSERT_TRUE(s);
        s->recording.probe(50, 40);
        // The ticks come every two seconds from the first picture's; the one at 2 s takes
        // what came in with that picture, the one at 4 s finds nothing.
        const auto first =
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(s->recording.firstNs()));
        const auto at = [&](int ms) { return first + std::chrono::milliseconds(ms); };
        if (c.holdServer) {
            std::this_thread::sleep_until(at(3600));
            XGrabServer(scene.display());
            XSync(scene.display(), False);
        }
        std::this_thread::sleep_until(at(4300));
        scene.recolour(w, 0xd02020);
        if (c.holdServer) {
            std::this_thread::sleep_until(at(4500));
            XUngrabServer(scene.display());
            XSync(scene.display(), False);
        }
        const auto shows = [&](std::uint32_t colour) {
            const std::vector<std::uint16_t> shown = s->recording.shown();
            return std::find(shown.begin(), shown.end(), expected16(colour)) != shown.end();
        };
        // Green comes once red shows, or before the next tick, where red would share its
        // picture.
        while (!shows(0xd02020) && std::chrono::steady_clock::now() < at(5600))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scene.recolour(w, 0x20d020);
        ASSERT_TRUE(waitFor([&] {
            const std::vector<std::uint16_t> shown = s->recording.shown();
            return !shown.empty() && shown.back() == expected16(0x20d020);
        }));
        EXPECT_TRUE(shows(0xd02020))
            << "the red picture was never taken: " << s->recording.shown().size() << " updates";
        EXPECT_EQ(s->failureText(), "");
    }
}

// A change landing while the stream reads the screen is in no picture yet, and must come in a
// later one: the damage is taken away before the pixels are read, never after. Each cell of a
// grid is painted once, in two requests (all but its right two columns, then those), quickly,
// while the stream takes picture after picture: many cells are caught half painted, and a
// change lost would leave its cell or strip stale for good.
TEST(X11ScreenStream, NoChangeIsLostWhileTheScreenIsRead) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok());
    auto& scene = screen.windows();
    ASSERT_TRUE(screen.movePointer(scene.screenWidth() - 5, scene.screenHeight() - 5));
    const int width = scene.screenWidth(), height = scene.screenHeight();
    const Window back = scene.show(0, 0, width, height, 0x000000);
    ScreenStreamOptions options;
    options.showPointer = false;
    options.minimumFrameSeconds = 0.01;
    auto s = startStream(options, screen.name());
    ASSERT_TRUE(s);
    settle(s->recording);

    Display* d = scene.display();
    GC gc = XCreateGC(d, back, 0, nullptr);
    constexpr int kCell = 20;
    int cell = 0;
    for (int y = 0; y + kCell <= height; y += kCell)
        for (int x = 0; x + kCell <= width; x += kCell, ++cell) {
            XSetForeground(d, gc, 0x808080 | ((std::uint32_t(cell) * 2654435761u) & 0x7f7f7f));
            XFillRectangle(d, back, gc, x, y, kCell - 2, kCell);
            XFlush(d);
            XFillRectangle(d, back, gc, x + kCell - 2, y, 2, kCell);
            XFlush(d);
            if (cell % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    XFreeGC(d, gc);
    XSync(d, False);
    settle(s->recording);

    EXPECT_EQ(differingFromTheScreen(s->recording, scene), 0u)
        << "of " << cell << " cells painted, over " << s->recording.updates() << " pictures";
    EXPECT_EQ(s->failureText(), "");
}

TEST(X11ScreenStream, PixelsMatchTheServersOwnPictureOfTheScreen) {
    // Every channel value appears, so the rounding of each is checked.
    constexpr int kW = 256, kH = 48;
    std::vector<std::uint32_t> ramp(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ramp[y * kW + x] = std::uint32_t(x) << 16 | std::uint32_t((x * 7 + y) & 255) << 8 |
                               std::uint32_t(255 - x);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool sharedMemory;
    };
    const Case cases[] = {{"shared memory", {}, true},
                          {"without shared memory", {"-extension", "MIT-SHM"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen screen(c.arguments);
        ASSERT_TRUE(screen.ok());
        auto& scene = screen.windows();
        ASSERT_TRUE(screen.movePointer(scene.screenWidth() - 5, scene.screenHeight() - 5));
        scene.show(40, 30, 300, 200, 0x123456);
        const Window rampWindow = scene.show(301, 211, kW, kH, 0);
        scene.paint(rampWindow, kW, kH, ramp);

        ScreenStreamOptions options;
        options.showPointer = false;
        auto s = startStream(options, screen.name());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->stream->usesSharedMemory(), c.sharedMemory);
        settle(s->recording);
        EXPECT_EQ(differingFromTheScreen(s->recording, scene), 0u);
    }
}

TEST(X11ScreenStream, DrawsThePointerWhereItIsAndRepaintsWhereItWas) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok());
    auto& scene = screen.windows();
    constexpr std::uint32_t kBack = 0x2040c0;
    scene.show(400, 300, 400, 300, kBack);
    ASSERT_TRUE(screen.movePointer(500, 400));
    ScreenStreamOptions options;
    options.minimumFrameSeconds = 0.02;
    auto s = startStream(options, screen.name());
    ASSERT_TRUE(s);
    settle(s->recording);

    XFixesCursorImage* cursor = XFixesGetCursorImage(scene.display());
    ASSERT_TRUE(cursor);
    const ScreenRect first{500 - cursor->xhot, 400 - cursor->yhot, cursor->width, cursor->height};
    // The pointer's pixels over the flat background, as a compositor would mix them.
    std::size_t differing = 0, wrong = 0;
    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x) {
            const auto p = std::uint32_t(cursor->pixels[y * cursor->width + x]);
            const std::uint32_t a = p >> 24;
            std::uint32_t mixed = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t c =
                    (p >> shift & 0xff) + ((kBack >> shift & 0xff) * (255 - a) + 127) / 255;
                mixed |= std::min<std::uint32_t>(c, 255) << shift;
            }
            const std::uint16_t got = s->recording.pixel(first.x + x, first.y + y);
            wrong += got != expected16(mixed);
            differing += got != expected16(kBack);
        }
    XFree(cursor);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(differing, 10u);  // the pointer is visible, not only its transparent corners

    s->recording.takeRects();
    ASSERT_TRUE(screen.movePointer(650, 500));
    const ScreenRect second{first.x + 150, first.y + 100, first.width, first.height};
    std::vector<ScreenRect> rects;
    EXPECT_TRUE(waitFor([&] {
        for (const ScreenRect& r : s->recording.takeRects()) rects.push_back(r);
        return covers(rects, first) && covers(rects, second);
    }));
    settle(s->recording);
    std::size_t stale = 0;
    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x)
            stale += s->recording.pixel(first.x + x, first.y + y) != expected16(kBack);
    EXPECT_EQ(stale, 0u) << "the old pointer place shows the window again";
}

TEST(X11ScreenStream, RefusesAServerWithoutDamageAndAMissingDisplay) {
    PrivateXServer noDamage({"-extension", "DAMAGE"});
    ASSERT_FALSE(noDamage.name().empty());
    std::string error;
    EXPECT_FALSE(X11ScreenStream::open({}, &error, noDamage.name().c_str()));
    EXPECT_NE(error.find("DAMAGE"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("The screen cannot be recorded", 0), 0u) << error;

    error.clear();
    EXPECT_FALSE(X11ScreenStream::open({}, &error, ":4097"));
    EXPECT_NE(error.find(":4097"), std::string::npos) << error;
}

// A minute between ticks: a thread that let a stop wait for its next tick would hold the
// destruction that long, far past the bound here, which leaves room for a busy machine.
TEST(X11ScreenStream, StopsPromptlyAndCanBeStoppedFromItsOwnHandler) {
    struct Case {
        const char* name;
        bool fromHandler;
    };
    const Case cases[] = {{"from its own handler", true}, {"while it waits for its tick", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen screen;
        ASSERT_TRUE(screen.ok());
        ScreenStreamOptions options;
        options.minimumFrameSeconds = 60;
        auto s = std::make_unique<Started>();
        s->stream = X11ScreenStream::open(options, nullptr, screen.name());
        ASSERT_TRUE(s->stream);
        std::atomic<int> calls = 0;
        X11ScreenStream* stream = s->stream.get();
        ASSERT_TRUE(stream->start(
            [&](const ScreenUpdate&) {
                ++calls;
                if (c.fromHandler) stream->stop();
            },
            [](const std::string&) {}));
        EXPECT_FALSE(stream->start([](const ScreenUpdate&) {}, [](const std::string&) {}));
        ASSERT_TRUE(waitFor([&] { return calls >= 1; }, 60));
        const auto before = std::chrono::steady_clock::now();
        s->stream.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
        EXPECT_EQ(calls, 1);
    }
}

TEST(X11ScreenStream, ALostServerEndsTheStreamWithAMessageNotTheProgram) {
    PrivateXServer server({"+extension", "DAMAGE"});
    ASSERT_FALSE(server.name().empty());
    auto s = startStream({}, server.name().c_str());
    ASSERT_TRUE(s);
    server.stop();
    EXPECT_TRUE(waitFor([&] { return !s->failureText().empty(); }));
    s->stream.reset();
    EXPECT_NE(s->failureText().find("lost"), std::string::npos) << s->failureText();
}
