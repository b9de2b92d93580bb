/*
 * Runs the recorder's main window and carries a recording from the Record click to the saved file.
 * record() leads to startRecording(), which opens a journal, prepares the sound recorders and
 * starts either the capture engine or the movie recorder. stopRecording() merely asks for the end;
 * grabThreadEnded() or movieFinished() then takes the result in, and both go through
 * finishStopping(). _isRunning, mStopping, mUnsaved and _isRec decide which actions are open at a
 * given moment. The journal is held until the recording is saved or thrown away, so
 * offerInterruptedRecording() can bring back one that a kill cut off. The engine's hooks run on
 * the grab thread and reach the window through the event loop.
 */
#include "recorder/app/KPAppController.h"

#include "platform/capture/X11ScreenStream.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "recorder/KPCacheFolder.h"
#include "recorder/KPScale.h"
#include "recorder/bundle/KapBundle.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace mirelo::recorder {

namespace {

// changeWindowTitle() passes 0 to 10. The doubled cases make the first two lines twice as likely
// as the others: 0 and 1 give the same text, while 10 has no case of its own and falls to the
// default.
const char* slogan(int r) {
    switch (r) {
        case 0:
        case 1:
            return "super-fast screen movie capturing";
        case 2:
        case 3:
            return "fastest screen recorder";
        case 4:
            return "no export procedure necessary";
        case 5:
            return "highly sophisticated capture engine";
        case 6:
            return "direct recording to .kap, immediate playback";
        case 7:
            return "very low consumption of CPU and GPU resources";
        case 8:
            return "indispensable and reliable";
        case 9:
            return "unprecedented performance";
        default:
            return "highly efficient motion capture engine";
    }
}

// Fills in what the caller left empty. It works on a copy, and its result initialises mOptions, so
// the other methods can use the folders and the display without checking for empty ones.
KPAppOptions withDefaults(KPAppOptions o) {
    if (o.cacheFolder.empty()) o.cacheFolder = recorderCacheFolder();
    if (o.desktopFolder.empty()) o.desktopFolder = paths::desktop();
    if (o.display.empty()) {
        // getenv() returns null when the variable is not set, and a std::string must not be built
        // from null.
        const char* d = std::getenv("DISPLAY");
        o.display = d ? d : ":0";
    }
    return o;
}

}  // namespace

// _glView's initialiser reads mOptions.cacheFolder, so mOptions has to be declared before _glView
// in the class: members are initialised in the order of their declaration, not in the order
// written here.
KPAppController::KPAppController(KPAppOptions options, QObject* parent)
    : QObject(parent), mOptions(withDefaults(std::move(options))), _glView(mOptions.cacheFolder) {
    KPClock& clock = mOptions.clock ? *mOptions.clock : mSteadyClock;
    // The stream opener captures this string by value, so the pointer from c_str() stays valid
    // whenever the engine calls it, however long after the constructor has returned.
    const std::string display = mOptions.display;
    mEngine = std::make_unique<KPCaptureEngine>(
        _glView, clock,
        [display](const capture::ScreenStreamOptions& o,
                  std::string* error) -> std::unique_ptr<capture::ScreenStream> {
            return capture::X11ScreenStream::open(o, error, display.c_str());
        });
    // The relay is called from the grab thread. With Qt's automatic connection type, a signal
    // emitted on a thread other than the receiver's is queued, so recordingFailed() may touch
    // widgets and show alerts.
    connect(&mRelay, &KPFailureRelay::recordingFailed, this, &KPAppController::recordingFailed);
    connect(&mMovie, &KPMovieRecorder::finished, this, &KPAppController::movieFinished);
    // The sound files of a movie keep its time: their time 0 is its first picture, and no
    // sound is written past the movie written so far (FFmpeg may take its last picture before
    // Stop is clicked), so they can be cut to the finished movie's length.
    connect(&mMovie, &KPMovieRecorder::firstPicture, this, [this](qint64 steadyNs) {
        for (KPSoundRecorder* r : {audioRecord.get(), audioMacRecord.get()})
            if (r) r->setTimeZero(steadyNs), r->holdAfter(steadyNs);
    });
    // Moves the hold on as the movie grows. With the first picture at 5,000,000,000 ns and
    // 2,500,000 microseconds written, sound heard after 7,500,000,000 ns waits until the end is
    // known.
    connect(&mMovie, &KPMovieRecorder::movieLength, this, [this](qint64 microseconds) {
        const std::optional<std::int64_t> first = mMovie.firstPictureSteadyNs();
        for (KPSoundRecorder* r : {audioRecord.get(), audioMacRecord.get()})
            if (r && first) r->holdAfter(*first + microseconds * 1000);
    });

    // The window comes first: the lines below, changeWindowTitle() and checkSoundflower() use its
    // widgets.
    buildWindow();
    // The grab view starts at the size of scale 1/1 ("2/1" in retina mode).
    _retina = false;
    loadRetinaPrefs();
    if (_retina) {
        _scalePopup->addItem("2/1");
        _scalePopup->setCurrentIndex(0);
    }
    // _oldScaleIndex describes the size the grab view has, not what the popup shows. In retina
    // mode the popup stays at 1/1 while the view starts at kRetinaScaleIndex; startRecording()
    // rescales the view when popup and _oldScaleIndex differ.
    _oldScaleIndex = _retina ? kRetinaScaleIndex : _scalePopup->currentIndex();
    const KPViewSize size =
        scaledViewSize(_oldScaleIndex, screenPixelsWide(), screenPixelsHigh(), _retina);
    _glView.reinit(size.width, size.height);

    changeWindowTitle();
    checkSoundflower();
    _titleTimer = new QTimer(this);
    connect(_titleTimer, &QTimer::timeout, this, &KPAppController::changeWindowTitle);
    _titleTimer->start(4000);
}

