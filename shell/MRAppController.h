#pragma once
// The editor's application controller: the launch, the project bundle and its commands (New,
// Open, Save, Import, quit), and the commands that show, hide and arrange the windows, start
// the screen recorder and open the web pages. Main thread only.

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/MRServices.h"
#include "shell/MRMenus.h"

class QWidget;
class MRFirstRun;

class MRAppController : public QObject, public MRCommandReceiver, public MRWindowsService {
    Q_OBJECT
  public:
    static constexpr double kArchiveVersion = 3.24;

    // How the launch makes the editing windows' controllers, in its order. A maker left empty
    // gives that window an empty frame until its controller exists.
    struct Makers {
        std::function<MRBrowserService*()> browser;
        std::function<MRTimelineService*()> timeline;
        std::function<MRInspectorService*()> inspector;
        std::function<MRTitleEditorService*()> titleEditor;
    };

    // The layouts: outer frames, top-left screen coordinates.
    struct Layout {
        QRect browser, monitor, timeline;  // the inspector shares the browser's frame
    };
    static const Layout kStandardLayout;
    static const Layout kFirstRunLayout;  // on screens of 1440 x 900 or more

    explicit MRAppController(Makers makers = {});
    ~MRAppController() override;

    // --- the launch ---
    void applicationWillFinishLaunching();
    // Opens the bundle at `path` (a ".mrlo" folder or a file in one); false when refused or
    // when the user kept the open project (asked because it held unsaved work).
    bool application_openFile(const std::string& path);
    // A second start of the editor handed it `path` (empty: just come forward): the bundle is
    // opened unless it is the one open, and the windows come forward. While an export runs
    // this waits until it is done, so the movie holds the project it started with.
    void openHandedOver(const std::string& path);
    void applicationDidFinishLaunching();
    // Whether the program may end now: the user asked whether to save when the project holds
    // unsaved work, masks cleaned. False when the user cancelled or the save chosen failed.
    bool applicationShouldTerminate();
    // Runs the quit: asks, then ends the event loop. False when the quit was cancelled.
    bool terminate();

    // --- project commands ---
    void newProject();
    void openProject();
    bool saveProject() { return save(); }
    bool save();  // false, after an alert, when "data" could not be written
    // Whether the project holds work a save would keep: its composition differs from the one
    // last read or saved, or its bundle has no "data" yet but holds media, titles or masks.
    // False until a project was opened or made.
    bool hasUnsavedChanges() const;
    void import();
    // The Export… command (MRExport::run); a project handed over meanwhile opens afterwards.
    void exportMovie();
    void removeGeneratedMaskImageFiles();

    // --- window commands ---
    void showPreferences();
    void kapto();
    void about();
    void feedback();
    void website();
    void watchScreenMovie();
    void inspector();
    void titleEditor();
    // With `fromMenu` the standard layout, animated; without (the first run) the first-run
    // layout on a large screen. Nothing without a screen.
    void arrangeWindows(bool fromMenu);
    void showWindows();

    // The windows (made on first use).
    QWidget* browserWindow();
    QWidget* monitorWindow();
    QWidget* timelineWindow();
    QWidget* inspectorWindow();
    QWidget* titleEditorWindow();

    // Puts a window's outer frame at `frame` (top-left screen coordinates).
    static void setOuterFrame(QWidget* window, const QRect& frame, bool animate = false);

    // MRCommandReceiver
    // --- the windows the timeline arranges beside itself (outer frames, top-left coordinates)
    bool inspectorVisible() const override;
    QRect inspectorFrame() const override;
    void setInspectorFrame(const QRect& frame) override;
    void setBrowserFrame(const QRect& frame) override;
    void setMonitorFrame(const QRect& frame) override;
    void showInspector() override;
    void quitWithoutSaving() override;

    bool respondsToCommand(const std::string& command) const override;
    bool validateMenuItem(QAction* item, const std::string& command) override;
    void performCommand(const std::string& command) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildMenus();
    QWidget* mainWindow(QPointer<QWidget>& slot, QWidget* own, const char* name);
    QWidget* placeholder(const char* name);
    void openDefaultProject();
    // Asks whether to save the open project before it is left (for a quit, or for another
    // project), when it holds unsaved work. False when the user cancelled or the save failed.
    enum class Leaving { Quit, Switch };
    bool mayLeaveProject(Leaving why);
    // The composition as it stands is the one on disk.
    void markSaved();
    void showTracks(const std::shared_ptr<MRTracksArray>& tracks);
    void postTimelineRefresh();
    MRBrowserService* browser();
    bool browserMayEmpty(const char* refusal);
    void listBrowser();
    // After a project opened: one alert naming the media of its "src" that cannot be read.
    void reportUnreadableMedia();
    void saveFrames();
    void logProject() const;

    Makers mMakers;
    bool mLaunchFromDocument = false;
    bool mLaunched = false;  // applicationDidFinishLaunching has run
    bool mFirstRun = false;
    bool mTerminating = false;
    bool mExporting = false;
    // The last project handed over while an export ran ("" to come forward only).
    std::optional<std::string> mHandedOverDuringExport;
    // The archive of the composition as last read or saved; none while unknown.
    std::optional<std::vector<uint8_t>> mSavedArchive;
    QPointer<QWidget> mBrowser, mMonitor, mTimeline, mInspector, mTitleEditor;
    std::vector<std::unique_ptr<QWidget>> mPlaceholders;
    std::unique_ptr<MRFirstRun> mFirstRunWindow;
};
