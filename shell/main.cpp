// The editor: `Mirelo [bundle.mrlo]`. One editor per user: a second start hands its bundle to
// the running one and exits.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

#include <cstdio>

#include "editing/MRTimeline.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "shell/MRAbout.h"
#include "shell/MRAppController.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRQtInteraction.h"
#include "shell/MRSingleInstance.h"

namespace {

// The editing windows' own actions in the shared menus: the timeline's edit commands replace the
// shell's plain Undo, Redo and Delete entries.
void placeTimelineActions(MRTimeline* timeline) {
    MRMenus& menus = MRMenus::shared();
    for (const char* replaced : {"undo", "redo", "delete"}) menus.removeCommand(replaced);
    menus.addActions("Edit", timeline->editActions() << nullptr, "cut");
    menus.addActions("Timeline", timeline->timelineActions());
    for (const char* title : {"Edit", "Timeline"})
        if (QMenu* menu = menus.menu(title)) timeline->attachMenu(menu);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mirelo");
    QApplication::setOrganizationName("Mirelo");
    // The diagnostics go to the system log and to whoever started us.
    mirelo::setLogHook([](std::string_view line) {
        std::fprintf(stderr, "Mirelo: %.*s\n", int(line.size()), line.data());
    });

    QString bundle;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i)
        if (!args[i].startsWith('-')) {
            bundle = QFileInfo(args[i]).absoluteFilePath();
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
        MRAppController::Makers makers;
        makers.timeline = [] {
            MRTimeline* timeline = MRTimeline::sharedTimeline();
            placeTimelineActions(timeline);
            return static_cast<MRTimelineService*>(timeline);
        };
        MRAppController controller(makers);
        QObject::connect(instance.get(), &MRSingleInstance::openRequested, &controller,
                         [&controller](const QString& path) {
                             if (!path.isEmpty()) controller.application_openFile(path.toStdString());
                             if (QWidget* w = controller.monitorWindow()) {
                                 w->raise();
                                 w->activateWindow();
                             }
                         });
        controller.applicationWillFinishLaunching();
        if (!bundle.isEmpty()) controller.application_openFile(bundle.toStdString());
        controller.applicationDidFinishLaunching();
        status = app.exec();
    }
    MRAbout::releaseShared();
    MRMonitor::releaseSharedMonitor();
    MRTimeline::releaseSharedTimeline();
    MRMenus::releaseShared();
    return status;
}
