// The Qt side of alerts and the alert sounds: buttons answered in their order, the default and
// the escape button, and sounds of our own that play through the sound server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <map>

#include "platform/media/Movie.h"
#include "shell/MRQtInteraction.h"
#include "tests/platform/audio/MonitorRecorder.h"
#include "tests/support/SavePanelDriver.h"
#include "tests/support/Waits.h"

namespace {

// Answers the next alert with `press` (a button's title, or "Escape" / "Return").
void answerAlert(const QString& press, QString* seenTitle = nullptr,
                 QStringList* seenButtons = nullptr) {
    QTimer::singleShot(100, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            if (seenTitle) *seenTitle = box->windowTitle();
            if (seenButtons)
                for (QAbstractButton* b : box->buttons()) *seenButtons << b->text();
            if (press == "Escape" || press == "Return") {
                QKeyEvent down(QEvent::KeyPress,
                               press == "Escape" ? Qt::Key_Escape : Qt::Key_Return, Qt::NoModifier);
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
        {"Bottle", 0.35},   {"Blow", 0.45}, {"Glass", 0.9}, {"Sosumi", 0.4},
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

namespace {

// The file dialog on the screen, once it shows.
QFileDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Runs `step` on the panel once it shows; a panel still open `patience` ms later is cancelled
// (it did not take what it was given), and `stillOpenIn` tells in which folder it was left.
void onPanel(const std::function<void(QFileDialog*)>& step, QString* stillOpenIn,
             int patience = 2000) {
    QTimer::singleShot(150, [=] {
        QPointer<QFileDialog> dialog = shownDialog();
        if (!dialog) return;
        step(dialog);
        QTimer::singleShot(patience, [=] {
            if (!dialog || !dialog->isVisible()) return;
            *stillOpenIn = dialog->directory().absolutePath();
            dialog->reject();
        });
    });
}

// The item of a path in the dialog's list, once the folder is read.
QRect itemRect(QFileDialog* dialog, const QString& path, QListView** viewOut) {
    auto* view = dialog->findChild<QListView*>("listView");
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!view || !model) return {};
    *viewOut = view;
    QRect rect;
    (void)QTest::qWaitFor(
        [&] {
            rect = view->visualRect(model->index(path));
            return rect.isValid() && !rect.isEmpty();
        },
        mirelo::test::kWaitMs);
    return rect;
}

class BundlePanels : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString root, bundle;
    MRQtInteraction ui;
    QStringList shownFolders;  // every folder a panel showed
    QString stillOpenIn;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).canonicalPath();
        bundle = root + "/X.mrlo";
        for (const char* sub : {"X.mrlo/src", "X.mrlo/tl", "X.mrlo/mk", "Plain"})
            ASSERT_TRUE(QDir(root).mkpath(sub));
        QFile data(bundle + "/data");
        ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    }
    // Notes the folders the panel shows from the moment it is found.
    void watchFolders(QFileDialog* dialog) {
        if (auto* model = dialog->findChild<QFileSystemModel*>())
            QObject::connect(model, &QFileSystemModel::rootPathChanged, dialog,
                             [this](const QString& path) { shownFolders << path; });
    }
    bool showedInside() const {
        for (const QString& f : shownFolders)
            if (f.startsWith(bundle)) return true;
        return false;
    }
    mirelo::FilePanel newProjectPanel() const {
        mirelo::FilePanel panel;
        panel.title = "New Project";
        panel.confirmTitle = "New";
        panel.directory = root.toStdString();
        panel.extensions = {"mrlo"};
        panel.suggestedName = "My Great Movie";
        return panel;
    }
    mirelo::FilePanel openProjectPanel() const {
        mirelo::FilePanel panel;
        panel.title = "Open Project";
        panel.directory = root.toStdString();
        panel.extensions = {"mrlo"};
        panel.chooseDirectories = true;
        return panel;
    }
};

// New Project typed as the name of an existing project: the panel answers that bundle (the
// editor then asks whether to replace it) instead of opening it as a folder, where a second
// confirmation would nest a project inside it.
TEST_F(BundlePanels, ABundleTypedIntoTheSavePanelIsChosen) {
    for (const char* typed : {"X.mrlo", "X"}) {
        shownFolders.clear();
        stillOpenIn.clear();
        onPanel(
            [&](QFileDialog* dialog) {
                watchFolders(dialog);
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_TRUE(name);
                name->setText(typed);
                QTest::keyClick(name, Qt::Key_Return);
            },
            &stillOpenIn);
        const auto chosen = ui.runSavePanel(newProjectPanel());
        EXPECT_TRUE(stillOpenIn.isEmpty())
            << typed << ": left open in " << stillOpenIn.toStdString();
        ASSERT_TRUE(chosen) << typed;
        EXPECT_EQ(*chosen, (root + "/" + typed).toStdString());
        EXPECT_FALSE(showedInside()) << typed;
    }
    // A double click on it in the list chooses it as well.
    shownFolders.clear();
    stillOpenIn.clear();
    onPanel(
        [&](QFileDialog* dialog) {
            watchFolders(dialog);
            QListView* view = nullptr;
            const QRect rect = itemRect(dialog, bundle, &view);
            ASSERT_TRUE(view && rect.isValid());
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        },
        &stillOpenIn);
    const auto clicked = ui.runSavePanel(newProjectPanel());
    EXPECT_TRUE(stillOpenIn.isEmpty()) << stillOpenIn.toStdString();
    ASSERT_TRUE(clicked);
    EXPECT_EQ(*clicked, bundle.toStdString());
    EXPECT_FALSE(showedInside());
}

// In the Open Project panel a bundle is chosen by a double click, never shown from inside; a
// path into one lands beside it with it selected; a plain folder is entered, not chosen.
TEST_F(BundlePanels, TheOpenPanelChoosesBundlesAndNeverShowsTheirInsides) {
    onPanel(
        [&](QFileDialog* dialog) {
            watchFolders(dialog);
            QListView* view = nullptr;
            const QRect rect = itemRect(dialog, bundle, &view);
            ASSERT_TRUE(view && rect.isValid());
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        },
        &stillOpenIn);
    std::vector<std::string> chosen = ui.runOpenPanel(openProjectPanel());
    EXPECT_TRUE(stillOpenIn.isEmpty()) << stillOpenIn.toStdString();
    EXPECT_EQ(chosen, std::vector<std::string>{bundle.toStdString()});
    EXPECT_FALSE(showedInside());

    // Typed paths: into the bundle, and a plain folder.
    QString afterInside, selectedAfterInside, afterPlain;
    onPanel(
        [&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            name->setText(bundle + "/src");
            QTest::keyClick(name, Qt::Key_Return);
            QTest::qWait(300);
            afterInside = dialog->directory().absolutePath();
            selectedAfterInside = dialog->selectedFiles().value(0);
            name->setText("Plain");
            QTest::keyClick(name, Qt::Key_Return);
            QTest::qWait(300);
            afterPlain = dialog->directory().absolutePath();
            dialog->reject();
        },
        &stillOpenIn);
    chosen = ui.runOpenPanel(openProjectPanel());
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(afterInside.toStdString(), root.toStdString());
    EXPECT_EQ(selectedAfterInside.toStdString(), bundle.toStdString());
    EXPECT_EQ(afterPlain.toStdString(), (root + "/Plain").toStdString());
}

// The Open Project panel reads as an open panel of documents, not as a folder chooser; one
// that chooses a folder keeps the folder chooser's words.
TEST_F(BundlePanels, TheOpenPanelReadsAsOneThatOpensDocuments) {
    mirelo::FilePanel folder;
    folder.title = "Choose the folder";
    folder.directory = root.toStdString();
    folder.chooseDirectories = true;
    struct Case {
        mirelo::FilePanel panel;
        const char* title;
        const char* label;
        const char* button;
    } cases[] = {{openProjectPanel(), "Open Project", "Name:", "Open"},
                 {folder, "Choose the folder", "Directory:", "Choose"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QString title, label, button;
        onPanel(
            [&](QFileDialog* dialog) {
                title = dialog->windowTitle();
                if (auto* l = dialog->findChild<QLabel*>("fileNameLabel")) label = l->text();
                if (auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox"))
                    if (QPushButton* b = box->button(QDialogButtonBox::Open)) button = b->text();
                dialog->reject();
            },
            &stillOpenIn);
        EXPECT_TRUE(ui.runOpenPanel(c.panel).empty());
        EXPECT_EQ(title.toStdString(), c.title);
        EXPECT_EQ(label.remove('&').toStdString(), c.label);
        EXPECT_EQ(button.remove('&').toStdString(), c.button);
    }
}

// A panel for other files (the Import panel) neither takes a bundle nor opens it.
TEST_F(BundlePanels, APanelForOtherFilesNeitherTakesNorOpensABundle) {
    mirelo::FilePanel panel;
    panel.title = "Import";
    panel.directory = root.toStdString();
    panel.allowMultiple = true;
    panel.extensions = {"mov", "tiff"};
    onPanel(
        [&](QFileDialog* dialog) {
            watchFolders(dialog);
            QListView* view = nullptr;
            const QRect rect = itemRect(dialog, bundle, &view);
            ASSERT_TRUE(view && rect.isValid());
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        },
        &stillOpenIn, 1000);
    EXPECT_TRUE(ui.runOpenPanel(panel).empty());
    EXPECT_EQ(stillOpenIn.toStdString(), root.toStdString());
    EXPECT_FALSE(showedInside());
}

// A save panel for one kind of file asks about the file it will write: a name typed without the
// extension names the existing movie as much as one typed with it. Kept, the panel stays open
// for another name; replaced, it answers that file.
TEST(QtInteraction, ASavePanelAsksBeforeReplacingTheFileItWillWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    for (const char* existing : {"e0.mov", "e0.v2.mov", "Take.MOV"}) {
        QFile f(root + "/" + existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(root).mkdir("Folder"));
    struct Case {
        const char* typed;
        bool replace;
        const char* asked;   // the file the question names; "" when none is asked
        const char* chosen;  // the answer; nullptr when the panel gave none
    } cases[] = {
        {"e0", false, "e0.mov", nullptr},           {"e0", true, "e0.mov", "e0.mov"},
        {"e0.mov", false, "e0.mov", nullptr},       {"e0.v2", false, "e0.v2.mov", nullptr},
        {"Take.MOV", true, "Take.MOV", "Take.MOV"}, {"e1", false, "", "e1.mov"},
        {"e1.v2", false, "", "e1.v2.mov"},
    };
    MRQtInteraction ui;
    for (const Case& c : cases) {
        mirelo::FilePanel panel;
        panel.title = "Export";
        panel.directory = root.toStdString();
        panel.extensions = {"mov"};
        panel.suggestedName = "My Great Movie.mov";
        save_panel::Seen seen;
        save_panel::typeName(c.typed, c.replace, &seen);
        const std::optional<std::string> chosen = ui.runSavePanel(panel);
        ASSERT_TRUE(seen.shown) << c.typed;
        if (*c.asked)
            EXPECT_TRUE(seen.question.startsWith(QString(c.asked) + " already exists"))
                << c.typed << ": " << seen.question.toStdString();
        else
            EXPECT_TRUE(seen.question.isEmpty()) << c.typed << ": " << seen.question.toStdString();
        EXPECT_EQ(seen.leftOpen, c.chosen == nullptr) << c.typed;
        EXPECT_EQ(chosen, c.chosen
                              ? std::optional<std::string>((root + "/" + c.chosen).toStdString())
                              : std::nullopt)
            << c.typed;
    }
    // A folder named is entered, not given a movie's name.
    save_panel::Seen seen;
    save_panel::typeName("Folder", false, &seen);
    mirelo::FilePanel panel;
    panel.directory = root.toStdString();
    panel.extensions = {"mov"};
    EXPECT_FALSE(ui.runSavePanel(panel));
    EXPECT_TRUE(seen.leftOpen);
    EXPECT_EQ(seen.folder.toStdString(), (root + "/Folder").toStdString());
}

}  // namespace
