// The preferences window on the test display: typing, choosing, losing the active state, and
// the retina setting reaching another program.

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "platform/foundation/NotificationCenter.h"
#include "shell/MRPrefs.h"
#include "tests/support/Waits.h"

namespace {

// Works the preferences window with simulated keys and clicks, so that typing rules, focus changes
// and window activation take part in the result. Each test starts with the window shown and
// active, on a settings file of its own. Results are looked for in the fields and getters, in the
// notifications posted when the window stops being active, and in the file as a separate process
// reads it. Activation, focus and popups change asynchronously, so the tests wait for them with a
// time limit before they check.
class PrefsWindow : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        prefs = std::make_unique<MRPrefs>(settingsFile().toStdString());
        prefs->showWindow();
        // Focus works only in an active window, so no test may begin before the window system has
        // activated this one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(prefs->window(), mirelo::test::kWaitMs));
    }
    // Laid out as XDG_CONFIG_HOME/Mirelo/Mirelo.conf, where a program started with
    // XDG_CONFIG_HOME = mDir looks for it.
    QString settingsFile() const { return mDir.filePath("Mirelo/Mirelo.conf"); }
    const MRPrefs::Outlets& o() const { return prefs->outlets(); }

    // Replaces the field's text the way a user does: select all, type.
    static void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        // Backspace does the clearing. With an empty text keyClicks sends nothing, and without
        // this key the old text would stay.
        QTest::keyClick(field, Qt::Key_Backspace);
        // The text goes in one character at a time, so the field can refuse each character by
        // itself.
        QTest::keyClicks(field, text);
    }

    QTemporaryDir mDir;
    std::unique_ptr<MRPrefs> prefs;
};

}  // namespace

TEST_F(PrefsWindow, ShowsCentredWithItsTitle) {
    QWidget* w = prefs->window();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Preferences");
    const QPoint screenCentre = w->screen()->availableGeometry().center();
    // The frame includes the window manager's border. The sum of both offsets may reach 4 pixels,
    // for example 2 across and 2 down.
    EXPECT_LE((w->frameGeometry().center() - screenCentre).manhattanLength(), 4);
}

TEST_F(PrefsWindow, TypedSizesAreReadAndOutOfRangeOnesBecomeTheDefault) {
    struct Case {
        const char* typed;
        const char* fieldAfterReturn;
        int width;
    };
    // "abc" leaves the field empty, so on Return it ends like "" with 640. In "-720" only the sign
    // is refused and the digits still go in, which gives 720 and not the default.
    const Case cases[] = {
        {"1920", "1920", 1920}, {"51", "51", 51},      {"4999", "4999", 4999},
        {"12", "640", 640},  // too small: the field is mended to the default
        {"0", "640", 640},      {"", "640", 640},      {"abc", "640", 640},  // letters never get in
        {"5000", "640", 640},   {"99999", "640", 640}, {"-720", "720", 720},  // so is the sign
    };
    for (const Case& c : cases) {
        typeInto(o().widthField, c.typed);
        QTest::keyClick(o().widthField, Qt::Key_Return);
        // The field and the getter are checked separately, as the getter could answer the default
        // while the bad text stayed visible.
        EXPECT_EQ(o().widthField->text().toStdString(), c.fieldAfterReturn) << c.typed;
        EXPECT_EQ(prefs->width(), c.width) << c.typed;
    }
}

TEST_F(PrefsWindow, ASizeLeftHalfTypedReadsAsTheDefaultAndIsMendedOnLeavingTheField) {
    // A lone "3" has to be allowed while typing, since it may become 300. Until then the getter
    // answers 480 and the field keeps what was typed.
    typeInto(o().heightField, "3");
    EXPECT_EQ(o().heightField->text(), "3");
    EXPECT_EQ(prefs->height(), 480);  // never a 3-pixel buffer
    // Leave the field for another control.
    QTest::mouseClick(o().exportMetadataField, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !o().heightField->hasFocus(); }, mirelo::test::kWaitMs));
    EXPECT_EQ(o().heightField->text(), "480");
}

TEST_F(PrefsWindow, ChoosingAPresetInTheMenuFillsTheFields) {
    QComboBox* menu = o().sizePopUp;
    QTest::mouseClick(menu, Qt::LeftButton);
    QAbstractItemView* list = menu->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, mirelo::test::kWaitMs));
    // A fresh popup ignores a release that could still belong to the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    // Rows count from 0, so row 7 is the eighth preset, 1920 x 1080. visualRect answers in
    // viewport coordinates, which is why the click goes to the viewport and not to the list.
    const QRect item = list->visualRect(menu->model()->index(7, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, mirelo::test::kWaitMs));
    EXPECT_EQ(menu->currentText().toStdString(), "1920 x 1080   HD1080");
    EXPECT_EQ(o().widthField->text(), "1920");
    EXPECT_EQ(o().heightField->text(), "1080");
    EXPECT_EQ(prefs->width(), 1920);
    EXPECT_EQ(prefs->height(), 1080);
}

