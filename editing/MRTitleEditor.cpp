#include "editing/MRTitleEditor.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "editing/MRTitleEditorView.h"
#include "editing/MRTitleRenderer.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/text/RtfTextDocument.h"

namespace fs = std::filesystem;

namespace {

MRTitleEditor* gShared = nullptr;

constexpr int kMinTextWidthPoints = MRTitleEditor::kMinWindowWidth - MRTitleEditor::kChromeWidth;
constexpr int kDefaultSize = 20;
constexpr int kNewTitleWidth = 300;
constexpr int kMaxSize = 288;
constexpr int kRightPaneHeight = 60;
// A new title's text: it shows on the empty (black) composition and on most pictures.
const QColor kNewTextColour = Qt::white;
// The colour text without one of its own is drawn in (the renderer's).
const QColor kPlainTextColour = Qt::black;

enum Tag { kFontTag = 1, kSizeSliderTag = 2, kStyleTag = 3, kAlignTag = 5, kSizeFieldTag = 22 };

QToolButton* toggle(QWidget* parent, const QString& text, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setCheckable(true);
    b->setAutoRaise(false);
    return b;
}

QIcon swatch(const QColor& color) {
    QPixmap p(18, 12);
    p.fill(color);
    QPainter painter(&p);
    painter.setPen(Qt::gray);
    painter.drawRect(0, 0, 17, 11);
    return QIcon(p);
}

}  // namespace

MRTitleEditor* MRTitleEditor::sharedTitleEditor() {
    if (!gShared) {
        gShared = new MRTitleEditor();
        MRServices::setTitleEditor(gShared);
    }
    return gShared;
}

void MRTitleEditor::releaseSharedTitleEditor() {
    delete gShared;  // the destructor uninstalls it
}

MRTitleEditor::MRTitleEditor() {
    // The family the system's sans-serif alias stands for: titles name real families.
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    mDocument.setDefaultFont(QFont(QFontInfo(general).family(), kDefaultSize));
    MRTitleRenderer::prepare(mDocument);
    mFamilies = QFontDatabase::families();
    std::sort(mFamilies.begin(), mFamilies.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // Before the view's own handler: an edit saves first, the cursor it moved after.
    connect(&mDocument, &QTextDocument::contentsChanged, this, &MRTitleEditor::textChanged);
    buildWindow();
    giveNewTextItsColour();
    connect(mTitleEditorView, &MRTitleEditorView::selectionChanged, this,
            &MRTitleEditor::selectionChanged);
    connect(mTitleEditorView, &MRTitleEditorView::liveResizeEnded, this, [this] { save(false); });
    // The controls show the typing format from the start, not the first entry of each list.
    selectionChanged();
    // A floating window: hidden while another program is active, back when we are again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (!mWindow) return;
                if (state == Qt::ApplicationInactive && mWindow->isVisible()) {
                    mHiddenWhileInactive = true;
                    mWindow->hide();
                } else if (state == Qt::ApplicationActive && mHiddenWhileInactive) {
                    mHiddenWhileInactive = false;
                    showWindow();
                }
            });
}

MRTitleEditor::~MRTitleEditor() {
    if (gShared == this) {
        MRServices::setTitleEditor(nullptr);
        gShared = nullptr;
    } else if (MRServices::titleEditor() == this) {
        MRServices::setTitleEditor(nullptr);
    }
    delete mWindow;
}

