#pragma once
// Alerts, open and save panels on Qt widgets, and the alert sounds played through the audio
// layer from the sounds the build synthesised (share/mirelo/Sounds).

#include "platform/foundation/UserInteraction.h"

class MRQtInteraction : public mirelo::UserInteraction {
  public:
    // The alert's title is its bold text and the window's title; the first button is the
    // default one and Escape chooses "Cancel" when there is one.
    int runAlert(const mirelo::Alert& alert) override;
    std::vector<std::string> runOpenPanel(const mirelo::FilePanel& panel) override;
    std::optional<std::string> runSavePanel(const mirelo::FilePanel& panel) override;
    void playSystemSound(const std::string& name) override;
    void beep() override;

    // The file of a sound; empty when the name is not one of ours.
    static std::string soundPath(const std::string& name);
};
