#include "platform/capture/X11ScreenStream.h"

#include "platform/capture/PictureScaler.h"
#include "platform/capture/RectMerge.h"
#include "platform/foundation/Log.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelo::capture {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxSide = 16384;

// X protocol errors of our own connection are noted instead of ending the process; errors of
// every other connection go on to the handler that was installed before.
thread_local Display* tWatchedDisplay = nullptr;
thread_local int tLastError = 0;
XErrorHandler gPreviousHandler = nullptr;
XIOErrorHandler gPreviousIOHandler = nullptr;
std::once_flag gHandlerOnce;

int onXError(Display* display, XErrorEvent* event) {
    if (display == tWatchedDisplay) {
        if (!tLastError) tLastError = event->error_code;
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

// A broken connection of ours returns to Xlib, which then calls the connection's exit
// handler (onConnectionLost) instead of ending the process.
int onXIOError(Display* display) {
    if (display == tWatchedDisplay) return 0;
    return gPreviousIOHandler ? gPreviousIOHandler(display) : 0;
}

// Watches one connection's errors on this thread for as long as it lives.
class ErrorWatch {
  public:
    explicit ErrorWatch(Display* display) : mPrevious(tWatchedDisplay) {
        std::call_once(gHandlerOnce, [] {
            gPreviousHandler = XSetErrorHandler(onXError);
            gPreviousIOHandler = XSetIOErrorHandler(onXIOError);
        });
        tWatchedDisplay = display;
        tLastError = 0;
    }
    ~ErrorWatch() { tWatchedDisplay = mPrevious; }
    ErrorWatch(const ErrorWatch&) = delete;
    ErrorWatch& operator=(const ErrorWatch&) = delete;

    // The first error since the last call (0 for none); takes it away.
    int take() {
        const int e = tLastError;
        tLastError = 0;
        return e;
    }

  private:
    Display* mPrevious;
};

// Xlib ends the process when a connection breaks unless told otherwise; a recorder that
// loses its screen stops the recording and keeps what it wrote instead.
void onConnectionLost(Display*, void* impl) {
    static_cast<std::atomic<bool>*>(impl)->store(true);
}

std::string refusal(const std::string& why) {
    return "The screen cannot be recorded: " + why;
}

// The pointer as XFIXES gives it: premultiplied A, R, G, B pixels and the place of its top
// left corner on the screen.
struct Pointer {
    ScreenRect rect;
    unsigned long serial = 0;
    std::vector<std::uint32_t> pixels;
    bool present = false;
};

// Draws the pointer over screen pixels of `area` (first pixel at its top left).
void compositePointer(const Pointer& pointer, const ScreenRect& area, std::uint32_t* pixels,
                      std::ptrdiff_t strideBytes) {
    if (!pointer.present) return;
    const ScreenRect& p = pointer.rect;
    const int x0 = std::max(p.x, area.x), y0 = std::max(p.y, area.y);
    const int x1 = std::min(p.x + p.width, area.x + area.width);
    const int y1 = std::min(p.y + p.height, area.y + area.height);
    auto* base = reinterpret_cast<std::uint8_t*>(pixels);
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(base + (y - area.y) * strideBytes);
        const std::uint32_t* src = pointer.pixels.data() + (y - p.y) * p.width;
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t s = src[x - p.x];
            const std::uint32_t a = s >> 24;
            if (a == 0) continue;
            std::uint32_t& d = row[x - area.x];
            if (a == 255) {
                d = s;
                continue;
            }
            std::uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t sc = (s >> shift) & 0xff, dc = (d >> shift) & 0xff;
                out |= std::min<std::uint32_t>(255, sc + (dc * (255 - a) + 127) / 255) << shift;
            }
            d = out;
        }
    }
}

}  // namespace

struct X11ScreenStream::Impl {
    ScreenStreamOptions options;
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int damageEventBase = 0;

    XShmSegmentInfo shm{};
    XImage* shmImage = nullptr;

    PictureScaler scaler{1, 1, 1, 1};
    std::vector<std::uint8_t> frame;
    std::ptrdiff_t frameStride = 0;
    Pointer pointer;

    std::thread thread;
    std::atomic<bool> stopRequested{false};
    // Set when the connection to the server broke; nothing more is asked of it then.
    std::atomic<bool> connectionLost{false};
    int wakeFd = -1;
    UpdateHandler onUpdate;
    FailureHandler onFailure;

