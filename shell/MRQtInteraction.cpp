#include "shell/MRQtInteraction.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <array>

#include "platform/audio/AudioPlayback.h"
#include "platform/audio/MovieAudioSource.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/media/Movie.h"

namespace {
constexpr std::array<const char*, 7> kSounds = {"Bottle", "Blow",      "Glass", "Sosumi",
                                                "Submarine", "Tink", "Beep"};

void play(const std::string& name) {
    const std::string path = MRQtInteraction::soundPath(name);
    mirelo::media::Movie movie;
    if (path.empty() || mirelo::media::Movie::open(path, movie) != mirelo::media::MediaError::None) {
        mirelo::logf("sound \"%s\" not found", name.c_str());
        return;
    }
    if (auto source = mirelo::MovieAudioSource::make(movie))
        mirelo::AudioPlayback::shared().startVoice(std::move(source), 0.0, 1.0, 1.0f);
}

QString filterFor(const mirelo::FilePanel& panel) {
    if (panel.extensions.empty()) return {};
    QStringList patterns;
    for (const std::string& e : panel.extensions) patterns << "*." + QString::fromStdString(e);
    return QString("Files (%1)").arg(patterns.join(' '));
}

void prepare(QFileDialog& dialog, const mirelo::FilePanel& panel) {
    // Qt's own dialog: the same on every desktop, and scriptable under a bare X server.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QString::fromStdString(panel.title));
    if (!panel.directory.empty()) dialog.setDirectory(QString::fromStdString(panel.directory));
    if (const QString filter = filterFor(panel); !filter.isEmpty()) dialog.setNameFilter(filter);
    if (!panel.confirmTitle.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.confirmTitle));
}
}  // namespace

std::string MRQtInteraction::soundPath(const std::string& name) {
    for (const char* s : kSounds)
        if (name == s) return mirelo::paths::resource(std::string("Sounds/") + s + ".wav");
    return {};
}

int MRQtInteraction::runAlert(const mirelo::Alert& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(alert.title));
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    box.setIcon(QMessageBox::Warning);
    const std::vector<std::string> titles =
        alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    const int count = int(titles.size());
    int cancel = alert.cancelButton >= 0 && alert.cancelButton < count ? alert.cancelButton : -1;
    for (int i = 0; i < count && cancel < 0; ++i)
        if (titles[size_t(i)] == "Cancel") cancel = i;
    const int fallback =
        alert.defaultButton >= 0 && alert.defaultButton < count ? alert.defaultButton : 0;
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < count; ++i)
        buttons.push_back(
            box.addButton(QString::fromStdString(titles[size_t(i)]),
                          i == cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    // Escape and the window's close box answer the cancel button.
    if (cancel >= 0) box.setEscapeButton(buttons[size_t(cancel)]);
    box.setDefaultButton(buttons[size_t(fallback)]);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return int(i);
    // Closed without a button: the cancel button when there is one, else the default.
    return cancel >= 0 ? cancel : fallback;
}

std::vector<std::string> MRQtInteraction::runOpenPanel(const mirelo::FilePanel& panel) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(panel.chooseDirectories ? QFileDialog::Directory
                       : panel.allowMultiple   ? QFileDialog::ExistingFiles
                                               : QFileDialog::ExistingFile);
    // After the mode, which gives the dialog a title of its own ("Find Directory").
    prepare(dialog, panel);
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> paths;
    for (const QString& f : dialog.selectedFiles()) paths.push_back(f.toStdString());
    return paths;
}

std::optional<std::string> MRQtInteraction::runSavePanel(const mirelo::FilePanel& panel) {
    QFileDialog dialog(QApplication::activeWindow());
    prepare(dialog, panel);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!panel.suggestedName.empty()) dialog.selectFile(QString::fromStdString(panel.suggestedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void MRQtInteraction::playSystemSound(const std::string& name) {
    play(name);
}

void MRQtInteraction::beep() {
    play("Beep");
}
