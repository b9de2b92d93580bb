/*
 * Holds the program's preferences in the controls of a window that exists even while hidden.
 * Getters read the controls directly and fall back to defaults, so there is no second copy of
 * these values to keep in step. A change made in a control goes to the settings file at once, and
 * a full store runs at start, when the window loses focus and at quit. Construction has a fixed
 * order: build the controls with defaults, overlay the stored values, connect the signals, then
 * store everything. Loading and project reading share setters, and a flag stops writes while
 * loading.
 */
#include "shell/MRPrefs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QThread>
#include <QWidget>

#include <cmath>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Settings.h"

namespace {

// The pop-up is filled in this order and the settings file stores the position, so moving a row
// changes what a stored number means. kDefaultPreset is such a position too. Titles must differ,
// because selectPresetMatchingFields() finds items by title.
constexpr MRSizePreset kSizePresets[] = {
    {320, 240, "  320 x 240     QVGA"},  {480, 360, "  480 x 360"},
    {640, 480, "  640 x 480     NTSC"},  {768, 576, "  768 x 576     PAL"},
    {848, 480, "  848 x 480     HD480"}, {1280, 720, "1280 x 720     HD720"},
    {1440, 900, "1440 x 900     WXGA+"}, {1920, 1080, "1920 x 1080   HD1080"},
    {3840, 2160, "3840 x 2160   UHD"},   {4096, 2160, "4096 x 2160   4K"},
};

// The whole rates are titled with their digits alone: setFpsF finds them by that title.
constexpr MRFrameRate kFrameRates[] = {
    {8.0f, "8"},   {10.0f, "10"},          {12.0f, "12"},          {15.0f, "15"}, {23.98f, "23.98"},
    {24.0f, "24"}, {25.0f, "25      PAL"}, {29.95f, "29.95 NTSC"}, {30.0f, "30"},
};

// First values, before the user changed anything.
constexpr int kDefaultPreset = 2;     // 640 x 480
constexpr int kDefaultRateIndex = 6;  // 25 PAL
// A button id from 1 to 3, not a position counted from 0 like the two defaults above.
constexpr int kDefaultQuality = 3;    // adaptive
constexpr int kDefaultMotionBlur = 1;
constexpr int kDefaultMotionBlurStep = 50;
constexpr bool kDefaultAutoShowInspector = true;

// Keys of the settings file besides "retina".
constexpr char kWidthKey[] = "width";
constexpr char kHeightKey[] = "height";
constexpr char kSizePresetKey[] = "sizePreset";
constexpr char kFpsKey[] = "fps";
constexpr char kQualityKey[] = "quality";
constexpr char kAutoShowInspectorKey[] = "autoShowInspector";
constexpr char kColorSchemeKey[] = "colorScheme";
constexpr char kMotionBlurKey[] = "motionBlur";
constexpr char kMotionBlurStepKey[] = "motionBlurStep";
constexpr char kExportMetadataKey[] = "exportMetadata";

// A movie size in the range the frame buffers are made for, or nothing.
std::optional<int32_t> sizeFromText(const QString& text) {
    // Empty text and text that is not a whole number leave ok false and give nothing, just like a
    // number out of range. Spaces around the number are accepted.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < MRPrefs::kMinSize || v > MRPrefs::kMaxSize) return std::nullopt;
    return v;
}

// Lets only digits in; whatever is left when editing ends that is not a size in range becomes
// the default, so the field always shows what the getter answers.
class SizeValidator : public QIntValidator {
  public:
    SizeValidator(int32_t fallback, QObject* parent)
        : QIntValidator(MRPrefs::kMinSize, MRPrefs::kMaxSize, parent), mFallback(fallback) {}
    // Qt calls this when editing ends on text the validator does not accept. A cleared width
    // field, for instance, is filled with the default width.
    void fixup(QString& input) const override {
        if (!sizeFromText(input)) input = QString::number(mFallback);
    }