// The hooks given to the engine capture this object and use its sound recorders and relay on the
// grab thread, so that thread must have ended before any member goes. The window has no parent, so
// it is deleted by hand, and its child widgets go with it.
KPAppController::~KPAppController() {
    mEngine->requestStop();
    mEngine->wait();
    delete _window;
}

void KPAppController::buildWindow() {
    _window = new QMainWindow;
    // A close by the window manager passes through eventFilter(), where it can still be refused.
    _window->installEventFilter(this);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);

    auto* modeBox = new QGroupBox("Capture");
    auto* modeLayout = new QVBoxLayout(modeBox);
    _captureModeRB = new QButtonGroup(this);
    const char* modes[] = {"Changed areas (.kap)", "Whole frames at the frame rate (.kap)",
                           "Movie file (H.264 .mov)"};
    // The ids 0 to 2 become KPCaptureMode values 1 to 3 in startRecording(), so the order of the
    // labels has to follow that enumeration.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(modes[i]);
        _captureModeRB->addButton(b, i);
        modeLayout->addWidget(b);
    }
    _captureModeRB->button(0)->setChecked(true);
    layout->addWidget(modeBox);

    auto* form = new QFormLayout;
    _fpsStepper = new QDoubleSpinBox;
    // The lower limit keeps the promise KPSlotter::begin() asks for, at least 1 slot a second, and
    // with it a finite 1/fps in the fixed-rate loop.
    _fpsStepper->setRange(1, 60);
    _fpsStepper->setDecimals(0);
    _fpsStepper->setValue(25);
    form->addRow("Frame rate:", _fpsStepper);
    _scalePopup = new QComboBox;
    // The position in this list is what scaledViewSize() receives, so reordering or inserting
    // entries changes the size a choice stands for. "2/1" is appended by the constructor for the
    // same reason: the other positions stay put.
    _scalePopup->addItems({"1/1", "3/4", "2/3", "1/2", "1/3", "1/4"});
    form->addRow("Scale:", _scalePopup);
    layout->addLayout(form);

    _cursorVisible = new QCheckBox("Record the pointer");
    _cursorVisible->setChecked(true);
    _voiceOver = new QCheckBox("Record the microphone");
    _macAudio = new QCheckBox("Record the system sound");
    _soundflower = new QLabel;
    _soundflower->setWordWrap(true);
    connect(_macAudio, &QCheckBox::toggled, this, &KPAppController::checkSoundflower);
    for (QWidget* w : {static_cast<QWidget*>(_cursorVisible), static_cast<QWidget*>(_voiceOver),
                       static_cast<QWidget*>(_macAudio), static_cast<QWidget*>(_soundflower)})
        layout->addWidget(w);

    auto* buttons = new QHBoxLayout;
    _recordButton = new QPushButton("Record");
    _recordButton->setDefault(true);
    _saveButton = new QPushButton("Save");
    _saveButton->setEnabled(false);
    _saveButton->setToolTip("Hold Shift to choose the name and the folder.");
    buttons->addWidget(_recordButton);
    buttons->addWidget(_saveButton);
    layout->addLayout(buttons);
    // The status line keeps room for three lines below the buttons, so a longer status never
    // pushes the buttons up under the user's pointer.
    mStatus = new QLabel;
    mStatus->setWordWrap(true);
    mStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mStatus->setMinimumHeight(3 * mStatus->fontMetrics().lineSpacing() + 2 * mStatus->margin());
    layout->addWidget(mStatus);
    layout->addStretch(1);
    connect(_recordButton, &QPushButton::clicked, this, &KPAppController::record);
    connect(_saveButton, &QPushButton::clicked, this, &KPAppController::save);
    _window->setCentralWidget(central);

    QMenu* menu = _window->menuBar()->addMenu("kapto");
    menu->addAction("kapto Web Page", this, &KPAppController::webpage);
    menu->addAction("Recording the System Sound …", this, &KPAppController::macSystemAudio);
    menu->addAction("Playing Back .kap Files …", this, &KPAppController::kapPlayer);
    menu->addAction("Choose Save Location ƒ …", this, &KPAppController::saveLocation);
    // Kept in a member because rec() swaps the text between starting and stopping.
    mTestRecordingAction =
        menu->addAction("Test Recording of the System Sound", this, &KPAppController::rec);
    menu->addSeparator();
    QAction* quitAction = menu->addAction("Quit kapto", this, &KPAppController::quit);
    quitAction->setShortcut(QKeySequence::Quit);
}