TEST_F(PrefsWindow, TypingACustomSizeLeavesThePresetMenuAlone) {
    // 1000 x 480 matches no preset, so the menu keeps its last choice.
    typeInto(o().widthField, "1000");
    QTest::keyClick(o().widthField, Qt::Key_Return);
    EXPECT_EQ(prefs->width(), 1000);
    EXPECT_EQ(o().sizePopUp->currentText().toStdString(), "  640 x 480     NTSC");
}

TEST_F(PrefsWindow, LosingTheActiveStatePostsBothNotificationsInOrderEveryTime) {
    std::vector<std::string> seen;
    // One callback records the names of both notifications in a single list, which is what lets
    // the test check their order.
    mirelo::Observation all = mirelo::NotificationCenter::defaultCenter().observe(
        "", prefs.get(), [&](const mirelo::Notification& n) { seen.push_back(n.name); });

    QWidget other;
    other.setWindowTitle("Another window");
    other.resize(200, 100);
    for (int round = 1; round <= 2; ++round) {
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, mirelo::test::kWaitMs)) << round;
        // Each loss of the active state posts two notifications, so the total must reach 2 in the
        // first round and 4 in the second.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return seen.size() >= 2u * round; }, mirelo::test::kWaitMs))
            << round;
        // and back, which posts nothing
        prefs->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(prefs->window(), mirelo::test::kWaitMs)) << round;
        // The wait above ends as soon as enough have arrived. This pause gives a surplus one time
        // to come in, so the check below means exactly that many. No setting changes in either
        // round, so the posts do not depend on a change.
        QTest::qWait(50);
        EXPECT_EQ(seen.size(), 2u * round);
    }
    const std::vector<std::string> expected = {
        "MovieSizePrefsChangedNotif", "RetinaPrefsChangedNotif", "MovieSizePrefsChangedNotif",
        "RetinaPrefsChangedNotif"};
    EXPECT_EQ(seen, expected);
}

TEST_F(PrefsWindow, ObserversOfTheNotificationReadTheNewSettings) {
    // The canvas answers the notifications by reading the settings: they must be there.
    int seenWidth = 0;
    bool seenRetina = false;
    auto& center = mirelo::NotificationCenter::defaultCenter();
    mirelo::Observation size =
        center.observe(MRPrefs::kMovieSizeChanged, prefs.get(), [&](const mirelo::Notification& n) {
            // The cast relies on the sender being the controller, which holds because the
            // observation is limited to it. Reading inside the callback catches the settings as
            // they are at the moment of posting.
            seenWidth = static_cast<const MRPrefs*>(n.object)->width();
        });
    mirelo::Observation retina =
        center.observe(MRPrefs::kRetinaChanged, prefs.get(), [&](const mirelo::Notification& n) {
            seenRetina = static_cast<const MRPrefs*>(n.object)->retina();
        });
    typeInto(o().widthField, "1280");
    QTest::mouseClick(o().retina, Qt::LeftButton);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, mirelo::test::kWaitMs));
    // 0 can serve as the sign for "not yet called", because width() never answers less than 51.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seenWidth != 0; }, mirelo::test::kWaitMs));
    EXPECT_EQ(seenWidth, 1280);
    EXPECT_TRUE(seenRetina);
}

TEST_F(PrefsWindow, RetinaReachesTheSettingsFileForAnotherProgramAtOnce) {
    // Runs the reader program with the given configuration folder and returns its trimmed output.
    // A separate process shares no memory with this one, so its answer can come only from what is
    // on disk.
    auto readInAnotherProgram = [&](const QString& configHome) {
        QProcess reader;
        // The child gets a copy of the whole environment with just one variable replaced, so
        // everything else it needs to start stays in place.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        reader.setProcessEnvironment(env);
        reader.start(MIRELO_RETINA_READER, {});
        EXPECT_TRUE(reader.waitForFinished(30000));
        EXPECT_EQ(reader.exitCode(), 0);
        return QString::fromUtf8(reader.readAllStandardOutput()).trimmed().toStdString();
    };
    QTemporaryDir empty;
    EXPECT_EQ(readInAnotherProgram(empty.path()), "none");  // no file: follow the screen
    EXPECT_EQ(readInAnotherProgram(mDir.path()), "off");    // written when the window was made

    QTest::mouseClick(o().retina, Qt::LeftButton);
    ASSERT_TRUE(prefs->retina());
    // Nothing waits between the click and this read, so the new value has to be in the file by the
    // time the click has been handled.
    EXPECT_EQ(readInAnotherProgram(mDir.path()), "on");

    // Space switches the box back, which checks the keyboard path and that a stored "on" is
    // overwritten.
    QTest::keyClick(o().retina, Qt::Key_Space);
    ASSERT_FALSE(prefs->retina());
    EXPECT_EQ(readInAnotherProgram(mDir.path()), "off");
}