    ~Impl() {
        ErrorWatch errors(display);
        if (shmImage) {
            if (!connectionLost) XShmDetach(display, &shm);
            shmImage->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(shmImage);
            shmdt(shm.shmaddr);
        }
        if (display && connectionLost) {
            // Xlib cannot close a connection that broke under it (its lock stays taken):
            // the socket is closed and the remains are kept, reachable, for the process's life.
            close(ConnectionNumber(display));
            static std::mutex lostMutex;
            static auto* lost = new std::vector<Display*>;
            std::lock_guard lock(lostMutex);
            lost->push_back(display);
        } else if (display) {
            XCloseDisplay(display);
        }
        if (wakeFd >= 0) close(wakeFd);
    }

    bool setUpSharedMemory();
    void run();
    void readPointer(std::vector<ScreenRect>& changed);
    bool grab(const ScreenRect& outputRect, std::string& error);
    void fail(const std::string& message);
};

bool X11ScreenStream::Impl::setUpSharedMemory() {
    if (!XShmQueryExtension(display)) return false;
    ErrorWatch errors(display);
    shmImage =
        XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm, screenWidth, screenHeight);
    if (!shmImage) return false;
    shm.shmid =
        shmget(IPC_PRIVATE, std::size_t(shmImage->bytes_per_line) * screenHeight, IPC_CREAT | 0600);
    void* address = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (address == reinterpret_cast<void*>(-1)) {
        if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
        XDestroyImage(shmImage);
        shmImage = nullptr;
        return false;
    }
    shm.shmaddr = shmImage->data = static_cast<char*>(address);
    // Its pages made now on this side, and on the server's by one read of the screen below,
    // not by the first picture of a recording: that one would be late by their making.
    std::memset(address, 0, std::size_t(shmImage->bytes_per_line) * screenHeight);
    shm.readOnly = False;
    const bool attached = XShmAttach(display, &shm);
    XSync(display, False);
    // Marked for removal at once: the segment goes away with the last process that holds it.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (!attached || errors.take()) {  // a server on another machine cannot share memory
        shmImage->data = nullptr;
        XDestroyImage(shmImage);
        shmImage = nullptr;
        shmdt(address);
        return false;
    }
    XShmGetImage(display, root, shmImage, 0, 0, AllPlanes);
    errors.take();
    return true;
}

X11ScreenStream::X11ScreenStream(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

X11ScreenStream::~X11ScreenStream() {
    stop();
    if (d->thread.joinable()) d->thread.join();
}

std::unique_ptr<X11ScreenStream> X11ScreenStream::open(const ScreenStreamOptions& options,
                                                       std::string* error,
                                                       const char* displayName) {
    auto fail = [&](const std::string& why) {
        if (error) *error = refusal(why);
        logLine(refusal(why));
        return nullptr;
    };
    auto d = std::make_unique<Impl>();
    d->options = options;
    d->display = XOpenDisplay(displayName);
    if (!d->display) {
        const char* name = displayName ? displayName : std::getenv("DISPLAY");
        return fail(std::string("the X display \"") + (name ? name : "") +
                    "\" could not be opened.");
    }
    XSetIOErrorExitHandler(d->display, onConnectionLost, &d->connectionLost);
    int errorBase = 0;
    if (!XDamageQueryExtension(d->display, &d->damageEventBase, &errorBase))
        return fail(
            "the X server offers no DAMAGE extension, which tells the recorder what "
            "changed on the screen.");
    int fixesEvent = 0, fixesError = 0, fixesMajor = 2, fixesMinor = 0;
    if (!XFixesQueryExtension(d->display, &fixesEvent, &fixesError) ||
        !XFixesQueryVersion(d->display, &fixesMajor, &fixesMinor) || fixesMajor < 2)
        return fail("the X server offers no XFIXES extension (version 2 or later).");

    const int screen = DefaultScreen(d->display);
    d->root = RootWindow(d->display, screen);
    d->visual = DefaultVisual(d->display, screen);
    d->depth = DefaultDepth(d->display, screen);
    d->screenWidth = DisplayWidth(d->display, screen);
    d->screenHeight = DisplayHeight(d->display, screen);

    int bitsPerPixel = 0, formats = 0;
    if (XPixmapFormatValues* list = XListPixmapFormats(d->display, &formats)) {
        for (int i = 0; i < formats; ++i)
            if (list[i].depth == d->depth) bitsPerPixel = list[i].bits_per_pixel;
        XFree(list);
    }
    const Visual* v = d->visual;
    if (v->c_class != TrueColor || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
        v->blue_mask != 0xff || bitsPerPixel != 32 || ImageByteOrder(d->display) != LSBFirst)
        return fail("its pixels (depth " + std::to_string(d->depth) + ", " +
                    std::to_string(bitsPerPixel) +
                    " bits a pixel) are not of the 8-bit red, green and blue kind the recorder "
                    "reads.");

    const int ow = options.outputWidth > 0 ? options.outputWidth : d->screenWidth;
    const int oh = options.outputHeight > 0 ? options.outputHeight : d->screenHeight;
    if (ow > kMaxSide || oh > kMaxSide || options.outputWidth < 0 || options.outputHeight < 0)
        return fail("the picture size " + std::to_string(ow) + " x " + std::to_string(oh) +
                    " is out of range.");
    d->scaler = PictureScaler(d->screenWidth, d->screenHeight, ow, oh);
    d->frameStride = 4 * std::ptrdiff_t((ow + 1) / 2);
    d->frame.assign(std::size_t(d->frameStride) * oh, 0);

    if (!d->setUpSharedMemory())
        logLine("screen stream: no shared memory with the X server, reading through GetImage");
    d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wakeFd < 0) return fail("the stream could not be set up (no event descriptor).");
    return std::unique_ptr<X11ScreenStream>(new X11ScreenStream(std::move(d)));
}

