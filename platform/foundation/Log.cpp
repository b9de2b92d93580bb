#include "platform/foundation/Log.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <syslog.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace mirelo {

namespace {
// What logging keeps lives as long as the process, never destroyed: a thread still at work while
// the program exits (a thumbnail job, a decoder closing) may log a line after the static
// objects' destructors have run.
struct State {
    std::mutex hookMutex;
    LogHook hook;
    std::mutex categoriesMutex;
    std::map<std::string, std::unique_ptr<QLoggingCategory>, std::less<>> categories;
};
State& state() {
    static State* const kept = new State;
    return *kept;
}

void openOnce() {
    static std::once_flag once;
    std::call_once(once, [] { openlog(nullptr, LOG_PID, LOG_USER); });
}

// One category object a name, made at its first line. Debug lines are off until the logging
// rules turn them on; warnings are on.
const QLoggingCategory& category(const char* name) {
    State& s = state();
    std::lock_guard lock(s.categoriesMutex);
    auto it = s.categories.find(std::string_view(name));
    if (it == s.categories.end()) {
        it = s.categories.emplace(name, nullptr).first;
        // The category keeps the name's address: the map's key lives as long as it.
        it->second = std::make_unique<QLoggingCategory>(it->first.c_str(), QtInfoMsg);
    }
    return *it->second;
}

void toHook(std::string_view text) {
    LogHook hook;
    {
        std::lock_guard lock(state().hookMutex);
        hook = state().hook;
    }
    if (hook) hook(text);
}

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string format(const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// One line to the system log, to standard error when its category lets its level through, and
// to the hook.
void emitLine(const char* name, std::string_view text, QtMsgType type) {
    openOnce();
    const bool warning = type == QtWarningMsg;
    syslog(warning ? LOG_WARNING : LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
    const QLoggingCategory& c = category(name);
    if (warning && c.isWarningEnabled())
        QMessageLogger().warning(c).noquote() << qtext(text);
    else if (!warning && c.isDebugEnabled())
        QMessageLogger().debug(c).noquote() << qtext(text);
    toHook(text);
}
}  // namespace

void logLineIn(const char* name, std::string_view text) {
    emitLine(name, text, QtDebugMsg);
}

void vlogfIn(const char* name, const char* fmt, va_list args) {
    logLineIn(name, format(fmt, args));
}

void logWarningIn(const char* name, std::string_view text) {
    emitLine(name, text, QtWarningMsg);
}

void vlogWarningfIn(const char* name, const char* fmt, va_list args) {
    logWarningIn(name, format(fmt, args));
}

LogHook setLogHook(LogHook hook) {
    std::lock_guard lock(state().hookMutex);
    std::swap(state().hook, hook);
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

LogCapture::~LogCapture() {
    setLogHook(std::move(mPrevious));
}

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
