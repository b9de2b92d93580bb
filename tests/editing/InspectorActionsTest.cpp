// The inspector's keyframe, size and filter commands: stepping and choosing keyframes, the
// Action menu items, adding (also where a keyframe exists), removing and sorting keyframes,
// motion on and off, the four size buttons by the keyframed rule, and the filter reset.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../platform/media/MediaFixtures.h"
#include "InspectorFixtures.h"
#include "model/MRKeyframe.h"
#include "model/MRMovie.h"
#include "platform/foundation/NotificationCenter.h"

using namespace fixtures;

namespace {

// Runs the inspector's commands against clips built here and checks the model, the panel's fields
// and the fake services afterwards. A test builds a clip, hands it over with show(), which makes
// it the timeline's selection and has the inspector read it, then clicks a widget or calls the
// command directly. Changes made behind the inspector's back, such as a new playhead time or
// motion switched on, are followed by inspector.get() where the panel has to match them. List
// order and time order of keyframes are kept apart, because the popup numbers keyframes by their
// place in the list.
class InspectorActions : public InspectorTest {
  protected:
    // A video clip with keyframes at the times, each with its own x position.
    std::shared_ptr<MRClip> keyed(std::initializer_list<double> times) {
        // The span of 20 leaves room for all the keyframe times used below.
        auto clip = spanClip(0, 20);
        int x = 0;
        for (double t : times) {
            clip->setKeyframeAtTime(t);
            // A new keyframe goes to the end of the list whatever its time, so the last index is
            // the one just made. keyed({4, 2}) gives time 4 with x 10, then time 2 with x 20.
            clip->keyframeAtIndex(clip->keyframeCount() - 1)->setPosition({x += 10, 0, 0});
        }
        return clip;
    }
    // Item 0 is "-" and item n stands for the keyframe at index n - 1. The index is set first
    // because the handler is passed the popup itself and takes the choice from it.
    void choose(int item) {
        o().mKeyframePopUp->setCurrentIndex(item);
        inspector.keyframePopUp(o().mKeyframePopUp);
    }
    // The x positions in list order. Since keyed() gives each keyframe its own x, they show which
    // keyframe's values ended up where.
    std::vector<int32_t> xs(const MRClip& clip) const {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < clip.keyframeCount(); ++i)
            out.push_back(clip.keyframeAtIndex(i)->position().x);
        return out;
    }
    std::vector<double> times(const MRClip& clip) const { return keyframeTimes(clip); }
};

}  // namespace

TEST_F(InspectorActions, SteppingOverFourKeyframes) {
    auto clip = keyed({1, 2, 3, 4});
    services.time = 0.5;
    show(clip);
    // From "-" both directions land on the first keyframe, and at either end a step stays where it
    // is.
    struct {
        int from;
        bool right;
        int to;
        double time;
    } cases[] = {
        {0, true, 1, 1.0}, {0, false, 1, 1.0}, {2, true, 3, 3.0},
        {4, true, 4, 4.0}, {1, false, 1, 1.0}, {3, false, 2, 2.0},
    };
    for (const auto& c : cases) {
        o().mKeyframePopUp->setCurrentIndex(c.from);
        // Put back before each step, so that the time checked below was set by this step. At 4
        // going right the item stays 4, yet the playhead must still move from 0.5 to 4.0.
        services.time = 0.5;
        if (c.right)
            inspector.nextKeyframe();
        else
            inspector.previousKeyframe();
        EXPECT_EQ(o().mKeyframePopUp->currentIndex(), c.to) << c.from << c.right;
        EXPECT_DOUBLE_EQ(services.time, c.time) << c.from << c.right;
        EXPECT_TRUE(o().mKeyframeActionMenu->isEnabled());
    }
    // Choosing "-" moves nothing.
    services.time = 7;
    choose(0);
    EXPECT_DOUBLE_EQ(services.time, 7.0);
}

