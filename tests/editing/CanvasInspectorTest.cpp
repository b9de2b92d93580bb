// The canvas's gestures with the real inspector: the clip a drag edits is the one the inspector
// edits (the timeline's selection, or the child chosen in a container), the keys edit the
// timeline's selection, and after each change the inspector's fields show the new values.

#include <QTest>

#include "InspectorFixtures.h"
#include "model/MRKeyframe.h"
#include "render/MRCanvas.h"

using namespace fixtures;

namespace {

// The project of 640 x 480 in a view of 320 x 240: one view pixel is two project pixels.
class CanvasInspector : public InspectorTest {
  protected:
    CanvasInspector() {
        MRServices::setInspector(&inspector);
        canvas.resize(320, 240);
        canvas.setWireframeMode(true);
        canvas.setInScrubMode(true);
    }
    ~CanvasInspector() override { MRServices::setInspector(nullptr); }
    void at(double t) {
        services.time = t;
        canvas.setTime(t);
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(&canvas, Qt::LeftButton, modifiers, from);
        QTest::mouseMove(&canvas, to);
        QTest::mouseRelease(&canvas, Qt::LeftButton, modifiers, to);
    }
    QString field(MRIntField* f) const { return f->text(); }

    MRCanvas canvas;
};

TEST_F(CanvasInspector, TheInspectorShowsWhatTheGestureWrote) {
    auto clip = spanClip(0, 4);
    ASSERT_TRUE((*tracks)[0]->addClip(clip));
    clip->setPosition({150, 180, 0});
    clip->setSize({200, 100});
    show(clip);
    ASSERT_EQ(field(o().mPositionXField), "150");

    drag({100, 100}, {110, 90});
    EXPECT_EQ(clip->position(), (_MRPosition{170, 160, 0}));
    EXPECT_EQ(field(o().mPositionXField), "170");
    EXPECT_EQ(field(o().mPositionYField), "160");

    drag({100, 100}, {100, 150}, Qt::ShiftModifier);
    EXPECT_EQ(field(o().mSizeWField), "300");
    EXPECT_EQ(field(o().mSizeHField), "150");
    EXPECT_EQ(field(o().mPositionXField), "120");

    QTest::keyClick(&canvas, Qt::Key_Left);
    EXPECT_EQ(field(o().mPositionXField), "119");
    QTest::qSleep(250);
    QTest::keyClick(&canvas, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(field(o().mCropRightField), "1");
    EXPECT_EQ(field(o().mCropBottomField), "1");

    // With motion on the fields show the keyframe at the playhead, which the turn wrote.
    clip->enableMotion();
    clip->setKeyframeAtTime(1.0);
    clip->setKeyframeAtTime(3.0);
    at(1.0);
    inspector.get();
    QTest::keyClick(&canvas, Qt::Key_2);
    drag({100, 100}, {100, 120}, Qt::AltModifier);
    EXPECT_EQ(clip->keyframeAtTime(1.0)->rotation(), (_MRRotation{0, 40, 0}));
    EXPECT_EQ(clip->rotation(), _MRRotation{});
    EXPECT_EQ(field(o().mRotationThetaField), "40");
}

TEST_F(CanvasInspector, ADragEditsTheChildChosenInAContainer) {
    auto container = spanClip(0, 4, MRClipTypeBigStill);
    container->useAsContainerClip();
    ASSERT_TRUE((*tracks)[0]->addClip(container));
    container->setClipNotInTrackF(false);
    auto child = spanClip(0, 4, MRClipTypeStill);
    child->setPosition({10, 20, 0});
    container->insertChildClip(child, 0);
    container->select();
    services.followSelection = true;
    show(container);
    container->setSelectedChildClipIndex(0);
    inspector.selectChildClip();
    ASSERT_EQ(inspector.selectedClip(), child);

    // The timeline has no single selection now: the drag moves the child, the keys nothing.
    drag({100, 100}, {90, 100});
    EXPECT_EQ(child->position(), (_MRPosition{-10, 20, 0}));
    EXPECT_EQ(container->position(), _MRPosition{});
    EXPECT_EQ(field(o().mPositionXField), "-10");
    QTest::keyClick(&canvas, Qt::Key_Down);
    EXPECT_EQ(child->position(), (_MRPosition{-10, 20, 0}));
}

}  // namespace
