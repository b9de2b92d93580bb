#pragma once
// Diagnostics: short texts for the system log, never shown to the user.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// Writes one line to the system log (syslog) and to the installed hook, if any.
void logLine(std::string_view text);

// printf-style convenience for lines that carry values.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A hook receives every line after it was logged; tests install one to read the log.
// Passing an empty function removes it. Returns the previous hook.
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
