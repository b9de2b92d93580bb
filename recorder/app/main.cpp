// kapto, the screen recorder.

#include "recorder/app/KPAppController.h"
#include "recorder/app/KPQtInteraction.h"

#include <QApplication>

#include <QMainWindow>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("kapto");
    QApplication::setOrganizationName("Mirelo");
    QApplication::setApplicationVersion("1.0");
    std::srand(unsigned(std::time(nullptr)));
    // Declared before the controller, so it is destroyed after it, and installed before the
    // controller is constructed; the parent window can only be set once the controller exists.
    mirelo::recorder::KPQtInteraction interaction;
    mirelo::UserInteraction::install(&interaction);
    mirelo::recorder::KPAppController controller;
    interaction.setParent(controller.window());
    controller.show();
    const int status = app.exec();
    // Withdrawn while `interaction` still exists, since only its address was handed over.
    mirelo::UserInteraction::install(nullptr);
    return status;
}
