#pragma once
// Test helpers for screen capture: windows of known colours painted on the test display, the
// server's own picture of the screen, and a private X server started with chosen extensions.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mirelo::test {

// A screen colour (0xRRGGBB) as a 16-bit 1-5-5-5 pixel with the alpha bit set, each channel
// rounded to 5 bits.
inline std::uint16_t expected16(std::uint32_t rgb) {
    auto five = [](std::uint32_t c) { return std::uint32_t(std::lround(c * 31 / 255.0)); };
    return std::uint16_t(0x8000 | five(rgb >> 16 & 0xff) << 10 | five(rgb >> 8 & 0xff) << 5 |
                         five(rgb & 0xff));
}

// Windows of flat colours (0xRRGGBB) on a connection of their own, above everything else.
class ColourWindows {
  public:
    explicit ColourWindows(const char* displayName = nullptr)
        : mDisplay(XOpenDisplay(displayName)) {}
    ~ColourWindows() {
        if (!mDisplay) return;
        for (Window w : mWindows) XDestroyWindow(mDisplay, w);
        XCloseDisplay(mDisplay);
    }
    ColourWindows(const ColourWindows&) = delete;
    ColourWindows& operator=(const ColourWindows&) = delete;

    bool ok() const { return mDisplay != nullptr; }
    Display* display() const { return mDisplay; }
    int screenWidth() const { return DisplayWidth(mDisplay, DefaultScreen(mDisplay)); }
    int screenHeight() const { return DisplayHeight(mDisplay, DefaultScreen(mDisplay)); }

    Window show(int x, int y, int width, int height, std::uint32_t rgb) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        a.border_pixel = 0;
        const Window w =
            XCreateWindow(mDisplay, DefaultRootWindow(mDisplay), x, y, unsigned(width),
                          unsigned(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel, &a);
        XMapRaised(mDisplay, w);
        XSync(mDisplay, False);
        mWindows.push_back(w);
        return w;
    }

    // Paints a window's whole area from 0xRRGGBB pixels (width x height, top row first).
    void paint(Window w, int width, int height, const std::vector<std::uint32_t>& pixels) {
        XImage* image = XCreateImage(mDisplay, DefaultVisual(mDisplay, DefaultScreen(mDisplay)), 24,
                                     ZPixmap, 0, nullptr, unsigned(width), unsigned(height), 32, 0);
        image->data = reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels.data()));
        GC gc = XCreateGC(mDisplay, w, 0, nullptr);
        XPutImage(mDisplay, w, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XFreeGC(mDisplay, gc);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(mDisplay, False);
    }

    void recolour(Window w, std::uint32_t rgb) {
        XSetWindowBackground(mDisplay, w, rgb);
        XClearWindow(mDisplay, w);
        XSync(mDisplay, False);
    }

    void hide(Window w) {
        XUnmapWindow(mDisplay, w);
        XSync(mDisplay, False);
    }

    // The server's own picture of the screen: 0xRRGGBB, top row first.
    std::vector<std::uint32_t> screenPicture() const {
        const int w = screenWidth(), h = screenHeight();
        std::vector<std::uint32_t> out(std::size_t(w) * h);
        XImage* image = XGetImage(mDisplay, DefaultRootWindow(mDisplay), 0, 0, unsigned(w),
                                  unsigned(h), AllPlanes, ZPixmap);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out[std::size_t(y) * w + x] = std::uint32_t(XGetPixel(image, x, y)) & 0xffffff;
        XDestroyImage(image);
        return out;
    }

  private:
    Display* mDisplay;
    std::vector<Window> mWindows;
};

// An X server of the test's own (Xvfb), for extensions the shared test display has.
class PrivateXServer {
  public:
    explicit PrivateXServer(std::vector<std::string> extraArguments,
                            const std::string& screen = "320x240x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{"Xvfb", "-displayfd", "3",         "-screen",
                                      "0",    screen,       "-nolisten", "tcp"};
        args.insert(args.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&mPid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) mName = ":" + number;
    }
    ~PrivateXServer() { stop(); }
    // Ends the server, as a crash of the X server would end it for its clients.
    void stop() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", empty when the server did not start.
    const std::string& name() const { return mName; }
    pid_t pid() const { return mPid; }

  private:
    pid_t mPid = -1;
    std::string mName;
};

// A screen of the test's own: a private X server with DAMAGE (and what else is asked for),
// windows to paint on it, and its pointer. Tests that read a screen back use one, so windows
// of tests running beside them never appear in their pictures.
class TestScreen {
  public:
    explicit TestScreen(std::vector<std::string> extraArguments = {},
                        const std::string& screen = "800x600x24")
        : mServer(withDamage(std::move(extraArguments)), screen),
          mWindows(mServer.name().empty() ? ":-1" : mServer.name().c_str()) {}

    bool ok() const { return mWindows.ok(); }
    const char* name() const { return mServer.name().c_str(); }
    PrivateXServer& server() { return mServer; }
    ColourWindows& windows() { return mWindows; }

    // Moves the pointer there, as a user's hand would (xdotool).
    bool movePointer(int x, int y) const {
        const std::string command = "DISPLAY=" + mServer.name() + " xdotool mousemove " +
                                    std::to_string(x) + " " + std::to_string(y);
        return std::system(command.c_str()) == 0;
    }

  private:
    static std::vector<std::string> withDamage(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"+extension", "DAMAGE"});
        return arguments;
    }
    PrivateXServer mServer;
    ColourWindows mWindows;
};

// Runs `done` until it holds or `seconds` pass; whether it held.
template <class Condition>
bool waitFor(Condition done, double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace mirelo::test
