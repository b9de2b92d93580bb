// The preferences' tables, rules and stored settings.

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "shell/MRPrefs.h"

namespace {

// Drives the preferences controller through its controls and setters, reads the results back
// through its getters, and keeps its settings in a file inside a temporary directory. Every
// fixture test starts on an empty directory, so the controller begins with its first values. A
// later run is imitated by destroying that controller and building another on the same file. The
// expected menu titles and numbers come from two tables whose row order is the menu order. The
// last test works without the fixture, on the shared controller and the suite's own settings file.
class Prefs : public testing::Test {
  protected:
    // Only the temporary directory exists at this point. The Mirelo folder inside it is not made
    // here, so the code under test has to create it before it can write the file.
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mFile = mDir.filePath("Mirelo/Mirelo.conf").toStdString();
        prefs = std::make_unique<MRPrefs>(mFile);
    }
    const MRPrefs::Outlets& o() const { return prefs->outlets(); }
    // Hands the caller a second, independent controller on the same file. The tests reset prefs
    // first, so two controllers never work on the file at once.
    std::unique_ptr<MRPrefs> reopen() { return std::make_unique<MRPrefs>(mFile); }

    // Declared before prefs because members are destroyed in reverse order: the controller goes
    // first, while the directory it may still write to exists.
    QTemporaryDir mDir;
    std::string mFile;
    std::unique_ptr<MRPrefs> prefs;
};

// One expected menu item. Its position in the table is its menu index, and the leading and inner
// spaces of the title take part in the comparison.
struct PresetRow {
    int width, height;
    const char* title;
};
// Written out again here rather than taken from the code, so a changed title fails.
const PresetRow kPresets[] = {
    {320, 240, "  320 x 240     QVGA"},  {480, 360, "  480 x 360"},
    {640, 480, "  640 x 480     NTSC"},  {768, 576, "  768 x 576     PAL"},
    {848, 480, "  848 x 480     HD480"}, {1280, 720, "1280 x 720     HD720"},
    {1440, 900, "1440 x 900     WXGA+"}, {1920, 1080, "1920 x 1080   HD1080"},
    {3840, 2160, "3840 x 2160   UHD"},   {4096, 2160, "4096 x 2160   4K"},
};

// One expected frame rate item. The number is compared with == and not with a tolerance, so it
// must be the very float that fps() answers.
struct RateRow {
    float fps;
    const char* title;
};
const RateRow kRates[] = {
    {8.0f, "8"},   {10.0f, "10"},          {12.0f, "12"},          {15.0f, "15"}, {23.98f, "23.98"},
    {24.0f, "24"}, {25.0f, "25      PAL"}, {29.95f, "29.95 NTSC"}, {30.0f, "30"},
};

}  // namespace

TEST_F(Prefs, SizeMenuHoldsTheTenPresetsWithTheirExactTitles) {
    ASSERT_EQ(o().sizePopUp->count(), 10);
    // Both counts are asserted before the loop, since a shorter table would make the indexing
    // below run past its end.
    ASSERT_EQ(MRPrefs::sizePresets().size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(o().sizePopUp->itemText(i).toStdString(), kPresets[i].title) << i;
        EXPECT_EQ(MRPrefs::sizePresets()[i].width, kPresets[i].width) << i;
        EXPECT_EQ(MRPrefs::sizePresets()[i].height, kPresets[i].height) << i;
    }
}

TEST_F(Prefs, ChoosingEachPresetFillsTheSizeFields) {
    // Walk the menu with the keyboard as a user does; each step is a choice of the item.
    o().sizePopUp->setCurrentIndex(0);
    // setCurrentIndex does not emit the combo box's activated signal, which Qt keeps for choices
    // made by the user, so the first item is applied by a direct call.
    prefs->preset();
    for (int i = 0; i < 10; ++i) {
        // Each Down key moves the selection by one. The first pass must skip it, or the walk would
        // begin at item 1 and item 0 would go unchecked.
        if (i > 0) QTest::keyClick(o().sizePopUp, Qt::Key_Down);
        ASSERT_EQ(o().sizePopUp->currentIndex(), i);
        EXPECT_EQ(o().widthField->text().toInt(), kPresets[i].width) << i;
        EXPECT_EQ(prefs->width(), kPresets[i].width) << i;
        EXPECT_EQ(prefs->height(), kPresets[i].height) << i;
    }
}