TEST_F(InspectorActions, AKeyframeChosenInEditingModeStaysChosenForRemoveAndTheActionMenu) {
    auto clip = keyed({1, 2, 3});
    services.time = 0.5;
    services.editingMode = true;  // the source viewer showing, the canvas not scrubbed
    show(clip);
    choose(2);
    // The monitor went to the composition, the playhead to the keyframe, which stays chosen.
    EXPECT_FALSE(services.editingMode);
    // The fake monitor ignores setCanvasTime while editingMode is on, so the switch to preview
    // mode has to come before the playhead is moved. In the other order the time would still be
    // 0.5.
    EXPECT_DOUBLE_EQ(services.time, 2.0);
    EXPECT_EQ(o().mKeyframePopUp->currentIndex(), 2);
    EXPECT_TRUE(o().mKeyframeActionMenu->isEnabled());
    // The choice of item 2 has to survive the mode switch: the keyframe at index 1 takes x 30 from
    // index 2. Had the choice been lost, the list would still read 10, 20, 30.
    o().mKeyframeActionMenu->menu()->actions()[1]->trigger();  // Copy Next Keyframe
    EXPECT_EQ(xs(*clip), (std::vector<int32_t>{10, 30, 30}));

    services.editingMode = true;
    choose(3);
    EXPECT_EQ(o().mKeyframePopUp->currentIndex(), 3);
    // Removes the chosen third keyframe, the one at time 3, although editing mode was on when it
    // was chosen.
    inspector.keyframeMinus();
    EXPECT_EQ(times(*clip), (std::vector<double>{1, 2}));
}

TEST_F(InspectorActions, ActionMenuItems) {
    const QList<QAction*> items = o().mKeyframeActionMenu->menu()->actions();
    // The tests trigger these actions by index, so their number and order matter as much as their
    // texts.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Copy Previous Keyframe");
    EXPECT_EQ(items[1]->text(), "Copy Next Keyframe");
    EXPECT_EQ(items[2]->text(), "Reset to Clip Values");

    auto clip = keyed({1, 2, 3});
    clip->setPosition({7, 8, 9});
    clip->setOpacity(0.3f);
    show(clip);
    choose(1);
    items[0]->trigger();  // nothing before the first keyframe
    EXPECT_EQ(xs(*clip), (std::vector<int32_t>{10, 20, 30}));
    choose(3);
    items[1]->trigger();  // nothing after the last one
    EXPECT_EQ(xs(*clip), (std::vector<int32_t>{10, 20, 30}));
    choose(2);
    items[1]->trigger();
    EXPECT_EQ(xs(*clip), (std::vector<int32_t>{10, 30, 30}));
    // A copy takes over the neighbour's values but not its time, so no two keyframes end up at the
    // same time.
    EXPECT_EQ(times(*clip), (std::vector<double>{1, 2, 3}));
    choose(2);
    items[0]->trigger();
    // The middle keyframe held 30 from the copy before and now takes 10 from the first one.
    EXPECT_EQ(xs(*clip), (std::vector<int32_t>{10, 10, 30}));
    choose(2);
    items[2]->trigger();
    // The clip's static values were set after the keyframes were made, so 7, 8, 9 and 0.3 can have
    // come only from the reset.
    EXPECT_EQ(clip->keyframeAtIndex(1)->position(), (_MRPosition{7, 8, 9}));
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(1)->opacity(), 0.3f);
    EXPECT_EQ(times(*clip), (std::vector<double>{1, 2, 3}));
}

