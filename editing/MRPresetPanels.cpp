/*
 * Builds two modal dialogs from top to bottom with nested layouts and hands the controls a caller
 * needs back through the outlets struct. No signal is connected here: the owner of the outlets
 * wires the buttons and boxes, and the states set here are only starting values. The two builders
 * fill separate fields of the same struct, so neither depends on the other having run. Each
 * control has its dialog as Qt parent, which owns and deletes it; the outlets are plain borrowed
 * pointers.
 */
#include "editing/MRPresetPanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A box layout has no left margin for a single item, so an indented box gets a row of its own that
// starts with empty space. The indent only shows that an option belongs to the one above it; it
// ties no states together.
QCheckBox* option(QWidget* parent, QVBoxLayout* column, const QString& title, bool on,
                  int indent = 0) {
    auto* box = new QCheckBox(title, parent);
    box->setChecked(on);
    if (indent == 0) {
        column->addWidget(box);
    } else {
        auto* row = new QHBoxLayout;
        row->addSpacing(indent);
        row->addWidget(box);
        column->addLayout(row);
    }
    return box;
}

void buildSavePanel(QWidget* parent, MRPresetPanelOutlets& o) {
    o.mSA_window = new QDialog(parent);
    o.mSA_window->setObjectName("SavePresetPanel");
    o.mSA_window->setWindowTitle("Save Animation Preset");
    o.mSA_window->setModal(true);
    auto* column = new QVBoxLayout(o.mSA_window);
    auto* form = new QFormLayout;
    o.mSA_name = new QLineEdit(o.mSA_window);
    o.mSA_name->setMinimumWidth(260);
    form->addRow("Preset name:", o.mSA_name);
    column->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    o.mSA_cancel = new QPushButton("Cancel", o.mSA_window);
    o.mSA_save = new QPushButton("Save", o.mSA_window);
    o.mSA_save->setDefault(true);
    buttons->addWidget(o.mSA_cancel);
    buttons->addWidget(o.mSA_save);
    column->addLayout(buttons);
}

void buildPresetPanel(QWidget* parent, MRPresetPanelOutlets& o) {
    QDialog* w = o.mAP_window = new QDialog(parent);
    w->setObjectName("AnimationPresetsPanel");
    w->setWindowTitle("Animation Presets");
    w->setModal(true);
    auto* column = new QVBoxLayout(w);

    auto* chooser = new QHBoxLayout;
    chooser->addWidget(new QLabel("Preset:", w));
    o.mAP_preset = new QComboBox(w);
    o.mAP_preset->setMinimumWidth(220);
    chooser->addWidget(o.mAP_preset, 1);
    o.mAP_delete = new QPushButton("Delete…", w);
    // A push button in a dialog is auto-default unless told otherwise and takes over Return when
    // it has the focus. Turning that off here, on Defaults and on Cancel leaves Return to Apply.
    o.mAP_delete->setAutoDefault(false);
    chooser->addWidget(o.mAP_delete);
    column->addLayout(chooser);
    column->addSpacing(8);

    o.mAP_autoAlignV =
        option(w, column, "Fit horizontal positions and widths to the project's width", true);
    o.mAP_autoAlignH =
        option(w, column, "Fit vertical positions and heights to the project's height", true);
    auto* sizeRow = new QHBoxLayout;
    o.mAP_smartSize = new QCheckBox("Fit sizes to the clip, keeping centres, from the", w);
    o.mAP_smartSizeMaxMin = new QComboBox(w);
    // The choice travels as item data 1 or 2, which is not the row index (0 or 1).
    o.mAP_smartSizeMaxMin->addItem("widest keyframe", 1);
    o.mAP_smartSizeMaxMin->addItem("narrowest keyframe", 2);
    sizeRow->addWidget(o.mAP_smartSize);
    sizeRow->addWidget(o.mAP_smartSizeMaxMin);
    sizeRow->addStretch();
    column->addLayout(sizeRow);
    o.mAP_smartScale = option(w, column, "Stretch the timing over the clip's duration", true);
    o.mAP_preserveP = option(w, column, "Keep the first segment's duration", false, 20);
    o.mAP_preserveQ = option(w, column, "Keep the last segment's duration", false, 20);
    o.mAP_supersede = option(w, column, "Replace the clip's keyframes", true);
    o.mAP_offset = option(w, column, "Start at the playhead", false);
    o.mAP_autoEnable = option(w, column, "Turn motion on", false);
    // The list starts disabled because mAP_smartSize, the box it belongs to, starts unchecked.
    o.mAP_smartSizeMaxMin->setEnabled(false);

    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    o.mAP_default = new QPushButton("Defaults", w);
    o.mAP_default->setAutoDefault(false);
    buttons->addWidget(o.mAP_default);
    buttons->addStretch();
    o.mAP_cancel = new QPushButton("Cancel", w);
    o.mAP_cancel->setAutoDefault(false);
    o.mAP_apply = new QPushButton("Apply", w);
    o.mAP_apply->setDefault(true);
    buttons->addWidget(o.mAP_cancel);
    buttons->addWidget(o.mAP_apply);
    column->addLayout(buttons);
}

}  // namespace

void MRBuildPresetPanels(QWidget* parent, MRPresetPanelOutlets& o) {
    buildSavePanel(parent, o);
    buildPresetPanel(parent, o);
}