void KPAppController::show() {
    _window->show();
    _window->raise();
    _window->activateWindow();
    // The zero timer runs once control is back in the event loop, so show() returns and the window
    // can appear before the question about an interrupted recording does.
    QTimer::singleShot(0, this, &KPAppController::offerInterruptedRecording);
}

// Takes over the journal of a recording that ended without being saved and puts the controller
// into the state it has after a normal stop. It does nothing while a recording runs or stops, or
// when this process already holds a journal.
void KPAppController::offerInterruptedRecording() {
    if (_isRunning || mStopping || mJournal) return;
    std::unique_ptr<KPRecordingJournal> journal = KPRecordingJournal::adopt(mOptions.cacheFolder);
    if (!journal) return;
    std::string why;
    const std::optional<KPJournaledRecording> found = journal->read(&why);
    const bool movie = found && found->header.mode == KPCaptureMode::MovieFile;
    std::error_code ec;
    // file_size() returns the largest value of its type when it fails, which is also greater than
    // 0, so a missing movie is told apart by the error code alone. A .kap recording counts when
    // its index holds at least one image.
    const bool something =
        found && (movie ? fs::file_size(mOptions.cacheFolder + "/" + kMovieFileName, ec) > 0 && !ec
                        : found->index.imageCount() > 0);
    if (!something) {
        // Nothing that could be saved: killed before the screen's first picture.
        logLine("interrupted recording: nothing to save" + (why.empty() ? "" : " (" + why + ")"));
        journal->discard();
        return;
    }
    // Its sound ended where the kill cut it, not with the pictures: it is brought to them.
    const std::optional<double> seconds =
        movie ? KPMovieRecorder::movieSeconds(mOptions.cacheFolder + "/" + kMovieFileName)
              : std::optional<double>(found->index.elapsedSeconds());
    // When the movie's length cannot be read, the sound files stay as they are.
    if (seconds) completeSoundFiles(mOptions.cacheFolder, *seconds);
    // From here on, save(), mayReplaceUnsaved() and prepareQuit() treat it like a recording just
    // made. The state is set before the question, so "Later" needs no action: Save is enabled and
    // a new recording asks first.
    _captureMode = found->header.mode;
    mRecording = {found->header.mode, movie ? kap::KapIndex() : found->index, mOptions.cacheFolder};
    mJournal = std::move(journal);
    mUnsaved = true;
    _saveButton->setEnabled(true);
    const QString length =
        movie ? QString("a movie") : QString("%1 s").arg(found->index.elapsedSeconds(), 0, 'f', 1);
    setStatus(QString("An interrupted recording (%1) is ready to be saved.").arg(length));
    const int answer = UserInteraction::current().runAlert(
        {"The last recording was interrupted.",
         QString("kapto ended before the recording was saved. What was recorded up to then (%1) "
                 "can be saved now, or later with Save.")
             .arg(length)
             .toStdString(),
         {"Save", "Throw Away", "Later"}});
    if (answer == 0)
        save();
    else if (answer == 1)
        discardRecording();
}