TEST_F(InspectorActions, AddRemoveSortAndMotion) {
    // Deliberately out of time order, so that the sort further down has something to do.
    auto clip = keyed({4, 2});
    clip->setOpacity(0.5f);
    services.time = 3;
    show(clip);
    // Motion off: the panel shows the static values; a new keyframe takes them.
    o().mKeyframePlus->click();
    ASSERT_EQ(clip->keyframeCount(), 3u);
    // The new keyframe is appended at index 2 although its time lies between the other two, and
    // the popup follows it to item 3.
    EXPECT_DOUBLE_EQ(clip->keyframeAtIndex(2)->time(), 3.0);
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(2)->opacity(), 0.5f);
    EXPECT_EQ(o().mKeyframePopUp->currentIndex(), 3);

    // Where a keyframe already is, it takes the panel's values: no second one.
    clip->enableMotion();
    services.time = 2;
    inspector.get();
    // setText does not count as the user finishing an edit, so the 80 stands in the field until
    // the plus button reads the panel. Opacity is shown in percent and stored as a fraction: 80
    // becomes 0.8.
    o().mOpacityField->setText("80");
    o().mKeyframePlus->click();
    EXPECT_EQ(clip->keyframeCount(), 3u);
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(1)->opacity(), 0.8f);
    EXPECT_FLOAT_EQ(clip->opacity(), 0.5f);  // static values untouched
    // With motion on, get() filled the panel from the keyframe at time 2, so writing the whole
    // panel back leaves its x at 20.
    EXPECT_EQ(clip->keyframeAtIndex(1)->position().x, 20);

    o().mSortKeyframes->click();
    // Before the sort the list was 4, 2, 3. Popup items change their meaning with it: item 3 is
    // now the keyframe at time 4.
    EXPECT_EQ(times(*clip), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"Submarine"}));

    // Taken after the sort, so the comparison covers just the choosing and the removal.
    const int redraws = services.redraws;
    choose(3);
    o().mKeyframeMinus->click();
    EXPECT_EQ(times(*clip), (std::vector<double>{2, 3}));
    EXPECT_EQ(services.redraws, redraws);  // no redraw
    choose(0);
    o().mKeyframeMinus->click();
    // With "-" chosen there is no keyframe to remove, so the count stays at two.
    EXPECT_EQ(clip->keyframeCount(), 2u);

    o().mMotionCheckBox->click();
    EXPECT_FALSE(clip->isMotionEnabled());
    o().mMotionCheckBox->click();
    EXPECT_TRUE(clip->isMotionEnabled());
    // A legacy transition clip does not animate.
    auto transition = show(MRClipTypeTransition);
    inspector.keyframePlus();
    EXPECT_EQ(transition->keyframeCount(), 0u);
}

TEST_F(InspectorActions, MovieSizeFollowsTheKeyframedRule) {
    prefs.mWidth = 720;
    prefs.mHeight = 576;
    auto clip = keyed({1});
    // Set after the keyframe was made, so the keyframe keeps its 0 x 0 and the two sizes can be
    // told apart.
    clip->setSize({10, 10});
    clip->setPosition({5, 5, 5});
    clip->enableMotion();
    services.time = 2;  // no keyframe here
    show(clip);
    o().mFullSize->click();
    // With motion on and no keyframe at the playhead there is nothing to write to: neither the
    // static size nor the keyframe at time 1 may change.
    EXPECT_EQ(clip->size(), (_MRSize{10, 10}));
    EXPECT_EQ(clip->keyframeAtIndex(0)->size(), (_MRSize{0, 0}));
    clip->disableMotion();
    services.time = 1;
    // Motion and playhead were changed directly on the clip and the monitor, so the inspector has
    // to read them again before the next click.
    inspector.get();
    o().mFullSize->click();
    EXPECT_EQ(clip->size(), (_MRSize{720, 576}));
    EXPECT_EQ(clip->position(), (_MRPosition{0, 0, 0}));
    // With motion off, the command writes both the static values and the keyframe under the
    // playhead. It also moves the clip from 5, 5, 5 to the origin.
    EXPECT_EQ(clip->keyframeAtIndex(0)->size(), (_MRSize{720, 576}));
    EXPECT_EQ(o().mSizeWField->text(), "720");
}

