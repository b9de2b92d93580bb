#pragma once
// The inspector's two animation preset windows, built in code: the save panel (a name field)
// and the preset panel (the preset list and the options that fit a preset to the clip). Both
// run modally; their controls keep their states while the program runs.

class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

struct MRPresetPanelOutlets {
    // --- the save panel ---
    QDialog* mSA_window = nullptr;
    QLineEdit* mSA_name = nullptr;
    QPushButton *mSA_save = nullptr, *mSA_cancel = nullptr;

    // --- the preset panel ---
    QDialog* mAP_window = nullptr;
    QComboBox* mAP_preset = nullptr;
    QCheckBox* mAP_autoAlignV = nullptr;  // x and widths to the project width
    QCheckBox* mAP_autoAlignH = nullptr;  // y and heights to the project height
    QCheckBox* mAP_smartSize = nullptr;
    QComboBox* mAP_smartSizeMaxMin = nullptr;  // item data 1: the widest keyframe
    QCheckBox* mAP_smartScale = nullptr;
    QCheckBox* mAP_preserveP = nullptr;
    QCheckBox* mAP_preserveQ = nullptr;
    QCheckBox* mAP_supersede = nullptr;
    QCheckBox* mAP_offset = nullptr;
    QCheckBox* mAP_autoEnable = nullptr;
    QPushButton *mAP_apply = nullptr, *mAP_cancel = nullptr, *mAP_delete = nullptr,
                *mAP_default = nullptr;
};

// Builds both windows as children of `parent`, the options in their first states.
void MRBuildPresetPanels(QWidget* parent, MRPresetPanelOutlets& o);
