// The editor: `Mirelo [bundle.mrlo]`. One editor per user: a second start hands its bundle to
// the running one and exits.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <cstdio>

#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "shell/MRAbout.h"
#include "shell/MRAppController.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRQtInteraction.h"
#include "shell/MRSingleInstance.h"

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
        MRAppController controller;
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
    MRMenus::releaseShared();
    return status;
}
