// The editor. Until its launch is built, it opens the preferences window alone.

#include <QApplication>

#include "shell/MRPrefs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mirelo");
    QApplication::setOrganizationName("Mirelo");
    MRPrefs::sharedPrefs()->showWindow();
    return app.exec();
}
