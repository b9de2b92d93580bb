/*
 * Builds the controls of the inspector's groups and implements the small widgets among them.
 * MRBuildInspectorPanel goes through the groups one after another: a Builder opens a hidden box,
 * makes controls inside it, and their pointers are stored in the outlets for the inspector to use.
 * No clip is read or written here, and apart from the color well's own click no signal is
 * connected. Sliders and many fields carry a number in the "tag" property, which MRControlTag
 * reads back so that the two controls of one value can be matched. Integer fields let a number
 * outside their range be typed and leave it to the caller to choose between intValue and
 * clampedValue.
 */
#include "editing/MRInspectorPanel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QValidator>

#include <algorithm>
#include <limits>

#include "model/MRValueLimits.h"

// The pop-up is filled in this order, so a name's place is its row: Dissolve is row 0 and Swap row
// 10. Moving a name changes what a stored row number means; the same holds for the two lists
// below.
const char* const kMRTransitionNames[11] = {"Dissolve", "Spin",    "Quadrants", "Push",
                                            "Uncover",  "Cube",    "Tear",      "Flip",
                                            "Tiles",    "Columns", "Swap"};
const char* const kMRSpecialEffectNames[4] = {"None", "Halftone", "Posterize", "Edges"};
const char* const kMRTitleEffectNames[10] = {
    "None", "Typewriter",    "Fly In", "Converge",        "Swing",
    "Roll", "Random Reveal", "Bounce", "Rise From Depth", "Spin In"};

namespace {

// Shared by the value fields so that they line up from one group to the next.
constexpr int kFieldWidth = 52;

struct GroupInfo {
    const char* name;
    const char* title;
};
// Indexed by the number of the MRInspectorGroup value, so the rows must stay in the enum's order.
// The first string becomes the box's object name and the result of MRInspectorGroupName; the
// second is the title the user sees. A missing row would still compile and leave null strings at
// the end.
constexpr GroupInfo kGroups[kMRInspectorGroupCount] = {
    {"clip type", "Clip"},
    {"geometry", "Geometry"},
    {"motion", "Motion"},
    {"duration", "Duration"},
    {"mask", "Mask"},
    {"opacity", "Opacity"},
    {"volume", "Volume"},
    {"transition", "Transition"},
    {"filters", "Color"},
    {"crop", "Crop"},
    {"corners", "Corners"},
    {"subdivide", "Subdivide"},
    {"special effect", "Effect"},
    {"keying", "Keying"},
    {"title effect", "Title Effect"},
    {"depth test", "Depth"},
    {"3d model", "3D Model"},
    {"composition", "Composition"},
    {"child clips", "Child Clips"},
};

// A dynamic Qt property, so any control can carry a tag without a subclass.
void setTag(QObject* control, int tag) {
    control->setProperty("tag", tag);
}

// Makes controls for one group at a time. group() sets the current box and each control made
// afterwards becomes its child, so group() has to come first and a control of one group must not
// be made after the next group is opened. Qt's parent chain owns the widgets; the Builder itself
// is only needed during the build.
class Builder {
  public:
    Builder(QWidget* owner, MRInspectorOutlets& o) : mOwner(owner), mO(o) {}

    QGridLayout* group(MRInspectorGroup g) {
        auto* box = new QGroupBox(kGroups[int(g)].title, mOwner);
        box->setObjectName(kGroups[int(g)].name);
        // An explicitly hidden child stays hidden when its parent is shown, so no group appears
        // until it is shown itself.
        box->hide();
        mO.groups[size_t(g)] = box;
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(8, 4, 8, 6);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(4);
        // From here on the helpers below put their controls into this box.
        mBox = box;
        return grid;
    }
    QWidget* box() const { return mBox; }