void KPAppController::discardJournal() {
    if (mJournal) mJournal->discard();
    mJournal.reset();
}

// Empties the cache folder of the recording's images, sounds and movie, then gives up the journal.
// Nothing is asked here; callers must have the user's consent or know that the recording is saved.
void KPAppController::discardRecording() {
    removeGarbage(mOptions.cacheFolder);
    removeAudioFiles(mOptions.cacheFolder);
    std::error_code ec;
    fs::remove(mOptions.cacheFolder + "/" + kMovieFileName, ec);
    discardJournal();
    mUnsaved = false;
    mRecording = {};
    _saveButton->setEnabled(false);
    setStatus("");
}

// A stored choice wins over the screen. Without one, the mode is on for a device pixel ratio of
// exactly 2, so a ratio of 1.5 or 3 leaves it off.
void KPAppController::loadRetinaPrefs() {
    if (const std::optional<bool> stored = settings::storedRetina()) {
        _retina = *stored;
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    _retina = screen && screen->devicePixelRatio() == 2;
}

// Qt gives the geometry in device-independent pixels, so it is multiplied by the ratio: 1920 wide
// at ratio 2 gives 3840. Without a screen the result is 0.
int KPAppController::screenPixelsWide() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? int(s->geometry().width() * s->devicePixelRatio()) : 0;
}

int KPAppController::screenPixelsHigh() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? int(s->geometry().height() * s->devicePixelRatio()) : 0;
}

void KPAppController::rescaleGLView() {
    const KPViewSize size = scaledViewSize(_scalePopup->currentIndex(), screenPixelsWide(),
                                           screenPixelsHigh(), _retina);
    _glView.reinit(size.width, size.height);
}

void KPAppController::changeWindowTitle() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = "1.0";
    _window->setWindowTitle(QString("kapto %1 -- %2").arg(version, slogan(std::rand() % 11)));
}

// The label doubles as an answer for startRecording(): with the box ticked, an empty label means
// the system sound can be taken. Text shown here for any other purpose would silently switch that
// sound off.
void KPAppController::checkSoundflower() {
    // The system sound is the monitor of the default output; without one it cannot be taken.
    const bool available = systemSoundAvailable();
    _macAudio->setEnabled(true);
    _soundflower->setText(!available && _macAudio->isChecked() ? kNoSystemSoundStatus : "");
}

void KPAppController::setStatus(const QString& text) {
    mStatus->setText(text);
}

void KPAppController::showAlert(const std::string& title, const std::string& message) {
    UserInteraction::current().runAlert({title, message, {"OK"}});
}

// record() toggles, so without this check a stop request with nothing running would start a
// recording.
void KPAppController::performStop() {
    if (_isRunning) record();
}

// Start and stop share this one button. The checks go from a running recording, through one still
// stopping and the test recording, to an unsaved one, so the user is asked about throwing
// something away only when a new recording could really begin.
void KPAppController::record() {
    if (_isRunning) {
        stopRecording();
        return;
    }
    if (mStopping) {
        // The last images of the previous recording are still being written.
        setStatus("The previous recording is still stopping.");
        return;
    }
    if (_isRec) {
        showAlert("The system-sound test recording is running.",
                  "Stop it in the kapto menu before you record.");
        return;
    }
    if (!mayReplaceUnsaved()) return;
    startRecording();
}

// Answers are positions in the button list. After "Save" the answer lies in mUnsaved, which save()
// clears only on success: a failed save keeps the old recording and stops the new one from
// starting.
bool KPAppController::mayReplaceUnsaved() {
    if (!mUnsaved) return true;
    const int answer = UserInteraction::current().runAlert(
        {"The last recording has not been saved.",
         "A new recording throws it away. Save it first to keep it.",
         {"Save", "Record Without Saving", "Cancel"}});
    if (answer == 2) return false;
    if (answer == 0) {
        save();
        return !mUnsaved;
    }
    return true;
}

