// kap_player: plays one screen-movie bundle, given on the command line or chosen with Ctrl+O.

#include "player/MyController.h"
#include "player/PlayerInteraction.h"

#include <QApplication>

#include "platform/gl/GL.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("kap_player");
    QApplication::setOrganizationName("Mirelo");
    PlayerInteraction interaction;
    mirelo::UserInteraction::install(&interaction);

    MyController controller;
    controller.applicationWillFinishLaunching();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) controller.application_openFile(arguments.at(1).toStdString());
    controller.applicationDidFinishLaunching();
    QObject::connect(&app, &QApplication::aboutToQuit, &controller,
                     &MyController::applicationWillTerminate);
    const int status = app.exec();
    // The window's GL driver outlives the display connection closed below, so its state is
    // still held by it when the process ends.
    mirelo::gl::keepDriverLoaded();
    mirelo::UserInteraction::install(nullptr);
    return status;
}
