#pragma once
// The monitor window: one page shows the source viewer (editing mode, page "1"), the other the
// canvas playing the composition (preview mode, page "2"); the transport strip and the buttons
// sit below. The mode is not stored: it is the label of the selected page.

#include <QWidget>

#include <array>
#include <string>

#include "model/MRServices.h"
#include "shell/MRMenus.h"
#include "platform/foundation/NotificationCenter.h"

class QAbstractButton;
class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSlider;
class QTabWidget;
class QToolButton;
class MRCanvas;
class MRMCView;
class MRMovieView;

class MRMonitor : public QWidget, public MRMonitorService, public MRCommandReceiver {
    Q_OBJECT
  public:
    // The one monitor, created on first use and installed as the model's monitor service.
    static MRMonitor* sharedMonitor();
    // Destroys it (before the application object goes).
    static void releaseSharedMonitor();

    MRCanvas* canvas() override { return mCanvas; }
    MRMovieView* viewer() const { return mViewer; }
    MRMCView* mcView() const { return mMCView; }
    double canvasTime() const override;
    void setCanvasTime(double seconds) override;
    bool inPreviewMode() const;
    bool inExport() const override { return mInExport; }
    void setInExport(bool exporting) { mInExport = exporting; }
    // The export status over the transport strip: a status line and a progress bar in seconds
    // of the composition, shown from prepareExport() (which also turns to the canvas page)
    // until finishExport(); inExport() answers yes in between.
    void prepareExport(double durationSeconds);
    void refreshExportStatus(double seconds, const QString& status);
    void finishExport();
    QLabel* exportStatusField() const { return mExportStatusField; }
    QProgressBar* exportProgressBar() const { return mExportProgressBar; }
    // Redraws the canvas at its current time from the event loop, so a frame finished off the
    // main thread (a screen movie completed after a jump) gets shown. Any thread may ask.
    void canvasNeedsDisplay() override;

    // --- Operations other windows call.
    void refreshCanvas();           // preview mode only
    void gotoTimeCanvas(double t) override;  // preview mode only
    void switchToPreviewMode() override;
    void switchToEditingMode();
    void stopIfPlaying() override;
    // Shows a media file in the viewer (marks cleared; back to editing mode).
    void loadInViewer(const std::string& path);
    // Shows a timeline clip in the viewer with its points as marks; the monitor comes forward.
    void loadClipInViewer(const std::shared_ptr<MRClip>& clip) override;
    // A new clip of the viewer's movie with the marks, for a drop or an insert.
    std::shared_ptr<MRClip> dragData() override;
    // Updates every track to the playhead once a scrub has ended.
    void kapTask() override;

    // --- Actions of the window's controls and the menus.
    void preview();   // switches by the preview button's state (1 preview, 0 editing)
    void preview1();  // the menu's toggle
    void playNPause() override;
    void gotoBeginning();
    void gotoEnd();
    void stepBackward();
    void stepForward();
    void selectNone1();
    void setInPt();
    void setOutPt();
    void deleteInNOutPt();
    void saveClip();
    void saveClipAs();  // runs the Save Clip As window modally
    void saveClipAs_Save();
    void saveClipAs_Cancel();
    void saveClipAs_External();
    void insert();
    void changeVolume();
    void wireframeModeButtonClick();
    void motionBlurButtonClick();
    void loopModeButtonClick();

    // The commands the shell puts into its menus, with their titles and shortcuts. Their
    // shortcuts work while the monitor window is active; their enabled state follows
    // validateMenuItem() whenever the mode, the viewer's movie or its selection change.
    enum class Command {
        PlayNPause,
        GotoBeginning,
        GotoEnd,
        StepBackward,
        StepForward,
        Preview1,
        Insert,
        SaveClip,
        SaveClipAs,  // the Movie menu
        SelectNone1,
        SetInPt,
        SetOutPt,
        DeleteInNOutPt,  // the Edit menu
        Cut,
        Copy,
        Paste,
        Delete,
        SelectAll,  // the viewer's editing
    };
    static constexpr int kCommandCount = int(Command::SelectAll) + 1;
    QAction* action(Command command) const { return mActions[size_t(command)]; }
    // The Movie menu's entries, in their order (null: a separator).
    QList<QAction*> movieMenuActions() const;

