/*
 * Puts the program's questions to the user as Qt dialogs and turns the answers back into plain
 * values. The dialogs are modal and run an event loop of their own: the caller waits, while timers
 * such as the playback tick can still fire. Strings pass between UTF-8 and QString on the way in
 * and out.
 */
#include "player/PlayerInteraction.h"

#include "platform/foundation/Log.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

int PlayerInteraction::runAlert(const mirelo::Alert& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    // An alert without buttons gets one, so front() below has something to return.
    const std::vector<std::string> titles =
        alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::vector<QAbstractButton*> buttons;
    // The buttons are kept in the order of the titles, because the result is the index of the one
    // clicked.
    for (const std::string& title : titles)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return int(i);
    // When no button was clicked, the first one counts as the answer.
    return 0;
}

std::vector<std::string> PlayerInteraction::runOpenPanel(const mirelo::FilePanel& panel) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(panel.title),
                       QString::fromStdString(panel.directory));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Choosing directories takes precedence: allowMultiple has no effect then, and one folder is
    // picked.
    dialog.setFileMode(panel.chooseDirectories ? QFileDialog::Directory
                       : panel.allowMultiple   ? QFileDialog::ExistingFiles
                                               : QFileDialog::ExistingFile);
    if (!panel.extensions.empty()) {
        QStringList patterns;
        for (const std::string& e : panel.extensions) patterns << "*." + QString::fromStdString(e);
        // The patterns share one filter, so the extensions "kap" and "mov" give "*.kap *.mov" and
        // both show together.
        dialog.setNameFilter(patterns.join(' '));
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> chosen;
    for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
    return chosen;
}

std::optional<std::string> PlayerInteraction::runSavePanel(const mirelo::FilePanel& panel) {
    const QString file = QFileDialog::getSaveFileName(
        QApplication::activeWindow(), QString::fromStdString(panel.title),
        QString::fromStdString(panel.directory + "/" + panel.suggestedName), QString(), nullptr,
        QFileDialog::DontUseNativeDialog);
    // An empty name means the user cancelled.
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

void PlayerInteraction::playSystemSound(const std::string& name) {
    mirelo::logf("sound: %s", name.c_str());
    QApplication::beep();
}

void PlayerInteraction::beep() {
    QApplication::beep();
}