TEST_F(InspectorActions, TitleAndNativeSizes) {
    auto title = spanClip(0, 4, MRClipTypeBigStill);
    title->useTitleEditor();
    title->setTitleSize({301, 75});
    show(title);
    // isVisibleTo asks about visibility relative to the group, so the window need not be on
    // screen.
    EXPECT_TRUE(o().mHalfTitleSize->isVisibleTo(o().group(MRInspectorGroup::Geometry)));
    o().mHalfTitleSize->click();
    // Halves are cut off, not rounded up: 150.5 becomes 150 and 37.5 becomes 37.
    EXPECT_EQ(title->size(), (_MRSize{150, 37}));
    o().mTitleSize->click();
    EXPECT_EQ(title->size(), (_MRSize{301, 75}));
    // Not a title: nothing.
    auto big = show(MRClipTypeBigStill);
    // A stored title size is not enough: without useTitleEditor() the clip is no title and its
    // size stays 0 x 0.
    big->setTitleSize({301, 75});
    inspector.titlesize();
    EXPECT_EQ(big->size(), (_MRSize{0, 0}));

    QTemporaryDir dir;
    const std::string picture = dir.filePath("p.tiff").toStdString();
    ASSERT_TRUE(mirelo::testing::writeStill(picture, 37, 21, {200, 10, 10}));
    auto still = MRClip::initWithMovie(MRMovie::initWithPath(picture));
    ASSERT_TRUE(still);
    still->setType(MRClipTypeStill);
    show(still);
    o().mNormalSize->click();
    // The normal size is that of the media itself, here the 37 x 21 pixels just written; the video
    // below gives 64 x 48 in the same way.
    EXPECT_EQ(still->size(), (_MRSize{37, 21}));

    const std::string movie = dir.filePath("m.mov").toStdString();
    ASSERT_TRUE(mirelo::testing::writeColorMovie(movie));
    auto video = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    ASSERT_TRUE(video);
    video->setType(MRClipTypeVideo);
    show(video);
    inspector.normalsize();
    EXPECT_EQ(video->size(), (_MRSize{64, 48}));
}

TEST_F(InspectorActions, ResetFiltersAlsoWithMotionOn) {
    auto clip = keyed({1});
    clip->setFilters({10, 20, 30, 40, 50});
    clip->keyframeAtIndex(0)->setFilters({1, 2, 3, 4, 5});
    clip->enableMotion();
    services.time = 1;
    show(clip);
    o().mResetButton->click();
    // Unlike an ordinary edit with motion on, the reset writes the static filters as well as those
    // of the keyframe at the playhead. The field checked last shows that the panel was refreshed
    // too.
    EXPECT_EQ(clip->filters(), (_MRFilters{0, 100, 0, 100, 0}));
    EXPECT_EQ(clip->keyframeAtIndex(0)->filters(), (_MRFilters{0, 100, 0, 100, 0}));
    EXPECT_EQ(o().mSaturationField->text(), "100");
}

TEST_F(InspectorActions, ChildClipCommandsCheckTheirIndexes) {
    auto container = spanClip(4, 8, MRClipTypeBigStill);
    container->useAsContainerClip();
    ASSERT_TRUE((*tracks)[0]->addClip(container));
    container->setClipNotInTrackF(false);
    auto a = spanClip(4, 6, MRClipTypeStill), b = spanClip(4, 6, MRClipTypeStill);
    container->insertChildClip(a, 0);
    container->insertChildClip(b, 1);
    show(container);

    // With two children the valid choices are 0 and 1, and 2 is allowed for adding at the end. At
    // 7 all three commands must leave the container alone.
    container->setSelectedChildClipIndex(7);  // out of range: nothing
    inspector.addChildClip(3);
    inspector.selectChildClip();
    inspector.setStartPtForChildClip();
    EXPECT_EQ(container->childClipCount(), 2);

    container->setSelectedChildClipIndex(2);  // the end: a still child is appended
    inspector.addChildClip(3);
    ASSERT_EQ(container->childClipCount(), 3);
    auto added = container->childClipAtIndex(2);
    EXPECT_EQ(added->type(), MRClipTypeStill);
    // The new child starts with its container at 4.0, not after its siblings, which end at 6.
    EXPECT_DOUBLE_EQ(added->startPt(), 4.0);
    EXPECT_DOUBLE_EQ(added->stillImageDuration(), 2.0);
    inspector.addChildClip(5);  // a title child needs a project folder: refused
    EXPECT_EQ(container->childClipCount(), 3);

    container->setSelectedChildClipIndex(1);
    services.time = 5.5;
    inspector.setStartPtForChildClip();
    EXPECT_DOUBLE_EQ(b->startPt(), 5.5);
    container->select();
    // From here a deselected clip counts as no selection. selectChildClip() deselects the
    // container, and selectedClip() can then answer with the chosen child.
    services.followSelection = true;
    inspector.selectChildClip();
    EXPECT_FALSE(container->isSelected());
    EXPECT_EQ(inspector.selectedClip(), b);
    EXPECT_EQ(o().mClipTypeField->text(), "Still Image Clip");

    // Deleting the chosen child from its container forgets it.
    container->select();
    inspector.get();
    o().mChildClipsPopUp->setCurrentIndex(1);
    inspector.deleteChildClip();
    EXPECT_EQ(container->childClipCount(), 2);
    // The added child moved down from index 2 to 1, which shows that b was the one removed.
    EXPECT_EQ(container->childClipAtIndex(1), added);
    // With no timeline selection left, a child still remembered by the inspector would be returned
    // here.
    services.selected = nullptr;
    EXPECT_EQ(inspector.selectedClip(), nullptr);
}

