#pragma once
// Drives the editor's real save panel (Qt's file dialog) through Qt's event API: a name typed
// into its name field and Return pressed, as a user does, and the panel's question whether to
// replace an existing file answered.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "shell/MRQtInteraction.h"

namespace save_panel {

// The editor's own panels on the screen; its alerts and sounds only noted (alerts answer their
// first button), so a test never waits on one.
struct RealPanels : MRQtInteraction {
    std::vector<std::string> alerts, sounds;
    int runAlert(const mirelo::Alert& alert) override {
        alerts.push_back(alert.title);
        return 0;
    }
    void playSystemSound(const std::string& name) override { sounds.push_back(name); }
    void beep() override { sounds.push_back("beep"); }
};

// What the panel did with the name.
struct Seen {
    bool shown = false;     // a panel came up
    QString question;       // the text of the replace question, when it asked one
    bool leftOpen = false;  // still open after the answer (then cancelled by the driver)
    QString folder;         // the folder it showed then
};

// The file dialog on the screen, once it shows.
inline QFileDialog* shownPanel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Before a command that runs a save panel: once the panel shows, `name` is typed and Return
// pressed; a replace question is answered Yes when `replace`, else No. A panel still open after
// that is cancelled. `seen` must outlive the command.
inline void typeName(const QString& name, bool replace, Seen* seen) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [=] {
        QPointer<QFileDialog> panel = shownPanel();
        if (!panel) return;
        poll->stop();
        poll->deleteLater();
        seen->shown = true;
        auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
        if (!field) {
            panel->reject();
            return;
        }
        // The question is modal and runs inside the key press: answered from a timer.
        QPointer<QTimer> answer = new QTimer(panel);
        answer->setInterval(50);
        QObject::connect(answer, &QTimer::timeout, [=] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                answer->stop();
                seen->question = box->text();
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                return;
            }
        });
        answer->start();
        field->setFocus();
        field->setText(name);
        QTest::keyClick(field, Qt::Key_Return);
        // The press has been handled (and any question answered): an open panel stays.
        QTimer::singleShot(300, [=] {
            if (answer) answer->stop();
            if (!panel || !panel->isVisible()) return;
            seen->leftOpen = true;
            seen->folder = panel->directory().absolutePath();
            panel->reject();
        });
    });
    poll->start();
}

}  // namespace save_panel