int X11ScreenStream::screenWidth() const {
    return d->screenWidth;
}
int X11ScreenStream::screenHeight() const {
    return d->screenHeight;
}
int X11ScreenStream::outputWidth() const {
    return d->scaler.outputWidth();
}
int X11ScreenStream::outputHeight() const {
    return d->scaler.outputHeight();
}
bool X11ScreenStream::usesSharedMemory() const {
    return d->shmImage != nullptr;
}

bool X11ScreenStream::start(UpdateHandler onUpdate, FailureHandler onFailure, std::string* error) {
    if (d->thread.joinable()) {
        if (error) *error = "The screen stream runs already.";
        return false;
    }
    d->onUpdate = std::move(onUpdate);
    d->onFailure = std::move(onFailure);
    d->stopRequested = false;
    // The connection is used by the stream's thread alone from here on.
    d->thread = std::thread([impl = d.get()] { impl->run(); });
    return true;
}

namespace {
// The stream whose thread this is, if any: its handlers may stop it from there. The thread
// object itself is the starting thread's (it may still be storing it as the thread runs).
thread_local const void* tStreamOfThisThread = nullptr;
}  // namespace

void X11ScreenStream::stop() {
    d->stopRequested = true;
    const std::uint64_t one = 1;
    if (d->wakeFd >= 0) [[maybe_unused]]
        auto n = write(d->wakeFd, &one, sizeof one);
    if (tStreamOfThisThread == d.get()) return;  // it ends once the handler returns
    if (d->thread.joinable()) d->thread.join();
}

void X11ScreenStream::Impl::fail(const std::string& message) {
    logLine("screen stream: " + message);
    if (onFailure) onFailure(message);
}

// Reads the pointer; when it moved or changed its picture, where it was and where it is now
// join the changes.
void X11ScreenStream::Impl::readPointer(std::vector<ScreenRect>& changed) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) {
        if (pointer.present) changed.push_back(pointer.rect);
        pointer.present = false;
        return;
    }
    const ScreenRect rect{image->x - image->xhot, image->y - image->yhot, image->width,
                          image->height};
    const bool moved = !pointer.present || rect != pointer.rect;
    const bool newPicture = !pointer.present || image->cursor_serial != pointer.serial;
    if (newPicture) {
        // XFIXES hands the pixels over as longs, whatever their width.
        pointer.pixels.resize(std::size_t(image->width) * image->height);
        for (std::size_t i = 0; i < pointer.pixels.size(); ++i)
            pointer.pixels[i] = static_cast<std::uint32_t>(image->pixels[i]);
        pointer.serial = image->cursor_serial;
    }
    if (moved || newPicture) {
        if (pointer.present) changed.push_back(pointer.rect);
        changed.push_back(rect);
    }
    pointer.rect = rect;
    pointer.present = rect.width > 0 && rect.height > 0;
    XFree(image);
}

bool X11ScreenStream::Impl::grab(const ScreenRect& out, std::string& error) {
    const ScreenRect src = scaler.sourceRectOf(out);
    ErrorWatch errors(display);
    std::uint32_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    XImage* plain = nullptr;
    if (shmImage) {
        // The segment holds a whole screen; the server writes the part asked for packed at
        // its own width, so the image is narrowed to that part for the request.
        const int width = shmImage->width, height = shmImage->height;
        const int bpl = shmImage->bytes_per_line;
        shmImage->width = src.width;
        shmImage->height = src.height;
        shmImage->bytes_per_line = src.width * 4;
        const bool ok = XShmGetImage(display, root, shmImage, src.x, src.y, AllPlanes);
        shmImage->width = width;
        shmImage->height = height;
        shmImage->bytes_per_line = bpl;
        if (!ok || errors.take()) {
            error = "the screen could not be read (did its size change?).";
            return false;
        }
        pixels = reinterpret_cast<std::uint32_t*>(shmImage->data);
        stride = src.width * 4;
    } else {
        plain = XGetImage(display, root, src.x, src.y, unsigned(src.width), unsigned(src.height),
                          AllPlanes, ZPixmap);
        if (!plain || errors.take()) {
            if (plain) XDestroyImage(plain);
            error = "the screen could not be read (did its size change?).";
            return false;
        }
        pixels = reinterpret_cast<std::uint32_t*>(plain->data);
        stride = plain->bytes_per_line;
    }
    if (options.showPointer) compositePointer(pointer, src, pixels, stride);
    scaler.convert(pixels, stride, out, frame.data(), frameStride);
    if (plain) XDestroyImage(plain);
    return true;
}

