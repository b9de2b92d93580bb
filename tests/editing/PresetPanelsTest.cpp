// The animation preset windows on the display, driven as a user drives them: a preset saved
// through the save panel, refused under a name in use with the panel kept open, then listed
// and applied through the preset panel; the panel's options, their enabling, Defaults and
// Delete; the alerts instead of a panel without a clip or keyframes.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "InspectorFixtures.h"
#include "model/MRKeyframe.h"
#include "model/MRProjectArchive.h"
#include "platform/foundation/StandardPaths.h"
#include "tests/support/Waits.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

class PresetPanels : public PresetTest {
  protected:
    // Runs `open` and, once its modal window is up, `drive`; a window that `drive` leaves open
    // is cancelled. Answers the modal window that was up (null: none was shown).
    QWidget* whileModal(const std::function<void()>& open, const std::function<void()>& drive) {
        QWidget* seen = nullptr;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            seen = QApplication::activeModalWidget();
            if (!seen) return;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(seen, mirelo::test::kWaitMs));
            drive();
            if (seen->isVisible()) static_cast<QDialog*>(seen)->reject();
        });
        timer.start(0);
        open();
        timer.stop();
        return seen;
    }
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < p.mAP_preset->count(); ++i) names << p.mAP_preset->itemText(i);
        return names;
    }
    std::vector<double> times(const MRClip& clip) const { return keyframeTimes(clip); }
};

}  // namespace

TEST_F(PresetPanels, SaveListAndApplyRoundTrip) {
    auto source = spanClip(10, 16);
    int x = 0;
    for (double t : {10.0, 11.0, 15.0, 16.0}) {
        source->setKeyframeAtTime(t);
        source->keyframeAtIndex(source->keyframeCount() - 1)->setPosition({x += 50, 8, 0});
    }
    show(source);
    QWidget* shown = whileModal([&] { inspector.saveAnimation(); },
                                [&] {
                                    QTest::keyClicks(p.mSA_name, "Bounce");
                                    click(p.mSA_save);
                                    EXPECT_FALSE(p.mSA_window->isVisible());
                                });
    EXPECT_EQ(shown, p.mSA_window);
    EXPECT_TRUE(ui.alerts.empty());
    ASSERT_TRUE(fs::is_regular_file(folder() + "/Bounce"));

    // The same name again: the alert, and the panel stays open with the name as typed.
    whileModal([&] { inspector.saveAnimation(); },
               [&] {
                   EXPECT_EQ(p.mSA_name->text(), "Bounce");
                   QTest::keyClick(p.mSA_name, Qt::Key_Return);  // Save is the default button
                   EXPECT_TRUE(p.mSA_window->isVisible());
                   EXPECT_EQ(p.mSA_name->text(), "Bounce");
                   click(p.mSA_cancel);
                   EXPECT_FALSE(p.mSA_window->isVisible());
               });
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Preset named Bounce already exists");
    EXPECT_EQ(ui.alerts[0].message, "Enter another name");

    // Listed and applied to a clip of 20 to 32 s with both segments kept.
    auto target = spanClip(20, 32);
    show(target);
    shown = whileModal([&] { inspector.animationPresets(); },
                       [&] {
                           EXPECT_EQ(listed(), QStringList{"Bounce"});
                           click(p.mAP_preserveP);
                           click(p.mAP_preserveQ);
                           click(p.mAP_apply);
                           EXPECT_FALSE(p.mAP_window->isVisible());
                       });
    EXPECT_EQ(shown, p.mAP_window);
    EXPECT_EQ(times(*target), (std::vector<double>{20, 21, 31, 32}));
    ASSERT_EQ(target->keyframeCount(), 4u);
    EXPECT_EQ(target->keyframeAtIndex(3)->position(), (_MRPosition{200, 8, 0}));
    EXPECT_TRUE(target->isMotionEnabled());
    EXPECT_EQ(ui.alerts.size(), 1u);  // nothing more to say
}

// Over an inspector standing at the screen's corner, the save panel opens centred on it but
// wholly on the screen.
TEST_F(PresetPanels, PanelsOpenOnTheScreen) {
    auto clip = spanClip(0, 4);
    clip->setKeyframeAtTime(1.0);
    show(clip);
    const QRect screen = inspector.screen()->availableGeometry();
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector, mirelo::test::kWaitMs));
    inspector.move(screen.right() - 120, screen.bottom() - 150);
    inspector.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&inspector, mirelo::test::kWaitMs));
    {
        QRect at;
        QWidget* shown =
            whileModal([&] { inspector.saveAnimation(); },
                       [&] { at = QApplication::activeModalWidget()->frameGeometry(); });
        ASSERT_TRUE(shown);
        EXPECT_TRUE(screen.contains(at))
            << shown->objectName().toStdString() << " at " << at.x() << "," << at.y() << " "
            << at.width() << "x" << at.height();
        // Still over the inspector's side of the screen.
        EXPECT_GT(at.center().x(), screen.center().x());
    }
}

