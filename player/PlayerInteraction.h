#pragma once
// Alerts, the open panel and the beep of the player on Qt widgets.

#include "platform/foundation/UserInteraction.h"

class PlayerInteraction : public mirelo::UserInteraction {
  public:
    int runAlert(const mirelo::Alert& alert) override;
    // Directories too: a screen movie is a folder.
    std::vector<std::string> runOpenPanel(const mirelo::FilePanel& panel) override;
    std::optional<std::string> runSavePanel(const mirelo::FilePanel& panel) override;
    // The player carries no sounds of its own yet: named sounds are logged and beep.
    void playSystemSound(const std::string& name) override;
    void beep() override;
};