  private:
    int32_t mFallback;
};

// A value read back from a text settings file arrives as a string, while one set during this run
// may still be a bool, so both are understood. Other text, such as "yes", gives nothing and lets
// the caller keep its default.
std::optional<bool> boolFromSetting(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

// Reads by way of text, so a number stored as a number or as a string works. A missing key turns
// into empty text and fails. Values out of range are refused, not clamped: a quality of 7 with
// limits 1 and 3 gives nothing.
std::optional<int> intFromSetting(const QVariant& value, int low, int high) {
    bool ok = false;
    const int v = value.toString().trimmed().toInt(&ok);
    if (!ok || v < low || v > high) return std::nullopt;
    return v;
}

// Q_ASSERT_X vanishes from builds without assertions, which leaves the parameter unused; hence the
// attribute. Widgets may be touched only on their own thread, and the getters read widgets.
void assertMainThread([[maybe_unused]] const QObject* owner) {
    Q_ASSERT_X(QThread::currentThread() == owner->thread(), "MRPrefs",
               "the preferences are read on the main thread only");
}

}  // namespace

// The span points at a constant table, so it stays valid for the whole run.
std::span<const MRSizePreset> MRPrefs::sizePresets() {
    return kSizePresets;
}
std::span<const MRFrameRate> MRPrefs::frameRates() {
    return kFrameRates;
}

MRPrefs* MRPrefs::sharedPrefs() {
    // Never deleted: readers may ask for settings until the very end of the run.
    static MRPrefs* const shared = [] {
        auto* prefs = new MRPrefs();
        MRServices::setPrefs(prefs);
        return prefs;
    }();
    return shared;
}

MRPrefs::MRPrefs(const std::string& settingsPath)
    : mSettings(mirelo::settings::open(settingsPath)),
      mProjectPath(mirelo::paths::movies() + "/My Great Movie.mrlo") {
    // The order matters: the defaults go in first, stored values replace those that are valid, and
    // signals are connected only afterwards, so filling the controls does not set off their
    // handlers.
    buildWindow();
    loadSettings();
    connectControls();
    // The file now holds every setting, retina included, from the first run on.
    storeAll();
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MRPrefs::storeAll);
}

MRPrefs::~MRPrefs() {
    // The window goes first, and quietly: hiding it on the way out is no change of settings.
    mWindow->removeEventFilter(this);
    // The controls in mOutlets are children of this window and are destroyed with it, so the
    // getters must not be called from here on.
    mWindow.reset();
}

// ---------------------------------------------------------------------------------------------
// The window