TEST_F(InspectorActions, ModelSetAndRemoved) {
    QTemporaryDir dir;
    const std::string obj = dir.filePath("cube.obj").toStdString();
    QFile f(QString::fromStdString(obj));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A single triangle, the smallest model with a face.
    f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    f.close();
    auto clip = show(MRClipTypeVideo);
    inspector.set3DModel();  // cancelled
    EXPECT_EQ(clip->modelPath(), "");
    // One scripted answer for the next open panel. The call above had none, which counts as
    // cancelled.
    ui.openAnswers = {{obj}};
    o().mSet3DModelButton->click();
    EXPECT_EQ(clip->modelPath(), obj);
    o().mDelete3DModelButton->click();
    EXPECT_EQ(clip->modelPath(), "");
}

namespace {

// The title editor as the inspector drives it for a new title: the calls in order.
struct TitleEditorProbe : MRTitleEditorService {
    std::vector<std::string> calls;
    TitleEditorProbe() { MRServices::setTitleEditor(this); }
    ~TitleEditorProbe() override { MRServices::setTitleEditor(nullptr); }
    void openRTFDFile(const std::string&, float, float) override { calls.push_back("open"); }
    void setSavePath(const std::string& path) override { calls.push_back("path " + path); }
    void saveF(const std::shared_ptr<MRClip>&) override { calls.push_back("saveF"); }
    QImage image() override { return {}; }
    void showWindow() override { calls.push_back("show"); }
    void save(bool newDocument) override { calls.push_back(newDocument ? "save new" : "save"); }
    // An odd size that the test finds again as the new child's title size.
    QSizeF textViewSize() const override { return {301, 75}; }
};

}  // namespace