TEST_F(Prefs, FrameRateMenuHoldsTheNineRatesAndFpsAnswersEach) {
    ASSERT_EQ(o().fpsPopUp->count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(o().fpsPopUp->itemText(i).toStdString(), kRates[i].title) << i;
        // Selecting from code is enough here, because fps() answers from the item selected at the
        // time of the call.
        o().fpsPopUp->setCurrentIndex(i);
        EXPECT_EQ(prefs->fps(), kRates[i].fps) << i;  // exact: 29.95, not 29.97
    }
}

TEST_F(Prefs, SetFpsFFollowsItsRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        const char* expectedTitle;  // null: the selection stays as it was
    };
    const Case cases[] = {
        {29.97f, "29.95 NTSC"},
        {29.5f, "29.95 NTSC"},
        {23.976f, "23.98"},
        {23.5f, "23.98"},
        {24.5f, "25      PAL"},
        {25.0f, "25      PAL"},
        {25.4f, "25      PAL"},
        {24.0f, "24"},
        {8.0f, "8"},
        {7.6f, "8"},
        {10.4f, "10"},
        {14.5f, "15"},
        {30.0f, "30"},
        {30.49f, "30"},
        {12.0f, "12"},
        // no item carries the rounded rate
        {20.0f, nullptr},
        {60.0f, nullptr},
        {29.0f, nullptr},
        {23.0f, nullptr},
        {0.4f, nullptr},
        // outside (0, 60] and not finite
        {0.0f, nullptr},
        {-25.0f, nullptr},
        {61.0f, nullptr},
        {60.01f, nullptr},
        {nan, nullptr},
        {inf, nullptr},
        {-inf, nullptr},
    };
    for (const Case& c : cases) {
        // Every case starts from the same item, so a rate that must be ignored shows up as "10"
        // and not as what the case before it selected.
        o().fpsPopUp->setCurrentIndex(1);  // "10"
        prefs->setFpsF(c.rate);
        const std::string expected = c.expectedTitle ? c.expectedTitle : "10";
        EXPECT_EQ(o().fpsPopUp->currentText().toStdString(), expected) << c.rate;
        // Whatever was sent, fps() must still answer one of the nine table rates. A NaN that
        // slipped through would fail here, as it equals nothing.
        bool known = false;
        for (const RateRow& r : kRates) known |= prefs->fps() == r.fps;
        EXPECT_TRUE(known) << c.rate;
    }
}

// A side is accepted from 51 to 4999 and otherwise ignored. The preset menu moves only when the
// two fields together match one of its items.
TEST_F(Prefs, SetWidthFAndHeightFFollowTheirRules) {
    struct Case {
        int setWidth, setHeight;  // sent in this order
        int width, height;        // fields afterwards
        const char* preset;       // selected afterwards
    };
    // Each case starts from 640 x 480 with the NTSC item selected.
    const Case cases[] = {
        {1920, 1080, 1920, 1080, "1920 x 1080   HD1080"},
        {1000, 480, 1000, 480, "  640 x 480     NTSC"},  // no preset: menu unchanged
        {50, 480, 640, 480, "  640 x 480     NTSC"},     // 50 is ignored
        {51, 4999, 51, 4999, "  640 x 480     NTSC"},    // the edges inside
        {5000, 0, 640, 480, "  640 x 480     NTSC"},     // 5000 and 0 ignored
        {-1920, -1080, 640, 480, "  640 x 480     NTSC"},
        {4096, 2160, 4096, 2160, "4096 x 2160   4K"},
        {320, 240, 320, 240, "  320 x 240     QVGA"},
    };
    for (const Case& c : cases) {
        // The fields are put back before the menu, so that a case neither inherits a size nor a
        // selection from the one before it.
        o().widthField->setText("640");
        o().heightField->setText("480");
        o().sizePopUp->setCurrentIndex(2);
        // The two calls are separate steps. For 1920 x 1080 the fields hold 1920 x 480 after this
        // one, which is no preset, and only the height call completes the pair that selects
        // HD1080.
        prefs->setWidthF(c.setWidth);
        prefs->setHeightF(c.setHeight);
        EXPECT_EQ(o().widthField->text().toInt(), c.width) << c.setWidth;
        EXPECT_EQ(o().heightField->text().toInt(), c.height) << c.setHeight;
        EXPECT_EQ(prefs->width(), c.width);
        EXPECT_EQ(prefs->height(), c.height);
        EXPECT_EQ(o().sizePopUp->currentText().toStdString(), c.preset) << c.setWidth;
    }
}