void X11ScreenStream::Impl::run() {
    tStreamOfThisThread = this;
    ErrorWatch errors(display);
    const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    const XserverRegion region = XFixesCreateRegion(display, nullptr, 0);
    XDamageSubtract(display, damage, None, None);
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(options.minimumFrameSeconds, 0.001)));
    const ScreenRect whole{0, 0, scaler.outputWidth(), scaler.outputHeight()};

    // The ticks of the minimum frame time: at most one update from one tick to the next. A
    // change that comes between two ticks is taken as it comes (a painted picture is let
    // settle a moment first), not at the next tick: on the tick's own grid, changes made at
    // the same rate would fall on either side of its points as the machine's load delays
    // them, and two in one period would make one picture. A late update keeps the ticks'
    // phase; only periods wholly missed are skipped.
    const auto settle = std::min<Clock::duration>(period / 8, std::chrono::milliseconds(5));
    bool first = true;
    bool damaged = false;
    auto tick = Clock::now();
    std::vector<ScreenRect> changed;
    std::string error;
    // Waits until `until` or, with `onEvent`, until the server sends something; false when the
    // stream is to stop.
    const auto waitFor = [&](Clock::time_point until, bool onEvent) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (stopRequested) return false;
            if (left.count() <= 0) return true;
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
            if (poll(fds, onEvent ? 2 : 1, int(left.count())) > 0 && onEvent &&
                (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                return !stopRequested;
        }
    };
    // The pointer first: a notice of damage that comes in while its answer is awaited waits in
    // Xlib's queue, where a wait on the connection would not see it until the next tick.
    const auto readChanges = [&] {
        changed.clear();
        if (options.showPointer) readPointer(changed);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEventBase + XDamageNotify) damaged = true;
        }
    };
    while (!stopRequested) {
        if (!first) {
            if (!waitFor(tick, false)) break;
            // From the tick on, the first change is taken as it comes; the pointer, which
            // sends no event as it moves, is read at each tick.
            readChanges();
            while (!damaged && changed.empty() && !connectionLost) {
                const auto next = tick + period;
                if (!waitFor(next, true)) break;
                if (Clock::now() >= next) {
                    tick = next;
                } else if (!waitFor(Clock::now() + settle, false)) {
                    break;
                }
                readChanges();
            }
            if (stopRequested) break;
        } else {
            readChanges();
        }
        if (damaged) {
            // Taken away before reading, so a change made while we read comes again.
            XDamageSubtract(display, damage, None, region);
            int count = 0;
            if (XRectangle* rects = XFixesFetchRegion(display, region, &count)) {
                for (int i = 0; i < count; ++i)
                    changed.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
                XFree(rects);
            }
            damaged = false;
        }
        if (connectionLost) {
            fail("the connection to the X server was lost.");
            break;
        }
        if (errors.take()) {
            fail("the screen could not be watched any more.");
            break;
        }
        ScreenUpdate update;
        if (first) {
            update.dirtyRects.push_back(whole);
        } else {
            for (const ScreenRect& r : changed)
                if (ScreenRect o = scaler.outputRectOf(r); !o.empty())
                    update.dirtyRects.push_back(o);
            mergeRects(update.dirtyRects);
        }
        if (update.dirtyRects.empty()) continue;
        update.timeNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count();
        bool ok = true;
        for (const ScreenRect& r : update.dirtyRects)
            if (!(ok = grab(r, error))) break;
        if (!ok) {
            fail(connectionLost ? "the connection to the X server was lost." : error);
            break;
        }
        update.frame = {frame.data(), scaler.outputWidth(), scaler.outputHeight(), frameStride};
        update.first = first;
        first = false;
        onUpdate(update);
        // The next tick after this update's grab, on the same grid.
        const auto taken = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(update.timeNs)));
        tick += period;
        if (taken >= tick) tick += period * ((taken - tick) / period + 1);
    }
    if (connectionLost) return;
    XFixesDestroyRegion(display, region);
    XDamageDestroy(display, damage);
    XSync(display, False);
}

}  // namespace mirelo::capture
