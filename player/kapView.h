#pragma once
// The player's view: it opens a screen-movie bundle, keeps its index and in/out pair, rebuilds
// the picture of the slot under the playhead and draws it (with the recorded pointer for
// bundles of the older kind). It is also the delegate of its window: it keeps the picture's
// aspect ratio while the window is resized and writes the bundle back when the window closes
// or stops being the active one.

#include "platform/gl/TextureUpload.h"
#include "player/PlayerFrame.h"
#include "player/PlayerSound.h"
#include "player/PlayerTicker.h"
#include "recorder/bundle/KapBundle.h"
#include "recorder/bundle/KapIndex.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QOpenGLContext;
class QLabel;
class QAbstractButton;
class QSlider;

class kapView : public QWidget {
    Q_OBJECT
  public:
    // The window's controls the view drives; made by the window's layout.
    struct Controls {
        QSlider* frameSlider = nullptr;  // the playhead, in milliseconds
        QAbstractButton* mPlayButton = nullptr;
        QLabel* mTimeField = nullptr;
        QComboBox* mPopUp = nullptr;  // pairs "#1", "#2", ...
        QLabel* mInField = nullptr;
        QLabel* mOutField = nullptr;
    };

    // Height of the control bar under the picture.
    static constexpr int kControlBarHeight = 60;
    // The largest picture side the player opens: twice a 4K screen's width, within what
    // OpenGL implementations take as one texture.
    static constexpr std::uint32_t kMaxPictureSide = 8192;

    explicit kapView(QWidget* parent = nullptr);
    ~kapView() override;

    void setControls(const Controls& controls);
    // The window the view is the delegate of.
    void setWindow(QWidget* window);

    // --- The bundle
    // Opens a bundle. A bundle that cannot be played is refused with an alert and the open
    // one stays; answers whether the new bundle is open.
    bool setPath(const std::string& path);
    // Reads an index file into the view's tables; false (with the reason) when it gives no
    // playable recording.
    bool readCC(const std::string& ccPath, std::string* error = nullptr);
    bool hasBundle() const { return mBundle.has_value(); }
    const std::string& path() const { return path_; }
    std::uint32_t frameWidth() const { return w; }
    std::uint32_t frameHeight() const { return h; }
    float framesPerSecond() const { return fps; }
    double elapsedTime() const { return _elapsedTime; }
    const mirelo::kap::KapIndex& index() const { return mIndex; }

    // --- Settings
    // Retina as the recorder takes it: the settings file's "retina", or a screen of pixel
    // ratio 2 when there is no settings file.
    void loadRetinaPrefs();
    bool isRetina() const { return _retina; }

    // --- The playhead
    double playhead() const { return mPlayhead; }
    // Moves the playhead (the slider and, when not playing, the time field) and redraws.
    void setPlayhead(double seconds);
    std::int32_t time2k(double seconds) const { return mIndex.time2k(seconds); }
    double k2time(std::int64_t k) const { return mIndex.k2time(k); }
    // HH:MM:SS of whole seconds.
    static std::string durationString(unsigned seconds);
    // HH:MM:SS;FF of a time at the recording's rate.
    std::string GetTimeStringEx(double seconds) const;

    // --- Playback in real time: at every tick the picture of the slot due now, slots between
    // it and the one shown laid without being shown when drawing falls behind. The clock is
    // the recording's sound while it plays (the microphone's, else the system sound's), the
    // ticker's clock otherwise.
    void start();
    void stop();
    // One tick of the playback timer.
    void movieTask();
    // Slots shown and slots passed over (drawn into the picture, never shown) since the last
    // start of playback.
    std::int64_t presentedSlots() const { return mPresented; }
    std::int64_t skippedSlots() const { return mSkipped; }
    // The Play/Stop button (and the space key).
    void play();
    bool isPlaying() const { return mPlaying; }
    void gotoBeginning();
    // The start of the slot after the one of `seconds` (the last slot's start at the end).
    double nextf(double seconds) const;
    // To the next (previous) slot with a key image, or with Ctrl a whole frame; Alt steps over
    // 500 slots first, Shift 100. "Tink" when there is none.
    void jumpToKey();
    void jumpToPrevKey();
    // Tests drive the ticks themselves; null returns to the timer.
    void setTicker(PlayerTicker* ticker);
    const PlayerSound* microphoneSound() const { return mAudioMovie.get(); }
    const PlayerSound* systemSound() const { return mAudioMacMovie.get(); }