// A null recorder means its sound was not asked for. The first failure ends the loop and leaves a
// recorder started before it running, so the caller has to see to stopSounds().
bool KPAppController::startSounds(std::string* error, bool timeZeroLater) {
    for (KPSoundRecorder* r : {audioRecord.get(), audioMacRecord.get()})
        if (r && !(timeZeroLater ? r->startBeforeTimeZero(error) : r->start(error))) return false;
    return true;
}

// Both recorders learn the end before either is stopped. Stopping one may take a while as it waits
// for its last sound, and meanwhile the other must not write past the end. Without an end they
// simply stop.
void KPAppController::stopSounds(std::optional<std::int64_t> endSteadyNs) {
    if (endSteadyNs)
        for (KPSoundRecorder* r : {audioRecord.get(), audioMacRecord.get()})
            if (r) r->setEnd(*endSteadyNs);
    for (KPSoundRecorder* r : {audioRecord.get(), audioMacRecord.get()})
        if (r && endSteadyNs)
            r->stopAt(*endSteadyNs);
        else if (r)
            r->stop();
}

void KPAppController::startRecording() {
    const auto mode = KPCaptureMode(_captureModeRB->checkedId() + 1);
    const float fps = float(_fpsStepper->value());
    std::string error;
    // The journal first: it refuses while another kapto keeps a recording in this folder,
    // before anything of that recording is deleted.
    if (!ensurePrivateFolder(mOptions.cacheFolder, &error))
        return showAlert("The recording could not start.", error);
    // A journal still held here belongs to the previous recording, about which record() has
    // already asked.
    if (mJournal) mJournal->discard();
    mJournal = KPRecordingJournal::create(mOptions.cacheFolder, {mode, fps}, &error);
    if (!mJournal) return showAlert("The recording could not start.", error);
    removeAudioFiles(mOptions.cacheFolder);
    audioRecord.reset();
    audioMacRecord.reset();
    if (_voiceOver->isChecked()) {
        audioRecord = makeSoundRecorder(KPSoundSource::Microphone,
                                        mOptions.cacheFolder + "/" + kMicFileName, &error);
        if (!audioRecord) {
            discardJournal();
            return showAlert("The microphone cannot be recorded.", error);
        }
    }
    // Asked again because the default output may have changed since the box was ticked.
    checkSoundflower();
    if (_macAudio->isChecked() && _soundflower->text().isEmpty()) {
        audioMacRecord = makeSoundRecorder(
            KPSoundSource::SystemSound, mOptions.cacheFolder + "/" + kSystemSoundFileName, &error);
        if (!audioMacRecord) {
            discardJournal();
            return showAlert("The system sound cannot be recorded.", error);
        }
    }

    mRelay.reset();
    bool started = false;
    if (mode == KPCaptureMode::MovieFile) {
        removeGarbage(mOptions.cacheFolder);
        // The movie takes its size straight from the popup and leaves the grab view and
        // _oldScaleIndex alone, so the next .kap recording still compares against the size the
        // view really has.
        const KPViewSize size = scaledViewSize(_scalePopup->currentIndex(), screenPixelsWide(),
                                               screenPixelsHigh(), _retina);
        KPMovieSettings s;
        s.display = mOptions.display;
        s.screenWidth = screenPixelsWide();
        s.screenHeight = screenPixelsHigh();
        s.outputWidth = int(size.width);
        s.outputHeight = int(size.height);
        s.fps = fps;
        s.showPointer = _cursorVisible->isChecked();
        s.path = mOptions.cacheFolder + "/" + kMovieFileName;
        // The sound waits for the movie's first picture, which FFmpeg takes a moment later.
        started = startSounds(&error, true) && mMovie.start(s, &error);
        // The sound starts first, so the movie recorder is not started when a sound fails. When
        // the movie itself fails, sounds are already running and have to be stopped.
        if (!started) stopSounds();
    } else {
        if (_scalePopup->currentIndex() != _oldScaleIndex) rescaleGLView();
        _oldScaleIndex = _scalePopup->currentIndex();
        removeGarbage(mOptions.cacheFolder);
        KPCaptureSettings s;
        s.mode = mode;
        s.fps = fps;
        // Read back from the view after any rescaling, so the stream delivers pictures of the size
        // the view was set up for.
        s.width = _glView.pixelsWide();
        s.height = _glView.pixelsHigh();
        s.showPointer = _cursorVisible->isChecked();
        // A plain pointer: the journal stays owned here and must live until the grab thread has
        // ended. grabThreadEnded() waits for that before finishStopping() may discard it.
        s.journal = mJournal.get();
        KPCaptureEngine::Hooks hooks;
        // The sound starts and stops with the picture, on the grab thread, and keeps the
        // picture's time: its files begin with the first picture and end with the recording.
        hooks.beforeStreamStarts = [this] {
            // This runs on the grab thread, possibly after startRecording() has returned, so it
            // needs a string of its own and passes the message through the relay instead of
            // showing it.
            std::string why;
            if (!startSounds(&why, true)) mRelay.report(why);
        };
        hooks.timeZero = [this](std::int64_t steadyNs) {
            for (KPSoundRecorder* r : {audioRecord.get(), audioMacRecord.get()})
                if (r) r->setTimeZero(steadyNs);
        };
        // The recorders are used on the grab thread here, so the window's thread must not reset
        // them before wait() has returned.
        hooks.afterStreamStopped = [this](std::int64_t endSteadyNs) { stopSounds(endSteadyNs); };
        hooks.failed = [this](const std::string& m) { mRelay.report(m); };
        // Queued rather than called directly: grabThreadEnded() waits for the grab thread, which
        // would be waiting for itself here, and it changes widgets. It also arrives after the
        // flags below are set.
        hooks.finished = [this] {
            QMetaObject::invokeMethod(
                this, [this] { grabThreadEnded(); }, Qt::QueuedConnection);
        };
        started = mEngine->start(s, std::move(hooks), &error);
    }
    if (!started) {
        audioRecord.reset();
        audioMacRecord.reset();
        discardJournal();
        return showAlert("The recording could not start.", error);
    }
    _captureMode = mode;
    _isRunning = true;
    mUnsaved = false;
    mRecording = {};
    changeWindowTitle();
    _recordButton->setText("Stop");
    _saveButton->setEnabled(false);
    setStatus("Recording …");
}

