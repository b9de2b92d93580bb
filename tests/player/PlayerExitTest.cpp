// The player started as a process on the test display and ended the way its user ends it: it has
// no menu bar, so by closing its window (after the welcome alert when it was started without a
// bundle). It must end with status 0 and, in the sanitizer build, with no report: the leak
// checker runs at its exit with the suite's suppressions.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/KapFixture.h"
#include "tests/support/RunProgram.h"

// Last: Xlib's macros (Status, Bool) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kapfixture;

namespace {

struct ShownWindow {
    Window id = 0;
    std::string name;
    Window transientFor = 0;
};

// The top-level windows mapped on the display (there is no window manager: they are the root's
// children).
std::vector<ShownWindow> shownWindows(Display* display) {
    std::vector<ShownWindow> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return shown;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        ShownWindow w;
        w.id = children[i];
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        XGetTransientForHint(display, children[i], &w.transientFor);
        shown.push_back(w);
    }
    if (children) XFree(children);
    return shown;
}

// The first shown dialog (its title is Qt's alone, not in WM_NAME), or the first shown window
// that is no dialog and whose title starts with `prefix`; 0 when none came within a minute.
Window waitForWindow(Display* display, const std::string& prefix, bool dialog) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const ShownWindow& w : shownWindows(display))
            if (dialog ? w.transientFor != 0 : w.transientFor == 0 && w.name.rfind(prefix, 0) == 0)
                return w.id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// What a window manager's close button sends.
void closeWindow(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

struct ExitCase {
    const char* name;
    bool withBundle;  // a bundle on the command line; otherwise the welcome alert comes first
};

class PlayerExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PlayerExit, ClosingItsWindowEndsItWithStatusZeroAndNoSanitizerReport) {
    const ExitCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList arguments;
    std::string title = "kap_player";
    if (c.withBundle) {
        const Recording rec = busyRecording(50, {25});
        arguments << QString::fromStdString(
            writeBundle(dir.path().toStdString(), "Ending", rec, true));
        title = "Ending.kap ";
    }

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    mirelo::test::ProgramRun run;
    std::thread player([&] { run = mirelo::test::runProgram(MIRELO_PLAYER, arguments, 180000); });

    if (!c.withBundle) {
        const Window alert = waitForWindow(display, "", true);
        EXPECT_NE(alert, 0u) << "no welcome alert";
        if (alert) closeWindow(display, alert);
    }
    const Window window = waitForWindow(display, title, false);
    EXPECT_NE(window, 0u) << "no player window titled " << title;
    if (window) closeWindow(display, window);
    player.join();
    XCloseDisplay(display);

    const std::string err = run.err.toStdString();
    EXPECT_TRUE(run.finished) << err;
    EXPECT_EQ(run.exitCode, 0) << err;
    for (const char* report : {"LeakSanitizer", "AddressSanitizer", "runtime error"})
        EXPECT_EQ(err.find(report), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerExit,
                         ::testing::Values(ExitCase{"BundleOnTheCommandLine", true},
                                           ExitCase{"NoBundleWelcomeAlertFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
