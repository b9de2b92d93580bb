#include "platform/foundation/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace mirelo {

namespace {
std::mutex gHookMutex;
LogHook gHook;

void openOnce() {
    static std::once_flag once;
    std::call_once(once, [] { openlog(nullptr, LOG_PID, LOG_USER); });
}
}  // namespace

void logLine(std::string_view text) {
    openOnce();
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
    LogHook hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    if (hook) hook(text);
}

void logf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    logLine(buffer);
}

LogHook setLogHook(LogHook hook) {
    std::lock_guard lock(gHookMutex);
    std::swap(gHook, hook);
    return hook;
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : mState(std::make_shared<State>()) {
    auto state = mState;
    mPrevious = setLogHook([state](std::string_view line) {
        std::lock_guard lock(state->mutex);
        state->lines.emplace_back(line);
    });
}

LogCapture::~LogCapture() { setLogHook(std::move(mPrevious)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mState->mutex);
    return mState->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(mState->mutex);
    for (const auto& line : mState->lines)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mState->mutex);
    mState->lines.clear();
}

}  // namespace mirelo