TEST_F(Prefs, IgnoredSizeStillBringsThePresetInLineWithTheFields) {
    o().widthField->setText("768");
    o().heightField->setText("576");
    // Setting the texts from code leaves the menu where it was, at NTSC, so menu and fields
    // disagree before the call below.
    ASSERT_EQ(o().sizePopUp->currentIndex(), 2);
    // 50 is refused and the width stays 768, yet the call still looks up the size in the fields,
    // 768 x 576, and selects PAL.
    prefs->setWidthF(50);
    EXPECT_EQ(o().sizePopUp->currentText().toStdString(), "  768 x 576     PAL");
}

TEST_F(Prefs, SizeFieldsNeverAnswerASizeOutsideTheBufferRange) {
    struct Case {
        const char* text;
        int width;
    };
    // Text counts only as a whole number: "12abc" is not read as 12, though blanks around 720 do
    // no harm. 2147483648 is one more than a 32-bit int can hold and must give the default, not a
    // wrapped value.
    const Case cases[] = {
        {"", 640},      {"0", 640},     {"50", 640},    {"51", 51},
        {"4999", 4999}, {"5000", 640},  {"99999", 640}, {"-640", 640},
        {"abc", 640},   {"12abc", 640}, {" 720 ", 720}, {"2147483648", 640},
    };
    for (const Case& c : cases) {
        // setText bypasses a field's validator, so texts that could not be typed reach the getters
        // too.
        o().widthField->setText(c.text);
        o().heightField->setText(c.text);
        EXPECT_EQ(prefs->width(), c.width) << c.text;
        // A width of 640 in the table always means the default was used, as no row has "640" for
        // its text. The height then falls back to its own default, 480, and otherwise equals the
        // width.
        EXPECT_EQ(prefs->height(), c.width == 640 ? 480 : c.width) << c.text;
    }
}

TEST_F(Prefs, GettersAnswerTheFirstValues) {
    EXPECT_EQ(prefs->width(), 640);
    EXPECT_EQ(prefs->height(), 480);
    EXPECT_EQ(o().sizePopUp->currentText().toStdString(), "  640 x 480     NTSC");
    EXPECT_EQ(prefs->fps(), 25.0f);
    EXPECT_EQ(prefs->quality(), 3);
    EXPECT_EQ(prefs->motionBlur(), 1.0f);
    EXPECT_FLOAT_EQ(prefs->motionBlurStep(), 0.5f);
    EXPECT_FALSE(prefs->retina());  // the test screen has a pixel ratio of 1
    EXPECT_FALSE(prefs->YUVRendering());
    EXPECT_TRUE(prefs->autoShowInspector());
    EXPECT_EQ(prefs->colorScheme(), 0);
    EXPECT_EQ(prefs->exportMetadata(), "Edited by Mirelo. Advanced real-time video editing.");
    EXPECT_EQ(prefs->p_version(), 0.0);
    EXPECT_EQ(prefs->projectPath(), mirelo::paths::movies() + "/My Great Movie.mrlo");
    EXPECT_EQ(prefs->MR_SMALL_TEXTURE_SIZE(), 256);
    EXPECT_EQ(prefs->MR_TEXTURE_SIZE(), 512);
}

