#include "shell/MRQtInteraction.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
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
    // An empty title is no button (alerts name up to three, leaving the rest empty); the
    // answer stays the index among the titles given.
    std::vector<std::string> titles = alert.buttons;
    if (std::all_of(titles.begin(), titles.end(), [](const std::string& t) { return t.empty(); }))
        titles = {"OK"};
    const int count = int(titles.size());
    const auto shown = [&](int i) { return i >= 0 && i < count && !titles[size_t(i)].empty(); };
    int cancel = shown(alert.cancelButton) ? alert.cancelButton : -1;
    for (int i = 0; i < count && cancel < 0; ++i)
        if (titles[size_t(i)] == "Cancel") cancel = i;
    int fallback = shown(alert.defaultButton) ? alert.defaultButton : -1;
    for (int i = 0; i < count && fallback < 0; ++i)
        if (shown(i)) fallback = i;
    std::vector<std::pair<QPushButton*, int>> buttons;
    for (int i = 0; i < count; ++i) {
        if (!shown(i)) continue;
        // Shown as written: "&" is no mnemonic here.
        QPushButton* b = box.addButton(QString::fromStdString(titles[size_t(i)]).replace('&', "&&"),
                                       i == cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons.emplace_back(b, i);
        // Escape and the window's close box answer the cancel button.
        if (i == cancel) box.setEscapeButton(b);
        if (i == fallback) box.setDefaultButton(b);
    }
    box.exec();
    for (const auto& [button, index] : buttons)
        if (box.clickedButton() == button) return index;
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
