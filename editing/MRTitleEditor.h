#pragma once
// The title editor ("TitleEditor"): a floating tool window with the title's rich text on the
// left and its format controls on the right. Every change is saved at once: the text is
// rendered into the bound clip's picture (its own frame buffer, title size and letter
// rectangles) and, once the user has edited it, written to the title's package beside the
// clip's picture ("t_0001.tiff" -> "t_0001.rtfd/TXT.rtf").
//
// Saves go only to the clip the editor is bound to (the one opened or created; kept weakly)
// or, during saveF, to the clip given; nowhere without one. A package that is there but cannot
// be read leaves the editor empty and read-only: it is never written over. A missing one
// leaves it empty until the user types. A new title takes the text in the editor, unless that
// belongs to another project. Main thread only.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTextDocument>
#include <QTextFormat>

#include <memory>
#include <string>
#include <vector>

#include "model/MRServices.h"

class MRClip;
class MRTitleEditorView;
class QAbstractButton;
class QComboBox;
class QSlider;
class QSpinBox;
class QSplitter;
class QToolButton;
class QWidget;

class MRTitleEditor : public QObject, public MRTitleEditorService {
    Q_OBJECT
  public:
    // The one editor, made on first use and installed as the title-editor service.
    static MRTitleEditor* sharedTitleEditor();
    static void releaseSharedTitleEditor();  // before the application object goes

    MRTitleEditor();
    ~MRTitleEditor() override;

    // The window's least width; the text area gets what the controls leave of it.
    static constexpr int kMinWindowWidth = 480;
    static constexpr int kWindowHeight = 116;
    static constexpr int kChromeWidth = 26;        // the scroller and the divider beside the text
    static constexpr double kHalfSizeAbove = 800;  // wider titles open at 50 %

    // --- MRTitleEditorService ---
    // Loads the package without saving and sizes the window so the text area is as wide as
    // the title (width and height in pixels). Unbinds the editor.
    void openRTFDFile(const std::string& path, float width, float height) override;
    void setSavePath(const std::string& path) override;
    void saveF(const std::shared_ptr<MRClip>& clip) override;
    // The current text's picture; null while the text opened could not be read.
    QImage image() override;
    QWidget* window() override;
    void close() override;
    void showWindow() override;
    // `quiet`: the canvas and the inspector are left alone.
    void save(bool quiet) override;
    QSizeF textViewSize() const override;
    void bindClip(const std::shared_ptr<MRClip>& clip) override;
    // The title's text is there but cannot be read: it is kept, and the editor is read-only.
    bool documentUnreadable() const override { return mKept; }

    // --- the window ---
    MRTitleEditorView* titleEditorView() const { return mTitleEditorView; }
    QTextDocument& document() { return mDocument; }
    bool zoom50() const { return mZoom50; }
    void zoom(bool on);  // the 50 % view
    // The format controls' action: 1 font, 2 size slider, 3 style, 22 size field (the font),
    // 5 alignment.
    void set(int tag);
    // The letter rectangles the last save offered the clip (at most 201).
    const std::vector<QRectF>& offeredLetterRects() const { return mLetterRects; }

    struct Outlets {
        QComboBox* fontPopUp = nullptr;
        QSlider* sizeSlider = nullptr;
        QSpinBox* sizeField = nullptr;
        QToolButton* bold = nullptr;
        QToolButton* italic = nullptr;
        QToolButton* align[4] = {};  // left, centre, right, justified
        QToolButton* colorWell = nullptr;
        QToolButton* zoomButton = nullptr;
        QWidget* rightView = nullptr;
        QSplitter* splitView = nullptr;
    };
    const Outlets& outlets() const { return mO; }

  private:
    void buildWindow();
    void selectionChanged();
    void textChanged();
    void applyCharFormat(const QTextCharFormat& format);
    void chooseColor();
    void showFamily(const QString& family);
    void collapseSplitView();
    void setWindowWidth(int width);
    void showTitleSize(const QRectF& measured);
    bool retina() const;
    std::string packagePath(const std::string& picture) const;
    void writePackage();
    void startEmpty();
    void newTitleLayout();        // a new title's width, full size, the controls shown
    void giveNewTextItsColour();  // the typing colour of an empty text
    void setKept(bool kept);

    Outlets mO;
    QPointer<QWidget> mWindow;
    MRTitleEditorView* mTitleEditorView = nullptr;
    QTextDocument mDocument;
    QStringList mFamilies;   // installed, sorted without regard to case
    QString mMissingFamily;  // listed while the text uses it

    std::string mSavePath;       // the picture saves go to; empty: no saving
    std::string mOpenedPackage;  // the package the text was read from (or written to)
    std::weak_ptr<MRClip> mBound;
    std::shared_ptr<MRClip> mTmpClip;  // during saveF
    bool mDontSaveFlag = false;
    bool mZoom50 = false;
    bool mDirty = false;       // edited since read or written
    bool mUnreadable = false;  // the package opened could not be read, nothing typed yet
    bool mKept = false;        // ... although it is there: it is never written over
    bool mWriteFailureReported = false;
    bool mHiddenWhileInactive = false;
    std::vector<QRectF> mLetterRects;

    // What the last save rendered, so a selection change right after it saves nothing new.
    struct SavedState {
        int revision = -1;
        double textWidth = 0;
        bool retina = false;
        const MRClip* clip = nullptr;
        std::string savePath;
        bool dirty = false;
        bool operator==(const SavedState&) const = default;
    };
    SavedState savedState() const;
    SavedState mSaved;
};
