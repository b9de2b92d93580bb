#include "player/kapView.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/gl/FlatView.h"
#include "platform/media/PictureData.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QOpenGLContext>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace kap = mirelo::kap;
namespace gl = mirelo::gl;
using mirelo::logf;

namespace {

constexpr int kPointerSide = 24;
// The pointer pictures, in the order of kapView::mCursorTextures.
constexpr const char* kPointerFiles[] = {"ArrowCursor.tiff", "IBeamCursor.tiff",
                                         "PointingHandCursor.tiff"};

// Which picture an older bundle's pointer line asks for, by the hot spot it records.
int pointerPicture(const kap::KapRect& pointer) {
    if (pointer.width == 4 && pointer.height == 5) return 1;  // I-beam
    if (pointer.width == 6 && pointer.height == 1) return 2;  // pointing hand
    return 0;                                                 // arrow
}

// The slider counts milliseconds; a damaged index may give any length.
int milliseconds(double seconds) {
    const double ms = std::round(seconds * 1000);
    return std::isfinite(ms) ? int(std::clamp(ms, 0.0, double(std::numeric_limits<int>::max())))
                             : 0;
}

std::string twoDigits(long long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", v);
    return text;
}

void refuse(const std::string& path, const std::string& why) {
    logf("kap: %s refused: %s", path.c_str(), why.c_str());
    mirelo::Alert alert;
    alert.title = "The screen movie cannot be opened.";
    alert.message = why + "\n\n" + path;
    mirelo::UserInteraction::current().runAlert(alert);
}

}  // namespace

namespace {

// The surface's buffers: colour only. A depth buffer would be unused, and a software renderer
// takes its fast path for flat textured quads only without one.
QSurfaceFormat surfaceFormat() {
    QSurfaceFormat format = gl::compatibilityFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setAlphaBufferSize(0);
    return format;
}

}  // namespace

// The window the picture is drawn into; it hands its draws and keys to the view.
class kapView::Surface : public QWindow {
  public:
    explicit Surface(kapView* view) : mView(view) {
        setSurfaceType(QSurface::OpenGLSurface);
        setFormat(surfaceFormat());
    }

  protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) mView->render();
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            mView->render();
            return true;
        }
        return QWindow::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override { QCoreApplication::sendEvent(mView, event); }

  private:
    kapView* mView;
};

kapView::kapView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    mSurface = new Surface(this);
    QWidget* container = QWidget::createWindowContainer(mSurface, this);
    container->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
}

kapView::~kapView() {
    stop();
    releaseGL();
}

void kapView::releaseGL() {
    if (!mContext) return;
    if (makeCurrent()) {
        texture.destroy();
        for (gl::Texture& t : mCursorTextures) t.destroy();
        if (mFrameProgram) glDeleteProgram(mFrameProgram);
        mFrameProgram = 0;
        mContext->doneCurrent();
    }
    mContext.reset();
}

bool kapView::makeCurrent() {
    if (!mSurface) return false;
    if (!mSurface->handle()) mSurface->create();
    if (!mContext) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(surfaceFormat());
        if (!context->create()) {
            mirelo::logWarningf("kap: no OpenGL context for the picture");
            return false;
        }
        mContext = std::move(context);
        // A new context holds none of the textures: they are made again at the next draw.
        openGLInitialized = false;
    }
    return mContext->makeCurrent(mSurface);
}

void kapView::render() {
    if (!mSurface || !mSurface->isExposed() || !makeCurrent()) return;
    paintGL();
    mContext->swapBuffers(mSurface);
}

void kapView::requestDraw() {
    if (mSurface) mSurface->requestUpdate();
}

QImage kapView::grabFramebuffer() {
    if (!makeCurrent()) return {};
    paintGL();
    const double ratio = devicePixelRatioF();
    const int width = int(std::lround(this->width() * ratio));
    const int height = int(std::lround(this->height() * ratio));
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_RGB32);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, int(image.bytesPerLine() / 4));
    glReadBuffer(GL_BACK);
    // 0xAARRGGBB words, as the image holds them; GL's rows run bottom-up.
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image.bits());
    glPopClientAttrib();
    return image.mirrored(false, true);
}

void kapView::setControls(const Controls& controls) {
    mControls = controls;
    if (mControls.frameSlider)
        connect(mControls.frameSlider, &QSlider::valueChanged, this, &kapView::slider);
    if (mControls.mPopUp) connect(mControls.mPopUp, &QComboBox::activated, this, &kapView::popup);
}