void MRPrefs::buildWindow() {
    // The window has no Qt parent and belongs to the unique pointer; the controls made below
    // belong to the window.
    mWindow = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QWidget* w = mWindow.get();
    w->setObjectName("Prefs");
    w->setWindowTitle(tr("Preferences"));
    // The Windows menu lists document windows only.
    w->setProperty("excludedFromWindowsMenu", true);
    // The filter tells this object when the window loses focus, without a window class of its own.
    w->installEventFilter(this);

    // One column of right-aligned labels, sections parted by lines, as a desktop
    // preferences pane is laid out.
    auto* form = new QFormLayout(w);
    // Ties the window to the size its content asks for, so the user cannot resize it.
    form->setSizeConstraint(QLayout::SetFixedSize);
    form->setContentsMargins(24, 20, 24, 22);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(10);
    auto separator = [&] {
        auto* line = new QFrame(w);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        form->addRow(line);
    };
    // Puts several controls into one form row. Adding them to the layout moves them into the
    // holder, and the stretch at the end takes the spare width, which keeps them together on the
    // left.
    auto row = [&](std::initializer_list<QWidget*> widgets) {
        auto* holder = new QWidget(w);
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        for (QWidget* x : widgets) h->addWidget(x);
        h->addStretch(1);
        return holder;
    };
    auto label = [&](const QString& text) { return new QLabel(text, w); };

    // Movie
    mOutlets.sizePopUp = new QComboBox(w);
    // The preset titles line their columns up with spaces.
    mOutlets.sizePopUp->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (const MRSizePreset& p : kSizePresets) mOutlets.sizePopUp->addItem(p.title);
    form->addRow(tr("Movie size:"), mOutlets.sizePopUp);

    auto makeSizeField = [&](int32_t fallback, const char* name) {
        auto* field = new QLineEdit(QString::number(fallback), w);
        field->setObjectName(name);
        field->setValidator(new SizeValidator(fallback, field));
        field->setAlignment(Qt::AlignRight);
        // The width is measured from five digits in the field's own font, with 16 pixels to spare,
        // so it follows the system font.
        field->setFixedWidth(field->fontMetrics().horizontalAdvance("00000") + 16);
        return field;
    };
    mOutlets.widthField = makeSizeField(kDefaultWidth, "widthField");
    mOutlets.heightField = makeSizeField(kDefaultHeight, "heightField");
    form->addRow(tr("Width:"), row({mOutlets.widthField, label(tr("Height:")), mOutlets.heightField,
                                    label(tr("pixels"))}));

    mOutlets.fpsPopUp = new QComboBox(w);
    for (const MRFrameRate& r : kFrameRates) mOutlets.fpsPopUp->addItem(r.title);
    form->addRow(tr("Frame rate:"), row({mOutlets.fpsPopUp, label(tr("frames per second"))}));
    separator();

    // Playback
    mOutlets.playbackQuality = new QButtonGroup(w);
    auto* halfSize = new QRadioButton(tr("Half size"), w);
    auto* fullSize = new QRadioButton(tr("Full size"), w);
    auto* adaptive = new QRadioButton(tr("Adaptive"), w);
    // These ids are what quality() returns and what the settings file stores, so they must keep
    // their meaning.
    mOutlets.playbackQuality->addButton(halfSize, 1);
    mOutlets.playbackQuality->addButton(fullSize, 2);
    mOutlets.playbackQuality->addButton(adaptive, 3);
    form->addRow(tr("Playback quality:"), row({halfSize, fullSize, adaptive}));

    mOutlets.motionBlur = new QSpinBox(w);
    // The limits set on the two spin boxes also decide which stored values loadSettings() accepts.
    mOutlets.motionBlur->setRange(1, 16);
    mOutlets.motionBlurStep = new QSpinBox(w);
    mOutlets.motionBlurStep->setRange(1, 100);
    mOutlets.motionBlurStep->setSuffix(" %");
    form->addRow(tr("Motion blur:"), row({mOutlets.motionBlur, label(tr("sub-frames, spaced")),
                                          mOutlets.motionBlurStep, label(tr("of a frame"))}));

    mOutlets.retina = new QCheckBox(tr("Work at double pixel density (HiDPI)"), w);
    form->addRow(tr("Display:"), mOutlets.retina);
    mOutlets.YUVRenderingCheckBox = new QCheckBox(tr("YUV rendering"), w);
    form->addRow(QString(), mOutlets.YUVRenderingCheckBox);
    separator();

    // Windows
    mOutlets.colorSchemePopUp = new QComboBox(w);
    // The position in this list is the value of colorScheme() and of the stored setting, so new
    // schemes belong at the end.
    mOutlets.colorSchemePopUp->addItems({tr("Vivid"), tr("Pastel"), tr("Dark")});
    form->addRow(tr("Colour scheme:"), mOutlets.colorSchemePopUp);
    mOutlets.autoShowInspector = new QCheckBox(tr("Show the inspector automatically"), w);
    form->addRow(tr("Inspector:"), mOutlets.autoShowInspector);
    separator();

    // Export
    mOutlets.exportMetadataField = new QLineEdit(w);
    mOutlets.exportMetadataField->setMinimumWidth(
        mOutlets.exportMetadataField->fontMetrics().horizontalAdvance(kDefaultExportMetadata) + 24);
    form->addRow(tr("Movie comment:"), mOutlets.exportMetadataField);

    // Instant-apply window: nothing to confirm, so Escape and the close shortcut just close it.
    for (QKeySequence key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto* shortcut = new QShortcut(key, w);
        // Closing only hides the window, as it is not set to delete itself on close; the controls
        // live on and the getters keep answering.
        connect(shortcut, &QShortcut::activated, w, &QWidget::close);
    }

    // First values; stored settings replace them in loadSettings.
    mOutlets.sizePopUp->setCurrentIndex(kDefaultPreset);
    mOutlets.fpsPopUp->setCurrentIndex(kDefaultRateIndex);
    mOutlets.playbackQuality->button(kDefaultQuality)->setChecked(true);
    mOutlets.motionBlur->setValue(kDefaultMotionBlur);
    mOutlets.motionBlurStep->setValue(kDefaultMotionBlurStep);
    mOutlets.autoShowInspector->setChecked(kDefaultAutoShowInspector);
    mOutlets.colorSchemePopUp->setCurrentIndex(0);
    mOutlets.exportMetadataField->setText(kDefaultExportMetadata);
    // Frame buffers are 32-bit only: YUV rendering can never be switched on.
    mOutlets.YUVRenderingCheckBox->setChecked(false);
    mOutlets.YUVRenderingCheckBox->setEnabled(false);
}

