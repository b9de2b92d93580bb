// The inspector's commands on a container's child clips and on the clip's 3D model. Indexes
// are checked: a child is taken only below the count and inserted at most at the count.

#include "editing/MRInspector.h"

#include <QComboBox>

#include "editing/MRProjectPictures.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"

namespace {

// With no monitor service installed this does nothing, so the commands below also run without a
// viewer.
void redraw() {
    if (MRMonitorService* monitor = MRServices::monitor()) monitor->canvasNeedsDisplay();
}

// The container's chosen child, or null when its index is out of range.
std::shared_ptr<MRClip> chosenChild(const MRClip& container) {
    const uint32_t index = container.selectedChildClipIndex();
    // The count is made unsigned to compare like with like. With no children the count is 0, so
    // even index 0 gives null.
    if (index >= uint32_t(container.childClipCount())) return nullptr;
    return container.childClipAtIndex(int32_t(index));
}

}  // namespace

void MRInspector::addChildClip(int item) {
    auto container = selectedClip();
    if (!container || (item != 3 && item != 5)) return;
    const uint32_t index = container->selectedChildClipIndex();
    // An index equal to the count passes and appends: with two children 0, 1 and 2 are accepted
    // and 3 is refused. chosenChild() is stricter, since it must find an existing child.
    if (index > uint32_t(container->childClipCount())) return;
    if (item == 3) {
        auto child = MRClip::initWithMovie(
            MRMovie::initWithPath(mirelo::paths::resource("Nubivent.tiff")));
        if (!child) return;
        // The child begins where its container begins; setStartPtForChildClip() can move it later.
        child->setStartPt(container->startPt());
        child->setType(MRClipTypeStill);
        child->setStillImageDurationF(2.0);
        container->insertChildClip(child, index);
        get();
        return;
    }
    // A title of its own number in the project's "tl" folder, never another title's picture.
    MRTimelineService* timeline = MRServices::timeline();
    auto child = MRProjectPictures::newPictureClip(
        "Nubivent.tiff", MRClipTypeBigStill, 2.0,
        timeline ? timeline->undoPoolClips() : MRProjectPictures::ClipList{});
    if (!child) return;  // told the user
    child->setStartPt(container->startPt());
    child->useTitleEditor();
    container->insertChildClip(child, index);
    // The container must lose the selection before the final get(): selectedClip() prefers the
    // timeline's selected clip and would forget the new child, so the panel would show the
    // container again.
    container->deselect();
    mSelectedChild = child;
    mirelo::NotificationCenter::defaultCenter().post("NeedRefreshedTimeline", this);
    MRProjectPictures::startNewTitle(child);
    get();
}

void MRInspector::deleteChildClip() {
    auto container = selectedClip();
    if (!container) return;
    const int index = mO.mChildClipsPopUp->currentIndex();
    // The row shown in the list decides which child goes, not the container's own chosen index. An
    // empty list gives -1, which ends here before the cast to unsigned below.
    if (index < 0 || index >= container->childClipCount()) return;
    container->removeChildClipAtIndex(uint32_t(index));
    get();
    redraw();
}

void MRInspector::selectChildClip() {
    auto container = selectedClip();
    if (!container) return;
    auto child = chosenChild(*container);
    if (!child) return;
    // Deselecting comes first because selectedClip() returns the chosen child only while the
    // timeline has no single selected clip.
    container->deselect();  // the timeline then has no selected clip
    mSelectedChild = child;
    mirelo::NotificationCenter::defaultCenter().post("NeedRefreshedTimeline", this);
    get();
}

void MRInspector::setStartPtForChildClip() {
    auto container = selectedClip();
    if (!container) return;
    auto child = chosenChild(*container);
    if (!child) return;
    MRMonitorService* monitor = MRServices::monitor();
    // Without a monitor there is no canvas time, and the child starts at 0.
    child->setStartPt(monitor ? monitor->canvasTime() : 0.0);
    redraw();
}

void MRInspector::loadChildClip() {
    auto clip = selectedClip();
    MRMonitorService* monitor = MRServices::monitor();
    if (clip && monitor) monitor->loadClipInViewer(clip);
}

void MRInspector::set3DModel() {
    auto clip = selectedClip();
    if (!clip) return;
    mirelo::FilePanel panel;
    panel.title = "Choose a 3D Model";
    panel.extensions = {"obj"};
    const std::vector<std::string> chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    // An empty list means that nothing was chosen; the clip then keeps the model it has.
    if (chosen.empty()) return;
    clip->setModelWithPath(chosen.front());
    redraw();
}

void MRInspector::delete3DModel() {
    auto clip = selectedClip();
    if (!clip) return;
    clip->setModelWithPath("");
    redraw();
}

void MRInspector::gImageFromFileSet(int group) {
    auto clip = selectedClip();
    // The slot number is checked before the panel opens, so the user is not asked for a picture
    // that has no place to go.
    if (!clip || group < 0 || group >= kMRModelGroupCount) return;
    mirelo::FilePanel panel;
    panel.title = "Choose a Picture for the Model Group";
    panel.extensions = {"tiff", "tif"};
    const std::vector<std::string> chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    if (chosen.empty()) return;
    // The whole slot is read, one member changed and the whole written back, so the group's other
    // settings survive.
    _MRModelGroup slot = clip->modelGroupAtIndex(uint32_t(group));
    slot.imageFromFile = chosen.front();
    clip->setModelGroup(slot, uint32_t(group));
}
