// The Qt side of alerts and the alert sounds: buttons answered in their order, the default and
// the escape button, and sounds of our own that play through the sound server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <map>

#include "platform/media/Movie.h"
#include "shell/MRQtInteraction.h"
#include "tests/platform/audio/MonitorRecorder.h"

namespace {

// Answers the next alert with `press` (a button's title, or "Escape" / "Return").
void answerAlert(const QString& press, QString* seenTitle = nullptr, QStringList* seenButtons = nullptr) {
    QTimer::singleShot(100, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            if (seenTitle) *seenTitle = box->windowTitle();
            if (seenButtons)
                for (QAbstractButton* b : box->buttons()) *seenButtons << b->text();
            if (press == "Escape" || press == "Return") {
                QKeyEvent down(QEvent::KeyPress, press == "Escape" ? Qt::Key_Escape : Qt::Key_Return,
                               Qt::NoModifier);
                QApplication::sendEvent(box, &down);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press) b->click();
        }
    });
}

TEST(QtInteraction, AlertsAnswerTheIndexOfTheButton) {
    MRQtInteraction ui;
    const mirelo::Alert question{"Save before quit?", "Would you like to save?", {"Quit", "Save"}};
    QString title;
    QStringList buttons;
    answerAlert("Save", &title, &buttons);
    EXPECT_EQ(ui.runAlert(question), 1);
    EXPECT_EQ(title, "Save before quit?");
    EXPECT_EQ(buttons.size(), 2);

    answerAlert("Return");  // the first button is the default
    EXPECT_EQ(ui.runAlert(question), 0);

    const mirelo::Alert feedback{"Feedback", "", {"Go to Support Website", "Cancel"}};
    answerAlert("Escape");
    EXPECT_EQ(ui.runAlert(feedback), 1);

    answerAlert("OK");  // no buttons given: "OK"
    EXPECT_EQ(ui.runAlert({"Could not save project.", "", {}}), 0);
}

// Answers the next alert by closing its window, as its close box does.
void closeAlert() {
    QTimer::singleShot(100, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
    });
}

// A question whose answer may lose work: Return takes the default button given, Escape and the
// close box the cancel button, whatever its title.
TEST(QtInteraction, AlertsTakeTheirDefaultAndCancelButtons) {
    MRQtInteraction ui;
    mirelo::Alert question{"Save before quit?", "", {"Quit", "Save", "Keep Editing"}};
    question.defaultButton = 1;
    question.cancelButton = 2;
    struct Case {
        const char* press;  // null: the close box
        int answer;
    };
    const Case cases[] = {{"Return", 1}, {"Escape", 2}, {nullptr, 2}, {"Quit", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press ? c.press : "close box");
        if (c.press)
            answerAlert(c.press);
        else
            closeAlert();
        EXPECT_EQ(ui.runAlert(question), c.answer);
    }
}

// Alerts name up to three buttons and leave the rest empty: an empty title is no button, and
// the answer is still the index of the title given. Titles show as written, "&" included.
TEST(QtInteraction, EmptyButtonTitlesAreLeftOutAndTitlesShowAsWritten) {
    MRQtInteraction ui;
    QStringList buttons;
    answerAlert("OK", nullptr, &buttons);
    EXPECT_EQ(ui.runAlert({"Could not open the movie.", "", {"OK", "", ""}}), 0);
    EXPECT_EQ(buttons, QStringList{"OK"});

    buttons.clear();
    answerAlert("Remove", nullptr, &buttons);
    EXPECT_EQ(ui.runAlert({"Missing file", "", {"", "Remove", ""}}), 1);
    EXPECT_EQ(buttons, QStringList{"Remove"});

    buttons.clear();
    answerAlert("Return", nullptr, &buttons);
    EXPECT_EQ(ui.runAlert({"Nothing to press", "", {"", "", ""}}), 0);
    EXPECT_EQ(buttons, QStringList{"OK"});

    // "&&" is how Qt shows one "&".
    buttons.clear();
    answerAlert("Set In && Out", nullptr, &buttons);
    EXPECT_EQ(ui.runAlert({"Marks", "", {"Cancel", "Set In & Out"}}), 1);
    EXPECT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons.contains("Set In && Out"));
}

TEST(QtInteraction, SoundsAreOurOwn) {
    const std::map<std::string, double> seconds = {
        {"Bottle", 0.35}, {"Blow", 0.45}, {"Glass", 0.9}, {"Sosumi", 0.4},
        {"Submarine", 1.0}, {"Tink", 0.12}, {"Beep", 0.16}};
    for (const auto& [name, length] : seconds) {
        SCOPED_TRACE(name);
        const std::string path = MRQtInteraction::soundPath(name);
        mirelo::media::Movie sound;
        ASSERT_EQ(mirelo::media::Movie::open(path, sound), mirelo::media::MediaError::None);
        EXPECT_TRUE(sound.info().hasSound);
        EXPECT_NEAR(sound.durationSeconds(), length, 0.02);
    }
    EXPECT_TRUE(MRQtInteraction::soundPath("Funk").empty());
}

TEST(QtInteraction, ASoundPlaysThroughTheSoundServer) {
    mirelo::test::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    MRQtInteraction ui;
    ui.playSystemSound("Submarine");
    EXPECT_TRUE(recorder.untilAudible());
    EXPECT_TRUE(recorder.untilSilent());
    ui.beep();
    EXPECT_TRUE(recorder.untilAudible());
}

}  // namespace

// Every kind of open panel shows the title it was given (Qt's dialog names itself after its
// mode unless told otherwise); a cancelled panel gives nothing.
TEST(QtInteraction, OpenPanelsKeepTheirTitle) {
    MRQtInteraction ui;
    struct Case {
        bool directories, multiple;
    } cases[] = {{true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        mirelo::FilePanel panel;
        panel.title = "Open";
        panel.chooseDirectories = c.directories;
        panel.allowMultiple = c.multiple;
        QString seen;
        QTimer::singleShot(100, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    seen = dialog->windowTitle();
                    dialog->reject();
                }
        });
        EXPECT_TRUE(ui.runOpenPanel(panel).empty());
        EXPECT_EQ(seen.toStdString(), "Open") << c.directories << c.multiple;
    }
}