void kapView::setWindow(QWidget* window) {
    if (mWindow) mWindow->removeEventFilter(this);
    mWindow = window;
    if (mWindow) mWindow->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------------
// Opening a bundle

bool kapView::readCC(const std::string& ccPath, std::string* error) {
    const kap::KapBundle bundle(std::filesystem::path(ccPath).parent_path().string());
    auto index = bundle.readIndex(error);
    if (!index) return false;
    mIndex = std::move(*index);
    w = mIndex.frameWidth();
    h = mIndex.frameHeight();
    _elapsedTime = mIndex.elapsedSeconds();
    fps = mIndex.fps();
    logf("kap: %u images, %u slots", mIndex.imageCount(), mIndex.slotCount());
    logf("-");
    logf("fps = %f", fps);
    return true;
}

bool kapView::setPath(const std::string& newPath) {
    const kap::KapBundle bundle(newPath);
    if (!bundle.exists()) {
        refuse(newPath, "There is no screen movie at this place.");
        return false;
    }
    // Bundles of the oldest kind carry four-digit image names.
    bundle.migrateFourDigitImageNames();

    // The new bundle is read whole before the open one is let go, so a bundle that cannot be
    // played leaves the player as it was.
    std::string error;
    const auto index = bundle.readIndex(&error);
    if (!index) {
        refuse(newPath, error);
        return false;
    }
    // The size comes from the index: nothing is allocated for a picture no screen records.
    if (index->frameWidth() > kMaxPictureSide || index->frameHeight() > kMaxPictureSide) {
        refuse(newPath, "Its picture of " + std::to_string(index->frameWidth()) + " x " +
                            std::to_string(index->frameHeight()) +
                            " pixels is larger than the player shows (" +
                            std::to_string(kMaxPictureSide) + " pixels a side at most).");
        return false;
    }
    PlayerFrame frame;
    frame.reset(index->frameWidth(), index->frameHeight());
    if (frame.buffer().sizeBytes() == 0) {
        refuse(newPath, "Its picture size is not one the player can show.");
        return false;
    }

    if (mBundle) {
        writeCC();
        writeEditedFlagFile();
    }
    stop();
    setPlayButtonTitle("Play");
    if (mWindow) mWindow->hide();
    mAudioMovie.reset();
    mAudioMacMovie.reset();
    openGLInitialized = false;

    path_ = bundle.path();
    mBundle = bundle;
    mToldUnreadable = false;
    readCC(bundle.filePath("CC"));
    currentFormat = bundle.isCurrentFormat();
    mFrame = std::move(frame);

    if (mControls.frameSlider) {
        const QSignalBlocker block(mControls.frameSlider);
        mControls.frameSlider->setRange(0, milliseconds(_elapsedTime));
    }
    setPlayhead(0);

    const std::string name = std::filesystem::path(path_).filename().string();
    if (mWindow) {
        mWindow->setWindowTitle(
            QString::asprintf("%s   %s   %.1f fps   %i x %i   %s", name.c_str(),
                              durationString(unsigned(std::clamp(_elapsedTime, 0.0, 4e9))).c_str(),
                              double(fps), int(w), int(h), ""));
    }

    if (QComboBox* popUp = mControls.mPopUp) {
        const QSignalBlocker block(popUp);
        popUp->clear();
        const int pairs = std::max(1, bundle.highestPair());
        for (int i = 1; i <= pairs; ++i) popUp->addItem(QString::asprintf("#%i", i));
        const int selected = bundle.selectedPair();
        logf("sg# = %i", selected);
        if (selected <= popUp->count()) popUp->setCurrentIndex(selected - 1);
    }
    readSelectedPair();
    updateInOutStatusText();
    requestDraw();

    if (mWindow) {
        // A recording larger than the screen opens scaled down to fit it, its ratio kept.
        mAdjustingSize = true;
        mWindow->resize(fittedToScreen(contentSizeFor(w, h)));
        mAdjustingSize = false;
        // The top edge stays and the left one, unless the larger window would leave the screen
        // it is on: then it moves back onto it.
        moveOntoScreen();
        mWindow->show();
        mWindow->raise();
        mWindow->activateWindow();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Settings

void kapView::loadRetinaPrefs() {
    const std::optional<bool> stored = mirelo::settings::storedRetina();
    _retina = stored ? *stored : devicePixelRatioF() >= 2;
}

// ---------------------------------------------------------------------------------------------
// The playhead and the time texts

void kapView::setPlayhead(double seconds) {
    mPlayhead = seconds;
    if (mControls.frameSlider) {
        const QSignalBlocker block(mControls.frameSlider);
        mControls.frameSlider->setValue(milliseconds(seconds));
    }
    if (!mPlaying) updateTimeField();
    requestDraw();
    emit playheadMoved(seconds);
}

void kapView::slider(int milliseconds) {
    mPlayhead = milliseconds / 1000.0;
    if (!mPlaying) updateTimeField();
    requestDraw();
    emit playheadMoved(mPlayhead);
}

void kapView::updateTimeField() {
    if (mControls.mTimeField)
        mControls.mTimeField->setText(QString::fromStdString(GetTimeStringEx(mPlayhead)));
}

std::string kapView::durationString(unsigned seconds) {
    return twoDigits(seconds / 3600) + ":" + twoDigits(seconds % 3600 / 60) + ":" +
           twoDigits(seconds % 60);
}

std::string kapView::GetTimeStringEx(double seconds) const {
    const double t = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e9) : 0.0;
    const double whole = std::floor(t);
    const long long s = static_cast<long long>(whole);
    const double rate = std::isfinite(fps) ? double(fps) : 0.0;
    auto frame =
        static_cast<std::uint16_t>(std::clamp(std::round((t - whole) * rate), 0.0, 65535.0));
    // The frame that rounds up to a whole second is the last one of this second.
    if (frame != 0 && frame == std::round(rate)) --frame;
    return twoDigits(s / 3600) + ":" + twoDigits(s % 3600 / 60) + ":" + twoDigits(s % 60) + ";" +
           twoDigits(frame);
}

// ---------------------------------------------------------------------------------------------
// Pairs

int kapView::selectedPair() const {
    return mControls.mPopUp && mControls.mPopUp->currentIndex() >= 0
               ? mControls.mPopUp->currentIndex() + 1
               : 1;
}

void kapView::readSelectedPair() {
    inPt = outPt = -1;
    k_in = k_out = -1;
    if (!mBundle) return;
    const int s = selectedPair();
    if (const auto pair = mBundle->resolvePair(s, mIndex)) {
        inPt = pair->inPoint;
        outPt = pair->outPoint;
    }
    if (const auto asSlots = mBundle->readPairSlots(s); asSlots && mBundle->readPair(s)) {
        k_in = asSlots->inSlot;
        k_out = asSlots->outSlot;
    }
}

void kapView::popup(int) {
    readSelectedPair();
    updateInOutStatusText();
}

void kapView::updateInOutStatusText() {
    auto text = [this](double point, const char* label) {
        return QString::fromStdString(point >= 0 ? GetTimeStringEx(point) + " " + label
                                                 : std::string("- ") + label);
    };
    if (mControls.mInField) mControls.mInField->setText(text(inPt, "In"));
    if (mControls.mOutField) mControls.mOutField->setText(text(outPt, "Out"));
}

// ---------------------------------------------------------------------------------------------
// Playback

void kapView::setTicker(PlayerTicker* ticker) {
    stop();
    mTicker = ticker ? ticker : &mTimer;
}

void kapView::setPlayButtonTitle(const char* title) {
    if (mControls.mPlayButton) mControls.mPlayButton->setText(title);
}

double kapView::nextf(double seconds) const {
    const std::int64_t next = std::min<std::int64_t>(mIndex.slotCount(), time2k(seconds) + 1);
    return k2time(next);
}

void kapView::start() {
    if (!mBundle || !(fps > 0) || !std::isfinite(fps)) return;
    if (mPlayhead >= _elapsedTime || mirelo::modifierHeld(mirelo::ModShift)) setPlayhead(0);
    if (!mAudioMovie)
        if (const auto file = mBundle->soundFile(kap::KapSound::Microphone))
            mAudioMovie = PlayerSound::open(*file);
    if (!mAudioMacMovie)
        if (const auto file = mBundle->soundFile(kap::KapSound::System))
            mAudioMacMovie = PlayerSound::open(*file);
    mTicker->start(1.0 / fps, [this] { movieTask(); });
    mPlaying = true;
    mPresented = mSkipped = 0;
    mClockTime = mPlayhead;
    mClockSeconds = mTicker->seconds();
    for (PlayerSound* sound : {mAudioMovie.get(), mAudioMacMovie.get()}) {
        if (!sound) continue;
        sound->setCurrentTime(std::llround(sound->timeScale() * mPlayhead));
        sound->start();
    }
}

void kapView::stop() {
    if (!mTicker->isActive()) return;
    mTicker->stop();
    mPlaying = false;
    for (PlayerSound* sound : {mAudioMovie.get(), mAudioMacMovie.get()})
        if (sound) sound->stop();
    updateTimeField();
}

void kapView::play() {
    if (mPlaying) {
        stop();
        setPlayButtonTitle("Play");
    } else {
        start();
        if (mPlaying) setPlayButtonTitle("Stop");
    }
}

double kapView::playbackTime() {
    const double now = mTicker->seconds();
    // The sound is the clock while it plays: the picture follows what is heard. Both sounds
    // play from one mixer, so they keep step with each other. Past the end of the sound (or
    // without one) the ticker's clock goes on from where the sound was.
    for (const PlayerSound* sound : {mAudioMovie.get(), mAudioMacMovie.get()}) {
        if (!sound || !sound->isPlaying()) continue;
        const double heard = sound->currentSeconds();
        if (heard >= sound->durationSeconds()) continue;
        mClockTime = heard;
        mClockSeconds = now;
        return heard;
    }
    return mClockTime + (now - mClockSeconds);
}

void kapView::movieTask() {
    const std::int64_t N = mIndex.slotCount();
    // The slot due now; a tick a little early still shows the slot it was meant for.
    const double slotsDone = (playbackTime() + 0.25 * _elapsedTime / N) * N / _elapsedTime;
    const std::int64_t due = std::clamp<std::int64_t>(std::int64_t(std::floor(slotsDone)) + 1, 1,
                                                      std::max<std::int64_t>(N, 1));
    const std::int64_t shown = time2k(mPlayhead);
    if (due > shown) {
        // The slots between are laid into the picture as it is built, not shown.
        mSkipped += due - shown - 1;
        ++mPresented;
        setPlayhead(k2time(due));
    }
    // The end less two slots, in slots: exact where the seconds would round.
    if (time2k(mPlayhead) >= N - 1) {
        stop();
        setPlayhead(_elapsedTime);
        setPlayButtonTitle("Play");
    }
}

void kapView::gotoBeginning() {
    setPlayhead(0);
}

void kapView::jumpToKey() {
    jump(true);
}

void kapView::jumpToPrevKey() {
    jump(false);
}

void kapView::jump(bool forward) {
    if (!mBundle) return;
    const unsigned held =
        mirelo::currentModifiers(mirelo::ModShift | mirelo::ModOption | mirelo::ModCommand);
    const std::int64_t N = mIndex.slotCount();
    const std::int64_t k = time2k(mPlayhead);
    const std::int64_t step = held & mirelo::ModOption ? 500 : held & mirelo::ModShift ? 100 : 0;
    const bool wholeFrames = held & mirelo::ModCommand;
    auto qualifies = [&](std::int64_t j) {
        if (j < 1 || j > N) return false;
        return wholeFrames ? mIndex.slotStartsWithWholeFrame(j)
                           : mBundle->hasKeyImage(static_cast<std::uint32_t>(j));
    };
    // Two runs of slots, searched in order: past the step-over to the end (or the start),
    // then round from the other end.
    struct Run {
        std::int64_t from, to;
    };
    Run runs[2];
    if (forward) {
        runs[0] = {k + 1 + step, N - 1};
        runs[1] = wholeFrames ? Run{1, N - 1} : Run{1, k - 1};
    } else {
        runs[0] = {k - 1 - step, 1};
        runs[1] = wholeFrames ? Run{N, 1} : Run{N, k + step + 1};
    }
    for (const Run& run : runs) {
        const std::int64_t dir = forward ? 1 : -1;
        for (std::int64_t j = run.from; forward ? j <= run.to : j >= run.to; j += dir) {
            if (!qualifies(j)) continue;
            setPlayhead(k2time(j));
            return;
        }
    }
    mirelo::UserInteraction::current().playSystemSound("Tink");
}

void kapView::keyPressEvent(QKeyEvent* event) {
    if (event->text() == " ") {
        if (mControls.mPlayButton)
            mControls.mPlayButton->click();
        else
            play();
        return;
    }
    event->ignore();
}

// ---------------------------------------------------------------------------------------------
// In/out points and key images

int kapView::pairCount() const {
    return mControls.mPopUp ? std::max(1, mControls.mPopUp->count()) : 1;
}

void kapView::stopForEdit() {
    stop();
    setPlayButtonTitle("Play");
}

void kapView::setInPt() {
    setPoint(true);
}

void kapView::setOutPt() {
    setPoint(false);
}

bool kapView::setPoint(bool in) {
    if (!mBundle) return false;
    double& point = in ? inPt : outPt;
    if (mirelo::modifierHeld(mirelo::ModShift)) {
        stopForEdit();
        if (point < 0) {
            mirelo::UserInteraction::current().beep();
            return false;
        }
        setPlayhead(point);
        // The picture of the point at once, rebuilt (for the In button) even when it seems shown.
        updateFrame(in);
        return true;
    }
    if (!mBundle->exists()) return false;
    const int s = selectedPair();
    stopForEdit();
    const double t = mPlayhead;
    const bool accepted = in ? (outPt > t || outPt < 0) : (t > inPt || inPt < 0);
    if (!accepted) {
        mirelo::UserInteraction::current().beep();
        return false;
    }
    point = t;
    mBundle->writePair(s, {inPt, outPt});
    k_in = inPt < 0 ? -1 : time2k(inPt);
    k_out = outPt < 0 ? -1 : time2k(outPt);
    mBundle->writePairSlots(s, {k_in, k_out});
    updateInOutStatusText();
    makeKey();
    return true;
}

bool kapView::makeKey() {
    if (!mBundle || mIndex.slotCount() == 0) return false;
    const std::int64_t k = std::clamp<std::int64_t>(time2k(mPlayhead), 1, mIndex.slotCount());
    // The picture of the slot, rebuilt when it is not the one shown: a key image is only ever
    // written from a whole picture.
    if (updateFrame(false) == PlayerFrame::Outcome::Failed || mFrame.shownSlot() != k) {
        logf("kap: no whole picture of slot %lld; no key image written", static_cast<long long>(k));
        mirelo::UserInteraction::current().beep();
        return false;
    }
    std::vector<std::uint8_t> data;
    kap::KapFrameBuffer picture = mFrame.buffer();
    if (!picture.encodeWholeFrame(data) ||
        !mBundle->writeKeyImage(static_cast<std::uint32_t>(k), data)) {
        logf("Err: (FCompressImage)");
        mirelo::Alert alert;
        alert.title = "Error";
        alert.message = "Error occured (FCompressImage).";
        mirelo::UserInteraction::current().runAlert(alert);
        return false;
    }
    return true;
}

void kapView::add() {
    QComboBox* popUp = mControls.mPopUp;
    if (!popUp) return;
    const int n = popUp->count();
    if (n >= kap::kMaxPairs) {
        mirelo::UserInteraction::current().beep();
        return;
    }
    popUp->addItem(QString::asprintf("#%i", n + 1));
    popUp->setCurrentIndex(n);
    inPt = outPt = -1;
    k_in = k_out = -1;
    updateInOutStatusText();
}

void kapView::remove() {
    QComboBox* popUp = mControls.mPopUp;
    if (!popUp || !mBundle || popUp->count() < 2) {
        mirelo::UserInteraction::current().beep();
        return;
    }
    const int n = popUp->count();
    mBundle->removePair(n);
    popUp->removeItem(n - 1);
    popUp->setCurrentIndex(n - 2);
    popup(n - 2);
}

// ---------------------------------------------------------------------------------------------
// Writing back

void kapView::writeCC() {
    if (mBundle) mBundle->writeIndex(mIndex);
}

void kapView::writeEditedFlagFile() {
    if (!mBundle) return;
    mBundle->writeEditedFlag();
    writeSelectedPairFile();
}

void kapView::writeSelectedPairFile() {
    if (mBundle) mBundle->writeSelectedPair(selectedPair());
}

// ---------------------------------------------------------------------------------------------
// The window

QSize kapView::contentSizeFor(std::uint32_t width, std::uint32_t height) {
    double cw = width * 0.66, ch = height * 0.66;
    if (cw < 540) {
        ch *= cw > 0 ? 540 / cw : 1;
        cw = 540;
    }
    return QSize(int(std::lround(cw)), int(std::lround(ch)) + kControlBarHeight);
}

QSize kapView::fittedToScreen(QSize size) const {
    const QScreen* screen = mWindow ? mWindow->screen() : nullptr;
    if (!screen) return size;
    const QRect area = screen->availableGeometry();
    const QSize decoration = mWindow->frameGeometry().size() - mWindow->size();
    const double picture = size.height() - kControlBarHeight;
    if (picture <= 0 || size.width() <= 0) return size;
    const double room =
        std::min({1.0, (area.width() - decoration.width()) / double(size.width()),
                  (area.height() - decoration.height() - kControlBarHeight) / picture});
    if (room >= 1 || room <= 0) return size;
    return QSize(int(size.width() * room), int(picture * room) + kControlBarHeight);
}

void kapView::moveOntoScreen() {
    const QScreen* screen = mWindow ? mWindow->screen() : nullptr;
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame = mWindow->frameGeometry();
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.topLeft() != mWindow->frameGeometry().topLeft()) mWindow->move(frame.topLeft());
}

QSize kapView::windowWillResize(QSize proposed) const {
    if (w == 0 || h == 0) return proposed;
    const double d = double(w) / h;
    const double W = proposed.width();
    const double picture = proposed.height() - kControlBarHeight;
    QSize size;
    if (picture <= 0 || W / picture >= d)
        size = QSize(proposed.width(), int(std::lround(W / d)) + kControlBarHeight);
    else
        size = QSize(int(std::lround(picture * d)), proposed.height());
    // The ratio kept may make the window taller (or wider) than the screen: the controls at
    // its bottom would leave it.
    size = fittedToScreen(size);
    logf("kap: resize %dx%d to %dx%d", proposed.width(), proposed.height(), size.width(),
         size.height());
    return size;
}

bool kapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != mWindow || !mWindow) return false;
    switch (event->type()) {
        case QEvent::Resize: {
            if (mAdjustingSize || !mBundle) break;
            const QSize now = mWindow->size();
            const QSize wanted = windowWillResize(now);
            // Within a pixel is the ratio already; rounding must not start a resize loop.
            if (std::abs(wanted.width() - now.width()) > 1 ||
                std::abs(wanted.height() - now.height()) > 1) {
                mAdjustingSize = true;
                mWindow->resize(wanted);
                mAdjustingSize = false;
            }
            moveOntoScreen();
            break;
        }
        case QEvent::WindowDeactivate:
            writeCC();
            writeEditedFlagFile();
            break;
        case QEvent::Close:
            writeCC();
            writeEditedFlagFile();
            // Closing the window ends the player, once the close itself is done.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
            break;
        default:
            break;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void kapView::loadPointerTextures() {
    for (int i = 0; i < 3; ++i) {
        const std::string file = mirelo::paths::resource(kPointerFiles[i]);
        const auto bytes = kap::KapBundle::readFile(file, 1u << 20);
        mirelo::media::DecodedPicture picture;
        if (!bytes || !mirelo::media::decodeTiffData(*bytes, 256, picture)) {
            logf("kap: pointer picture %s cannot be read", file.c_str());
            continue;
        }
        // Straight R, G, B, A to the A, R, G, B bytes the texture takes.
        std::vector<std::uint8_t> argb(picture.rgba.size());
        for (size_t p = 0; p + 3 < argb.size(); p += 4) {
            argb[p] = picture.rgba[p + 3];
            argb[p + 1] = picture.rgba[p];
            argb[p + 2] = picture.rgba[p + 1];
            argb[p + 3] = picture.rgba[p + 2];
        }
        mCursorTextures[i].upload(gl::PixelLayout::ARGB32, argb.data(), picture.width,
                                  picture.height, picture.width * 4);
    }
}

void kapView::paintGL() {
    const double ratio = devicePixelRatioF();
    const int viewportWidth = int(std::lround(width() * ratio));
    const int viewportHeight = int(std::lround(height() * ratio));
    if (!mBundle) {
        gl::beginFlatView(viewportWidth, viewportHeight, 1, 1);
        return;
    }
    if (!openGLInitialized) {
        loadRetinaPrefs();
        loadPointerTextures();
        mFrame.markAllChanged();
        mNeedsUpload = true;
        openGLInitialized = true;
    }

    const std::int64_t k = time2k(mPlayhead);
    updateFrame(false);
    // A slot that failed keeps the last good picture on screen.
    if (mNeedsUpload && mFrame.shownSlot() >= 1) {
        uploadFrame();
        mNeedsUpload = false;
    }

    gl::beginFlatView(viewportWidth, viewportHeight, w, h);
    drawFrame(viewportWidth == int(w) && viewportHeight == int(h));
    if (!currentFormat) drawPointer(k);
    gl::logErrors("kap_player draw");
}

void kapView::uploadFrame() {
    std::vector<PlayerFrame::Area> changes = mFrame.takeChanges();
    texture.bind(GL_TEXTURE_2D);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // The texture keeps the picture shown; only the parts of the frame that changed since go
    // in. Its pixels are 8-bit B, G, R, A in memory, so a software renderer stores them as
    // they come and draws them to the screen without converting.
    if (width != GLint(w) || height != GLint(h)) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        changes = {{0, 0, int(w), int(h)}};
    }
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (const PlayerFrame::Area& area : changes) {
        mScreenPixels.resize(std::size_t(area.width) * std::size_t(area.height));
        PlayerFrame::screenPixels(mFrame.buffer(), currentFormat, area, mScreenPixels.data(),
                                  std::size_t(area.width));
        // Texture rows run bottom-up, as the buffer's.
        glTexSubImage2D(GL_TEXTURE_2D, 0, area.x, GLint(h) - area.y - area.height, area.width,
                        area.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, mScreenPixels.data());
    }
    glPopClientAttrib();
}