    // --- Pairs
    int selectedPair() const;  // counted from 1
    int pairCount() const;
    // In and Out buttons: the playhead becomes the selected pair's point (written at once,
    // with the key image of its slot); with Shift the playhead goes to the point instead.
    void setInPt();
    void setOutPt();
    // Writes the key image of the current slot from the picture shown, when it is whole.
    bool makeKey();
    // A new pair after the last, selected; nothing is written until it gets a point.
    void add();
    // Removes the last pair's file and its popup item.
    void remove();
    double inPoint() const { return inPt; }
    double outPoint() const { return outPt; }
    // The pair popup changed: reads the selected pair's points.
    void popup(int index);
    void updateInOutStatusText();

    // --- Writing back
    void writeCC();
    void writeEditedFlagFile();
    void writeSelectedPairFile();

    // --- The window
    // Content size of the window for a recording: 0.66 of it, at least 540 wide (scaled up
    // evenly), plus the control bar.
    static QSize contentSizeFor(std::uint32_t width, std::uint32_t height);
    // The content size closest to a proposed one that keeps the picture's aspect ratio and
    // whose window stays within its screen's available area.
    QSize windowWillResize(QSize proposed) const;

    // The picture as last built (tests, key images).
    const PlayerFrame& frame() const { return mFrame; }
    // The view drawn now and read back, in device pixels (an empty image when no GL surface
    // can be had).
    QImage grabFramebuffer();

  signals:
    // The playhead moved (by the slider or a command).
    void playheadMoved(double seconds);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Surface;

    // The picture is drawn straight into a window of its own, the surface, with no copy
    // through an offscreen buffer: each presented slot is one quad and one buffer swap.
    bool makeCurrent();
    // Draws and shows the picture when the surface is on screen.
    void render();
    // Asks for a draw at the next turn of the event loop.
    void requestDraw();
    void paintGL();
    void slider(int milliseconds);
    void updateTimeField();
    void readSelectedPair();
    void releaseGL();
    void loadPointerTextures();
    // Brings the frame's texture up to the picture built (the parts that changed).
    void uploadFrame();
    void drawFrame(bool oneToOne);
    void drawPointer(std::int64_t k);
    void setPlayButtonTitle(const char* title);
    // Brings the picture to the slot of the playhead (for the next draw).
    PlayerFrame::Outcome updateFrame(bool redraw);
    // `size` (content, picture and control bar) scaled down evenly, the bar kept, until the
    // window's frame fits its screen's available area.
    QSize fittedToScreen(QSize size) const;
    // Moves the window back onto its screen where its frame crosses an edge.
    void moveOntoScreen();
    void stopForEdit();
    bool setPoint(bool in);
    void jump(bool forward);
    // The time of the recording playing now, on the playback clock (see start).
    double playbackTime();

    // The open bundle and its index; the tables are replaced whole at every opening.
    std::optional<mirelo::kap::KapBundle> mBundle;
    mirelo::kap::KapIndex mIndex;
    std::string path_;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool currentFormat = true;  // "v15": 1-5-5-5 pixels with the pointer in the images
    double _elapsedTime = 0;
    float fps = 0;

    PlayerFrame mFrame;
    Surface* mSurface = nullptr;  // owned by its container, a child of the view
    std::unique_ptr<QOpenGLContext> mContext;
    mirelo::gl::Texture texture;               // the frame, as 32-bit pixels
    GLuint mFrameProgram = 0;                  // draws it
    std::vector<std::uint32_t> mScreenPixels;  // a changed part on its way to the texture
    mirelo::gl::Texture mCursorTextures[3];    // arrow, I-beam, pointing hand
    bool openGLInitialized = false;
    bool mNeedsUpload = false;
    // The user was told that images of the open bundle cannot be read: once a bundle.
    bool mToldUnreadable = false;
    bool _retina = false;

    double mPlayhead = 0;
    bool mPlaying = false;
    PlayerTimer mTimer;
    PlayerTicker* mTicker = &mTimer;
    std::unique_ptr<PlayerSound> mAudioMovie;     // the microphone
    std::unique_ptr<PlayerSound> mAudioMacMovie;  // the system sound
    // The playback clock: the recording's time mClockTime was read at mClockSeconds of the
    // ticker's clock.
    double mClockTime = 0;
    double mClockSeconds = 0;
    std::int64_t mPresented = 0;
    std::int64_t mSkipped = 0;
    double inPt = -1;
    double outPt = -1;
    std::int64_t k_in = -1;
    std::int64_t k_out = -1;

    Controls mControls;
    QPointer<QWidget> mWindow;
    bool mAdjustingSize = false;
};
