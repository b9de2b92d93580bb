#include "platform/foundation/Modifiers.h"

#include <QGuiApplication>

// After Qt: the X headers define macros (Bool, Status...) that Qt's headers would trip on.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>

namespace mirelo {

namespace {
std::atomic<int> gOverride{-1};

bool capsLockOn() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    // A short-lived connection: Caps Lock is asked for rarely (a delete in the timeline).
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    unsigned state = 0;
    bool on = XkbGetIndicatorState(dpy, XkbUseCoreKbd, &state) == Success && (state & 1u);
    XCloseDisplay(dpy);
    return on;
}
}  // namespace

unsigned currentModifiers(unsigned wanted) {
    if (int o = gOverride.load(); o >= 0) return static_cast<unsigned>(o) & wanted;
    unsigned flags = 0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
        if (m & Qt::ShiftModifier) flags |= ModShift;
        if (m & Qt::AltModifier) flags |= ModOption;
        if (m & Qt::ControlModifier) flags |= ModCommand;
    }
    if ((wanted & ModCapsLock) && capsLockOn()) flags |= ModCapsLock;
    return flags & wanted;
}

void setModifierOverride(std::optional<unsigned> flags) {
    gOverride = flags ? static_cast<int>(*flags) : -1;
}

}  // namespace mirelo