    // A tag of 0 means none: the property is then not set, and MRControlTag gives 0 for it all the
    // same.
    MRIntField* field(int minimum, int maximum, int tag = 0) {
        auto* f = new MRIntField(minimum, maximum, mBox);
        f->setFixedWidth(kFieldWidth);
        if (tag) setTag(f, tag);
        return f;
    }
    // Where slider and field both have a tag, the field's is the slider's plus one, such as 9 and
    // 10 for the opacity.
    QSlider* slider(int minimum, int maximum, int tag) {
        auto* s = new QSlider(Qt::Horizontal, mBox);
        s->setRange(minimum, maximum);
        setTag(s, tag);
        return s;
    }
    QLabel* label(const QString& text) { return new QLabel(text, mBox); }
    QComboBox* popUp(std::initializer_list<const char*> items = {}) {
        auto* p = new QComboBox(mBox);
        for (const char* item : items) p->addItem(item);
        return p;
    }
    QPushButton* button(const QString& title) { return new QPushButton(title, mBox); }
    QCheckBox* checkBox(const QString& title) { return new QCheckBox(title, mBox); }

    // A labelled slider with its field on one row.
    void sliderRow(QGridLayout* grid, int row, const QString& title, QSlider* s, QLineEdit* f) {
        grid->addWidget(label(title), row, 0);
        grid->addWidget(s, row, 1);
        grid->addWidget(f, row, 2);
    }

  private:
    QWidget* mOwner;
    MRInspectorOutlets& mO;
    QWidget* mBox = nullptr;
};

}  // namespace

// --- MRIntField ---

namespace {

// A sign (only where the range has negative numbers) and up to eleven digits. A number outside
// the range is still a number the user meant: it is confirmed, and the clip decides.
class IntegerValidator : public QValidator {
  public:
    IntegerValidator(bool signedRange, QObject* parent)
        : QValidator(parent), mSigned(signedRange) {}
    // Judges the form of the text only, never the range. In a field of 0 to 100, "250" is
    // acceptable, "-5" is refused as soon as the minus is typed, and an empty text or a lone "+"
    // is intermediate.
    State validate(QString& input, int&) const override {
        int i = 0;
        if (i < input.size() && (input[i] == '-' || input[i] == '+')) {
            // A plus sign is allowed in each field, as it does not change the number.
            if (input[i] == '-' && !mSigned) return Invalid;
            ++i;
        }
        const int digits = int(input.size()) - i;
        // Eleven digits can exceed 32 bits; intValue() limits such a number when it is read.
        if (digits > 11) return Invalid;
        for (int k = i; k < input.size(); ++k)
            if (!input[k].isDigit()) return Invalid;
        // Intermediate lets the user clear the field and go on typing, yet does not count as
        // acceptable input, which is what focusOutEvent() tests.
        return digits == 0 ? Intermediate : Acceptable;
    }

  private:
    bool mSigned;
};

}  // namespace

MRIntField::MRIntField(int minimum, int maximum, QWidget* parent)
    : QLineEdit(parent), mMinimum(minimum), mMaximum(maximum) {
    // The sign rule follows from the minimum alone. The validator is a child of the field and is
    // destroyed with it.
    setValidator(new IntegerValidator(minimum < 0, this));
    setAlignment(Qt::AlignRight);
}

// Leaving the field with an empty text or a lone sign brings back the text last written by
// setIntValue(). The base class runs first, so it finishes the edit on what the user really typed,
// and the restored text is not reported as an edit.
void MRIntField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!hasAcceptableInput()) {
        setText(mShown);
        setModified(false);
    }
}

int64_t MRIntField::intValue() const {
    // Leading white space, a sign and digits; anything else ends the number.
    const QString t = text().trimmed();
    int i = 0;
    bool negative = false;
    // The sign is tested and stepped over in one go; a plus leaves the number positive.
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    int64_t v = 0;
    // isDigit() also accepts the decimal digits of other scripts, and digitValue() turns them into
    // their numbers, in step with the validator.
    for (; i < t.size() && t[i].isDigit(); ++i) {
        v = v * 10 + t[i].digitValue();
        // Stops once the value passes 2147483648, long before 64 bits could overflow. That one
        // number above the 32-bit maximum is let through because its negative is the 32-bit
        // minimum; when positive it is cut to 2147483647 below.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) break;
    }
    v = negative ? -v : v;
    return std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max());
}