TEST_F(PresetPanels, OptionsEnablingDefaultsAndDelete) {
    auto clip = spanClip(0, 4);
    show(clip);
    for (const char* name : {"One", "Two"}) {
        ASSERT_TRUE(mirelo::paths::ensureDirectory(folder()));
        ASSERT_TRUE(MRProjectArchive::writeKeyframesFile({std::make_shared<MRKeyframe>()},
                                                         folder() + "/" + name));
    }
    whileModal([&] { inspector.animationPresets(); },
               [&] {
                   // The first states: fitted to the frame and stretched, clip's keyframes
                   // replaced.
                   EXPECT_TRUE(p.mAP_autoAlignV->isChecked());
                   EXPECT_TRUE(p.mAP_autoAlignH->isChecked());
                   EXPECT_FALSE(p.mAP_smartSize->isChecked());
                   EXPECT_FALSE(p.mAP_smartSizeMaxMin->isEnabled());
                   EXPECT_TRUE(p.mAP_smartScale->isChecked());
                   EXPECT_TRUE(p.mAP_preserveP->isEnabled());
                   EXPECT_TRUE(p.mAP_supersede->isChecked());
                   EXPECT_FALSE(p.mAP_offset->isChecked());
                   click(p.mAP_smartScale);
                   EXPECT_FALSE(p.mAP_preserveP->isEnabled());
                   EXPECT_FALSE(p.mAP_preserveQ->isEnabled());
                   click(p.mAP_smartSize);
                   EXPECT_TRUE(p.mAP_smartSizeMaxMin->isEnabled());
                   click(p.mAP_offset);
                   click(p.mAP_cancel);
               });
    EXPECT_EQ(clip->keyframeCount(), 0u);

    // The states last while the program runs; Defaults puts back the first ones.
    whileModal([&] { inspector.animationPresets(); },
               [&] {
                   EXPECT_FALSE(p.mAP_smartScale->isChecked());
                   EXPECT_FALSE(p.mAP_preserveP->isEnabled());
                   EXPECT_TRUE(p.mAP_smartSize->isChecked());
                   EXPECT_TRUE(p.mAP_offset->isChecked());
                   click(p.mAP_default);
                   EXPECT_TRUE(p.mAP_smartScale->isChecked());
                   EXPECT_TRUE(p.mAP_preserveP->isEnabled());
                   EXPECT_FALSE(p.mAP_smartSize->isChecked());
                   EXPECT_FALSE(p.mAP_smartSizeMaxMin->isEnabled());
                   EXPECT_FALSE(p.mAP_offset->isChecked());
                   EXPECT_TRUE(p.mAP_window->isVisible());

                   // Delete asks, removes the chosen file and keeps the panel open.
                   EXPECT_EQ(listed(), (QStringList{"One", "Two"}));
                   p.mAP_preset->setCurrentIndex(1);
                   ui.alertAnswers = {0};
                   click(p.mAP_delete);
                   EXPECT_EQ(listed(), QStringList{"One"});
                   EXPECT_TRUE(p.mAP_window->isVisible());
                   ui.alertAnswers = {0};
                   click(p.mAP_delete);
                   EXPECT_TRUE(listed().isEmpty());
                   EXPECT_FALSE(p.mAP_apply->isEnabled());
                   EXPECT_FALSE(p.mAP_delete->isEnabled());
               });
    EXPECT_FALSE(fs::exists(folder() + "/Two"));
    EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(PresetPanels, AlertsInsteadOfAPanel) {
    auto never = [] { ADD_FAILURE() << "no panel should be shown"; };
    EXPECT_EQ(whileModal([&] { inspector.saveAnimation(); }, never), nullptr);
    EXPECT_EQ(whileModal([&] { inspector.animationPresets(); }, never), nullptr);
    show(spanClip(0, 4));  // a clip without keyframes
    EXPECT_EQ(whileModal([&] { inspector.saveAnimation(); }, never), nullptr);
    ASSERT_EQ(ui.alerts.size(), 3u);
    EXPECT_EQ(ui.alerts[0].title, "Select a clip (only one)");
    EXPECT_EQ(ui.alerts[0].message, "");
    EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(ui.alerts[1].title, "Select a clip (only one)");
    EXPECT_EQ(ui.alerts[2].title, "No keyframe setup");
}
