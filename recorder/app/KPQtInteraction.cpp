/*
 * Runs the recorder's questions, file panels and alert sounds through Qt Widgets. Each dialog
 * lives on the stack and blocks its caller in exec(), yet that nested event loop still delivers
 * timers and signals, so the caller's state may have changed by the time the answer returns as
 * plain indexes or strings.
 */
#include "recorder/app/KPQtInteraction.h"

#include "platform/foundation/Log.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace mirelo::recorder {

// Returns the index of the clicked button in the alert's own order, so callers depend on how they
// list the buttons.
int KPQtInteraction::runAlert(const Alert& alert) {
    QMessageBox box(mParent);
    // Its title names the alert (as the editor's do), not just the program.
    box.setWindowTitle(QString::fromStdString(alert.title));
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    std::vector<std::string> names =
        alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::vector<QAbstractButton*> buttons;
    // The "Cancel" match is exact; its reject role lets Escape click it, so {"Save", "Delete",
    // "Cancel"} then gives 2.
    for (std::size_t i = 0; i < names.size(); ++i)
        buttons.push_back(box.addButton(QString::fromStdString(names[i]),
                                        i == 0                 ? QMessageBox::AcceptRole
                                        : names[i] == "Cancel" ? QMessageBox::RejectRole
                                                               : QMessageBox::ActionRole));
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return int(i);
    // Reached when no listed button was clicked: the last one counts as the answer. The list is
    // never empty here, so the result is at least 0.
    return int(buttons.size()) - 1;
}

std::vector<std::string> KPQtInteraction::runOpenPanel(const FilePanel& panel) {
    QFileDialog dialog(mParent, QString::fromStdString(panel.title),
                       QString::fromStdString(panel.directory));
    dialog.setFileMode(panel.chooseDirectories ? QFileDialog::Directory
                       : panel.allowMultiple   ? QFileDialog::ExistingFiles
                                               : QFileDialog::ExistingFile);
    if (panel.chooseDirectories) dialog.setLabelText(QFileDialog::Accept, "Choose Folder");
    std::vector<std::string> out;
    // Cancelling gives an empty list.
    if (dialog.exec() != QDialog::Accepted) return out;
    for (const QString& f : dialog.selectedFiles()) out.push_back(f.toStdString());
    return out;
}

std::optional<std::string> KPQtInteraction::runSavePanel(const FilePanel& panel) {
    QFileDialog dialog(mParent, QString::fromStdString(panel.title),
                       QString::fromStdString(panel.directory));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setLabelText(QFileDialog::Accept, "Save");
    if (!panel.extensions.empty()) {
        const QString ext = QString::fromStdString(panel.extensions.front());
        // A name typed without an extension gets this one: with "mov", "take" becomes "take.mov".
        // Further extensions in the list are ignored.
        dialog.setDefaultSuffix(ext);
        dialog.setNameFilter(QString("*.%1").arg(ext));
    }
    dialog.selectFile(QString::fromStdString(panel.suggestedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

// The name reaches only the log; every sound is the same beep.
void KPQtInteraction::playSystemSound(const std::string& name) {
    logLine("sound: " + name);
    QApplication::beep();
}

void KPQtInteraction::beep() {
    QApplication::beep();
}

}  // namespace mirelo::recorder