int MRIntField::clampedValue() const {
    // The field's range is applied here and not in intValue(): for "250" in a field of 0 to 100,
    // intValue() gives 250 and this gives 100.
    return int(std::clamp<int64_t>(intValue(), mMinimum, mMaximum));
}

// Shows the number as it is, even outside the field's range, so the user sees the value really
// held. The text is also kept for focusOutEvent() to restore.
void MRIntField::setIntValue(int64_t v) {
    mShown = QString::number(v);
    setText(mShown);
}

// --- MRColorWell ---

MRColorWell::MRColorWell(QWidget* parent) : QPushButton(parent) {
    // The fixed size leaves a swatch of 34 by 12 once paintEvent() has taken 5 from each side.
    setFixedSize(44, 22);
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor c =
            QColorDialog::getColor(mColor, this, "Key Color", QColorDialog::ShowAlphaChannel);
        // A cancelled dialog returns an invalid color; the old one stays and no signal is sent.
        if (!c.isValid()) return;
        // The color is stored before the signal goes out, so a receiver already finds the new one.
        setColor(c);
        emit colorChosen();
    });
}

// Sends no signal: colorChosen comes only from the user's choice in the dialog, so filling the
// well from code does not look like an edit.
void MRColorWell::setColor(const QColor& c) {
    mColor = c;
    update();
}

// The button is drawn first and the swatch over it; in the other order the button's face would
// cover the color.
void MRColorWell::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter p(this);
    const QRect swatch = rect().adjusted(5, 5, -5, -5);
    p.fillRect(swatch, isEnabled() ? mColor : mColor.lighter(150));
    p.setPen(palette().color(QPalette::Mid));
    // An outline drawn with a one-pixel pen reaches one pixel beyond its rectangle to the right
    // and below, so the rectangle is made one smaller to end on the swatch's edge.
    p.drawRect(swatch.adjusted(0, 0, -1, -1));
}

// --- the panel ---

const char* MRInspectorGroupName(MRInspectorGroup group) {
    // The string belongs to the constant table; callers must not free it.
    return kGroups[int(group)].name;
}

// Null and a control without a tag both give 0, so 0 cannot serve as a real tag.
int MRControlTag(const QObject* control) {
    return control ? control->property("tag").toInt() : 0;
}

