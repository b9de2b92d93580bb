#pragma once
// Diagnostics: short texts for the system log and for the developer, never shown to the user
// unless asked for.
//
// Every line belongs to the logging category of the subsystem that wrote it ("mirelo.model",
// "mirelo.recorder", "mirelo.platform.media", ...: the build names each library's). The
// terminal stays quiet: a category's lines show on standard error only when Qt's logging rules
// ask for them, as QT_LOGGING_RULES="mirelo.model.debug=true" does. Warnings, for the few
// things a user can mend (no sound server, a settings file that cannot be written), show by
// default.

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The category of the code including this header; the build defines it for each library.
#ifndef MIRELO_LOG_CATEGORY
#define MIRELO_LOG_CATEGORY "mirelo"
#endif

namespace mirelo {

// Writes one line of `category` to the system log, to standard error when the category's
// debug lines are enabled, and to the installed hook, if any.
void logLineIn(const char* category, std::string_view text);
void vlogfIn(const char* category, const char* format, va_list args);
// The same for a line the user should see on the terminal (a qWarning of the category).
void logWarningIn(const char* category, std::string_view text);
void vlogWarningfIn(const char* category, const char* format, va_list args);

// One line of this subsystem's category.
static inline void logLine(std::string_view text) {
    logLineIn(MIRELO_LOG_CATEGORY, text);
}

// printf-style convenience for lines that carry values.
static inline void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
static inline void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogfIn(MIRELO_LOG_CATEGORY, format, args);
    va_end(args);
}

// A warning of this subsystem's category: only where the user can act on it.
static inline void logWarningf(const char* format, ...) __attribute__((format(printf, 1, 2)));
static inline void logWarningf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogWarningfIn(MIRELO_LOG_CATEGORY, format, args);
    va_end(args);
}

// A hook receives every line after it was logged, enabled or not; tests install one to read
// the log. Passing an empty function removes it. Returns the previous hook.
using LogHook = std::function<void(std::string_view)>;
LogHook setLogHook(LogHook hook);

// Collects log lines for as long as it lives (restores the previous hook afterwards).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> mState;
    LogHook mPrevious;
};

}  // namespace mirelo
