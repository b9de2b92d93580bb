#include "render/MRCanvasWindow.h"

#include <QExposeEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/gl/Framebuffer.h"
#include "platform/gl/GL.h"
#include "render/MRExportImage.h"

namespace {

QSurfaceFormat windowFormat() {
    QSurfaceFormat format = mirelo::gl::compatibilityFormat();
    // Only a picture is shown here: no depth, and no alpha, which would ask the X server
    // for a 32-bit visual that it blends with what lies below.
    format.setDepthBufferSize(0);
    format.setAlphaBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // The playback clock paces the frames; a swap waiting for a blank would only lose ticks.
    format.setSwapInterval(0);
    return format;
}

}  // namespace

MRCanvasWindow::MRCanvasWindow(std::function<void()> exposed) : mExposed(std::move(exposed)) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(windowFormat());
    setFlags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
}

MRCanvasWindow::~MRCanvasWindow() {
    if (mContext && (mPixels.name() || mFrameProgram)) {
        // The window may be gone already: the texture is freed on a surface of its own.
        QOffscreenSurface surface;
        surface.setFormat(mContext->format());
        surface.create();
        if (mContext->makeCurrent(&surface)) {
            mPixels.destroy();
            if (mFrameProgram) glDeleteProgram(mFrameProgram);
            mContext->doneCurrent();
        }
    }
}

bool MRCanvasWindow::makeCurrent(QOpenGLContext* share) {
    if (!isExposed()) return false;
    if (!mContext && !mContextFailed) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(format());
        context->setShareContext(share);
        if (!context->create()) {
            mirelo::logWarningf("MRCanvas: no OpenGL context for its window; frames are not shown");
            mContextFailed = true;
            return false;
        }
        mContext = std::move(context);
    }
    return mContext && mContext->makeCurrent(this);
}

bool MRCanvasWindow::sharesWith(QOpenGLContext* context) const {
    return mContext && context && QOpenGLContext::areSharing(mContext.get(), context);
}

void MRCanvasWindow::present(const mirelo::gl::Framebuffer* frame, const MRExportImage* pixels) {
    const qreal ratio = devicePixelRatio();
    glViewport(0, 0, GLsizei(std::lround(width() * ratio)), GLsizei(std::lround(height() * ratio)));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Nothing else draws in this context: blending is off, and the window keeps no alpha.
    if (frame && frame->isValid()) {
        // A 2D target is drawn through the frame program (the fixed-function path for others).
        const bool program = frame->textureTarget() == GL_TEXTURE_2D && frameProgram();
        if (program) glUseProgram(mFrameProgram);
        mirelo::gl::drawTextureOverViewport(frame->textureTarget(), frame->texture(),
                                            frame->width(), frame->height());
        if (program) glUseProgram(0);
    } else if (pixels && pixels->bytes()) {
        // Rows from the bottom up, as texture rows run.
        if (mPixels.upload(mirelo::gl::PixelLayout::ARGB32, pixels->bytes(), pixels->width(),
                           pixels->height(), pixels->bytesPerRow(), mirelo::gl::Alpha::Opaque))
            mirelo::gl::drawTextureOverViewport(GL_TEXTURE_RECTANGLE, mPixels.name(),
                                                mPixels.width(), mPixels.height());
    }
    mirelo::gl::logErrors("canvas display");
    mContext->swapBuffers(this);
}

bool MRCanvasWindow::frameProgram() {
    if (!mFrameProgram && !mFrameProgramFailed) {
        mFrameProgram = mirelo::gl::makePlainTextureProgram("canvas window: the frame program");
        mFrameProgramFailed = !mFrameProgram;
    }
    return mFrameProgram != 0;
}

void MRCanvasWindow::exposeEvent(QExposeEvent*) {
    if (isExposed() && mExposed) mExposed();
}
