#pragma once
// What the composition model and the renderer need of the shell and the editing windows.
// Those implement these interfaces at launch and install them here; the model and the
// renderer never include a widget. A test installs its own small implementation.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSizeF>

class MRClip;
class MRTrack;
class MRCanvas;
class QWidget;

// The composition: tracks in stacking order, the first video track on top.
using MRTracksArray = std::vector<std::shared_ptr<MRTrack>>;

// The preferences, read live at every call.
class MRPrefsService {
public:
    virtual ~MRPrefsService() = default;
    virtual int32_t width() const = 0;   // movie width in pixels
    virtual int32_t height() const = 0;  // movie height in pixels
    virtual float fps() const = 0;       // one of 8, 10, 12, 15, 23.98, 24, 25, 29.95, 30
    virtual int32_t quality() const = 0; // 1 half size, 2 full size, 3 adaptive
    virtual bool retina() const = 0;
    virtual float motionBlur() const = 0;      // sub-frames per frame
    virtual float motionBlurStep() const = 0;  // sub-frame spacing, fraction of a frame
    virtual bool YUVRendering() const = 0;     // always false
    virtual double p_version() const = 0;      // governing archive version, 0 before set
    virtual void p_setVersion(double version) = 0;
    virtual std::string projectPath() const = 0;
    virtual void setWidthF(int32_t v) = 0;
    virtual void setHeightF(int32_t v) = 0;
    virtual void setFpsF(float rate) = 0;
    virtual int32_t MR_SMALL_TEXTURE_SIZE() const = 0;
    virtual int32_t MR_TEXTURE_SIZE() const = 0;
    virtual int32_t colorScheme() const { return 0; }  // 0 vivid, 1 pastel, 2 dark
    virtual bool autoShowInspector() const { return false; }
};

// The monitor window.
class MRMonitorService {
public:
    virtual ~MRMonitorService() = default;
    virtual MRCanvas* canvas() = 0;  // null before the monitor is loaded
    virtual bool inExport() const = 0;
    virtual void playNPause() = 0;
    // Asks the canvas to draw again at the next opportunity (a finished screen-movie frame).
    virtual void canvasNeedsDisplay() {}
    // The canvas time in seconds (the playhead); setting it moves the canvas there.
    virtual double canvasTime() const { return 0.0; }
    virtual void setCanvasTime(double /*seconds*/) {}
    // Moves the canvas to a time in preview mode and redraws the transport strip's timecode
    // with it; nothing in editing mode.
    virtual void gotoTimeCanvas(double seconds) { setCanvasTime(seconds); }
    // The timeline's go-to commands: show the composition and stop it before moving the time.
    virtual void switchToPreviewMode() {}
    virtual void stopIfPlaying() {}
    // A new clip of the source viewer's movie with the in and out points marked there, for a
    // drop or an insert; null when the viewer shows nothing.
    virtual std::shared_ptr<MRClip> dragData() { return nullptr; }
    // Shows a clip's movie in the source viewer (a double click on the timeline).
    virtual void loadClipInViewer(const std::shared_ptr<MRClip>& /*clip*/) {}
    // Updates every track to the playhead once a scrub has ended.
    virtual void kapTask() {}
};

// The editor's other windows, as the timeline arranges them beside itself. Frames are window
// frames in screen coordinates with the origin at the top left.
class MRWindowsService {
public:
    virtual ~MRWindowsService() = default;
    virtual bool inspectorVisible() const = 0;
    virtual QRect inspectorFrame() const = 0;
    virtual void setInspectorFrame(const QRect& frame) = 0;
    virtual void setBrowserFrame(const QRect& frame) = 0;
    virtual void setMonitorFrame(const QRect& frame) = 0;
    virtual void showInspector() {}
    // Ends the program without offering to save: the open project cannot be used as it is.
    virtual void quitWithoutSaving() {}
};

// The timeline window: its single selection, the tracks hand-over and the scrub-ended flag.
class MRTimelineService {
public:
    virtual ~MRTimelineService() = default;
    virtual std::shared_ptr<MRClip> selectedClip() = 0;
    // Not owned by the timeline; null only makes it forget its array.
    virtual void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) = 0;
    virtual bool tmpKAPCFlag() const = 0;
    virtual void setTmpKAPCFlag(bool flag) = 0;
    // Its window, which the shell shows and arranges; null while it has none.
    virtual QWidget* window() { return nullptr; }
    // Its window as the key window, and making it key again.
    virtual bool isKeyWindow() const { return false; }
    virtual void makeKeyAndOrderFront() {}
    // The monitor's Insert: the source viewer's clip at the playhead in the selected track.
    virtual bool insert() { return false; }
    // The clips kept for undo (those of the tracks and those taken out of them).
    virtual std::vector<std::shared_ptr<MRClip>> undoPoolClips() const { return {}; }
    // After a save of `saved`: deletes the title files of the project's "tl" folder that no
    // clip of `saved`, of the timeline's tracks or of its undo pool uses.
    virtual void removeUnusedTitleFiles(const std::string& /*projectFolder*/,
                                        const MRTracksArray& /*saved*/) {}
};

