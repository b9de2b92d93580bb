#pragma once
// The view that shows the composition in the monitor window. It owns the composition (the
// tracks array), the playback clock and every GPU resource of the renderer, all in one GL
// context of its own. A frame is drawn into the canvas's own target at the view's pixel size;
// the widget only shows finished frames, and the same draw runs without a window (export,
// tests) by making that context current. Finished frames are shown through a native GL window
// laid over the widget (see MRCanvasWindow); the widget itself takes the mouse and the keys.

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/MRServices.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gl/TextureUpload.h"
#include "render/MRCanvasManipulation.h"
#include "render/MRCanvasResources.h"
#include "render/MRCompositor.h"
#include "render/MRExportImage.h"
#include "render/MRSoundMixdown.h"
#include "render/MRTransport.h"

class QOffscreenSurface;
class QOpenGLContext;
class MRCanvas;
class MRCanvasWindow;

// Draws one frame into the canvas's target in place of the compositor, with the canvas camera
// loaded and the target cleared (pictures of tests and tools that are not a composition).
class MRFramePainter {
  public:
    virtual ~MRFramePainter() = default;
    virtual void paintFrame(MRCanvas& canvas, double time) = 0;
};

class MRCanvas : public QWidget, private MRTransportHost {
    Q_OBJECT
  public:
    // Without a clock or a ticker the canvas plays from the steady clock and a precise timer.
    explicit MRCanvas(QWidget* parent = nullptr, MRClockSource* clock = nullptr,
                      MRTicker* ticker = nullptr);
    ~MRCanvas() override;

    // --- The composition and the clock.
    void p_setTracksArray(std::shared_ptr<MRTracksArray> tracks) {
        mTransport.p_setTracksArray(std::move(tracks));
    }
    const std::shared_ptr<MRTracksArray>& p_tracksArray() const {
        return mTransport.p_tracksArray();
    }
    void start() { mTransport.start(); }
    void stop() { mTransport.stop(); }
    bool isPlaying() const { return mTransport.isPlaying(); }
    void movieTask() { mTransport.movieTask(); }
    void kapTask() { mTransport.kapTask(); }
    double time() const { return mTransport.time(); }
    void setTime(double t) { mTransport.setTime(t); }
    bool inScrubMode() const { return mTransport.inScrubMode(); }
    void setInScrubMode(bool scrub) { mTransport.setInScrubMode(scrub); }
    double duration(bool recompute) { return mTransport.duration(recompute); }
    void enablePreviewMode(bool preview) { mTransport.enablePreviewMode(preview); }
    void setMotionBlur(bool on) { mTransport.setMotionBlur(on); }
    bool motionBlur() const { return mTransport.motionBlur(); }
    void setWireframeMode(bool on) { mTransport.setWireframeMode(on); }
    bool wireframeMode() const { return mTransport.wireframeMode(); }
    void setLoopMode(bool on) { mTransport.setLoopMode(on); }
    bool loopMode() const { return mTransport.loopMode(); }
    void setVolume(float v) { mTransport.setVolume(v); }
    float volume() const { return mTransport.volume(); }
    MRTransport& transport() { return mTransport; }

    // --- The view.
    // Sets the viewport and fits the canvas into its monitor window at the movie's aspect.
    void reshape();
    void viewWillStartLiveResize() { mInLiveResize = true; }
    void viewDidEndLiveResize() { mInLiveResize = false; }
    // While a live resize is fitted the rectangle is computed from the window, else taken.
    void setFrame(const QRect& frame);
    // "MovieSizePrefsChangedNotif": size-dependent targets freed, projection for the new
    // size, re-fit and redraw. "RetinaPrefsChangedNotif": the pixel ratio switches; redraw.
    void movieSizePrefsChanged();
    void retinaPrefsChanged();

    // The pixel ratio the canvas draws at: the device's when the retina setting is on, else 1.
    double pixelRatio() const;
    QSize pixelSize() const;  // logical size x pixel ratio
    // Stands in for the device pixel ratio (a target without a screen, tests); 0 restores it.
    void setDevicePixelRatioOverride(double ratio) { mRatioOverride = ratio; }

    // --- Drawing.
    // Makes the canvas's own context current (creating it on first use).
    bool makeContextCurrent();
    QOpenGLContext* openGLContext() const { return mContext.get(); }
    // Draws the frame at the playhead into the canvas target. False when there is no context
    // or no target (logged once); nothing is drawn then.
    bool drawFrame();
    // The target's pixels, top row first (empty without a drawn frame). The widget never reads
    // back to show a frame; this is for tests and tools, into one reused image.
    QImage readTarget();
    void setFramePainter(MRFramePainter* painter) { mPainter = painter; }
    // Off: the compositor draws every frame the general way (tests compare the two).
    void setDrawShortcutsEnabled(bool on) { mCompositor.setShortcutsEnabled(on); }
    const MRCompositor::Shortcuts& lastDrawShortcuts() const { return mCompositor.lastShortcuts(); }
    // Movie pictures to the GPU as Y, Cb, Cr planes wherever they can be (on) or always as
    // 32-bit pixels (off); until set, planes only where the renderer draws them faster
    // (not on a software rasteriser).
    void setPlanarPicturesEnabled(bool on) { mCompositor.setPlanarPicturesEnabled(on); }
    // The filter chain of clip pictures: the canvas's own GPU chain unless another is set
    // (none: pictures are shown plain).
    void setFilterChain(MRFilterChain* chain);
    MRFilterChain* filterChain() const { return mChain; }

