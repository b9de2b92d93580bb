#pragma once
// The timeline window ("Timeline"): the rows view with its track bar and control strip, the
// timeline's commands as actions for the shell's Edit and Timeline menus, and the timeline
// service the model and the other windows ask (selected clip, tracks hand-over, scrub flag).
//
// The shell places the actions: editActions() in its Edit menu and timelineActions() in its
// Timeline menu, in the order given (null entries are separators), and calls attachMenu() on
// each menu that holds them, so that enabling is fresh when the menu opens and the clip
// creation titles follow Shift while it is open.

#include <QList>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

#include "editing/MRTimelineController.h"
#include "model/MRServices.h"

class QAction;
class QMenu;
class MRTimelineView;

class MRTimeline : public QWidget, public MRTimelineService {
    Q_OBJECT
  public:
    // The one timeline, made on first use and installed as the model's timeline service.
    static MRTimeline* sharedTimeline();
    static void releaseSharedTimeline();  // before the application object goes

    explicit MRTimeline(QWidget* parent = nullptr);
    ~MRTimeline() override;

    // --- MRTimelineService ---
    std::shared_ptr<MRClip> selectedClip() override { return mController.selectedClip(); }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) override;
    bool tmpKAPCFlag() const override { return mTmpKAPCFlag; }
    void setTmpKAPCFlag(bool flag) override { mTmpKAPCFlag = flag; }
    QWidget* window() override { return this; }
    bool insert() override;
    std::vector<std::shared_ptr<MRClip>> undoPoolClips() const override {
        return mController.history().pool();
    }
    void removeUnusedTitleFiles(const std::string& projectFolder,
                                const MRTracksArray& saved) override {
        mController.removeUnusedTitleFiles(projectFolder, &saved);
    }

    const std::shared_ptr<MRTracksArray>& p_tracksArray() const { return mController.tracks(); }
    MRTimelineController& controller() { return mController; }
    MRTimelineView* view() const { return mView; }

    // --- actions ---
    QList<QAction*> editActions() const { return mEditActions; }
    QList<QAction*> timelineActions() const { return mTimelineActions; }
    QAction* action(MRTimelineCommand command) const;
    // Enables every action for the present selection and history, and titles the clip
    // creation items for the present Shift state.
    void updateActions();
    // Keeps a menu holding these actions fresh while it is shown.
    void attachMenu(QMenu* menu);

    // End of a live resize: the content is fitted again; with Shift the editor's windows
    // are arranged around the timeline.
    void viewDidEndLiveResize();
    void arrangeWindows();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* makeAction(MRTimelineCommand command, const QString& title,
                        const QList<QKeySequence>& keys = {});
    void saveGeometrySetting() const;

    MRTimelineController mController;
    MRTimelineView* mView = nullptr;
    bool mTmpKAPCFlag = false;
    QList<QAction*> mEditActions;
    QList<QAction*> mTimelineActions;
    QList<QAction*> mInspectorActions;  // enabled for a single selected clip
    std::map<MRTimelineCommand, QAction*> mActions;
    QTimer mLiveResizeEnd;
    bool mGeometryRestored = false;
    bool mArranging = false;
};