void MRPrefs::connectControls() {
    const Outlets& o = mOutlets;
    // activated is sent only for a choice made by the user. When selectPresetMatchingFields()
    // moves the pop-up, preset() therefore does not run and does not write over the size just set.
    connect(o.sizePopUp, &QComboBox::activated, this, [this](int index) {
        preset();
        store(kSizePresetKey, index);
    });
    for (QLineEdit* field : {o.widthField, o.heightField}) {
        connect(field, &QLineEdit::returnPressed, this, &MRPrefs::setCustomSize);
        // Sent on Return and when the field loses focus. The values come from the getters, so what
        // is stored is what the rest of the program reads.
        connect(field, &QLineEdit::editingFinished, this, [this] {
            store(kWidthKey, width());
            store(kHeightKey, height());
        });
    }
    // currentIndexChanged is also sent when code moves the pop-up, so a rate set through setFpsF()
    // is stored by this handler. Two decimals hide the float's inexact digits: 23.98f is written
    // as "23.98".
    connect(o.fpsPopUp, &QComboBox::currentIndexChanged, this,
            [this] { store(kFpsKey, QString::number(double(fps()), 'f', 2)); });
    // Picking another radio button sends two signals, one for the button going off and one for the
    // button going on; only the second carries the new value.
    connect(o.playbackQuality, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) store(kQualityKey, id);
    });
    connect(o.motionBlur, &QSpinBox::valueChanged, this,
            [this](int v) { store(kMotionBlurKey, v); });
    connect(o.motionBlurStep, &QSpinBox::valueChanged, this,
            [this](int v) { store(kMotionBlurStepKey, v); });
    connect(o.autoShowInspector, &QCheckBox::toggled, this,
            [this](bool on) { store(kAutoShowInspectorKey, on); });
    connect(o.colorSchemePopUp, &QComboBox::currentIndexChanged, this,
            [this](int index) { store(kColorSchemeKey, index); });
    connect(o.exportMetadataField, &QLineEdit::editingFinished, this,
            [this] { store(kExportMetadataKey, mOutlets.exportMetadataField->text()); });
    // The recorder and the player read this one from the file: it is written at once.
    connect(o.retina, &QCheckBox::toggled, this,
            [this](bool on) { store(mirelo::settings::kRetinaKey, on); });
}

