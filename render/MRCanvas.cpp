#include "render/MRCanvas.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>

#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"
#include "render/MRPictureQuad.h"

MRCanvas::MRCanvas(QWidget* parent, MRClockSource* clock, MRTicker* ticker)
    : QOpenGLWidget(parent), mTransport(*this, this, clock, ticker) {
    setFormat(mirelo::gl::compatibilityFormat());
    auto& center = mirelo::NotificationCenter::defaultCenter();
    mMovieSizeObservation = center.observe("MovieSizePrefsChangedNotif", nullptr,
                                           [this](const auto&) { movieSizePrefsChanged(); });
    mRetinaObservation = center.observe("RetinaPrefsChangedNotif", nullptr,
                                        [this](const auto&) { retinaPrefsChanged(); });
}

MRCanvas::~MRCanvas() {
    mMovieSizeObservation.reset();
    mRetinaObservation.reset();
    mTransport.stop();
    releaseGPUResources();
    if (mContext) mContext->doneCurrent();
}

bool MRCanvas::makeContextCurrent() {
    if (!mContext && !mContextFailed) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(mirelo::gl::compatibilityFormat());
        // Shares with the widgets' contexts when the application asks for sharing.
        if (QOpenGLContext* share = QOpenGLContext::globalShareContext())
            context->setShareContext(share);
        auto surface = std::make_unique<QOffscreenSurface>();
        if (context->create()) {
            surface->setFormat(context->format());
            surface->create();
        }
        if (!context->isValid() || !surface->isValid()) {
            mirelo::logLine("MRCanvas: no OpenGL context; the canvas stays empty");
            mContextFailed = true;
            return false;
        }
        mContext = std::move(context);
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

void MRCanvas::firstDrawSetUp() {
    mTransport.setDrawTime(0);
    mResources.setUpOnce();
    mTransport.setDrawTime(0);
    mTransport.setInScrubMode(true);
}

bool MRCanvas::drawFrame() {
    if (!makeContextCurrent()) return false;
    const MRPrefsService& prefs = MRServices::prefs();
    const int W = prefs.width(), H = prefs.height();
    if (!mResources.isSetUp()) firstDrawSetUp();
    mResources.buildSlots(W, H);
    mResources.buildSurface(W, H);
    if (!mResources.ensureTarget(pixelSize())) {
        if (!mTargetFailureLogged) mirelo::logLine("MRCanvas: frame not drawn, no target");
        mTargetFailureLogged = true;
        return false;
    }
    mTargetFailureLogged = false;
    mResources.target().bind();
    MRCanvasResources::loadCanvasProjection(W, H);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (mPainter)
        mPainter->paintFrame(*this, time());
    else
        drawTrackFrameBuffers();
    glFlush();
    mirelo::gl::logErrors("canvas draw");
    if (MRTimelineService* timeline = MRServices::timeline()) timeline->setTmpKAPCFlag(false);
    return true;
}

void MRCanvas::drawTrackFrameBuffers() {
    std::shared_ptr<MRTracksArray> tracks = p_tracksArray();
    if (!tracks) return;
    const MRPrefsService& prefs = MRServices::prefs();
    const float W = float(prefs.width()), H = float(prefs.height());
    if (mTrackTextures.size() < tracks->size()) mTrackTextures.resize(tracks->size());
    // The first video track is the top layer: draw from the last one up.
    for (size_t i = tracks->size(); i-- > 0;) {
        const std::shared_ptr<MRTrack>& track = (*tracks)[i];
        if (!track || track->type() != MRTrackTypeVideo) continue;
        if (!mTrackTextures[i]) mTrackTextures[i] = std::make_unique<mirelo::gl::Texture>();
        mirelo::gl::Texture& texture = *mTrackTextures[i];
        bool uploaded = false;
        track->readPBuffer([&](const MRPlaybackFrame& frame) {
            uploaded = texture.upload(
                frame.rgb555 ? mirelo::gl::PixelLayout::ARGB1555 : mirelo::gl::PixelLayout::ARGB32,
                frame.pixels, frame.width, frame.height, frame.rowBytes);
        });
        if (!uploaded) continue;
        MRPictureQuad quad;
        quad.texture = texture.name();
        quad.textureWidth = texture.width();
        quad.textureHeight = texture.height();
        quad.width = W;
        quad.height = H;
        quad.draw();
    }
}

QImage MRCanvas::readTarget() {
    if (!makeContextCurrent()) return QImage();
    QImage image = mirelo::gl::readPixels(mResources.target());
    mirelo::gl::logErrors("canvas read-back");
    image.setDevicePixelRatio(pixelRatio());
    return image;
}

void MRCanvas::releaseGPUResources() {
    if (!mContext || !makeContextCurrent()) return;
    for (auto& t : mTrackTextures)
        if (t) t->destroy();
    mTrackTextures.clear();
    mResources.destroyAll();
    mirelo::gl::logErrors("canvas teardown");
}

void MRCanvas::setFrame(const QRect& frame) {
    QWidget* win = window();
    if (mInLiveResize && win && win != this) {
        const MRPrefsService& prefs = MRServices::prefs();
        QRectF fit = MRCanvasGeometry::fitInWindow(win->size(), prefs.width(), prefs.height());
        if (!fit.isEmpty()) setGeometry(fit.toRect());
        return;
    }
    if (!frame.isEmpty()) setGeometry(frame);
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
    if (isVisible())
        repaint();
    else
        drawFrame();
}

void MRCanvas::initializeGL() {}

void MRCanvas::paintGL() {
    const bool drawn = drawFrame();
    QImage frame = drawn ? readTarget() : QImage();
    // Back to the widget's own context for showing the finished frame.
    makeCurrent();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame.isNull()) painter.drawImage(rect(), frame.convertToFormat(QImage::Format_RGBX8888));
}
