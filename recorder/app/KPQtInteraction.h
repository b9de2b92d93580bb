#pragma once
// Alerts and file panels of the recorder's window on Qt's dialogs.

#include "platform/foundation/UserInteraction.h"

class QWidget;

namespace mirelo::recorder {

class KPQtInteraction final : public UserInteraction {
  public:
    explicit KPQtInteraction(QWidget* parent = nullptr) : mParent(parent) {}
    void setParent(QWidget* parent) { mParent = parent; }

    int runAlert(const Alert& alert) override;
    std::vector<std::string> runOpenPanel(const FilePanel& panel) override;
    std::optional<std::string> runSavePanel(const FilePanel& panel) override;
    void playSystemSound(const std::string& name) override;
    void beep() override;

  private:
    QWidget* mParent;
};

}  // namespace mirelo::recorder
