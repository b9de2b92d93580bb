/*
 * Routes alerts, panels and sounds to whichever implementation is installed, or to one that writes
 * to the log and answers at once. The installed pointer is atomic and not owned, so the object has
 * to stay alive until another is installed. The scripted version records each alert or panel
 * request before it takes the next prepared answer.
 */
#include "platform/foundation/UserInteraction.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/foundation/Log.h"

namespace mirelo {

namespace {
class LoggingInteraction : public UserInteraction {
public:
    int runAlert(const Alert& alert) override {
        logf("alert: %s %s", alert.title.c_str(), alert.message.c_str());
        return 0;
    }
    std::vector<std::string> runOpenPanel(const FilePanel&) override { return {}; }
    std::optional<std::string> runSavePanel(const FilePanel&) override { return std::nullopt; }
    void playSystemSound(const std::string& name) override { logf("sound: %s", name.c_str()); }
    void beep() override { logLine("beep"); }
};

LoggingInteraction gFallback;
std::atomic<UserInteraction*> gCurrent{nullptr};

// Removes and returns the oldest answer, or gives the fallback once the queue is empty, so a
// script that runs out behaves like a first button or a cancel.
template <typename T>
T takeFront(std::vector<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T v = std::move(queue.front());
    queue.erase(queue.begin());
    return v;
}
}  // namespace

// With "mov", "/a/clip.MOV" stays as it is and "/a/clip.mp4" becomes "/a/clip.mp4.mov". The
// comparison is strict, so a path that is just ".mov" has no name before the extension and gets it
// added again.
std::string withRequiredExtension(const std::string& path, const std::string& extension) {
    const std::string tail = "." + extension;
    if (path.size() > tail.size()) {
        const std::string end = path.substr(path.size() - tail.size());
        if (std::equal(end.begin(), end.end(), tail.begin(), [](char a, char b) {
                // tolower() is undefined for negative values, which a plain char holding a UTF-8
                // byte can have.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return path;
    }
    return path + tail;
}

UserInteraction& UserInteraction::current() {
    UserInteraction* ui = gCurrent.load();
    return ui ? *ui : gFallback;
}

UserInteraction* UserInteraction::install(UserInteraction* ui) { return gCurrent.exchange(ui); }

int ScriptedInteraction::runAlert(const Alert& alert) {
    alerts.push_back(alert);
    return takeFront(alertAnswers, 0);
}

std::vector<std::string> ScriptedInteraction::runOpenPanel(const FilePanel& panel) {
    panels.push_back(panel);
    return takeFront(openAnswers, std::vector<std::string>{});
}

std::optional<std::string> ScriptedInteraction::runSavePanel(const FilePanel& panel) {
    panels.push_back(panel);
    return takeFront(saveAnswers, std::optional<std::string>{});
}

}  // namespace mirelo
