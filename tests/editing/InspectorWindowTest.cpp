// The inspector window on the display: the panels of a video clip and of a title clip as the
// screen shows them (saved to $TMPDIR/inspector-video.png and inspector-title.png), read back
// to check that the panel is white where no group lies and that groups are drawn where they
// were placed; the window's saved frame.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "InspectorFixtures.h"
#include "platform/foundation/Settings.h"
#include "tests/support/Waits.h"

using namespace fixtures;

namespace {

class InspectorWindow : public InspectorTest {
  protected:
    void SetUp() override {
        inspector.setGeometry(120, 60, inspector.width(), 700);
        inspector.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector, mirelo::test::kWaitMs));
    }
    // The scroll view's viewport as the screen shows it.
    QImage shot(const char* name) const {
        QApplication::processEvents();
        QTest::qWait(80);
        QWidget* port = inspector.scrollView()->viewport();
        const QPoint origin = port->mapToGlobal(QPoint(0, 0));
        QImage image = QGuiApplication::primaryScreen()
                           ->grabWindow(0, origin.x(), origin.y(), port->width(), port->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
        image.save(QDir(QDir::tempPath()).filePath(QString("inspector-%1.png").arg(name)));
        return image;
    }
    // Whether a row of the shot holds anything but white (a group's frame, text or control).
    static bool rowDrawn(const QImage& image, int y) {
        for (int x = 0; x < std::min(image.width(), 285); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::white)) return true;
        return false;
    }
    static bool blockWhite(const QImage& image, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            if (rowDrawn(image, y)) return false;
        return true;
    }
};

TEST_F(InspectorWindow, VideoPanelOnScreen) {
    auto clip = spanClip(0, 4);
    clip->setOpacity(0.5f);
    show(clip);
    const QImage image = shot("video");
    ASSERT_FALSE(image.isNull());
    // The panel is taller than the window: it scrolls, groups fill the view.
    EXPECT_GT(inspector.documentView()->height(), inspector.scrollView()->viewport()->height());
    QWidget* geometry = o().group(MRInspectorGroup::Geometry);
    EXPECT_TRUE(rowDrawn(image, geometry->y() + geometry->height() / 2));
    // The clip type field shows its text in dark pixels.
    const QRect field = o().mClipTypeField->geometry();
    int dark = 0;
    for (int y = field.top(); y < field.bottom(); ++y)
        for (int x = field.left(); x < field.right(); ++x)
            if (image.pixelColor(x, y).lightness() < 100) ++dark;
    EXPECT_GT(dark, 10);
}

TEST_F(InspectorWindow, TitlePanelOnScreenEndsInWhite) {
    auto clip = spanClip(0, 4, MRClipTypeBigStill);
    clip->useTitleEditor();
    clip->setTitleEffect(2);
    show(clip);
    const QImage image = shot("title");
    ASSERT_FALSE(image.isNull());
    const int end = inspector.heightCounter();
    ASSERT_LT(end + 20, image.height());
    QWidget* title = o().group(MRInspectorGroup::TitleEffect);
    EXPECT_TRUE(rowDrawn(image, title->y() + title->height() / 2));
    EXPECT_TRUE(blockWhite(image, end + 2, image.height()));
}

TEST_F(InspectorWindow, FrameIsSavedAndShowHideToggles) {
    inspector.move(200, 90);
    QApplication::processEvents();
    const QByteArray saved = mirelo::settings::open()->value("Inspector/geometry").toByteArray();
    EXPECT_FALSE(saved.isEmpty());
    inspector.showHide();
    EXPECT_FALSE(inspector.isVisible());
    inspector.showHide();
    EXPECT_TRUE(inspector.isVisible());
    MRInspector second;
    EXPECT_EQ(second.saveGeometry().isEmpty(), false);
    EXPECT_EQ(second.size(), inspector.size());
}

// Adding a keyframe fills the panel again; the panel stays where the user is working, so the
// position fields beside the button are still there to type into.
TEST_F(InspectorWindow, AddingAKeyframeKeepsThePanelInPlace) {
    auto clip = spanClip(0, 4);
    clip->enableMotion();
    show(clip);
    inspector.activateWindow();
    QScrollBar* bar = inspector.scrollView()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    QTest::mouseClick(o().mKeyframePlus, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(clip->keyframeCount(), 1u);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(o().mPositionXField->visibleRegion().isEmpty());
}

}  // namespace
