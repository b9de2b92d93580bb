// The editor: `Mirelo [bundle.mrlo]`. One editor per user: a second start hands its bundle to
// the running one and exits.

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "editing/MRInspector.h"
#include "editing/MRTimeline.h"
#include "editing/MRTitleEditor.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/gl/GL.h"
#include "shell/MRAbout.h"
#include "shell/MRAppController.h"
#include "shell/MRBrowser.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRQtInteraction.h"
#include "shell/MRSingleInstance.h"

namespace {

// The shared Edit menu's Delete and Select None go to the timeline while it is the active window.
class TimelineCommands : public MRCommandReceiver {
  public:
    explicit TimelineCommands(MRTimeline* timeline) : mTimeline(timeline) {}
    bool respondsToCommand(const std::string& command) const override {
        return command == "delete" || command == "selectNone";
    }
    bool validateMenuItem(QAction*, const std::string& command) override {
        mTimeline->updateActions();
        return action(command)->isEnabled();
    }
    void performCommand(const std::string& command) override { action(command)->trigger(); }

  private:
    QAction* action(const std::string& command) const {
        return mTimeline->action(command == "delete" ? MRTimelineCommand::Delete
                                                     : MRTimelineCommand::SelectNone);
    }
    MRTimeline* mTimeline;
};

// The timeline's own actions in the shared menus: its history replaces the shell's plain Undo and
// Redo; Delete and Select None stay the menus' entries, routed to the active window.
void placeTimelineActions(MRTimeline* timeline, TimelineCommands* commands) {
    using C = MRTimelineCommand;
    MRMenus& menus = MRMenus::shared();
    for (const char* replaced : {"undo", "redo"}) menus.removeCommand(replaced);
    menus.addActions("Edit",
                     {timeline->action(C::Undo), timeline->action(C::Redo),
                      timeline->action(C::ResetUndo), nullptr},
                     "cut");
    menus.addActions("Edit", {timeline->action(C::Lock), timeline->action(C::Unlock), nullptr},
                     "setInPoint");
    menus.addActions("Timeline", timeline->timelineActions());
    menus.setReceiver(timeline, commands);
    for (const char* title : {"Edit", "Timeline"})
        if (QMenu* menu = menus.menu(title)) timeline->attachMenu(menu);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mirelo");
    QApplication::setOrganizationName("Mirelo");

    // The bundle's name as the system's bytes: a name that is no UTF-8 has no QString form.
    // QApplication has taken its own options out of argv.
    std::string bundle;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '\0' && argv[i][0] != '-') {
            std::error_code ec;
            bundle = std::filesystem::absolute(argv[i], ec).lexically_normal().string();
            break;
        }

    std::unique_ptr<MRSingleInstance> instance = MRSingleInstance::claim(bundle);
    if (!instance) {
        mirelo::logLine("handed over to the running editor");
        return 0;
    }

    MRQtInteraction ui;
    mirelo::ScopedInteraction installed(&ui);
    int status = 0;
    {
        std::unique_ptr<TimelineCommands> timelineCommands;
        MRAppController::Makers makers;
        makers.timeline = [&timelineCommands] {
            MRTimeline* timeline = MRTimeline::sharedTimeline();
            timelineCommands = std::make_unique<TimelineCommands>(timeline);
            placeTimelineActions(timeline, timelineCommands.get());
            return static_cast<MRTimelineService*>(timeline);
        };
        makers.inspector = [] {
            return static_cast<MRInspectorService*>(MRInspector::sharedInspector());
        };
        // Installed before any project opens: the archive renders its titles through it.
        makers.titleEditor = [] {
            return static_cast<MRTitleEditorService*>(MRTitleEditor::sharedTitleEditor());
        };
        MRTitleEditor::sharedTitleEditor();
        makers.browser = [] {
            MRBrowser* browser = MRBrowser::sharedBrowser();
            // A clip saved into the project joins the list.
            QObject::connect(MRMonitor::sharedMonitor(), &MRMonitor::importRequested, browser,
                             [browser](const QStringList& paths) {
                                 std::vector<std::string> files;
                                 for (const QString& p : paths) files.push_back(p.toStdString());
                                 browser->import(files);
                             });
            return static_cast<MRBrowserService*>(browser);
        };
        MRAppController controller(makers);
        // Queued: the open may ask (a modal alert), which must not run inside the socket's
        // own signal.
        QObject::connect(
            instance.get(), &MRSingleInstance::openRequested, &controller,
            [&controller](const QByteArray& path) {
                controller.openHandedOver(path.toStdString());
            },
            Qt::QueuedConnection);
        controller.applicationWillFinishLaunching();
        if (!bundle.empty()) controller.application_openFile(bundle);
        controller.applicationDidFinishLaunching();
        status = app.exec();
    }
    // The windows' GL driver outlives the display connection closed at exit, so its state is
    // still held by it when the process ends.
    mirelo::gl::keepDriverLoaded();
    MRAbout::releaseShared();
    MRBrowser::releaseSharedBrowser();  // waits for its workers
    MRMonitor::releaseSharedMonitor();
    MRInspector::releaseSharedInspector();
    MRTitleEditor::releaseSharedTitleEditor();
    MRTimeline::releaseSharedTimeline();
    MRMenus::releaseShared();
    return status;
}
