#pragma once
// The recorder's window and everything around the recording engine: the controls, Record /
// Stop, Save with its default names and save panel, the movie-file mode, the system-sound test
// recording, the menu commands, the window title and quitting.

#include "recorder/KPCaptureEngine.h"
#include "recorder/KPClock.h"
#include "recorder/KPFailureRelay.h"
#include "recorder/KPGrabView.h"
#include "recorder/KPMovieRecorder.h"
#include "recorder/KPRecordingJournal.h"
#include "recorder/KPSaver.h"
#include "recorder/app/KPSound.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMainWindow;
class QPushButton;
class QTimer;

namespace mirelo::recorder {

// Where a recorder works; the defaults are the user's folders and display.
struct KPAppOptions {
    std::string cacheFolder;    // the recording's temporary files
    std::string desktopFolder;  // where Save puts recordings
    std::string display;        // X display recorded; empty: $DISPLAY
    KPClock* clock = nullptr;   // the steady clock when null
};

// The maker's page.
inline constexpr char kWebPage[] = "https://mirelo.invalid/kapto";
// The status shown when the system sound is asked for and PulseAudio offers none.
inline constexpr char kNoSystemSoundStatus[] =
    "PulseAudio offers no monitor of the default output: no system sound recording!";

class KPAppController : public QObject {
    Q_OBJECT

  public:
    explicit KPAppController(KPAppOptions options = {}, QObject* parent = nullptr);
    ~KPAppController() override;

    QMainWindow* window() const { return _window; }
    QPushButton* recordButton() const { return _recordButton; }
    QPushButton* saveButton() const { return _saveButton; }
    QDoubleSpinBox* fpsStepper() const { return _fpsStepper; }
    QComboBox* scalePopup() const { return _scalePopup; }
    QButtonGroup* captureModeGroup() const { return _captureModeRB; }
    QCheckBox* cursorVisible() const { return _cursorVisible; }
    QCheckBox* microphone() const { return _voiceOver; }
    QCheckBox* systemSound() const { return _macAudio; }
    QLabel* systemSoundStatus() const { return _soundflower; }
    QLabel* statusLine() const { return mStatus; }

    bool isRunning() const { return _isRunning; }
    bool isStopping() const { return mStopping; }
    // In the movie-file mode: FFmpeg has taken the movie's first picture.
    bool movieHasPictures() const { return mMovie.firstPictureSteadyNs().has_value(); }
    bool retina() const { return _retina; }
    KPCaptureMode captureMode() const { return _captureMode; }
    const KPGrabView& glView() const { return _glView; }
    const std::string& cacheFolder() const { return mOptions.cacheFolder; }
    // The tables of the last finished bundle-mode recording.
    const kap::KapIndex& lastIndex() const { return mRecording.index; }
    // What the last Save wrote (the bundle, or the movie in the movie-file mode).
    const std::string& lastSavedPath() const { return mLastSaved; }

    // Shows the main window (the launch); a recording that an earlier kapto left unsaved
    // (it was killed, or the machine stopped) is offered for saving right after.
    void show();
    // When the cache holds a recording that no running kapto owns: takes it in as the last
    // recording and asks whether to save it now, throw it away or keep it for later.
    void offerInterruptedRecording();
    // Whether the last recording waits in the cache, not saved yet.
    bool hasUnsavedRecording() const { return mUnsaved; }

  public slots:
    void record();
    void save();
    void performStop();
    void rec();
    void saveLocation();
    void macSystemAudio();
    void kapPlayer();
    void webpage();
    void changeWindowTitle();
    void checkSoundflower();
    // Quits: stops a recording first, asks before an unsaved recording is thrown away, then
    // removes the temporary files. False when the user chose to stay.
    bool quit();

  signals:
    // A recording has ended and Save can be used (or the recording failed).
    void recordingEnded();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildWindow();
    bool prepareQuit();
    // Asks before a new recording replaces one that was not saved; false to stay.
    bool mayReplaceUnsaved();
    // The recording in the cache is thrown away (by the user's choice).
    void discardRecording();
    void discardJournal();
    void loadRetinaPrefs();
    void rescaleGLView();
    void startRecording();
    void stopRecording();
    void grabThreadEnded();
    void movieFinished(bool ok, const QString& error);
    void recordingFailed(const QString& message);
    void finishStopping(bool haveRecording);
    // Starts the sound files; their time 0 is now, or, with timeZeroLater, the first picture's.
    bool startSounds(std::string* error, bool timeZeroLater = false);
    // Stops them; with the recording's end, each file lasts until then.
    void stopSounds(std::optional<std::int64_t> endSteadyNs = std::nullopt);
    void showAlert(const std::string& title, const std::string& message);
    void setStatus(const QString& text);
    int screenPixelsWide() const;
    int screenPixelsHigh() const;

    KPAppOptions mOptions;
    KPSteadyClock mSteadyClock;

    QMainWindow* _window = nullptr;
    QPushButton* _recordButton = nullptr;
    QPushButton* _saveButton = nullptr;
    QDoubleSpinBox* _fpsStepper = nullptr;
    QCheckBox* _cursorVisible = nullptr;
    QButtonGroup* _captureModeRB = nullptr;
    QCheckBox* _macAudio = nullptr;
    QCheckBox* _voiceOver = nullptr;
    QLabel* _soundflower = nullptr;
    QComboBox* _scalePopup = nullptr;
    QLabel* mStatus = nullptr;
    QAction* mTestRecordingAction = nullptr;
    QTimer* _titleTimer = nullptr;

    KPGrabView _glView;
    KPFailureRelay mRelay;
    std::unique_ptr<KPCaptureEngine> mEngine;
    KPMovieRecorder mMovie;

    bool _isRunning = false;
    bool mStopping = false;
    bool mUnsaved = false;  // a finished recording waits in the cache
    bool mQuitting = false;
    KPCaptureMode _captureMode = KPCaptureMode::Updates;
    bool _retina = false;
    int _oldScaleIndex = -1;
    bool _isRec = false;
    std::unique_ptr<KPSoundRecorder> audioRecord;     // the microphone of a recording
    std::unique_ptr<KPSoundRecorder> audioMacRecord;  // its system sound
    std::unique_ptr<KPSoundRecorder> mTestRecording;  // the system-sound test recording
    KPRecordingFiles mRecording;
    // The journal of the recording in the cache, held from Record until it is saved or thrown
    // away.
    std::unique_ptr<KPRecordingJournal> mJournal;
    std::string mLastSaved;
};

}  // namespace mirelo::recorder