TEST_F(InspectorActions, TitleChildTakesAFreeNumberAndOpensInTheTitleEditor) {
    namespace fs = std::filesystem;
    QTemporaryDir project;
    prefs.mProjectPath = project.path().toStdString();
    const std::string tl = prefs.mProjectPath + "/tl";
    fs::create_directories(tl);
    // Opening for writing creates an empty file, which is enough to take number 1.
    QFile(QString::fromStdString(tl + "/t_0001.tiff")).open(QIODevice::WriteOnly);
    // A title kept for undo still owns its picture's number.
    auto pooled = MRClip::initWithMovie(MRMovie::initWithPath(tl + "/t_0002.tiff"));
    ASSERT_TRUE(pooled->movie());
    services.pool = {pooled};

    auto container = spanClip(4, 8, MRClipTypeBigStill);
    container->useAsContainerClip();
    ASSERT_TRUE((*tracks)[0]->addClip(container));
    container->setClipNotInTrackF(false);
    container->insertChildClip(spanClip(4, 6, MRClipTypeStill), 0);
    // Equal to the number of children, so the title is added at the end.
    container->setSelectedChildClipIndex(1);
    container->select();
    services.followSelection = true;
    show(container);
    TitleEditorProbe editor;
    int refreshes = 0;
    auto observation = mirelo::NotificationCenter::defaultCenter().observe(
        "NeedRefreshedTimeline", &inspector, [&](const mirelo::Notification&) { ++refreshes; });

    inspector.addChildClip(5);
    const std::string picture = tl + "/t_0003.tiff";
    ASSERT_EQ(container->childClipCount(), 2);
    auto title = container->childClipAtIndex(1);
    // The probe's save calls write nothing, so the picture file must have been created by the
    // inspector itself.
    EXPECT_TRUE(fs::is_regular_file(picture));
    ASSERT_TRUE(title->movie());
    EXPECT_EQ(title->movie()->path(), picture);
    EXPECT_EQ(title->type(), MRClipTypeBigStill);
    EXPECT_TRUE(title->isTitleEditorInUse());
    EXPECT_EQ(title->inScrubMode(), container->inScrubMode());  // children follow
    EXPECT_DOUBLE_EQ(title->startPt(), 4.0);
    EXPECT_DOUBLE_EQ(title->stillImageDuration(), 2.0);
    EXPECT_FALSE(container->isSelected());
    EXPECT_EQ(inspector.selectedClip(), title);
    EXPECT_EQ(refreshes, 1);
    // The order counts: the window is shown and the save path set before the first save of the new
    // document. An "open" or "saveF" in the list would fail the test.
    EXPECT_EQ(editor.calls,
              (std::vector<std::string>{"show", "path " + picture, "save new", "save"}));
    EXPECT_EQ(title->titleSize(), (_MRFloatSize{301, 75}));
    EXPECT_EQ(o().mClipTypeField->text(), "Title Clip");
    EXPECT_TRUE(ui.alerts.empty());

    // With every number taken (or no project) the command is refused with an alert.
    for (int n = 4; n <= 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/t_%04d.tiff", n);
        std::ofstream(tl + name);
    }
    // The inspector was left editing the new title, so the container has to be selected and read
    // again before another child can be added.
    container->select();
    inspector.get();
    inspector.addChildClip(5);
    // An empty project path is the second reason for refusal. Each of the two attempts raises one
    // alert and adds no child.
    prefs.mProjectPath.clear();
    inspector.addChildClip(5);
    EXPECT_EQ(container->childClipCount(), 2);
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].title, "No picture name is free in the project's \"tl\" folder.");
}

TEST_F(InspectorActions, ChildClipGoesToTheViewerAndModelGroupsKeepTheirPicture) {
    inspector.loadChildClip();  // nothing edited: nothing loaded
    EXPECT_TRUE(services.viewerLoads.empty());
    auto clip = show(MRClipTypeComposition);
    inspector.loadChildClip();
    EXPECT_EQ(services.viewerLoads, (std::vector<std::shared_ptr<MRClip>>{clip}));

    _MRModelGroup group;
    group.visisble = 1;
    group.imageFrom = 2;
    clip->setModelGroup(group, 3);
    // The slot is checked before the open panel appears, so a bad index never asks the user for a
    // file.
    inspector.gImageFromFileSet(8);  // no such slot: nothing asked
    inspector.gImageFromFileSet(-1);
    EXPECT_TRUE(ui.panels.empty());
    inspector.gImageFromFileSet(3);  // cancelled
    EXPECT_EQ(clip->modelGroupAtIndex(3), group);
    ui.openAnswers = {{"/pictures/wood.tiff"}};
    inspector.gImageFromFileSet(3);
    // The cancelled panel counts as well; the two calls with a bad slot do not.
    ASSERT_EQ(ui.panels.size(), 2u);
    EXPECT_EQ(ui.panels[1].extensions, (std::vector<std::string>{"tiff", "tif"}));
    group.imageFromFile = "/pictures/wood.tiff";
    // Comparing the whole group shows that visisble and imageFrom survive the new picture, and the
    // neighbouring slot 2 stays at its defaults.
    EXPECT_EQ(clip->modelGroupAtIndex(3), group);
    EXPECT_EQ(clip->modelGroupAtIndex(2), _MRModelGroup{});
}