TEST_F(Prefs, GettersReadTheControlsLive) {
    // button(1) looks the button up by its id in the group, not by position, and quality() answers
    // that same id.
    QTest::mouseClick(o().playbackQuality->button(1), Qt::LeftButton);
    EXPECT_EQ(prefs->quality(), 1);
    QTest::mouseClick(o().playbackQuality->button(2), Qt::LeftButton);
    EXPECT_EQ(prefs->quality(), 2);
    o().motionBlur->setValue(6);
    // The step control counts in hundredths, so 25 reads as 0.25.
    o().motionBlurStep->setValue(25);
    EXPECT_EQ(prefs->motionBlur(), 6.0f);
    EXPECT_FLOAT_EQ(prefs->motionBlurStep(), 0.25f);
    o().colorSchemePopUp->setCurrentIndex(2);
    EXPECT_EQ(prefs->colorScheme(), 2);
    QTest::mouseClick(o().autoShowInspector, Qt::LeftButton);
    EXPECT_FALSE(prefs->autoShowInspector());
    QTest::mouseClick(o().retina, Qt::LeftButton);
    EXPECT_TRUE(prefs->retina());
}

TEST_F(Prefs, HiddenStateVersionPathAndTextureSizes) {
    prefs->p_setVersion(3.24);
    EXPECT_EQ(prefs->p_version(), 3.24);
    // The second version is lower than the first, which shows that the setter replaces the value
    // and does not keep the highest.
    prefs->p_setVersion(2.5);
    EXPECT_EQ(prefs->p_version(), 2.5);
    prefs->setProjectPath("/somewhere/Else.mrlo");
    EXPECT_EQ(prefs->projectPath(), "/somewhere/Else.mrlo");
    // Both texture sizes double, from 256 to 512 and from 512 to 1024.
    prefs->makeHDReady();
    EXPECT_EQ(prefs->MR_SMALL_TEXTURE_SIZE(), 512);
    EXPECT_EQ(prefs->MR_TEXTURE_SIZE(), 1024);
}

TEST_F(Prefs, EmptyExportMetadataGetsTheDefaultTextBackInTheField) {
    o().exportMetadataField->setText("My own comment");
    EXPECT_EQ(prefs->exportMetadata(), "My own comment");
    o().exportMetadataField->clear();
    // The getter is called before the field is read again: by then the default text must be in the
    // field as well as in the answer.
    EXPECT_EQ(prefs->exportMetadata(), "Edited by Mirelo. Advanced real-time video editing.");
    EXPECT_EQ(o().exportMetadataField->text().toStdString(),
              "Edited by Mirelo. Advanced real-time video editing.");
}

TEST_F(Prefs, YUVRenderingCannotBeSwitchedOn) {
    EXPECT_FALSE(o().YUVRenderingCheckBox->isEnabled());
    // Qt delivers neither clicks nor keys to a disabled widget, so both ways of ticking the box
    // must leave it clear.
    QTest::mouseClick(o().YUVRenderingCheckBox, Qt::LeftButton);
    QTest::keyClick(o().YUVRenderingCheckBox, Qt::Key_Space);
    EXPECT_FALSE(o().YUVRenderingCheckBox->isChecked());
    EXPECT_FALSE(prefs->YUVRendering());
}

// Apart from YUV rendering, each value set here differs from its first value, so a setting that
// was lost and fell back cannot pass for one that was restored.
TEST_F(Prefs, UserSettingsComeBackInTheNextRun) {
    prefs->setWidthF(1280);
    prefs->setHeightF(720);
    prefs->setFpsF(29.97f);
    QTest::mouseClick(o().playbackQuality->button(2), Qt::LeftButton);
    o().motionBlur->setValue(4);
    o().motionBlurStep->setValue(20);
    o().colorSchemePopUp->setCurrentIndex(2);
    QTest::mouseClick(o().autoShowInspector, Qt::LeftButton);
    o().exportMetadataField->setText("Cut at home");
    QTest::keyClick(o().exportMetadataField, Qt::Key_Return);  // ends the edit
    QTest::mouseClick(o().retina, Qt::LeftButton);
    // With the first controller gone, the next one can take the values only from the file.
    prefs.reset();

    auto next = reopen();
    EXPECT_EQ(next->width(), 1280);
    EXPECT_EQ(next->height(), 720);
    EXPECT_EQ(next->outlets().sizePopUp->currentText().toStdString(), "1280 x 720     HD720");
    EXPECT_EQ(next->fps(), 29.95f);
    EXPECT_EQ(next->quality(), 2);
    EXPECT_EQ(next->motionBlur(), 4.0f);
    EXPECT_FLOAT_EQ(next->motionBlurStep(), 0.2f);
    EXPECT_EQ(next->colorScheme(), 2);
    EXPECT_FALSE(next->autoShowInspector());
    EXPECT_EQ(next->exportMetadata(), "Cut at home");
    EXPECT_TRUE(next->retina());
    EXPECT_FALSE(next->YUVRendering());
}