void MRPrefs::showWindow() {
    QWidget* w = mWindow.get();
    w->ensurePolished();
    // The size must be settled before the window is centred. It is centred again on each call, and
    // a window that is already open is brought to the front.
    w->adjustSize();
    if (QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
    w->show();
    w->raise();
    w->activateWindow();
}

bool MRPrefs::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mWindow.get() && event->type() == QEvent::WindowDeactivate) windowDidResignKey();
    // The base class returns false, so the window still handles the event itself.
    return QObject::eventFilter(watched, event);
}

void MRPrefs::windowDidResignKey() {
    // Stored before the notices go out, so an observer that reads the file finds the new values.
    // Both notices are posted each time the window loses focus, changed or not.
    storeAll();
    auto& center = mirelo::NotificationCenter::defaultCenter();
    center.post(kMovieSizeChanged, this);
    center.post(kRetinaChanged, this);
}

// ---------------------------------------------------------------------------------------------
// Settings, read live

int32_t MRPrefs::width() const {
    assertMainThread(this);
    // Text that is no valid size, for example an empty field in the middle of typing, reads as the
    // default.
    return sizeFromText(mOutlets.widthField->text()).value_or(kDefaultWidth);
}

int32_t MRPrefs::height() const {
    assertMainThread(this);
    return sizeFromText(mOutlets.heightField->text()).value_or(kDefaultHeight);
}

float MRPrefs::fps() const {
    assertMainThread(this);
    const int index = mOutlets.fpsPopUp->currentIndex();
    // A combo box answers -1 when nothing is selected, which must not be used as an index.
    if (index < 0 || index >= int(std::size(kFrameRates)))
        return kFrameRates[kDefaultRateIndex].fps;
    return kFrameRates[index].fps;
}

int32_t MRPrefs::quality() const {
    assertMainThread(this);
    // checkedId() is -1 when no button is checked, and the default then stands in.
    const int id = mOutlets.playbackQuality->checkedId();
    return (id >= 1 && id <= 3) ? id : kDefaultQuality;
}

bool MRPrefs::autoShowInspector() const {
    return mOutlets.autoShowInspector->isChecked();
}
bool MRPrefs::YUVRendering() const {
    return mOutlets.YUVRenderingCheckBox->isChecked();
}
int32_t MRPrefs::colorScheme() const {
    return mOutlets.colorSchemePopUp->currentIndex();
}

float MRPrefs::motionBlur() const {
    assertMainThread(this);
    return float(mOutlets.motionBlur->value());
}

float MRPrefs::motionBlurStep() const {
    assertMainThread(this);
    // The control shows a percentage and callers get a fraction: 50 becomes 0.5.
    return float(mOutlets.motionBlurStep->value()) / 100.0f;
}

bool MRPrefs::retina() const {
    assertMainThread(this);
    return mOutlets.retina->isChecked();
}