// Returns before the recording has ended; mStopping bars a new recording and saving until
// finishStopping() clears it. The flags are set before the stop is asked for, so an end that comes
// at once finds them right.
void KPAppController::stopRecording() {
    changeWindowTitle();
    _recordButton->setText("Record");
    _isRunning = false;
    mStopping = true;
    _recordButton->setEnabled(false);
    setStatus("Stopping …");
    if (_captureMode == KPCaptureMode::MovieFile) {
        // The sound runs on until FFmpeg has finished the movie and its length is known.
        mMovie.stop();
    } else {
        mEngine->requestStop();
    }
}

void KPAppController::grabThreadEnded() {
    // prepareQuit() waits for the engine and calls this method itself; the queued call that comes
    // later then finds mStopping cleared and must not take the index a second time.
    if (!mStopping) return;  // already taken in by quit()
    mEngine->wait();
    mRecording = {_captureMode, mEngine->takeIndex(), mOptions.cacheFolder};
    finishStopping(mRecording.index.imageCount() > 0);
}

void KPAppController::movieFinished(bool ok, const QString& error) {
    if (_isRunning) {
        // FFmpeg ended on its own.
        _isRunning = false;
        _recordButton->setText("Record");
    }
    // The sound files last as long as the movie, from its first picture on.
    std::optional<std::int64_t> end;
    // The end is the first picture's time plus the finished file's length: 5,000,000,000 ns and
    // 2.5 s give 7,500,000,000 ns. Without a usable movie, `end` stays unset and the sounds stop
    // without a given end.
    const std::optional<std::int64_t> first = mMovie.firstPictureSteadyNs();
    if (ok && first) {
        if (const std::optional<double> seconds =
                KPMovieRecorder::movieSeconds(mOptions.cacheFolder + "/" + kMovieFileName))
            end = *first + std::int64_t(std::llround(*seconds * 1e9));
        else
            logLine("the movie's length could not be read: its sound files are not cut to it");
    }
    // Has to come before finishStopping(), which destroys the recorders.
    stopSounds(end);
    mRecording = {KPCaptureMode::MovieFile, {}, mOptions.cacheFolder};
    finishStopping(ok);
    if (!ok) showAlert("The movie could not be recorded.", error.toStdString());
}