TEST_F(Prefs, DamagedSettingsFallBackToTheFirstValues) {
    // The controller must be gone before the file is damaged, or it could write its own values
    // over the bad ones.
    prefs.reset();
    {
        // The block ends the life of this object before the reopening, because QSettings writes
        // its pending changes at the latest when it is destroyed.
        QSettings s(QString::fromStdString(mFile), QSettings::IniFormat);
        // Each entry breaks its own rule: 99999 and -3 lie outside 51 to 4999, 42 is past the last
        // menu index, 9, and "maybe" is no yes or no.
        s.setValue("width", "99999");
        s.setValue("height", "-3");
        s.setValue("sizePreset", "42");
        s.setValue("fps", "nan");
        s.setValue("quality", "7");
        s.setValue("motionBlur", "1000");
        s.setValue("motionBlurStep", "x");
        s.setValue("autoShowInspector", "maybe");
        s.setValue("colorScheme", "-1");
        s.setValue("exportMetadata", "");
        s.setValue("retina", "perhaps");
    }
    auto next = reopen();
    EXPECT_EQ(next->width(), 640);
    EXPECT_EQ(next->height(), 480);
    EXPECT_EQ(next->outlets().sizePopUp->currentIndex(), 2);
    EXPECT_EQ(next->fps(), 25.0f);
    EXPECT_EQ(next->quality(), 3);
    EXPECT_EQ(next->motionBlur(), 1.0f);
    EXPECT_FLOAT_EQ(next->motionBlurStep(), 0.5f);
    EXPECT_TRUE(next->autoShowInspector());
    EXPECT_EQ(next->colorScheme(), 0);
    EXPECT_EQ(next->exportMetadata(), "Edited by Mirelo. Advanced real-time video editing.");
    EXPECT_FALSE(next->retina());
    // and the file is mended with what the controls hold
    EXPECT_EQ(mirelo::settings::storedRetina(mFile), std::optional<bool>(false));
    QSettings s(QString::fromStdString(mFile), QSettings::IniFormat);
    EXPECT_EQ(s.value("width").toInt(), 640);
}

TEST_F(Prefs, UnwritableSettingsFileIsLoggedAndTheWindowStillWorks) {
    prefs.reset();
    // A folder where the file should be: nothing can be written, nothing must break.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(mFile)));
    // mkpath creates a directory under the file's own name, which makes every attempt to open it
    // for writing fail.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mFile)));
    // Capturing starts before the controller is built, so that a message logged during its
    // construction is caught too.
    mirelo::LogCapture log;
    auto next = reopen();
    next->setWidthF(1920);
    EXPECT_EQ(next->width(), 1920);
    EXPECT_TRUE(log.contains("prefs: couldn't write the settings file"));
    EXPECT_EQ(mirelo::settings::storedRetina(mFile), std::nullopt);
}

TEST(SharedPrefs, IsOneControllerInstalledAsTheModelsPreferences) {
    MRPrefs* shared = MRPrefs::sharedPrefs();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(MRPrefs::sharedPrefs(), shared);
    // The cast gives the address of the service base inside the controller, so both sides compare
    // the same subobject.
    EXPECT_EQ(&MRServices::prefs(), static_cast<MRPrefsService*>(shared));
    EXPECT_FALSE(shared->window()->isVisible());  // built, not shown
    // Set through the controller and read through the service, the rate shows that both names lead
    // to one state.
    shared->setFpsF(15.0f);
    EXPECT_EQ(MRServices::prefs().fps(), 15.0f);
    // It keeps its settings in the suite's settings file.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(mirelo::paths::settingsFile())));
}