void MRTitleEditor::buildWindow() {
    mWindow = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    mWindow->setObjectName("TitleEditor");
    mWindow->setWindowTitle("Title Editor");
    mWindow->setProperty("excludedFromWindowsMenu", true);
    auto* layout = new QHBoxLayout(mWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    mO.splitView = new QSplitter(Qt::Horizontal, mWindow);
    mO.splitView->setChildrenCollapsible(true);
    layout->addWidget(mO.splitView);

    mTitleEditorView = new MRTitleEditorView(&mDocument, mO.splitView);
    mO.splitView->addWidget(mTitleEditorView);
    mO.splitView->setHandleWidth(std::max(1, kChromeWidth - mTitleEditorView->scrollerWidth()));

    // The controls lie at fixed places, so the pane can shrink to nothing.
    QWidget* right = mO.rightView = new QWidget(mO.splitView);
    right->setObjectName("TitleEditorControls");
    mO.splitView->addWidget(right);
    mO.splitView->setStretchFactor(0, 1);
    mO.splitView->setStretchFactor(1, 0);

    mO.fontPopUp = new QComboBox(right);
    mO.fontPopUp->setObjectName("fontPopUp");
    mO.fontPopUp->addItems(mFamilies);
    mO.fontPopUp->setGeometry(4, 4, 146, 22);
    mO.sizeSlider = new QSlider(Qt::Horizontal, right);
    mO.sizeSlider->setRange(1, kMaxSize);
    mO.sizeSlider->setValue(kDefaultSize);
    mO.sizeSlider->setGeometry(4, 30, 96, 22);
    mO.sizeField = new QSpinBox(right);
    mO.sizeField->setRange(1, kMaxSize);
    mO.sizeField->setValue(kDefaultSize);
    mO.sizeField->setButtonSymbols(QAbstractSpinBox::NoButtons);
    mO.sizeField->setKeyboardTracking(false);
    mO.sizeField->setGeometry(104, 30, 46, 22);
    mO.bold = toggle(right, "B", "Bold");
    QFont b = mO.bold->font();
    b.setBold(true);
    mO.bold->setFont(b);
    mO.bold->setGeometry(4, 56, 24, 22);
    mO.italic = toggle(right, "I", "Italic");
    QFont i = mO.italic->font();
    i.setItalic(true);
    mO.italic->setFont(i);
    mO.italic->setGeometry(30, 56, 24, 22);
    const char* const aligns[] = {"Left", "Centre", "Right", "Justified"};
    const char* const marks[] = {"L", "C", "R", "J"};
    for (int c = 0; c < 4; ++c) {
        mO.align[c] = toggle(right, marks[c], aligns[c]);
        mO.align[c]->setGeometry(60 + c * 23, 56, 22, 22);
        connect(mO.align[c], &QToolButton::clicked, this, [this, c] {
            for (int k = 0; k < 4; ++k) mO.align[k]->setChecked(k == c);
            set(kAlignTag);
        });
    }
    mO.colorWell = new QToolButton(right);
    mO.colorWell->setToolTip("Text Colour");
    mO.colorWell->setIcon(swatch(kNewTextColour));
    mO.colorWell->setGeometry(4, 82, 40, 22);
    mO.zoomButton = toggle(right, "50 %", "Show the text at half size");
    mO.zoomButton->setGeometry(104, 82, 46, 22);

    connect(mO.fontPopUp, &QComboBox::activated, this, [this] { set(kFontTag); });
    connect(mO.sizeSlider, &QSlider::valueChanged, this, [this] { set(kSizeSliderTag); });
    connect(mO.sizeField, &QSpinBox::editingFinished, this, [this] { set(kSizeFieldTag); });
    connect(mO.bold, &QToolButton::clicked, this, [this] { set(kStyleTag); });
    connect(mO.italic, &QToolButton::clicked, this, [this] { set(kStyleTag); });
    connect(mO.colorWell, &QToolButton::clicked, this, &MRTitleEditor::chooseColor);
    connect(mO.zoomButton, &QToolButton::toggled, this, &MRTitleEditor::zoom);

    // Until a title is opened: a new title's width, with the controls beside it.
    mWindow->resize(kMinWindowWidth, kWindowHeight);
    newTitleLayout();
}

void MRTitleEditor::newTitleLayout() {
    if (mZoom50) mO.zoomButton->setChecked(false);  // its action switches the view back
    if (mWindow->width() != kMinWindowWidth) setWindowWidth(kMinWindowWidth);
    mO.splitView->setSizes({kNewTitleWidth + mTitleEditorView->scrollerWidth(),
                            kMinWindowWidth - kChromeWidth - kNewTitleWidth});
    mTitleEditorView->setTextWidth(kNewTitleWidth);
}

void MRTitleEditor::giveNewTextItsColour() {
    // The empty first paragraph's format is what the first letter typed takes, through a
    // cursor that has no format of its own yet.
    QTextCharFormat colour;
    colour.setForeground(kNewTextColour);
    QTextCursor(&mDocument).mergeBlockCharFormat(colour);
    mTitleEditorView->setTextCursor(QTextCursor(&mDocument));
}

QWidget* MRTitleEditor::window() {
    return mWindow;
}

bool MRTitleEditor::retina() const {
    return MRServices::prefs().retina();
}

std::string MRTitleEditor::packagePath(const std::string& picture) const {
    return fs::path(picture).replace_extension(".rtfd").lexically_normal().string();
}

// --- opening ---

void MRTitleEditor::collapseSplitView() {
    mO.splitView->setSizes({1, 0});
}

void MRTitleEditor::setWindowWidth(int width) {
    // The frame's top left stays where it is.
    const QRect g = mWindow->geometry();
    mWindow->setGeometry(g.x(), g.y(), width, kWindowHeight);
    if (QLayout* l = mWindow->layout()) l->activate();
}

void MRTitleEditor::openRTFDFile(const std::string& path, float width, float height) {
    mDontSaveFlag = true;
    mBound.reset();
    if (mZoom50) mO.zoomButton->setChecked(false);  // its action switches the view back
    mirelo::logf("title editor: opening a title of %.0f x %.0f", double(width), double(height));

    // The text area is as wide as the title (points: half the pixels with the retina
    // setting on); the window keeps its least width, the controls taking the rest.
    const bool doubled = retina();
    const double textWidth = std::max(1.0, std::floor(doubled ? width / 2.0 : width));
    const int scroller = mTitleEditorView->scrollerWidth();
    const int text = int(textWidth);
    collapseSplitView();
    if (text < kMinTextWidthPoints) {
        setWindowWidth(kMinWindowWidth);
        mO.splitView->setSizes({text + scroller, kMinTextWidthPoints - text});
    } else {
        setWindowWidth(text + kChromeWidth);
        mO.splitView->setSizes({text + scroller, 0});
    }
    mTitleEditorView->setTextWidth(textWidth);

    std::string error;
    mUnreadable = !mirelo::text::readRtfdPackage(QString::fromStdString(path), mDocument, &error);
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    if (mUnreadable) {
        // Never the previous title's text: the next save would write it into this title.
        mirelo::logf("title editor: %s could not be read: %s", path.c_str(), error.c_str());
        startEmpty();
    } else {
        MRTitleRenderer::prepare(mDocument);
    }
    // A text that is there but cannot be read is the user's all the same: it is never
    // replaced, so the title cannot be edited until another one is opened.
    setKept(mUnreadable && present);
    mOpenedPackage = fs::path(path).lexically_normal().string();
    mDirty = false;
    mWriteFailureReported = false;
    mSaved = {};
    mTitleEditorView->setTextCursor(QTextCursor(&mDocument));

    if (!doubled && width > kHalfSizeAbove) {
        mO.zoomButton->setChecked(true);  // zoom(true) shows it at half size
        collapseSplitView();
        const int half = int(textWidth / 2);
        setWindowWidth(half + kChromeWidth);
        mO.splitView->setSizes({half + scroller, 0});
        mTitleEditorView->setTextWidth(textWidth);
    }
    showTitleSize(MRTitleRenderer::measure(mDocument, mTitleEditorView->textWidth()));
    mDontSaveFlag = false;
}

void MRTitleEditor::setSavePath(const std::string& path) {
    mSavePath = path;
    if (path.empty()) {
        mBound.reset();
        return;
    }
    // Text not read from this title's package becomes its text (a new title), unless it
    // belongs to another project's titles or to a text that could not be read.
    const std::string package = packagePath(path);
    if (package != mOpenedPackage) {
        if (mKept || (!mOpenedPackage.empty() &&
                      fs::path(mOpenedPackage).parent_path() != fs::path(package).parent_path()))
            startEmpty();
        // A new title starts at a new title's width, at full size, its controls beside it,
        // whatever the last one opened had.
        newTitleLayout();
        setKept(false);
        mOpenedPackage = package;
        mDirty = true;
        mUnreadable = false;
        mWriteFailureReported = false;
    }
}

void MRTitleEditor::startEmpty() {
    // No text, and the formats of a new document: nothing of another title's look stays.
    mDocument.setUndoRedoEnabled(false);
    mDocument.clear();
    mDocument.setUndoRedoEnabled(true);
    MRTitleRenderer::prepare(mDocument);
    giveNewTextItsColour();
}

void MRTitleEditor::setKept(bool kept) {
    mKept = kept;
    mTitleEditorView->setEditable(!kept);
}

void MRTitleEditor::bindClip(const std::shared_ptr<MRClip>& clip) {
    mBound = clip;
}

// --- saving ---

void MRTitleEditor::showTitleSize(const QRectF& measured) {
    const double s = retina() ? 2.0 : 1.0;
    mWindow->setWindowTitle(QString::asprintf("Title Editor   -   %04d x %04d px",
                                              int(measured.width() * s),
                                              int(measured.height() * s)));
}

void MRTitleEditor::writePackage() {
    std::string error;
    if (mirelo::text::writeRtfdPackage(QString::fromStdString(packagePath(mSavePath)), mDocument,
                                       &error)) {
        mDirty = false;
        mWriteFailureReported = false;
        return;
    }
    mirelo::logf("title editor: %s could not be written: %s", packagePath(mSavePath).c_str(),
                 error.c_str());
    // Once: every keystroke tries again, but says so only the first time.
    if (mWriteFailureReported) return;
    mWriteFailureReported = true;
    mirelo::UserInteraction::current().runAlert(
        {"The title text could not be saved.", error, {"OK"}});
}

void MRTitleEditor::save(bool quiet) {
    if (mSavePath.empty() || mDontSaveFlag) return;
    const std::shared_ptr<MRClip> clip = mTmpClip ? mTmpClip : mBound.lock();
    if (!clip) return;
    // The bound clip must still be the title whose package saves go to (saveF names its
    // clip, whose picture may be missing).
    if (!mTmpClip && (!clip->movie() || clip->movie()->path() != mSavePath)) {
        mirelo::logLine("title editor: the clip's picture is not the one saves go to");
        return;
    }
    // A title without a readable text keeps its picture until the user writes a new one.
    if (mUnreadable || mKept) return;

    const double width = mTitleEditorView->textWidth();
    const bool doubled = retina();
    showTitleSize(MRTitleRenderer::measure(mDocument, width));
    const QImage picture = MRTitleRenderer::render(mDocument, width, doubled);
    if (mDirty) writePackage();
    if (!picture.isNull()) {
        clip->setTitleSize({float(picture.width()), float(picture.height())});
        clip->reloadForTitleEditor(picture);
    }
    clip->removeAllTitleLetterRects();
    mLetterRects = MRTitleRenderer::letterRects(mDocument, width, doubled);
    for (const QRectF& r : mLetterRects)
        clip->appendTitleLetterRect(
            {float(r.x()), float(r.y()), float(r.width()), float(r.height())});

    mSaved = savedState();

    if (quiet) return;
    if (MRMonitorService* monitor = MRServices::monitor())
        monitor->setCanvasTime(monitor->canvasTime());
    if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
}

void MRTitleEditor::saveF(const std::shared_ptr<MRClip>& clip) {
    mTmpClip = clip;
    save(true);
    mTmpClip.reset();
}

QImage MRTitleEditor::image() {
    if (mUnreadable) return {};
    return MRTitleRenderer::render(mDocument, mTitleEditorView->textWidth(), retina());
}

QSizeF MRTitleEditor::textViewSize() const {
    const double s = retina() ? 2.0 : 1.0;
    const QSizeF bounds = mTitleEditorView->boundsSize();
    return {bounds.width() * s, bounds.height() * s};
}

MRTitleEditor::SavedState MRTitleEditor::savedState() const {
    return {mDocument.revision(),
            mTitleEditorView->textWidth(),
            retina(),
            mBound.lock().get(),
            mSavePath,
            mDirty};
}

// --- the window ---

void MRTitleEditor::close() {
    mHiddenWhileInactive = false;
    mWindow->hide();
}

void MRTitleEditor::showWindow() {
    // Shown without taking the keyboard from the window that asked.
    mWindow->setAttribute(Qt::WA_ShowWithoutActivating, true);
    mWindow->show();
    mWindow->raise();
    mTitleEditorView->focusText();
}

void MRTitleEditor::zoom(bool on) {
    mZoom50 = on;
    if (mO.zoomButton->isChecked() != on) {
        const QSignalBlocker block(mO.zoomButton);
        mO.zoomButton->setChecked(on);
    }
    mTitleEditorView->setScale(on ? 0.5 : 1.0);
}

// --- editing ---

void MRTitleEditor::textChanged() {
    if (mDontSaveFlag || mKept) return;
    mDirty = true;
    mUnreadable = false;
    save(false);
}

void MRTitleEditor::showFamily(const QString& family) {
    const QSignalBlocker block(mO.fontPopUp);
    const bool installed = mFamilies.contains(family, Qt::CaseInsensitive);
    if (!mMissingFamily.isEmpty() && (installed || family != mMissingFamily)) {
        mO.fontPopUp->removeItem(0);
        mMissingFamily.clear();
    }
    if (!installed && mMissingFamily.isEmpty() && !family.isEmpty()) {
        // The title names a family this system lacks: listed while the text uses it.
        mO.fontPopUp->insertItem(0, family);
        mMissingFamily = family;
    }
    const int index = mO.fontPopUp->findText(family, Qt::MatchFixedString);
    mO.fontPopUp->setCurrentIndex(index);
}

void MRTitleEditor::selectionChanged() {
    const QTextCharFormat typing = mTitleEditorView->textCursor().charFormat();
    const QFont font = typing.font().resolve(mDocument.defaultFont());
    const QStringList families = font.families();
    showFamily(families.isEmpty() ? font.family() : families.front());
    int size = int(font.pointSizeF());
    if (size <= 0) size = kDefaultSize;
    {
        const QSignalBlocker a(mO.sizeSlider), b(mO.sizeField);
        mO.sizeSlider->setValue(size);
        mO.sizeField->setValue(size);
    }
    mO.bold->setChecked(font.weight() >= QFont::DemiBold);
    mO.italic->setChecked(font.italic());
    const bool colored = typing.hasProperty(QTextFormat::ForegroundBrush) &&
                         typing.foreground().style() != Qt::NoBrush;
    // The colour the text is drawn in: text without one of its own is drawn black.
    mO.colorWell->setIcon(swatch(colored ? typing.foreground().color() : kPlainTextColour));
    for (QToolButton* a : mO.align) a->setChecked(false);
    // A cursor moved by the keystroke just saved finds the title as that save left it.
    if (mSaved == savedState()) return;
    save(false);
}

void MRTitleEditor::applyCharFormat(const QTextCharFormat& format) {
    QTextCursor cursor = mTitleEditorView->textCursor();
    // Without a selection this sets the typing format.
    cursor.mergeCharFormat(format);
    mTitleEditorView->setTextCursor(cursor);
}

void MRTitleEditor::set(int tag) {
    if (tag == kAlignTag) {
        static const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                                   Qt::AlignJustify};
        int column = -1;
        for (int c = 0; c < 4; ++c)
            if (mO.align[c]->isChecked()) column = c;
        if (column < 0) return;
        QTextCursor cursor = mTitleEditorView->textCursor();
        QTextBlockFormat block;
        block.setAlignment(alignments[column]);
        cursor.mergeBlockFormat(block);
        mTitleEditorView->setTextCursor(cursor);
        return;  // the change of text saves
    }
    if (tag != kFontTag && tag != kSizeSliderTag && tag != kStyleTag && tag != kSizeFieldTag)
        return;
    mTitleEditorView->focusText();
    if (tag == kSizeFieldTag) {
        const QSignalBlocker block(mO.sizeSlider);
        mO.sizeSlider->setValue(mO.sizeField->value());
    }
    const int size = mO.sizeSlider->value();
    {
        const QSignalBlocker block(mO.sizeField);
        mO.sizeField->setValue(size);
    }
    QTextCharFormat format;
    const QString family = mO.fontPopUp->currentText();
    if (!family.isEmpty()) format.setFontFamilies(QStringList{family});
    format.setFontPointSize(size);
    format.setFontWeight(mO.bold->isChecked() ? QFont::Bold : QFont::Normal);
    format.setFontItalic(mO.italic->isChecked());
    applyCharFormat(format);
}

void MRTitleEditor::chooseColor() {
    const QTextCharFormat typing = mTitleEditorView->textCursor().charFormat();
    const QColor current = typing.hasProperty(QTextFormat::ForegroundBrush)
                               ? typing.foreground().color()
                               : kPlainTextColour;
    const QColor chosen = QColorDialog::getColor(current, mWindow, "Text Colour");
    if (!chosen.isValid()) return;
    QTextCharFormat format;
    format.setForeground(chosen);
    applyCharFormat(format);
}
