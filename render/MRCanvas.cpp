#include "render/MRCanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cmath>

#include "model/MRFrameBuffer.h"
#include "model/MRTextureContext.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"
#include "render/MR3DModel.h"
#include "render/MRCanvasWindow.h"
#include "render/MRFilterChain.h"

// The canvas's context as the tracks reach it to delete their textures.
class MRCanvas::TextureContext : public MRTextureContext {
  public:
    explicit TextureContext(MRCanvas& canvas) : mCanvas(canvas) {}
    bool makeCurrent() override { return mCanvas.makeContextCurrent(); }

  private:
    MRCanvas& mCanvas;
};

MRCanvas::MRCanvas(QWidget* parent, MRClockSource* clock, MRTicker* ticker)
    : QWidget(parent), mTransport(*this, this, clock, ticker) {
    setFocusPolicy(Qt::ClickFocus);
    mWindow = new MRCanvasWindow([this] { present(); });
    mContainer = QWidget::createWindowContainer(mWindow, this);
    // Clicks and keys are the canvas's: the container neither takes them nor the focus.
    mContainer->setAttribute(Qt::WA_TransparentForMouseEvents);
    mContainer->setFocusPolicy(Qt::NoFocus);
    mOwnChain = std::make_unique<MRImagingFilterChain>();
    setFilterChain(mOwnChain.get());
    // While playing, each clip's next picture is coloured where it is read ahead, as the
    // chain would colour it for the draw.
    mTransport.setAheadWork([this](const MRClip& clip, double t) {
        return mChain ? mChain->colourAhead(clip, t) : nullptr;
    });
    mTextureContext = std::make_unique<TextureContext>(*this);
    MRTextureContext::install(mTextureContext.get());
    MR3DModel::registerWithClips();
    auto& center = mirelo::NotificationCenter::defaultCenter();
    mMovieSizeObservation = center.observe("MovieSizePrefsChangedNotif", nullptr,
                                           [this](const auto&) { movieSizePrefsChanged(); });
    mRetinaObservation = center.observe("RetinaPrefsChangedNotif", nullptr,
                                        [this](const auto&) { retinaPrefsChanged(); });
}

MRCanvas::~MRCanvas() {
    // The window goes first: it must not ask a canvas being taken apart for a frame.
    delete mContainer;
    mContainer = nullptr;
    mWindow = nullptr;
    mMovieSizeObservation.reset();
    mRetinaObservation.reset();
    mTransport.stop();
    releaseGPUResources();
    if (MRTextureContext::installed() == mTextureContext.get()) MRTextureContext::install(nullptr);
    if (mContext) mContext->doneCurrent();
}

bool MRCanvas::makeContextCurrent() {
    if (!mContext && !mContextFailed) {
        auto own = std::make_unique<QOpenGLContext>();
        own->setFormat(mirelo::gl::compatibilityFormat());
        // The window's context, made later, shares with this one to show the target as a
        // texture; this one joins the application's objects when there are any.
        own->setShareContext(QOpenGLContext::globalShareContext());
        auto surface = std::make_unique<QOffscreenSurface>();
        if (own->create()) {
            surface->setFormat(own->format());
            surface->create();
        }
        if (!own->isValid() || !surface->isValid()) {
            mirelo::logWarningf("MRCanvas: no OpenGL context; the canvas stays empty");
            mContextFailed = true;
            return false;
        }
        mContext = std::move(own);
        mSurface = std::move(surface);
    }
    return mContext && mContext->makeCurrent(mSurface.get());
}

double MRCanvas::pixelRatio() const {
    if (!MRServices::prefs().retina()) return 1.0;
    return mRatioOverride > 0 ? mRatioOverride : devicePixelRatioF();
}

QSize MRCanvas::pixelSize() const {
    return MRCanvasGeometry::pixelSize(size(), pixelRatio());
}

int32_t MRCanvas::trackIndexForKey(const std::string& key) {
    const std::shared_ptr<MRTracksArray>& tracks = p_tracksArray();
    const size_t count = tracks ? tracks->size() : 0;
    if (key.empty()) {
        int32_t audio = 0;
        for (size_t i = 0; i < count; ++i)
            if ((*tracks)[i] && (*tracks)[i]->type() == MRTrackTypeAudio) ++audio;
        mAudioTrackCount = audio;
        return audio;
    }
    if (key.size() < 2 || key.size() > 3 || key[0] != 'V') return -1;
    int k = 0;
    for (size_t i = 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        k = k * 10 + (key[i] - '0');
    }
    if (k < 1 || k > 10 || (key.size() == 3 && key[1] == '0')) return -1;
    const int64_t index = int64_t(count) - mAudioTrackCount - k;
    return index >= 0 && uint64_t(index) < count ? int32_t(index) : -1;
}