// The inspector.
class MRInspectorService {
public:
    virtual ~MRInspectorService() = default;
    virtual std::shared_ptr<MRClip> selectedClip() = 0;
    virtual void get() = 0;  // re-read the edited clip at the canvas time
    virtual QWidget* window() { return nullptr; }  // shown, hidden and arranged by the shell
    virtual void showWindow() {}
    virtual void closeWindow() {}
    // The timeline's Left and Right keys step through the clip's keyframes.
    virtual void previousKeyframe() {}
    virtual void nextKeyframe() {}
    // The project's tracks array, handed on by the timeline (kept without owning it); null
    // when there is none.
    virtual void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& /*tracks*/) {}
};

// The title editor, which renders title clips.
class MRTitleEditorService {
public:
    virtual ~MRTitleEditorService() = default;
    virtual void openRTFDFile(const std::string& path, float width, float height) = 0;
    virtual void setSavePath(const std::string& path) = 0;  // empty stops saving
    virtual void saveF(const std::shared_ptr<MRClip>& clip) = 0;
    virtual QImage image() = 0;
    virtual QWidget* window() { return nullptr; }  // shown and hidden by the shell
    // The editor window, as the timeline opens a title clip in it.
    virtual void close() {}
    virtual void showWindow() {}
    // Renders the open document into the bound clip (and writes the document beside its
    // picture once edited); `quiet` leaves the canvas and the inspector alone.
    virtual void save(bool /*quiet*/) {}
    // The size of the text view's bounds, the size of a new title.
    virtual QSizeF textViewSize() const { return {}; }
    // The title clip being edited (kept weakly): saves go to it and its document only, and
    // nowhere while none is bound. Opening a document or an empty save path unbinds it.
    virtual void bindClip(const std::shared_ptr<MRClip>& /*clip*/) {}
    // Whether the document last opened is there but could not be read (the editor then holds
    // no text and keeps the document as it is).
    virtual bool documentUnreadable() const { return false; }
};

// The media browser, which lists the project's "src" folder.
class MRBrowserService {
public:
    virtual ~MRBrowserService() = default;
    // Empties the list; false (nothing changed) while its thumbnail worker runs.
    virtual bool removeAllClipRefs() = 0;
    // Lists these files of the project's "src" folder (names, not paths).
    virtual void import(const std::vector<std::string>& names) = 0;
    // Brings files from elsewhere into the project (absolute paths).
    virtual void importA(const std::vector<std::string>& paths) = 0;
    virtual QWidget* window() { return nullptr; }
};

// Plain preferences with the editor's first values; what the model answers before the shell
// installs the real ones, and a base for tests.
class MRPlainPrefs : public MRPrefsService {
public:
    int32_t mWidth = 640, mHeight = 480;
    float mFps = 25.0f;
    int32_t mQuality = 3;
    bool mRetina = false;
    float mMotionBlur = 1.0f, mMotionBlurStep = 0.5f;
    double mVersion = 0.0;
    std::string mProjectPath;
    int32_t mSmallTexture = 256, mTexture = 512;
    int32_t mColorScheme = 0;

    int32_t width() const override { return mWidth; }
    int32_t height() const override { return mHeight; }
    float fps() const override { return mFps; }
    int32_t quality() const override { return mQuality; }
    bool retina() const override { return mRetina; }
    float motionBlur() const override { return mMotionBlur; }
    float motionBlurStep() const override { return mMotionBlurStep; }
    bool YUVRendering() const override { return false; }
    double p_version() const override { return mVersion; }
    void p_setVersion(double version) override { mVersion = version; }
    std::string projectPath() const override { return mProjectPath; }
    void setWidthF(int32_t v) override { if (v > 50 && v < 5000) mWidth = v; }
    void setHeightF(int32_t v) override { if (v > 50 && v < 5000) mHeight = v; }
    void setFpsF(float rate) override { if (rate > 0 && rate <= 60) mFps = rate; }
    int32_t MR_SMALL_TEXTURE_SIZE() const override { return mSmallTexture; }
    int32_t MR_TEXTURE_SIZE() const override { return mTexture; }
    int32_t colorScheme() const override { return mColorScheme; }
};

// Where the implementations are installed (not owned). The monitor, timeline, inspector,
// title editor, browser and windows may be absent (null): callers check.
struct MRServices {
    static MRPrefsService& prefs();
    static MRMonitorService* monitor();
    static MRTimelineService* timeline();
    static MRInspectorService* inspector();
    static MRTitleEditorService* titleEditor();
    static MRWindowsService* windows();
    static MRBrowserService* browser();

    static void setPrefs(MRPrefsService* prefs);  // null restores the plain defaults
    static void setMonitor(MRMonitorService* monitor);
    static void setTimeline(MRTimelineService* timeline);
    static void setInspector(MRInspectorService* inspector);
    static void setTitleEditor(MRTitleEditorService* titleEditor);
    static void setWindows(MRWindowsService* windows);
    static void setBrowser(MRBrowserService* browser);
};