void KPAppController::finishStopping(bool haveRecording) {
    mStopping = false;
    audioRecord.reset();
    audioMacRecord.reset();
    _recordButton->setEnabled(true);
    mUnsaved = haveRecording;
    // With a recording in hand the journal stays, so a kill before the save still leaves something
    // to offer at the next start.
    if (!haveRecording) discardJournal();
    _saveButton->setEnabled(true);
    if (_captureMode != KPCaptureMode::MovieFile)
        setStatus(QString("Recorded %1 images in %2 s.")
                      .arg(mRecording.index.imageCount())
                      .arg(mRecording.index.elapsedSeconds(), 0, 'f', 1));
    else
        setStatus(haveRecording ? "The movie is ready to be saved." : "No movie was recorded.");
    emit recordingEnded();
}

void KPAppController::recordingFailed(const QString& message) {
    // Stopping comes before the alert, so the capture does not run on while the message is being
    // read.
    if (_isRunning) stopRecording();
    showAlert("The recording stopped.", message.toStdString());
}

void KPAppController::save() {
    if (_isRunning || mStopping) return;
    changeWindowTitle();
    // The kind comes from the recording itself, as the radio buttons may have been changed since
    // it was made.
    const bool movie = mRecording.mode == KPCaptureMode::MovieFile;
    std::string error;
    paths::ensureDirectory(mOptions.desktopFolder);
    std::optional<KPSavePaths> target = defaultSavePaths(mOptions.desktopFolder, &error);
    if (modifierHeld(ModShift)) {
        FilePanel panel;
        panel.title = "Save";
        panel.directory = mOptions.desktopFolder;
        panel.extensions = {movie ? "mov" : "kap"};
        if (target)
            panel.suggestedName =
                fs::path(movie ? target->moviePath : target->bundlePath).filename().string();
        // The panel asks before it lets the user pick an existing name.
        if (const std::optional<std::string> chosen =
                UserInteraction::current().runSavePanel(panel))
            target = chosenSavePaths(*chosen);
    }
    if (!target) return showAlert("The recording could not be saved.", error);
    // On failure mUnsaved, the journal and the button stay as they are, so Save can be tried
    // again.
    if (!saveRecording(mRecording, *target, &error)) {
        setStatus("The recording was not saved.");
        return showAlert("The recording could not be saved.", error);
    }
    mLastSaved = movie ? target->moviePath : target->bundlePath;
    mUnsaved = false;
    discardJournal();
    _saveButton->setEnabled(false);
    setStatus(QString("Saved as %1").arg(QString::fromStdString(mLastSaved)));
}

// Starts the test recording or, when one runs, stops it and moves its file to the desktop folder.
// It refuses to start beside a real recording, just as record() refuses beside it.
void KPAppController::rec() {
    // A file of its own: the system sound of a recording not saved yet waits under the other
    // name.
    const std::string cached = mOptions.cacheFolder + "/TestRecording.m4a";
    if (!_isRec) {
        if (_isRunning || mStopping) return;
        std::string error;
        // Each step runs only if the one before it succeeded, and `error` then holds the message
        // of the step that failed.
        if (!ensurePrivateFolder(mOptions.cacheFolder, &error) ||
            !(mTestRecording = makeSoundRecorder(KPSoundSource::SystemSound, cached, &error)) ||
            !mTestRecording->start(&error)) {
            mTestRecording.reset();
            return showAlert("The system sound cannot be recorded.", error);
        }
        _isRec = true;
        mTestRecordingAction->setText("Stop the Test Recording");
        return;
    }
    _isRec = false;
    mTestRecordingAction->setText("Test Recording of the System Sound");
    mTestRecording->stop();
    // The recorder goes before its file is moved: an XRAudioFileRecorder, for one, completes its
    // file in its destructor, not in stop().
    mTestRecording.reset();
    paths::ensureDirectory(mOptions.desktopFolder);
    std::string target = mOptions.desktopFolder + "/macAudioRec.m4a";
    // symlink_status() does not follow links, so even a dangling link counts as a name in use.
    // With macAudioRec.m4a taken, the next try is "macAudioRec 2.m4a".
    for (int i = 2; fs::exists(fs::symlink_status(target)); ++i)
        target = mOptions.desktopFolder + "/macAudioRec " + std::to_string(i) + ".m4a";
    std::error_code ec;
    fs::rename(cached, target, ec);
    std::string error;
    // A rename cannot cross file systems, so the copy steps in when it fails. If the copy fails
    // too, the return leaves the cached file in place.
    if (ec && !copyFileVerified(cached, target, &error))
        return showAlert("The test recording could not be placed on the desktop.", error);
    fs::remove(cached, ec);
    setStatus(QString("The test recording is %1").arg(QString::fromStdString(target)));
}

