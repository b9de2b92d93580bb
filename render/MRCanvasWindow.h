#pragma once
// The native window the canvas shows its finished frames in. A GL widget is composed into its
// top-level window by the toolkit on every flush (its texture and the window's raster layer
// drawn again into one more full-window framebuffer), which on a software rasteriser costs
// more than the frame itself and is paid again whenever any widget of the window repaints.
// This window swaps straight to the screen instead.
//
// It takes no input: the window system hands pointer events to the widget beneath it (the
// canvas), and it never becomes the focus window, so the keyboard stays with the widgets.

#include <QWindow>

#include <functional>
#include <memory>

#include "platform/gl/TextureUpload.h"

class QOpenGLContext;
class MRExportImage;

namespace mirelo::gl {
class Framebuffer;
}

class MRCanvasWindow : public QWindow {
  public:
    // `exposed` runs whenever the window must be drawn again (mapped, uncovered, resized).
    explicit MRCanvasWindow(std::function<void()> exposed);
    ~MRCanvasWindow() override;

    // Makes the window's context current, creating it on first use sharing with `share`
    // (which may be null). False when the window is not exposed or has no context.
    bool makeCurrent(QOpenGLContext* share);
    // Whether the window's context, once made, sees the objects of `context`.
    bool sharesWith(QOpenGLContext* context) const;

    // With the window's context current: clears the window to black and draws over all of
    // it either a colour target of a sharing context, or pixels read back (contexts that do
    // not share), or nothing; then swaps without waiting for a vertical blank.
    void present(const mirelo::gl::Framebuffer* frame, const MRExportImage* pixels);

  protected:
    void exposeEvent(QExposeEvent* event) override;

  private:
    std::function<void()> mExposed;
    std::unique_ptr<QOpenGLContext> mContext;
    bool mContextFailed = false;
    // The program that draws a 2D target's frame (built on first use; false without it).
    bool frameProgram();

    mirelo::gl::Texture mPixels;  // in the window's context: the read-back frame
    GLuint mFrameProgram = 0;     // in the window's context
    bool mFrameProgramFailed = false;
};