    // The index into the tracks array of a layer-switch key: "V1" is the last video track
    // (the bottom layer), "V2" the one above, up to "V10"; -1 for any other key or an index
    // outside the array. The empty key counts the audio tracks, stores and returns the count.
    int32_t trackIndexForKey(const std::string& key);

    // --- Export: frames read back one at a time, and the composition's sound.
    // The size of the exported frames in pixels (the whole part of each side counts). While
    // it is set (both sides 1 or more), the canvas shows its frame at that aspect, stretched as
    // the movie being written has it; 0 x 0 clears it.
    void p_setExportSize(float width, float height);
    QSizeF exportSize() const { return mExportSize; }
    // With false: draws the frame at the playhead into a target of the export size (whatever
    // the view's size, shown or not) and reads it back into the image the canvas keeps for
    // the export (see MRExportImage), which it returns; null when the size is not usable or
    // no frame could be drawn. Every call returns the same image with new pixels. With true:
    // frees the image and the export target, returns null.
    const MRExportImage* p_currentImage(bool release);
    // The same in two steps, so that the caller works (decodes the next frame) while the
    // rasteriser's threads draw: the frame at the playhead drawn into the export target and
    // handed to the rasteriser (false when the size is not usable or no frame could be drawn),
    // then the image with that frame's pixels, read once it is done (null when no frame was
    // drawn since the last read, or the read failed). The playhead may move in between.
    bool p_startExportImage();
    const MRExportImage* p_finishExportImage();
    // The second step read straight into a caller's buffer of the export size instead, R, G,
    // B, A bytes top row first (see MRExportImage::readInto): what an encoder converts, with
    // no copy in between. False when no frame was drawn since the last read, or the read failed.
    bool p_finishExportInto(const mirelo::media::FrameBuffer& destination);
    // The composition's sound over its duration, to be pulled by an exporter.
    std::unique_ptr<MRSoundMixdown> soundMixdown();
    // Mixes the composition's sound down into a sound-only movie at path (see
    // MRSoundMixdown::writeSoundMovie). False, with the reason, when the sound of a clip could
    // not be read or the file could not be written; nothing is left at path then.
    bool exportAudio(const std::string& path, std::string* error = nullptr);

    MRCanvasResources& resources() { return mResources; }
    // Editing the clip with the mouse in wireframe mode and with the keys (takes click focus).
    MRCanvasManipulation& manipulation() { return mManipulation; }
    // Frees every GPU object of the canvas now (the context stays).
    void releaseGPUResources();

    // MRTransportHost: display() draws and shows the frame now (a shown canvas swaps its
    // window before returning); setNeedsDisplay() asks for it at the next paint.
    void display() override;
    void setNeedsDisplay() override { update(); }

    // The native window the frames are shown in (tests read its place on the screen).
    MRCanvasWindow* presentationWindow() const { return mWindow; }

  signals:
    // A frame reached the screen: the canvas's window swapped its buffers.
    void frameSwapped();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void firstDrawSetUp();
    bool drawInto(MRCanvasResources::Target target, QSize pixelSize);
    // Draws the frame (during an export, takes the one last read back instead) and shows it
    // in the window when that is on the screen.
    void present();
    class TextureContext;

    std::unique_ptr<QOpenGLContext> mContext;
    std::unique_ptr<QOffscreenSurface> mSurface;
    bool mContextFailed = false;
    MRCanvasResources mResources;
    MRCompositor mCompositor{*this};
    std::unique_ptr<MRFilterChain> mOwnChain;
    MRFilterChain* mChain = nullptr;
    std::unique_ptr<TextureContext> mTextureContext;
    MRFramePainter* mPainter = nullptr;
    QSizeF mExportSize;
    std::unique_ptr<MRExportImage> mExportImage;
    bool mExportDrawn = false;  // a frame drawn for export and not yet read
    bool mExportRead = false;   // a frame of the export read back into a caller's buffer
    QImage mReadBack;
    MRExportImage mShownPixels;  // the frame read back for a window that cannot share
    QWidget* mContainer = nullptr;
    MRCanvasWindow* mWindow = nullptr;  // owned by mContainer
    int32_t mAudioTrackCount = 0;
    double mRatioOverride = 0.0;
    bool mInLiveResize = false;
    bool mTargetFailureLogged = false;
    MRTransport mTransport;
    MRCanvasManipulation mManipulation{*this};
    mirelo::Observation mMovieSizeObservation, mRetinaObservation;
};