    // --- The shared menus' Edit entries (cut, copy, paste, delete, select all and none, the
    // marks) come here while the monitor is the active window.
    bool respondsToCommand(const std::string& command) const override;
    bool validateMenuItem(QAction* item, const std::string& command) override;
    void performCommand(const std::string& command) override;
    bool validateMenuItem(Command command) const;
    // "Editing Mode" in preview mode, else "Preview Mode".
    QString previewTitle() const;

    // --- Controls (tests drive them).
    QToolButton* playButton() const { return mPlayStopButton; }
    QToolButton* previewButton() const { return mPreviewButton; }
    QToolButton* inPtButton() const { return mInPtButton; }
    QToolButton* outPtButton() const { return mOutPtButton; }
    QToolButton* insertButton() const { return mInsertButton; }
    QToolButton* wireframeModeButton() const { return mWireframeModeButton; }
    QToolButton* motionBlurButton() const { return mMotionBlurButton; }
    QToolButton* loopModeButton() const { return mLoopModeButton; }
    QToolButton* stepBackwardButton() const { return mStepBackwardButton; }
    QToolButton* stepForwardButton() const { return mStepForwardButton; }
    QSlider* volumeSlider() const { return mVolumeSlider; }
    QLabel* volumeImage() const { return mVolumeImage; }
    QTabWidget* tabView() const { return mTabView; }
    QDialog* saveClipAsWindow() const { return mSaveClipAsWindow; }
    QLineEdit* saveClipAsEditField() const { return mSaveClipAsEditField; }
    // Names of the pictures shown by the play/stop button and the volume image.
    const std::string& playImageName() const { return mPlayImageName; }
    const std::string& volumeImageName() const { return mVolumeImageName; }

    // The volume icon for a value in percent: 0, below 33, below 66, or more; a value below 0
    // leaves the icon as it is.
    void setVolumeIcon(float percent);

    // The clip file name for a name typed into the Save Clip As window, or empty when the name
    // is refused: empty, starting with a full stop, holding "/" or a control character.
    static std::string clipFileName(const std::string& name);

  signals:
    // A clip was saved into the project's media folder: the media browser imports it.
    void importRequested(const QStringList& paths);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    MRMonitor();
    ~MRMonitor() override;
    void buildControls();
    void buildActions();
    void buildSaveClipAsWindow();
    void layoutControls();
    void setPlayImage(const std::string& name);
    void setVolumeImageNamed(const std::string& name);
    void updatePlayImage();
    void updateActions();
    void playheadMoved();  // the common tail of the preview-mode playhead commands
    void setEditingControlsVisible(bool editing);
    void reloadClipsOfPath(const std::string& path);
    bool writeClip(const std::string& target) const;

    MRCanvas* mCanvas = nullptr;
    MRMovieView* mViewer = nullptr;
    QTabWidget* mTabView = nullptr;
    QLabel* mVolumeImage = nullptr;
    QSlider* mVolumeSlider = nullptr;
    QToolButton* mStepBackwardButton = nullptr;
    QToolButton* mStepForwardButton = nullptr;
    QToolButton* mPlayStopButton = nullptr;
    QToolButton* mInPtButton = nullptr;
    QToolButton* mOutPtButton = nullptr;
    QToolButton* mWireframeModeButton = nullptr;
    QToolButton* mMotionBlurButton = nullptr;
    QToolButton* mLoopModeButton = nullptr;
    QToolButton* mInsertButton = nullptr;
    QToolButton* mPreviewButton = nullptr;
    MRMCView* mMCView = nullptr;
    QDialog* mSaveClipAsWindow = nullptr;
    QLineEdit* mSaveClipAsEditField = nullptr;
    std::array<QAction*, kCommandCount> mActions{};
    std::string mPlayImageName, mVolumeImageName;
    bool mInExport = false;
    QWidget* mExportBand = nullptr;
    QLabel* mExportStatusField = nullptr;
    QProgressBar* mExportProgressBar = nullptr;
    mirelo::Observation mStopObservation;
};