void kapView::drawFrame(bool oneToOne) {
    if (!texture.name()) return;
    // One opaque quad over the whole view, unblended; pixel for pixel when the view has the
    // picture's size, smoothed when it is scaled.
    glDisable(GL_BLEND);
    if (!mFrameProgram) mFrameProgram = gl::makePlainTextureProgram("the player's picture program");
    if (mFrameProgram) glUseProgram(mFrameProgram);
    glEnable(GL_TEXTURE_2D);
    texture.bind(GL_TEXTURE_2D);
    const GLint filter = oneToOne ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // The texture's first row is the frame's bottom row, as the view's y runs.
    const float W = float(w), H = float(h);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(W, 0);
    glTexCoord2f(1, 1);
    glVertex2f(W, H);
    glTexCoord2f(0, 1);
    glVertex2f(0, H);
    glEnd();
    if (mFrameProgram) glUseProgram(0);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
}

PlayerFrame::Outcome kapView::updateFrame(bool redraw) {
    if (!mBundle) return PlayerFrame::Outcome::Unchanged;
    const PlayerFrame::Outcome outcome = mFrame.show(*mBundle, mIndex, time2k(mPlayhead), redraw);
    if (outcome == PlayerFrame::Outcome::Updated) {
        mNeedsUpload = true;
        requestDraw();
    }
    if (mFrame.metUnreadableImage() && !mToldUnreadable) {
        mToldUnreadable = true;
        // Said after the draw, outside it: an alert runs an event loop of its own.
        QTimer::singleShot(0, this, [this, bundle = path_] {
            if (bundle != path_) return;
            mirelo::Alert alert;
            alert.title = "Some pictures of this screen movie are missing or damaged.";
            alert.message =
                "Where they should be, the player keeps showing the last picture it could make. "
                "Images of the bundle were removed or changed after the recording.\n\n" +
                bundle;
            mirelo::UserInteraction::current().runAlert(alert);
        });
    }
    return outcome;
}

void kapView::drawPointer(std::int64_t k) {
    const std::int64_t slot = std::clamp<std::int64_t>(k, 1, mIndex.slotCount());
    const kap::KapRect p = mIndex.pointer(slot);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.width) ||
        !std::isfinite(p.height))
        return;
    // (x, y) is the pointer's place from the top left, (u, v) its hot spot in the picture: the
    // hot spot lands on the place, as the editor draws it.
    const float left = p.x - p.width;
    const float top = float(h) - (p.y - p.height);
    gl::drawTextureQuad(mCursorTextures[pointerPicture(p)], left, top - kPointerSide,
                        left + kPointerSide, top, 0, kPointerSide, kPointerSide, 0);
}