// Not const, because asking can change the field: an empty comment is replaced by the default in
// the window as well, so the user sees what the caller gets. setText() does not send
// editingFinished, hence the explicit store.
std::string MRPrefs::exportMetadata() {
    QLineEdit* field = mOutlets.exportMetadataField;
    if (field->text().isEmpty()) {
        field->setText(kDefaultExportMetadata);
        store(kExportMetadataKey, field->text());
    }
    return field->text().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Values outside the window

std::string MRPrefs::projectPath() const {
    return mProjectPath;
}
void MRPrefs::setProjectPath(const std::string& path) {
    mProjectPath = path;
}

// Like the project path, these two sizes live in memory only; storeAll() does not write them.
void MRPrefs::makeHDReady() {
    mSmallTextureSize = 512;
    mTextureSize = 1024;
}

// ---------------------------------------------------------------------------------------------
// Setters used when a project is read

void MRPrefs::preset() {
    const int index = mOutlets.sizePopUp->currentIndex();
    if (index < 0 || index >= int(std::size(kSizePresets))) return;
    // Setting the text from code sends no editingFinished, so both numbers are stored by hand
    // below. Choosing HD720 writes 1280 and 720.
    mOutlets.widthField->setText(QString::number(kSizePresets[index].width));
    mOutlets.heightField->setText(QString::number(kSizePresets[index].height));
    store(kWidthKey, kSizePresets[index].width);
    store(kHeightKey, kSizePresets[index].height);
}

void MRPrefs::setCustomSize() {}

void MRPrefs::setWidthF(int32_t v) {
    // The bounds are exclusive, so 51 to 4999 is taken. Any other value leaves the field alone,
    // but the preset is still matched against what the field holds.
    if (v > 50 && v < 5000) {
        mOutlets.widthField->setText(QString::number(v));
        store(kWidthKey, v);
    }
    selectPresetMatchingFields();
}

void MRPrefs::setHeightF(int32_t v) {
    if (v > 50 && v < 5000) {
        mOutlets.heightField->setText(QString::number(v));
        store(kHeightKey, v);
    }
    // Width and height arrive in separate calls, and the second completes the match. Going from
    // 640 x 480 to 1280 x 720, the pair 1280 x 480 fits no preset and the pop-up stays; once the
    // height is 720, HD720 is selected.
    selectPresetMatchingFields();
}

// Moves the pop-up to the preset with the size now in the fields. A size that fits no preset
// leaves the pop-up on its last item, so its title need not agree with the fields; width() and
// height() are what counts.
void MRPrefs::selectPresetMatchingFields() {
    const int32_t w = width(), h = height();
    for (const MRSizePreset& p : kSizePresets) {
        if (p.width == w && p.height == h) {
            const int index = mOutlets.sizePopUp->findText(p.title, Qt::MatchExactly);
            if (index >= 0) {
                mOutlets.sizePopUp->setCurrentIndex(index);
                store(kSizePresetKey, index);
            }
            return;
        }
    }
}

void MRPrefs::setFpsF(float x) {
    // NaN and infinities fail the range test too, so they change nothing.
    if (!(x > 0.0f && x <= 60.0f)) return;
    QString title;
    // The two fractional rates are caught as ranges before rounding, so 23.976 selects 23.98 and
    // 29.97 selects 29.95. Rounding first would turn them into 24 and 30. These titles must match
    // kFrameRates letter for letter.
    if (x > 23.0f && x < 24.0f) {
        title = "23.98";
    } else if (x > 29.0f && x < 30.0f) {
        title = "29.95 NTSC";
    } else {
        const long rounded = std::lround(x);  // halves away from zero
        // 25 is the one whole rate with more than digits in its title. A rate of 24.5 rounds to 25
        // and finds it, while 12.5 rounds to 13 and finds nothing.
        title = rounded == 25 ? QString("25      PAL") : QString::number(rounded);
    }
    // A rate that no item carries (20 or 60, say) keeps the current item, so fps() always
    // answers one of the nine rates.
    const int index = mOutlets.fpsPopUp->findText(title, Qt::MatchExactly);
    if (index >= 0) mOutlets.fpsPopUp->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------------------------
// The settings file

void MRPrefs::loadSettings() {
    // While this is set, put() refuses to write, so the setters shared with project reading cannot
    // store half-loaded values.
    mLoading = true;
    QSettings& s = *mSettings;
    Outlets& o = mOutlets;

    // Each setting is read on its own: a missing or invalid one leaves the default from
    // buildWindow() and does not disturb the others.
    if (auto w = sizeFromText(s.value(kWidthKey).toString()))
        o.widthField->setText(QString::number(*w));
    if (auto h = sizeFromText(s.value(kHeightKey).toString()))
        o.heightField->setText(QString::number(*h));
    if (auto index = intFromSetting(s.value(kSizePresetKey), 0, int(std::size(kSizePresets)) - 1))
        o.sizePopUp->setCurrentIndex(*index);
    // The stored size wins over the stored preset. With 1280 x 720 and preset 2 in the file, the
    // pop-up moves from 640 x 480 to HD720; with a custom size, the stored preset stays selected.
    selectPresetMatchingFields();

    bool ok = false;
    const double rate = s.value(kFpsKey).toString().toDouble(&ok);
    if (ok) setFpsF(float(rate));

    if (auto q = intFromSetting(s.value(kQualityKey), 1, 3))
        o.playbackQuality->button(*q)->setChecked(true);
    if (auto n = intFromSetting(s.value(kMotionBlurKey), o.motionBlur->minimum(),
                                o.motionBlur->maximum()))
        o.motionBlur->setValue(*n);
    if (auto step = intFromSetting(s.value(kMotionBlurStepKey), o.motionBlurStep->minimum(),
                                   o.motionBlurStep->maximum()))
        o.motionBlurStep->setValue(*step);
    if (auto on = boolFromSetting(s.value(kAutoShowInspectorKey)))
        o.autoShowInspector->setChecked(*on);
    if (auto scheme = intFromSetting(s.value(kColorSchemeKey), 0, o.colorSchemePopUp->count() - 1))
        o.colorSchemePopUp->setCurrentIndex(*scheme);
    if (s.contains(kExportMetadataKey)) {
        const QString text = s.value(kExportMetadataKey).toString();
        // A comment stored as empty text counts as none and shows the default.
        o.exportMetadataField->setText(text.isEmpty() ? QString(kDefaultExportMetadata) : text);
    }

    // Without a stored choice, work at double density on a screen that has it, as the recorder
    // and the player do without a settings file.
    std::optional<bool> retina = boolFromSetting(s.value(mirelo::settings::kRetinaKey));
    if (!retina) {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a screen the answer is false, and a ratio of 1.5 does not count as double
        // density either.
        retina = screen && screen->devicePixelRatio() >= 2.0;
    }
    o.retina->setChecked(*retina);
    // Must be cleared before the constructor calls storeAll(), which would otherwise write
    // nothing.
    mLoading = false;
}

// Offers every setting to put() and writes the file at most once, at the end. The |= matters:
// unlike ||, it does not skip the remaining calls after the first change.
void MRPrefs::storeAll() {
    bool changed = false;
    changed |= put(kWidthKey, width());
    changed |= put(kHeightKey, height());
    changed |= put(kSizePresetKey, mOutlets.sizePopUp->currentIndex());
    changed |= put(kFpsKey, QString::number(double(fps()), 'f', 2));
    changed |= put(kQualityKey, quality());
    changed |= put(kMotionBlurKey, mOutlets.motionBlur->value());
    changed |= put(kMotionBlurStepKey, mOutlets.motionBlurStep->value());
    changed |= put(kAutoShowInspectorKey, autoShowInspector());
    changed |= put(kColorSchemeKey, colorScheme());
    changed |= put(kExportMetadataKey, mOutlets.exportMetadataField->text());
    changed |= put(mirelo::settings::kRetinaKey, retina());
    if (changed) flush();
}

void MRPrefs::store(const char* key, const QVariant& value) {
    if (put(key, value)) flush();
}

bool MRPrefs::put(const char* key, const QVariant& value) {
    if (mLoading) return false;
    // The key's presence is tested on its own, so a setting missing from the file gets written. An
    // equal value counts as no change and spares the file a write.
    if (mSettings->contains(key) && mSettings->value(key) == value) return false;
    mSettings->setValue(key, value);
    return true;
}

void MRPrefs::flush() {
    // Written through at once: another program may read the file at any moment.
    mSettings->sync();
    // A failed write is only logged. The controls still hold the values, so this run goes on with
    // them.
    if (mSettings->status() != QSettings::NoError)
        mirelo::logWarningf("prefs: couldn't write the settings file %s",
                            mSettings->fileName().toLocal8Bit().constData());
}