void MRCanvas::firstDrawSetUp() {
    // Without a project handed over, the canvas starts with two video and two audio tracks.
    if (!p_tracksArray())
        p_setTracksArray(std::make_shared<MRTracksArray>(MRTracksArray{
            MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeVideo),
            MRTrack::initWithType(MRTrackTypeAudio), MRTrack::initWithType(MRTrackTypeAudio)}));
    mResources.setUpOnce();
    // The playhead stays where it was put: a first draw may come as late as a playback's start.
    mTransport.setInScrubMode(true);
}

bool MRCanvas::drawFrame() {
    return drawInto(MRCanvasResources::Target::View, pixelSize());
}

bool MRCanvas::drawInto(MRCanvasResources::Target target, QSize size) {
    if (!makeContextCurrent()) return false;
    const MRPrefsService& prefs = MRServices::prefs();
    const int W = prefs.width(), H = prefs.height();
    if (!mResources.isSetUp()) firstDrawSetUp();
    mResources.buildSlots(W, H);
    mResources.buildSurface(W, H);
    mResources.selectTarget(target);
    if (!mResources.ensureTarget(size)) {
        mResources.selectTarget(MRCanvasResources::Target::View);
        if (!mTargetFailureLogged) mirelo::logLine("MRCanvas: frame not drawn, no target");
        mTargetFailureLogged = true;
        return false;
    }
    mTargetFailureLogged = false;
    if (mPainter) {
        mResources.target().bind();
        MRCanvasResources::loadCanvasProjection(W, H);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        mPainter->paintFrame(*this, time());
        glFlush();
    } else {
        // A clip moved or changed since the last tick shows its own picture, never what its
        // buffer held before.
        mTransport.bringPicturesIn();
        mCompositor.drawFrame();
    }
    mirelo::gl::logErrors("canvas draw");
    // The view's target stays the one the slots and surfaces return to between draws.
    mResources.selectTarget(MRCanvasResources::Target::View);
    return true;
}

const MRExportImage* MRCanvas::p_currentImage(bool release) {
    if (release) {
        mExportImage.reset();
        mExportDrawn = false;
        mExportRead = false;
        if (mContext && makeContextCurrent())
            mResources.destroyTarget(MRCanvasResources::Target::Export);
        return nullptr;
    }
    return p_startExportImage() ? p_finishExportImage() : nullptr;
}

bool MRCanvas::p_startExportImage() {
    mExportDrawn = false;
    const auto side = [](double v) {
        return std::isfinite(v) && v >= 1.0 && v < MRFrameBuffer::kMaxSide + 1.0 ? int(v) : 0;
    };
    const QSize size(side(mExportSize.width()), side(mExportSize.height()));
    if (size.isEmpty()) {
        mirelo::logf("MRCanvas: no frame read back at the export size %g x %g", mExportSize.width(),
                     mExportSize.height());
        return false;
    }
    if (!drawInto(MRCanvasResources::Target::Export, size)) return false;
    // The rasteriser's threads start on the frame now; the read waits for them. (Mesa's
    // software rasteriser reads into a pixel buffer object at once too, waiting as long.)
    glFlush();
    mExportDrawn = true;
    return true;
}

const MRExportImage* MRCanvas::p_finishExportImage() {
    if (!mExportDrawn || !makeContextCurrent()) return nullptr;
    mExportDrawn = false;
    const mirelo::gl::Framebuffer& target = mResources.target(MRCanvasResources::Target::Export);
    if (!mExportImage) mExportImage = std::make_unique<MRExportImage>();
    if (!mExportImage->resize(target.width(), target.height()) || !mExportImage->readFrom(target))
        return nullptr;
    return mExportImage.get();
}

bool MRCanvas::p_finishExportInto(const mirelo::media::FrameBuffer& destination) {
    if (!mExportDrawn || !makeContextCurrent()) return false;
    mExportDrawn = false;
    const mirelo::gl::Framebuffer& target = mResources.target(MRCanvasResources::Target::Export);
    if (!MRExportImage::readInto(target, destination)) return false;
    mExportRead = true;
    return true;
}

std::unique_ptr<MRSoundMixdown> MRCanvas::soundMixdown() {
    const std::shared_ptr<MRTracksArray>& tracks = p_tracksArray();
    return std::make_unique<MRSoundMixdown>(tracks ? *tracks : MRTracksArray{}, duration(true));
}

bool MRCanvas::exportAudio(const std::string& path, std::string* error) {
    return soundMixdown()->writeSoundMovie(path, error);
}

QImage MRCanvas::readTarget() {
    if (!makeContextCurrent()) return QImage();
    // Into the image of the last read-back when nobody else holds it and the size is the same.
    if (!mirelo::gl::readPixelsInto(mResources.target(), mReadBack)) return QImage();
    mirelo::gl::logErrors("canvas read-back");
    mReadBack.setDevicePixelRatio(pixelRatio());
    return mReadBack;
}

