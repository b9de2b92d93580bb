#pragma once
// The preferences window controller, and the one object through which the editor reads its
// settings. Every getter reads its control at the moment it is asked: nothing is cached, so
// what the window shows is what the canvas uses. Main thread only, like the window itself.

#include <QObject>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "model/MRServices.h"
#include "platform/foundation/StandardPaths.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSettings;
class QSpinBox;
class QWidget;

// One row of the size menu.
struct MRSizePreset {
    int32_t width;
    int32_t height;
    const char* title;
};

// One row of the frame-rate menu.
struct MRFrameRate {
    float fps;
    const char* title;
};

class MRPrefs : public QObject, public MRPrefsService {
    Q_OBJECT

  public:
    // The notifications posted, with the controller as object, whenever the window stops
    // being the active window.
    static constexpr char kMovieSizeChanged[] = "MovieSizePrefsChangedNotif";
    static constexpr char kRetinaChanged[] = "RetinaPrefsChangedNotif";
    static constexpr char kDefaultExportMetadata[] =
        "Edited by Mirelo. Advanced real-time video editing.";

    // Fields that hold no size from 51 to 4999 read as these.
    static constexpr int32_t kDefaultWidth = 640;
    static constexpr int32_t kDefaultHeight = 480;
    static constexpr int32_t kMinSize = 51;
    static constexpr int32_t kMaxSize = 4999;

    static std::span<const MRSizePreset> sizePresets();
    static std::span<const MRFrameRate> frameRates();

    // The one controller of the editor, made on first use with its window built but not shown,
    // and installed as the model's preferences service. It lives until the program ends.
    static MRPrefs* sharedPrefs();

    // A controller whose settings live in `settingsPath` (the suite's settings file for the
    // shared one). Settings stored there are put into the controls; what the user changes is
    // written back, the retina setting at once.
    explicit MRPrefs(const std::string& settingsPath = mirelo::paths::settingsFile());
    ~MRPrefs() override;

    // Settings, read from the controls.
    int32_t width() const override;
    int32_t height() const override;
    float fps() const override;
    int32_t quality() const override;
    bool autoShowInspector() const override;
    bool YUVRendering() const override;
    int32_t colorScheme() const override;
    float motionBlur() const override;
    float motionBlurStep() const override;
    bool retina() const override;
    // An empty field first gets the default text, which is then returned.
    std::string exportMetadata();

    // Values outside the window.
    std::string projectPath() const override;
    void setProjectPath(const std::string& path);
    int32_t MR_SMALL_TEXTURE_SIZE() const override { return mSmallTextureSize; }
    int32_t MR_TEXTURE_SIZE() const override { return mTextureSize; }
    void makeHDReady();
    double p_version() const override { return g_v; }
    void p_setVersion(double version) override { g_v = version; }

    // Put a project's movie size and rate into the window (values outside the rules are
    // ignored) and select the matching menu items.
    void setWidthF(int32_t v) override;
    void setHeightF(int32_t v) override;
    void setFpsF(float rate) override;

    // Window actions.
    void preset();         // fills the size fields from the selected size menu item
    void setCustomSize();  // the fields are read when needed: nothing to do
    void showWindow();     // centred on the screen, then shown and made active

    // The window and its controls (the tests drive them through events).
    QWidget* window() const { return mWindow.get(); }
    struct Outlets {
        QButtonGroup* playbackQuality = nullptr;  // ids 1 half size, 2 full size, 3 adaptive
        QComboBox* fpsPopUp = nullptr;
        QLineEdit* heightField = nullptr;
        QComboBox* sizePopUp = nullptr;
        QLineEdit* widthField = nullptr;
        QCheckBox* autoShowInspector = nullptr;
        QCheckBox* YUVRenderingCheckBox = nullptr;
        QComboBox* colorSchemePopUp = nullptr;
        QSpinBox* motionBlur = nullptr;      // sub-frames
        QSpinBox* motionBlurStep = nullptr;  // percent of one frame interval
        QLineEdit* exportMetadataField = nullptr;
        QCheckBox* retina = nullptr;
    };
    const Outlets& outlets() const { return mOutlets; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildWindow();
    void connectControls();
    void loadSettings();
    void storeAll();
    void store(const char* key, const QVariant& value);  // put, then flush
    bool put(const char* key, const QVariant& value);    // true when it changed the value
    void flush();
    void selectPresetMatchingFields();
    void windowDidResignKey();

    std::unique_ptr<QWidget> mWindow;
    Outlets mOutlets;
    std::unique_ptr<QSettings> mSettings;
    bool mLoading = false;  // no writes while the stored settings are put into the controls

    std::string mProjectPath;
    int32_t mSmallTextureSize = 256;
    int32_t mTextureSize = 512;
    double g_v = 0.0;  // governing archive version of the project being read
};
