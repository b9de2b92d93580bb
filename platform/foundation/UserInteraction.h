#pragma once
// Alerts, open and save panels, system sounds and the beep behind one interface.
// The shell installs an implementation on Qt; tests install a scripted one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirelo {

struct Alert {
    std::string title;
    std::string message;               // optional explanation
    std::vector<std::string> buttons;  // one to three; empty means {"OK"}
    int defaultButton = 0;             // the one Return presses
    // The one Escape or closing the alert answers; -1: a button titled "Cancel", else the
    // default one.
    int cancelButton = -1;
};

struct FilePanel {
    std::string title;
    std::string directory;
    std::vector<std::string> extensions;  // empty: any file
    bool allowMultiple = false;
    bool chooseDirectories = false;
    std::string suggestedName;  // save panels
    std::string confirmTitle;   // the confirm button; empty: the usual one
};

// The file a save panel that requires `extension` (without its dot) saves to when `path` is
// chosen: `path` when its name ends in the extension (in any case), else `path` with it added.
std::string withRequiredExtension(const std::string& path, const std::string& extension);

class UserInteraction {
public:
    virtual ~UserInteraction() = default;

    // Runs a modal alert; answers the index of the button chosen.
    virtual int runAlert(const Alert& alert) = 0;
    // Empty when cancelled.
    virtual std::vector<std::string> runOpenPanel(const FilePanel& panel) = 0;
    virtual std::optional<std::string> runSavePanel(const FilePanel& panel) = 0;
    // "Bottle", "Blow", "Glass", "Sosumi", "Submarine", "Tink".
    virtual void playSystemSound(const std::string& name) = 0;
    virtual void beep() = 0;

    // The installed implementation; without one, alerts and panels are logged and answer
    // their first button or a cancel, sounds are logged.
    static UserInteraction& current();
    // Installs `ui` (not owned; null restores the fallback). Returns the previous one.
    static UserInteraction* install(UserInteraction* ui);
};

// A scripted implementation for tests: records what was asked, answers from queues.
class ScriptedInteraction : public UserInteraction {
public:
    std::vector<Alert> alerts;
    std::vector<FilePanel> panels;    // open and save panels, in the order asked
    std::vector<std::string> sounds;  // "beep" for the beep
    std::vector<int> alertAnswers;    // consumed front first; 0 when empty
    std::vector<std::vector<std::string>> openAnswers;
    std::vector<std::optional<std::string>> saveAnswers;

    int runAlert(const Alert& alert) override;
    std::vector<std::string> runOpenPanel(const FilePanel& panel) override;
    std::optional<std::string> runSavePanel(const FilePanel& panel) override;
    void playSystemSound(const std::string& name) override { sounds.push_back(name); }
    void beep() override { sounds.push_back("beep"); }
};

// Installs a scripted interaction for the lifetime of a scope.
class ScopedInteraction {
public:
    explicit ScopedInteraction(UserInteraction* ui) : mPrevious(UserInteraction::install(ui)) {}
    ~ScopedInteraction() { UserInteraction::install(mPrevious); }
    ScopedInteraction(const ScopedInteraction&) = delete;
    ScopedInteraction& operator=(const ScopedInteraction&) = delete;

private:
    UserInteraction* mPrevious;
};

}  // namespace mirelo