void MRCanvas::setFilterChain(MRFilterChain* chain) {
    mChain = chain;
    mCompositor.setFilterChain(chain);
}

void MRCanvas::releaseGPUResources() {
    if (!mContext || !makeContextCurrent()) return;
    if (mChain) mChain->releaseGPUResources();
    if (mOwnChain.get() != mChain) mOwnChain->releaseGPUResources();
    mCompositor.releaseGPUResources();
    mExportDrawn = false;
    // The tracks' textures live in this context too.
    if (const std::shared_ptr<MRTracksArray>& tracks = p_tracksArray())
        for (const auto& track : *tracks)
            if (track) {
                track->vq_deleteTexture();
                track->vq_deleteAuxTexture();
            }
    mResources.destroyAll();
    mirelo::gl::logErrors("canvas teardown");
}

void MRCanvas::setFrame(const QRect& frame) {
    QWidget* win = window();
    if (mInLiveResize && win && win != this) {
        const MRPrefsService& prefs = MRServices::prefs();
        // Below the window's menu bar, when it has one.
        const QRect area = win->contentsRect();
        // While exporting, the frame of the movie being written, stretched as it is.
        const bool exporting = mExportSize.width() >= 1 && mExportSize.height() >= 1;
        const QRectF fit = MRCanvasGeometry::fitInWindow(
            area.size(), exporting ? int(mExportSize.width()) : prefs.width(),
            exporting ? int(mExportSize.height()) : prefs.height());
        if (fit.isEmpty()) return;
        // In the window's coordinates, placed in those of the page that holds the canvas.
        const QRect inWindow = fit.toRect().translated(area.topLeft());
        QWidget* page = parentWidget();
        setGeometry(page && page != win
                        ? QRect(page->mapFrom(win, inWindow.topLeft()), inWindow.size())
                        : inWindow);
        return;
    }
    if (!frame.isEmpty()) setGeometry(frame);
}

void MRCanvas::p_setExportSize(float width, float height) {
    mExportSize = {width, height};
    reshape();
}

void MRCanvas::reshape() {
    // The viewport follows the target, which is sized at every draw from pixelSize().
    mInLiveResize = true;
    setFrame(QRect());
    mInLiveResize = false;
}

void MRCanvas::movieSizePrefsChanged() {
    if (mContext && makeContextCurrent()) {
        // The slots and the surface are movie-sized: both are rebuilt at the next draw.
        mResources.cleanUpSlots();
        mResources.cleanUpSurface();
    }
    reshape();
    update();
    if (parentWidget()) parentWidget()->update();
}

void MRCanvas::retinaPrefsChanged() {
    update();
}

void MRCanvas::display() {
    present();
}

void MRCanvas::paintEvent(QPaintEvent*) {
    present();
}

void MRCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    mContainer->setGeometry(rect());
}

void MRCanvas::present() {
    // During an export the window shows the frame last read back, scaled: no second drawing.
    const MRMonitorService* monitor = MRServices::monitor();
    const bool exporting = monitor && monitor->inExport();
    const auto shown =
        exporting ? MRCanvasResources::Target::Export : MRCanvasResources::Target::View;
    // Drawn even where the window is not on the screen yet (or at all): export and the start
    // of a playback need the frame drawn now, not when the window system gets to it. The frame
    // is shown once the window is exposed.
    const bool drawn = exporting ? mExportImage != nullptr || mExportRead : drawFrame();
    if (!mWindow || !mWindow->makeCurrent(mContext.get())) return;
    const mirelo::gl::Framebuffer& target = mResources.target(shown);
    const mirelo::gl::Framebuffer* frame = drawn && target.isValid() ? &target : nullptr;
    const MRExportImage* pixels = nullptr;
    if (frame && !mWindow->sharesWith(mContext.get())) {
        // Contexts that cannot share: the frame goes through memory, into a reused buffer.
        if (exporting && mExportImage) {
            pixels = mExportImage.get();
        } else if (makeContextCurrent() && mShownPixels.resize(target.width(), target.height()) &&
                   mShownPixels.readFrom(target)) {
            pixels = &mShownPixels;
        }
        frame = nullptr;
        if (!mWindow->makeCurrent(mContext.get())) return;
    }
    mWindow->present(frame, pixels);
    emit frameSwapped();
}

void MRCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        mManipulation.mouseDown(event->position(), event->modifiers());
    else
        QWidget::mousePressEvent(event);
}

void MRCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        mManipulation.mouseDragged(event->position());
    else
        QWidget::mouseMoveEvent(event);
}

void MRCanvas::keyPressEvent(QKeyEvent* event) {
    if (!mManipulation.keyDown(event->key(), event->modifiers())) QWidget::keyPressEvent(event);
}