void KPAppController::saveLocation() {
    FilePanel panel;
    panel.title = "Please specify the save location (folder) for your recording files.";
    panel.directory = mOptions.desktopFolder;
    panel.chooseDirectories = true;
    const std::vector<std::string> chosen = UserInteraction::current().runOpenPanel(panel);
    // An empty choice leaves the stored location untouched; otherwise the first path is stored.
    if (chosen.empty()) return;
    paths::ensureDirectory(paths::applicationSupport());
    std::string error;
    if (!kap::KapBundle::writeFileAtomically(paths::applicationSupport() + "/dirBookmark",
                                             chosen.front(), &error))
        showAlert("The save location could not be stored.", error);
}

void KPAppController::macSystemAudio() {
    // The system sound is PulseAudio's monitor of the default output: nothing to install.
    UserInteraction::current().runAlert(
        {"kapto records the system sound from PulseAudio's monitor of the default output.",
         "Check \"Record the system sound\" in the main window to record whatever plays through "
         "the default output along with the screen. When PulseAudio offers no monitor of it, "
         "the main window says so.",
         {"OK"}});
}

void KPAppController::kapPlayer() {
    UserInteraction::current().runAlert(
        {"In order to play back your .kap recording files (and set in/out points inter alia), "
         "use the kap_player helper app, installed beside kapto.",
         "Open .kap files with kap_player from your file manager (Open With), where the "
         "suite's desktop entry offers it, or with kap_player's Open… button. For further "
         "post-processing use the advanced 4K video editor Mirelo (written by the same "
         "developer).",
         {"OK"}});
}

void KPAppController::webpage() {
    QDesktopServices::openUrl(QUrl(kWebPage));
}

bool KPAppController::quit() {
    if (!prepareQuit()) return false;
    // Set before close(), so eventFilter() lets the window go instead of running prepareQuit() a
    // second time.
    mQuitting = true;
    _window->close();
    return true;
}

// Brings a running recording to its end, settles what happens to it and empties the cache. False
// means the user cancelled or the save failed; the program then goes on, but the recording has
// been stopped all the same.
bool KPAppController::prepareQuit() {
    if (_isRunning) stopRecording();
    if (mStopping) {
        if (_captureMode == KPCaptureMode::MovieFile) {
            mMovie.waitFinished(15000);
        } else {
            // The queued grabThreadEnded() cannot run while this method holds the window's thread,
            // so the result is taken in directly.
            mEngine->wait();
            grabThreadEnded();
        }
    }
    if (mUnsaved) {
        const int answer = UserInteraction::current().runAlert(
            {"The last recording has not been saved.",
             "Quitting throws it away. Save it first to keep it.",
             {"Save", "Quit Without Saving", "Cancel"}});
        if (answer == 2) return false;
        if (answer == 0) {
            save();
            if (mUnsaved) return false;
        }
    }
    // A running test recording is ended the usual way, which places its file on the desktop before
    // the program goes.
    if (_isRec) rec();
    // By now the recording is saved, given up by the user, or there was none, so the cached files
    // can go.
    discardRecording();
    _titleTimer->stop();
    return true;
}

// Returning false lets the close event go on to the window; ignoring it and returning true keeps
// the window open. After quit() has prepared everything, mQuitting makes the event pass straight
// through.
bool KPAppController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Close && !mQuitting) {
        if (prepareQuit()) {
            mQuitting = true;
            return false;
        }
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace mirelo::recorder
