// The inspector's animation preset commands: saving the edited clip's keyframes under a name,
// and the preset panel that applies, deletes and lists the user's presets.

#include "editing/MRInspector.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <filesystem>

#include "editing/MRAnimationPreset.h"
#include "model/MRProjectArchive.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"

namespace fs = std::filesystem;

namespace {

// Blocks until the message is dismissed. It returns nothing, so a command can report and leave in
// one return statement.
void alert(const std::string& title, const std::string& message = {}) {
    mirelo::UserInteraction::current().runAlert({title, message, {"OK"}});
}

// The file of the preset `name` in the user's folder, or empty for a name that is no plain
// file name there.
std::string presetPath(const std::string& name) {
    // A slash or a dot name would lead out of the preset folder, so a name such as "../x" gives an
    // empty path, which the callers take as no usable preset.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return {};
    return MRAnimationPresets::userFolder() + "/" + name;
}

// Runs a panel modally over the window the command came from (the inspector, its parent, is
// often hidden), or in the middle of the screen.
void runModal(QDialog* panel) {
    // The size has to be settled first, because the position below is worked out from it.
    panel->adjustSize();
    const QWidget* over = QApplication::activeWindow();
    if (over == panel) over = nullptr;
    const QRect screen = (over ? over->screen() : panel->screen())->availableGeometry();
    const QRect area = over ? over->frameGeometry() : screen;
    // Centred over the active window, but wholly on its screen: the inspector often stands
    // at the screen's edge. The window manager's frame is taken as the active window has it.
    const QMargins frame =
        over ? QMargins(over->geometry().left() - over->frameGeometry().left(),
                        over->geometry().top() - over->frameGeometry().top(),
                        over->frameGeometry().right() - over->geometry().right(),
                        over->frameGeometry().bottom() - over->geometry().bottom())
             : QMargins();
    // A window is moved by the corner of its frame, so the frame is counted into the size being
    // centred.
    const QSize outer = panel->size().grownBy(frame);
    QPoint at = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
    // QRect::right() is the last column inside the rectangle, hence the + 1: on a screen spanning
    // 0 to 1919, a panel 400 wide starts at 1520 at most. For a panel wider than the screen, the
    // inner max keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow, and the panel starts at the left edge.
    at.setX(std::clamp(at.x(), screen.left(),
                       std::max(screen.left(), screen.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), screen.top(),
                       std::max(screen.top(), screen.bottom() + 1 - outer.height())));
    panel->move(at);
    panel->exec();
}

}  // namespace

// Builds both panels on first use and hands out the same ones afterwards. The save window's
// pointer marks them as built, so the buttons are connected once; a second round of connections
// would run each command twice per click.
const MRPresetPanelOutlets& MRInspector::presetPanels() {
    if (mP.mSA_window) return mP;
    MRBuildPresetPanels(this, mP);
    connect(mP.mSA_save, &QPushButton::clicked, this, [this] { SA_save(); });
    connect(mP.mSA_cancel, &QPushButton::clicked, this, [this] { SA_cancel(); });
    connect(mP.mAP_apply, &QPushButton::clicked, this, [this] { AP_apply(); });
    connect(mP.mAP_cancel, &QPushButton::clicked, this, [this] { AP_cancel(); });
    connect(mP.mAP_delete, &QPushButton::clicked, this, [this] { AP_delete(); });
    connect(mP.mAP_default, &QPushButton::clicked, this, [this] { AP_default(); });
    connect(mP.mAP_smartScale, &QCheckBox::clicked, this, [this] { AP_smartScaleClick(); });
    connect(mP.mAP_smartSize, &QCheckBox::clicked, this, [this] { AP_smartSizeClick(); });
    return mP;
}

// --- saving ---

void MRInspector::saveAnimation() {
    auto clip = selectedClip();
    if (!clip) return alert("Select a clip (only one)");
    // A clip without keyframes would give an empty preset, so the panel is not opened for it.
    if (clip->keyframeCount() == 0) return alert("No keyframe setup");
    runModal(presetPanels().mSA_window);  // the name typed last time stays
}

// Each refusal below returns without closing the panel, so the typed name stays there to be
// changed. Only a written file, or the loss of the selected clip, ends the dialog.
void MRInspector::SA_save() {
    auto clip = selectedClip();
    if (!clip) return SA_cancel();
    const std::string name = presetPanels().mSA_name->text().toStdString();
    // An empty answer means the name is accepted; otherwise the answer is the message to show.
    if (const std::string refused = MRAnimationPresets::refusedName(name); !refused.empty())
        return alert(refused, "Enter another name");
    const std::string folder = MRAnimationPresets::userFolder();
    const std::string path = folder + "/" + name;
    std::error_code ec;
    // The status is taken without following links, so a link whose target is gone still counts as
    // a name in use and is not written through.
    if (fs::exists(fs::symlink_status(path, ec)))
        return alert("Preset named " + name + " already exists", "Enter another name");
    const MRPrefsService& prefs = MRServices::prefs();
    const MRClip::KeyframeList preset =
        MRAnimationPresets::presetOfClip(*clip, prefs.width(), prefs.height());
    // The folder comes first, since the file is written into it; if it cannot be made, no write is
    // tried.
    if (!mirelo::paths::ensureDirectory(folder) ||
        !MRProjectArchive::writeKeyframesFile(preset, path))
        return alert("The preset could not be saved", "It could not be written into " + folder +
                                                          ". Try another name.");
    mP.mSA_window->done(QDialog::Accepted);
}

void MRInspector::SA_cancel() {
    presetPanels().mSA_window->done(QDialog::Rejected);
}

// --- the preset panel ---

