#pragma once
// The inspector's controls and the group views that hold them, built in code. Each group is a
// fixed-size widget 285 points wide that keeps its own layout; the inspector only stacks them.
// Controls that must follow each other carry a tag naming their twin (the inspector's set
// copies the sender's value to the control its tag names).

#include <QColor>
#include <QLineEdit>
#include <QPushButton>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;
class QToolButton;

// A validated integer field. Its text reads as an integer the way the panel has always read
// it (leading digits, 0 for none), saturated to 32 bits. Only a whole number can be confirmed,
// in or out of the field's range: the clip's own rule decides what a value outside it becomes,
// and the panel then shows what the clip took. Text that is no number yet (empty, a lone sign)
// gives way to the value last shown when the field loses the keyboard.
class MRIntField : public QLineEdit {
    Q_OBJECT
  public:
    MRIntField(int minimum, int maximum, QWidget* parent);
    int64_t intValue() const;  // as typed, saturated to 32 bits
    int clampedValue() const;  // held within the field's range
    void setIntValue(int64_t v);
    int minimum() const { return mMinimum; }
    int maximum() const { return mMaximum; }

  protected:
    void focusOutEvent(QFocusEvent* event) override;

  private:
    int mMinimum, mMaximum;
    QString mShown = "0";
};

// A colour swatch that opens the colour chooser when clicked.
class MRColorWell : public QPushButton {
    Q_OBJECT
  public:
    explicit MRColorWell(QWidget* parent);
    QColor color() const { return mColor; }
    void setColor(const QColor& c);

  signals:
    void colorChosen();  // the user picked a colour in the chooser

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor mColor = Qt::blue;
};

// The groups in the order the panel stacks them.
enum class MRInspectorGroup {
    ClipType,
    Geometry,
    Motion,
    Duration,
    Mask,
    Opacity,
    Volume,
    Transition,
    Filters,
    Crop,
    Corners,
    Subdivide,
    SpecialEffect,
    Keying,
    TitleEffect,
    DepthTest,
    Model3D,
    Composition,
    ChildClips,  // never placed: its commands are reached from elsewhere
    Count,
};
inline constexpr int kMRInspectorGroupCount = int(MRInspectorGroup::Count);
inline constexpr int kMRInspectorPanelWidth = 285;

// The name a group's widget carries (objectName), e.g. "geometry".
const char* MRInspectorGroupName(MRInspectorGroup group);

// Every control of the panel, named as the inspector's code names them.
struct MRInspectorOutlets {
    std::array<QWidget*, kMRInspectorGroupCount> groups{};

    QLineEdit* mClipTypeField = nullptr;
    MRIntField *mPositionXField = nullptr, *mPositionYField = nullptr, *mPositionZField = nullptr;
    MRIntField *mRotationPhiField = nullptr, *mRotationThetaField = nullptr,
               *mRotationPsiField = nullptr;
    MRIntField *mSizeWField = nullptr, *mSizeHField = nullptr;
    QCheckBox* mAltCoordSysCheckBox = nullptr;
    QPushButton* mNormalSize = nullptr;
    QPushButton *mFullSize = nullptr, *mTitleSize = nullptr, *mHalfTitleSize = nullptr;
    QCheckBox* mMotionCheckBox = nullptr;
    QComboBox* mKeyframePopUp = nullptr;
    QToolButton* mKeyframeActionMenu = nullptr;  // items 1 to 3 after its title
    QPushButton *mKeyframePlus = nullptr, *mKeyframeMinus = nullptr, *mSortKeyframes = nullptr;
    MRIntField* mRateField = nullptr;
    QSlider* mRateSlider = nullptr;
    QSpinBox *mDurationSStepper = nullptr, *mDurationFStepper = nullptr;
    QLineEdit* mDurationSFField = nullptr;
    QLabel* mMaskImageView = nullptr;
    QPushButton *mMaskSetButton = nullptr, *mMaskDeleteButton = nullptr;
    MRIntField* mMaskOffsetField = nullptr;
    MRIntField* mOpacityField = nullptr;
    QSlider* mOpacitySlider = nullptr;
    MRIntField* mVolumeField = nullptr;
    QSlider* mVolumeSlider = nullptr;
    QComboBox *mTransitionTypePopUp = nullptr, *mTransitionOptionPopUp = nullptr;
    QSlider* mTransitionDurationSlider = nullptr;
    QLineEdit* mTransitionDurationField = nullptr;
    QToolButton* mTransitionWarning = nullptr;
    MRIntField *mHueField = nullptr, *mSaturationField = nullptr, *mBrightnessField = nullptr,
               *mContrastField = nullptr, *mSharpnessField = nullptr;
    QSlider *mHueSlider = nullptr, *mSaturationSlider = nullptr, *mBrightnessSlider = nullptr,
            *mContrastSlider = nullptr, *mSharpnessSlider = nullptr;
    QPushButton* mResetButton = nullptr;
    MRIntField *mCropLeftField = nullptr, *mCropRightField = nullptr, *mCropBottomField = nullptr,
               *mCropTopField = nullptr;
    MRIntField *mTransformM1Field = nullptr, *mTransformM2Field = nullptr,
               *mTransformM3Field = nullptr, *mTransformM4Field = nullptr;
    QCheckBox* mSubdivideEnabledCheckBox = nullptr;
    MRIntField *mSubdivideRowsField = nullptr, *mSubdivideColsField = nullptr,
               *mSubdivideDField = nullptr;
    QComboBox* mSpecialEffectPopUp = nullptr;
    QCheckBox* mKeyingEnabledCheckBox = nullptr;
    MRColorWell* mKeyingColorWell = nullptr;
    QSlider* mKeyingToleranceSlider = nullptr;
    MRIntField* mKeyingToleranceField = nullptr;
    QComboBox* mTitleEffectPopUp = nullptr;
    QSlider* mTitleEffectStateSlider = nullptr;
    MRIntField* mTitleEffectStateField = nullptr;
    QCheckBox* mDepthTestDisabledCheckBox = nullptr;
    QComboBox* mChildClipsPopUp = nullptr;
    QPushButton *mChildClipAdd = nullptr, *mChildClipDelete = nullptr, *mChildClipSelect = nullptr;
    QPushButton *mSet3DModelButton = nullptr, *mDelete3DModelButton = nullptr;
    MRIntField* mScale3DModelField = nullptr;
    QComboBox* mCompositionPopUp = nullptr;
    QCheckBox* mCompositionCheckBox = nullptr;

    QWidget* group(MRInspectorGroup g) const { return groups[size_t(g)]; }
};

// Builds every group (unplaced, parented to `owner`) and fills `o`. Tags are set as the
// widget property "tag".
void MRBuildInspectorPanel(QWidget* owner, MRInspectorOutlets& o);

// The tag a control carries, 0 for none.
int MRControlTag(const QObject* control);

// The fixed lists: transition kinds 2 to 12, special effects, title effects.
extern const char* const kMRTransitionNames[11];
extern const char* const kMRSpecialEffectNames[4];
extern const char* const kMRTitleEffectNames[10];