// Fills the outlets with new controls; the owner becomes the parent of the group boxes. Each group
// of the enum needs its block here, because the closing loop uses each pointer in o.groups without
// a null check. That loop must also stay last: a group's height is taken from its size hint, which
// counts only the controls already laid out.
void MRBuildInspectorPanel(QWidget* owner, MRInspectorOutlets& o) {
    Builder b(owner, o);
    using G = MRInspectorGroup;
    // The bound for positions, sizes and corners. It takes effect only through clampedValue(), not
    // while typing.
    constexpr int kBig = 100000;

    {
        QGridLayout* g = b.group(G::ClipType);
        o.mClipTypeField = new QLineEdit(b.box());
        o.mClipTypeField->setReadOnly(true);
        // Without focus the field is skipped by the Tab key and takes no clicks for editing.
        o.mClipTypeField->setFocusPolicy(Qt::NoFocus);
        g->addWidget(o.mClipTypeField, 0, 0);
    }
    {
        QGridLayout* g = b.group(G::Geometry);
        o.mPositionXField = b.field(-kBig, kBig);
        o.mPositionYField = b.field(-kBig, kBig);
        o.mPositionZField = b.field(-kBig, kBig);
        o.mRotationPhiField = b.field(-36000, 36000);
        o.mRotationThetaField = b.field(-36000, 36000);
        o.mRotationPsiField = b.field(-36000, 36000);
        // A minimum of 0 also makes the validator refuse a minus sign, unlike the position and
        // rotation fields above.
        o.mSizeWField = b.field(0, kBig);
        o.mSizeHField = b.field(0, kBig);
        g->addWidget(b.label("Position"), 0, 0);
        g->addWidget(o.mPositionXField, 0, 1);
        g->addWidget(o.mPositionYField, 0, 2);
        g->addWidget(o.mPositionZField, 0, 3);
        g->addWidget(b.label("Rotation"), 1, 0);
        g->addWidget(o.mRotationPhiField, 1, 1);
        g->addWidget(o.mRotationThetaField, 1, 2);
        g->addWidget(o.mRotationPsiField, 1, 3);
        g->addWidget(b.label("Size"), 2, 0);
        g->addWidget(o.mSizeWField, 2, 1);
        g->addWidget(o.mSizeHField, 2, 2);
        o.mAltCoordSysCheckBox = b.checkBox("Alternative coordinates");
        g->addWidget(o.mAltCoordSysCheckBox, 3, 0, 1, 3);
        o.mFullSize = b.button("Movie Size");
        o.mNormalSize = b.button("Native Size");
        o.mTitleSize = b.button("Title Size");
        o.mHalfTitleSize = b.button("Half Title Size");
        g->addWidget(o.mFullSize, 4, 0, 1, 2);
        g->addWidget(o.mNormalSize, 4, 2, 1, 2);
        g->addWidget(o.mTitleSize, 5, 0, 1, 2);
        g->addWidget(o.mHalfTitleSize, 5, 2, 1, 2);
    }
    {
        QGridLayout* g = b.group(G::Motion);
        o.mMotionCheckBox = b.checkBox("Motion");
        o.mKeyframePopUp = b.popUp();
        o.mKeyframeActionMenu = new QToolButton(b.box());
        o.mKeyframeActionMenu->setObjectName("Action");
        // The button has no action of its own, so a click opens the menu at once.
        o.mKeyframeActionMenu->setPopupMode(QToolButton::InstantPopup);
        o.mKeyframeActionMenu->setToolTip("Keyframe actions");
        g->addWidget(o.mMotionCheckBox, 0, 0);
        g->addWidget(o.mKeyframePopUp, 0, 1);
        g->addWidget(o.mKeyframeActionMenu, 0, 2);
        auto* menu = new QMenu(o.mKeyframeActionMenu);
        // The order matters: keyframeAction() knows these entries as 1, 2 and 3, and the actions
        // carry no number themselves.
        menu->addAction("Copy Previous Keyframe");
        menu->addAction("Copy Next Keyframe");
        menu->addAction("Reset to Clip Values");
        o.mKeyframeActionMenu->setMenu(menu);
        o.mKeyframePlus = b.button("Add Keyframe");
        o.mKeyframeMinus = b.button("Remove");
        o.mSortKeyframes = b.button("Sort");
        auto* row = new QHBoxLayout;
        row->addWidget(o.mKeyframePlus);
        row->addWidget(o.mKeyframeMinus);
        row->addWidget(o.mSortKeyframes);
        g->addLayout(row, 1, 0, 1, 3);
        // The keyframe list takes the spare width; the check box and the menu button keep their
        // own.
        g->setColumnStretch(1, 1);
    }
    {
        QGridLayout* g = b.group(G::Duration);
        // The slider covers less than the field, which also takes 0 and negative rates. A slider
        // given -50 stops at its minimum of 10, so the field is the control that can show the true
        // value.
        o.mRateSlider = b.slider(10, 1000, 29);
        o.mRateField = b.field(-1000, 1000, 30);
        b.sliderRow(g, 0, "Rate %", o.mRateSlider, o.mRateField);
        o.mDurationSStepper = new QSpinBox(b.box());
        o.mDurationSStepper->setRange(0, 36000);
        setTag(o.mDurationSStepper, 401);
        o.mDurationFStepper = new QSpinBox(b.box());
        o.mDurationFStepper->setRange(0, 29);
        setTag(o.mDurationFStepper, 402);
        o.mDurationSFField = new QLineEdit(b.box());
        // Only the two steppers take input; this field just displays.
        o.mDurationSFField->setReadOnly(true);
        o.mDurationSFField->setFixedWidth(kFieldWidth);
        auto* row = new QHBoxLayout;
        row->addWidget(o.mDurationSStepper);
        row->addWidget(b.label("s"));
        row->addWidget(o.mDurationFStepper);
        row->addWidget(b.label("fr"));
        row->addStretch(1);
        g->addWidget(b.label("Still"), 1, 0);
        g->addLayout(row, 1, 1);
        g->addWidget(o.mDurationSFField, 1, 2);
    }
    {
        QGridLayout* g = b.group(G::Mask);
        o.mMaskImageView = new QLabel(b.box());
        o.mMaskImageView->setFixedSize(60, 45);
        o.mMaskSetButton = b.button("Set…");
        o.mMaskDeleteButton = b.button("Remove");
        o.mMaskOffsetField = b.field(0, 10000);
        // The picture spans both rows, with the buttons and the offset beside it.
        g->addWidget(o.mMaskImageView, 0, 0, 2, 1);
        g->addWidget(o.mMaskSetButton, 0, 1);
        g->addWidget(o.mMaskDeleteButton, 0, 2);
        g->addWidget(b.label("Offset"), 1, 1);
        g->addWidget(o.mMaskOffsetField, 1, 2);
    }
    {
        QGridLayout* g = b.group(G::Opacity);
        o.mOpacitySlider = b.slider(0, 100, 9);
        o.mOpacityField = b.field(0, 100, 10);
        b.sliderRow(g, 0, "Opacity %", o.mOpacitySlider, o.mOpacityField);
    }
    {
        QGridLayout* g = b.group(G::Volume);
        o.mVolumeSlider = b.slider(0, 100, 39);
        o.mVolumeField = b.field(0, 100, 40);
        b.sliderRow(g, 0, "Volume %", o.mVolumeSlider, o.mVolumeField);
    }
    {
        QGridLayout* g = b.group(G::Transition);
        o.mTransitionTypePopUp = b.popUp();
        for (const char* name : kMRTransitionNames) o.mTransitionTypePopUp->addItem(name);
        // The list starts with a single entry; fillTransitionPopUp() is not involved until the
        // inspector fills its controls.
        o.mTransitionOptionPopUp = b.popUp({"Standard"});
        o.mTransitionWarning = new QToolButton(b.box());
        o.mTransitionWarning->setIcon(b.box()->style()->standardIcon(QStyle::SP_MessageBoxWarning));
        o.mTransitionWarning->setToolTip("Transition setup invalid");
        o.mTransitionWarning->setAutoRaise(true);
        // A slider holds whole numbers only, hence the tenths: 5 to 50 stand for 0.5 to 5.0
        // seconds, and the starting value 10 matches the "1.0" put into the field below.
        o.mTransitionDurationSlider = b.slider(5, 50, 19);  // tenths of a second
        o.mTransitionDurationSlider->setValue(10);
        o.mTransitionDurationField = new QLineEdit(b.box());
        // Seconds typed with one decimal; the inspector holds them within the slider's range.
        auto* seconds = new QDoubleValidator(0.0, 99.0, 1, o.mTransitionDurationField);
        // The validator's default notation would also accept exponents such as "1e1".
        seconds->setNotation(QDoubleValidator::StandardNotation);
        // The C locale makes the point the decimal sign, as in the text written by asprintf. Under
        // a locale with a decimal comma the field's own "1.0" could be refused.
        seconds->setLocale(QLocale::c());
        o.mTransitionDurationField->setValidator(seconds);
        o.mTransitionDurationField->setFixedWidth(kFieldWidth);
        o.mTransitionDurationField->setText(QString::asprintf("%.1f", 1.0));
        g->addWidget(b.label("Kind"), 0, 0);
        g->addWidget(o.mTransitionTypePopUp, 0, 1);
        g->addWidget(o.mTransitionWarning, 0, 2);
        g->addWidget(b.label("Option"), 1, 0);
        g->addWidget(o.mTransitionOptionPopUp, 1, 1);
        // This is a plain line edit and not an MRIntField, because it needs a decimal; sliderRow
        // takes either.
        b.sliderRow(g, 2, "Seconds", o.mTransitionDurationSlider, o.mTransitionDurationField);
    }
    {
        QGridLayout* g = b.group(G::Filters);
        // Each row holds the addresses of two outlet pointers, so the loop below can store the new
        // controls straight into the outlets. Slider and field share one range, and the field's
        // tag follows the slider's: 100 and 101 for the hue, 140 and 141 for the sharpness.
        struct Row {
            const char* title;
            MRIntField** field;
            QSlider** slider;
            int minimum, maximum, sliderTag;
        } rows[] = {
            {"Hue", &o.mHueField, &o.mHueSlider, -MRLimits::kHue, MRLimits::kHue, 100},
            {"Saturation", &o.mSaturationField, &o.mSaturationSlider, 0, MRLimits::kSaturation,
             110},
            {"Brightness", &o.mBrightnessField, &o.mBrightnessSlider, -MRLimits::kBrightness,
             MRLimits::kBrightness, 120},
            {"Contrast", &o.mContrastField, &o.mContrastSlider, 0, MRLimits::kContrast, 130},
            {"Sharpness", &o.mSharpnessField, &o.mSharpnessSlider, -MRLimits::kSharpness,
             MRLimits::kSharpness, 140},
        };
        int r = 0;
        for (const Row& row : rows) {
            *row.slider = b.slider(row.minimum, row.maximum, row.sliderTag);
            *row.field = b.field(row.minimum, row.maximum, row.sliderTag + 1);
            b.sliderRow(g, r++, row.title, *row.slider, *row.field);
        }
        // After the loop r is 5, the first free row, so another filter row moves the button down
        // by itself.
        o.mResetButton = b.button("Reset Filters");
        g->addWidget(o.mResetButton, r, 1);
    }
    {
        QGridLayout* g = b.group(G::Crop);
        o.mCropLeftField = b.field(0, 100);
        o.mCropRightField = b.field(0, 100);
        o.mCropBottomField = b.field(0, 100);
        o.mCropTopField = b.field(0, 100);
        g->addWidget(b.label("Left"), 0, 0);
        g->addWidget(o.mCropLeftField, 0, 1);
        g->addWidget(b.label("Right"), 0, 2);
        g->addWidget(o.mCropRightField, 0, 3);
        g->addWidget(b.label("Bottom"), 1, 0);
        g->addWidget(o.mCropBottomField, 1, 1);
        g->addWidget(b.label("Top"), 1, 2);
        g->addWidget(o.mCropTopField, 1, 3);
    }
    {
        QGridLayout* g = b.group(G::Corners);
        MRIntField** fields[] = {&o.mTransformM1Field, &o.mTransformM2Field, &o.mTransformM3Field,
                                 &o.mTransformM4Field};
        for (int i = 0; i < 4; ++i) {
            *fields[i] = b.field(-kBig, kBig);
            // Two corners to a row, each a label and a field. For i = 3 this gives row 1, with the
            // label "m4" in column 2 and its field in column 3.
            g->addWidget(b.label(QString("m%1").arg(i + 1)), i / 2, (i % 2) * 2);
            g->addWidget(*fields[i], i / 2, (i % 2) * 2 + 1);
        }
    }
    {
        QGridLayout* g = b.group(G::Subdivide);
        o.mSubdivideEnabledCheckBox = b.checkBox("Subdivide");
        o.mSubdivideRowsField = b.field(0, 64);
        o.mSubdivideColsField = b.field(0, 64);
        o.mSubdivideDField = b.field(0, 2000);
        g->addWidget(o.mSubdivideEnabledCheckBox, 0, 0, 1, 2);
        g->addWidget(b.label("Rows"), 1, 0);
        g->addWidget(o.mSubdivideRowsField, 1, 1);
        g->addWidget(b.label("Columns"), 1, 2);
        g->addWidget(o.mSubdivideColsField, 1, 3);
        g->addWidget(b.label("d"), 2, 0);
        g->addWidget(o.mSubdivideDField, 2, 1);
    }
    {
        QGridLayout* g = b.group(G::SpecialEffect);
        o.mSpecialEffectPopUp = b.popUp();
        for (const char* name : kMRSpecialEffectNames) o.mSpecialEffectPopUp->addItem(name);
        g->addWidget(o.mSpecialEffectPopUp, 0, 0);
    }
    {
        QGridLayout* g = b.group(G::Keying);
        o.mKeyingEnabledCheckBox = b.checkBox("Keying");
        // The only control here with a signal of its own; the inspector can listen to colorChosen
        // instead of the button's click.
        o.mKeyingColorWell = new MRColorWell(b.box());
        o.mKeyingToleranceSlider = b.slider(0, 100, 200);
        o.mKeyingToleranceField = b.field(0, 100, 201);
        g->addWidget(o.mKeyingEnabledCheckBox, 0, 0);
        g->addWidget(o.mKeyingColorWell, 0, 1);
        b.sliderRow(g, 1, "Tolerance", o.mKeyingToleranceSlider, o.mKeyingToleranceField);
    }
    {
        QGridLayout* g = b.group(G::TitleEffect);
        o.mTitleEffectPopUp = b.popUp();
        for (const char* name : kMRTitleEffectNames) o.mTitleEffectPopUp->addItem(name);
        o.mTitleEffectStateSlider = b.slider(0, 100, 300);
        o.mTitleEffectStateField = b.field(0, 100, 301);
        g->addWidget(b.label("Effect"), 0, 0);
        g->addWidget(o.mTitleEffectPopUp, 0, 1, 1, 2);
        b.sliderRow(g, 1, "State", o.mTitleEffectStateSlider, o.mTitleEffectStateField);
    }
    {
        QGridLayout* g = b.group(G::DepthTest);
        o.mDepthTestDisabledCheckBox = b.checkBox("Depth test off");
        g->addWidget(o.mDepthTestDisabledCheckBox, 0, 0);
    }
    {
        QGridLayout* g = b.group(G::Model3D);
        o.mSet3DModelButton = b.button("Set…");
        o.mDelete3DModelButton = b.button("Remove");
        // With a minimum of 1, clampedValue() turns an empty text or a 0 into 1, so a scale read
        // that way never becomes zero.
        o.mScale3DModelField = b.field(1, 10000);
        g->addWidget(o.mSet3DModelButton, 0, 0);
        g->addWidget(o.mDelete3DModelButton, 0, 1);
        g->addWidget(b.label("Scale %"), 1, 0);
        g->addWidget(o.mScale3DModelField, 1, 1);
    }
    {
        QGridLayout* g = b.group(G::Composition);
        // Left empty here, since its entries depend on the clip being edited.
        o.mCompositionPopUp = b.popUp();
        o.mCompositionCheckBox = b.checkBox("On");
        g->addWidget(o.mCompositionPopUp, 0, 0);
        g->addWidget(o.mCompositionCheckBox, 0, 1);
        g->setColumnStretch(0, 1);
    }
    {
        QGridLayout* g = b.group(G::ChildClips);
        // deleteChildClip() uses the current row as the child's index, so the list has to be
        // filled in the container's order with no extra rows before the children.
        o.mChildClipsPopUp = b.popUp();
        o.mChildClipAdd = b.button("Add");
        o.mChildClipDelete = b.button("Delete");
        o.mChildClipSelect = b.button("Select");
        g->addWidget(o.mChildClipsPopUp, 0, 0, 1, 3);
        g->addWidget(o.mChildClipAdd, 1, 0);
        g->addWidget(o.mChildClipDelete, 1, 1);
        g->addWidget(o.mChildClipSelect, 1, 2);
    }

    // Each group keeps the height its content asks for; the panel only stacks them.
    for (QWidget* group : o.groups)
        group->setFixedSize(kMRInspectorPanelWidth, group->sizeHint().height());
}