void MRInspector::fillPresetList() {
    // Clearing the box also clears its current text, so the choice is read beforehand.
    const QString chosen = mP.mAP_preset->currentText();
    mP.mAP_preset->clear();
    for (const std::string& name : MRAnimationPresets::list(MRAnimationPresets::userFolder()))
        mP.mAP_preset->addItem(QString::fromStdString(name));
    // The preset chosen before stays chosen while it is there.
    if (const int i = mP.mAP_preset->findText(chosen); i >= 0) mP.mAP_preset->setCurrentIndex(i);
    // With no presets there is nothing to apply or delete, so both buttons go grey until a later
    // refill finds one.
    const bool any = mP.mAP_preset->count() > 0;
    mP.mAP_apply->setEnabled(any);
    mP.mAP_delete->setEnabled(any);
}

// The panels must exist before the list is filled, because fillPresetList uses the outlets
// directly. The two click handlers are called by hand to bring the dependent controls in line with
// the boxes before the panel shows.
void MRInspector::animationPresets() {
    if (!selectedClip()) return alert("Select a clip (only one)");
    presetPanels();
    fillPresetList();
    AP_smartScaleClick();
    AP_smartSizeClick();
    runModal(mP.mAP_window);
}

// Gathers the panel's settings, reads the chosen preset from disk and applies it to the selected
// clip. The panel closes on success or when no clip is selected; after any other failure it stays
// open for another choice.
void MRInspector::AP_apply() {
    auto clip = selectedClip();
    const MRPresetPanelOutlets& p = presetPanels();
    if (!clip) return AP_cancel();
    const std::string name = p.mAP_preset->currentText().toStdString();
    const std::string path = presetPath(name);
    if (p.mAP_preset->currentIndex() < 0 || path.empty()) return alert("Choose a preset");

    MRAnimationPresets::Options options;
    options.autoAlignV = p.mAP_autoAlignV->isChecked();
    options.autoAlignH = p.mAP_autoAlignH->isChecked();
    options.smartSize = p.mAP_smartSize->isChecked();
    options.largestWidth = p.mAP_smartSizeMaxMin->currentData().toInt() == 1;
    options.smartScale = p.mAP_smartScale->isChecked();
    // A greyed box still reports its tick, so the two preserve options can be set while smartScale
    // is off.
    options.preserveFirst = p.mAP_preserveP->isChecked();
    options.preserveLast = p.mAP_preserveQ->isChecked();
    options.supersede = p.mAP_supersede->isChecked();
    options.offset = p.mAP_offset->isChecked();
    const MRPrefsService& prefs = MRServices::prefs();
    MRMonitorService* monitor = MRServices::monitor();
    // Without a monitor the canvas time is taken as 0.
    const MRAnimationPresets::Target target{prefs.width(), prefs.height(),
                                            monitor ? monitor->canvasTime() : 0.0};

    std::string error;
    const auto preset = MRProjectArchive::readKeyframesFile(path);
    if (!preset)
        error = "The preset cannot be read";
    else
        MRAnimationPresets::apply(*clip, *preset, options, target, &error);
    // Both an unreadable preset and a refusal by apply arrive here as text in error; an empty
    // string means the preset went in.
    if (!error.empty())
        return alert(error, "\"" + name + "\" was not applied; the clip is unchanged.");
    get();
    if (monitor) monitor->canvasNeedsDisplay();
    p.mAP_window->done(QDialog::Accepted);
}

void MRInspector::AP_cancel() {
    presetPanels().mAP_window->done(QDialog::Rejected);
}

void MRInspector::AP_delete() {
    const MRPresetPanelOutlets& p = presetPanels();
    const std::string path = presetPath(p.mAP_preset->currentText().toStdString());
    // An empty list has index -1, so there is nothing to ask about.
    if (p.mAP_preset->currentIndex() < 0 || path.empty()) return;
    const int answer = mirelo::UserInteraction::current().runAlert(
        {"Are you sure that you want to delete the selected animation preset?", "", {"Yes", "No"}});
    // The answer is the position of the pressed button: 0 is "Yes", and any other value leaves the
    // file alone.
    if (answer != 0) return;
    // Only a preset file (or a link) goes, never a folder.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // The type check is needed because fs::remove also removes an empty folder. For a link it
    // removes the link itself and not its target. The error code overload reports a failure
    // without throwing.
    if (fs::is_regular_file(status) || fs::is_symlink(status)) fs::remove(path, ec);
    fillPresetList();
}

// Resets the option boxes but leaves the chosen preset and the smartSizeMaxMin choice as they are.
void MRInspector::AP_default() {
    const MRPresetPanelOutlets& p = presetPanels();
    p.mAP_autoAlignV->setChecked(true);
    p.mAP_autoAlignH->setChecked(true);
    p.mAP_smartSize->setChecked(false);
    p.mAP_smartScale->setChecked(true);
    p.mAP_preserveP->setChecked(false);
    p.mAP_preserveQ->setChecked(false);
    p.mAP_supersede->setChecked(true);
    p.mAP_offset->setChecked(false);
    p.mAP_autoEnable->setChecked(false);
    // setChecked does not emit clicked, so the handlers that enable the dependent controls have to
    // be called here.
    AP_smartScaleClick();
    AP_smartSizeClick();
}

// The two preserve boxes can be changed only while smartScale is ticked. Their ticks are kept
// while they are greyed, so they come back as they were.
void MRInspector::AP_smartScaleClick() {
    const MRPresetPanelOutlets& p = presetPanels();
    p.mAP_preserveP->setEnabled(p.mAP_smartScale->isChecked());
    p.mAP_preserveQ->setEnabled(p.mAP_smartScale->isChecked());
}

void MRInspector::AP_smartSizeClick() {
    const MRPresetPanelOutlets& p = presetPanels();
    p.mAP_smartSizeMaxMin->setEnabled(p.mAP_smartSize->isChecked());
}
