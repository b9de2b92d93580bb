// The menus and the window commands: the entries and their shortcuts, which receiver enables
// them, shortcuts of disabled commands, the inspector's toggling title, the layouts, the
// screen recorder, the web pages, and screenshots of a menu, the about box and the first-run
// window (written beside the tests, in screenshots/).

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <filesystem>

#include "platform/foundation/Modifiers.h"
#include "platform/foundation/UserInteraction.h"
#include "shell/MRAbout.h"
#include "shell/MRAppController.h"
#include "shell/MRFirstRun.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"

namespace fs = std::filesystem;

// Catches the pages the editor asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Kept in the order the pages were asked for, duplicates included, so both the count and the
    // distinctness of the pages can be checked.
    QStringList urls;
  public slots:
    // Qt finds this slot by the name "open" handed to setUrlHandler, so renaming it or changing
    // its QUrl parameter still compiles but catches nothing.
    void open(const QUrl& url) { urls << url.toString(); }
};

namespace {

// Runs the event loop for the whole of the given time and never returns early. Activation, queued
// events, timers and animations need this before a test can look at their result.
void settle(int ms = 50) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the wait from using a full processor core while the event queue is
        // empty.
        QThread::msleep(2);
    }
}

// A window controller taking a few commands, with answers set by the test.
struct Receiver : MRCommandReceiver {
    // The command names this receiver claims. A name left out is not its business, which differs
    // from a claimed command that is refused through the enabled flag.
    std::set<std::string> commands;
    // One answer for every claimed command; the tests flip it between steps.
    bool enabled = true;
    int validations = 0;
    std::vector<std::string> performed;
    bool respondsToCommand(const std::string& c) const override { return commands.count(c) != 0; }
    // Counts before answering, so a test can tell a command that was asked about and refused from
    // a shortcut that never arrived.
    bool validateMenuItem(QAction*, const std::string&) override {
        ++validations;
        return enabled;
    }
    // Appends without looking at the enabled flag: whoever calls is expected to have validated
    // first, and the tests rely on this list staying empty when validation refuses.
    void performCommand(const std::string& c) override { performed.push_back(c); }
};

class Menus : public ::testing::Test {
  protected:
    // The scripted dialogs and the modifier override go in before the controller is built, so they
    // already apply while it is constructed. The override of 0 means no modifier is held, whatever
    // the real keyboard is doing.
    void SetUp() override {
        mirelo::UserInteraction::install(&ui);
        mirelo::setModifierOverride(0u);
        controller = std::make_unique<MRAppController>();
    }
    // Undoes SetUp in reverse. The shared menus are released after the controller, so a title
    // changed or a command removed by one test does not reach the next.
    void TearDown() override {
        controller.reset();
        MRMenus::releaseShared();
        mirelo::setModifierOverride(std::nullopt);
        mirelo::UserInteraction::install(nullptr);
    }
    // A title as the menu shows it: "&&" is one "&", a single "&" marks the next letter as a
    // mnemonic and is not shown.
    static std::string shown(const QString& text) {
        QString out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Skips the marker and takes the letter after it: "In- && Out" gives "In- & Out", and
            // "&File" gives "File". A lone "&" at the very end has nothing to mark and is kept.
            if (text[i] == '&' && i + 1 < text.size()) ++i;
            out += text[i];
        }
        return out.toStdString();
    }
    // Titles of a menu's entries as shown ("-" for a separator) with their shortcuts.
    static std::vector<std::string> entries(const char* menu) {
        std::vector<std::string> out;
        for (QAction* a : MRMenus::shared().menu(menu)->actions()) {
            std::string e = a->isSeparator() ? "-" : shown(a->text());
            // QKeySequence::toString gives the portable form by default, so the expected
            // "Ctrl+Shift+Z" does not depend on the platform's way of showing keys.
            if (!a->shortcut().isEmpty()) e += " [" + a->shortcut().toString().toStdString() + "]";
            out.push_back(e);
        }
        return out;
    }
    // Asks the menus afresh instead of reading QAction::isEnabled, which stays true for a refused
    // command while its menu is closed.
    static bool enabled(const char* command) {
        return MRMenus::shared().validate(MRMenus::shared().action(command));
    }
    mirelo::ScriptedInteraction ui;
    std::unique_ptr<MRAppController> controller;
};

TEST_F(Menus, TitlesAndShortcuts) {
    // Whole lists are compared, so order, separators and shortcuts all count, and a new built-in
    // entry needs a line here.
    const std::vector<std::pair<const char*, std::vector<std::string>>> table = {
        {"File",
         {"New Project\u2026 [Ctrl+N]", "Open Project\u2026 [Ctrl+O]", "-", "Save Project [Ctrl+S]",
          "-", "Import\u2026 [Ctrl+I]", "Export\u2026 [Ctrl+E]", "-", "Quit [Ctrl+Q]"}},
        {"Edit",
         {"Undo [Ctrl+Z]", "Redo [Ctrl+Shift+Z]", "-", "Cut [Ctrl+X]", "Copy [Ctrl+C]",
          "Paste [Ctrl+V]", "Delete [Del]", "Select All [Ctrl+A]", "Select None [Ctrl+Shift+A]",
          "-", "Set In Point", "Set Out Point", "Delete In- & Out-Point"}},
        {"Window",
         {"Show Inspector [Ctrl+1]", "Show Title Editor [Ctrl+2]", "-", "Arrange Windows",
          "Show Windows", "-", "Preferences\u2026 [Ctrl+,]", "-", "Start Screen Recorder"}},
        {"Help",
         {"About Mirelo", "-", "Send Feedback\u2026", "Mirelo Website", "Watch Tutorial Movie"}},
    };
    for (const auto& [menu, expected] : table) {
        SCOPED_TRACE(menu);
        EXPECT_EQ(entries(menu), expected);
    }
    EXPECT_EQ(entries("Edit").back(), "Delete In- & Out-Point");
    // Every main window shows the same menus; the monitor fills the Movie menu, the empty
    // Timeline menu (no timeline in this test) stays out of the bar.
    QMenuBar* bar = controller->monitorWindow()->findChild<QMenuBar*>();
    // The bar is dereferenced right after, so a missing one has to end the test here.
    ASSERT_TRUE(bar);
    QStringList shown;
    for (QAction* a : bar->actions())
        if (a->isVisible()) shown << a->text();
    EXPECT_EQ(shown, (QStringList{"File", "Edit", "Movie", "Window", "Help"}));
    // Compares action pointers, not titles: both windows must carry the very same actions, so a
    // change to one shows in both.
    EXPECT_EQ(controller->timelineWindow()->findChild<QMenuBar*>()->actions(), bar->actions());
}

TEST_F(Menus, EnablingFollowsTheReceivers) {
    QWidget* timeline = controller->timelineWindow();
    QWidget* monitor = controller->monitorWindow();
    // Both windows have to be visible, since a hidden window cannot become the active one.
    for (QWidget* w : {timeline, monitor}) w->show();
    Receiver timelineController;
    // "newProject" is also a command of the application, which lets the end of this test check who
    // answers when both take it.
    timelineController.commands = {"undo", "delete", "newProject"};
    MRMenus::shared().setReceiver(timeline, &timelineController);

    struct Row {
        const char* command;
        bool withMonitorActive, withTimelineActive;
    };
    // The rows cover the different sources of an answer: application commands hold for either
    // window, "undo" and "delete" only where the timeline's receiver is active, "deleteInOutPoint"
    // only with the monitor active, and "redo" is taken by neither.
    const std::vector<Row> table = {
        {"newProject", true, true},  {"saveProject", true, true}, {"import", true, true},
        {"export", true, true},      {"quit", true, true},        {"undo", false, true},
        {"delete", false, true},     {"redo", false, false},      {"deleteInOutPoint", true, false},
        {"inspector", true, true},   {"arrangeWindows", true, true}, {"kapto", true, true},
        {"about", true, true},       {"watchScreenMovie", true, true},
    };
    for (QWidget* active : {monitor, timeline}) {
        QApplication::setActiveWindow(active);
        settle();
        // Without this check a failed activation would show up as a string of misleading failures
        // in the rows below.
        ASSERT_EQ(QApplication::activeWindow(), active);
        for (const Row& r : table) {
            SCOPED_TRACE(std::string(r.command) + (active == timeline ? " timeline" : " monitor"));
            EXPECT_EQ(enabled(r.command), active == timeline ? r.withTimelineActive : r.withMonitorActive);
        }
    }
    // The window's controller takes "newProject" and answers for it while its window is active.
    timelineController.enabled = false;
    EXPECT_FALSE(enabled("newProject"));
    // With the receiver detached the question falls through to the application, which allows the
    // command again.
    MRMenus::shared().setReceiver(timeline, nullptr);
    EXPECT_TRUE(enabled("newProject"));
}

TEST_F(Menus, ContributedCommandsJoinTheMenus) {
    Receiver editing;
    editing.commands = {"splitClip"};
    QWidget* timeline = controller->timelineWindow();
    timeline->show();
    MRMenus::shared().setReceiver(timeline, &editing);
    // The last argument names the entry to insert before. "deleteInOutPoint" ends the Edit menu,
    // so the new entry must land second from the end.
    QAction* split = MRMenus::shared().addCommand("Edit", {"splitClip", "Split Clip", QKeySequence("Ctrl+T")},
                                                  "deleteInOutPoint");
    ASSERT_TRUE(split);
    EXPECT_EQ(entries("Edit").at(entries("Edit").size() - 2), "Split Clip [Ctrl+T]");
    EXPECT_EQ(entries("Edit").back(), "Delete In- & Out-Point");
    // Taking over an entry the menus carry keeps one action for it.
    EXPECT_EQ(MRMenus::shared().addCommand("Edit", {"undo", "Undo Move", {}}),
              MRMenus::shared().action("undo"));
    EXPECT_EQ(MRMenus::shared().action("undo")->text(), "Undo Move");

    QApplication::setActiveWindow(timeline);
    settle();
    // The receiver of the active window gets the command, so the timeline is made active first.
    EXPECT_TRUE(MRMenus::shared().perform("splitClip"));
    EXPECT_EQ(editing.performed, (std::vector<std::string>{"splitClip"}));
}

TEST_F(Menus, AWindowsOwnActionsKeepTheirOwnState) {
    // As the timeline brings its Edit and Timeline actions: made, enabled and run by itself.
    QWidget* timeline = controller->timelineWindow();
    // These live on the stack although the timeline is their parent. They are destroyed first at
    // the end of the test, and a QAction takes itself out of its parent and menus when it goes.
    QAction undo("Undo", timeline), lock("Lock", timeline), addTrack("Add Video Track", timeline);
    int added = 0;
    QObject::connect(&addTrack, &QAction::triggered, [&] { ++added; });
    lock.setEnabled(false);
    MRMenus& menus = MRMenus::shared();
    // Frees the name and the place at the top of the menu, so the window's own Undo does not stand
    // beside a second one.
    menus.removeCommand("undo");
    EXPECT_EQ(menus.action("undo"), nullptr);
    // The null pointer becomes a separator, and the group goes in before "redo": Undo, separator,
    // Lock, then the menu's Redo.
    menus.addActions("Edit", {&undo, nullptr, &lock}, "redo");
    EXPECT_FALSE(MRMenus::shared().menu("Timeline")->menuAction()->isVisible());
    menus.addActions("Timeline", {&addTrack});
    EXPECT_TRUE(MRMenus::shared().menu("Timeline")->menuAction()->isVisible());
    const std::vector<std::string> edit = entries("Edit");
    // Guards the begin() + 4 below, which would run past the end of a shorter list.
    ASSERT_GE(edit.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(edit.begin(), edit.begin() + 4),
              (std::vector<std::string>{"Undo", "-", "Lock", "Redo [Ctrl+Shift+Z]"}));
    EXPECT_EQ(edit.back(), "Delete In- & Out-Point");

    QMenu* menu = MRMenus::shared().menu("Edit");
    // Emitting the signal runs the validation of an opening menu without a popup on the screen.
    // Actions brought by a window must be passed over by it.
    emit menu->aboutToShow();
    EXPECT_TRUE(undo.isEnabled());
    EXPECT_FALSE(lock.isEnabled());
    EXPECT_FALSE(MRMenus::shared().action("redo")->isEnabled());  // no receiver
    // Closing turns the menu's own refused entries back on, but must not do so for an action that
    // its window disabled.
    emit menu->aboutToHide();
    EXPECT_FALSE(lock.isEnabled());
    // Runs through the action's own triggered signal, with no receiver involved.
    addTrack.trigger();
    EXPECT_EQ(added, 1);
}

TEST_F(Menus, AShortcutIsValidatedWhenItFires) {
    QWidget* timeline = controller->timelineWindow();
    timeline->show();
    Receiver editing;
    editing.commands = {"cut"};
    editing.enabled = false;
    MRMenus::shared().setReceiver(timeline, &editing);
    QApplication::setActiveWindow(timeline);
    settle();
    ASSERT_EQ(QApplication::activeWindow(), timeline);

    QTest::keyClick(timeline, Qt::Key_X, Qt::ControlModifier);
    settle();
    // At least one validation proves that the key reached the menus and was refused there. A
    // QAction disabled in Qt would swallow the shortcut and leave this at 0.
    EXPECT_GE(editing.validations, 1);
    EXPECT_TRUE(editing.performed.empty());

    editing.enabled = true;
    QTest::keyClick(timeline, Qt::Key_X, Qt::ControlModifier);
    settle();
    EXPECT_EQ(editing.performed, (std::vector<std::string>{"cut"}));

    // Delete and Select None by their keys, as the menu shows them, to the active window.
    editing.commands = {"cut", "delete", "selectNone"};
    QTest::keyClick(timeline, Qt::Key_Delete);
    QTest::keyClick(timeline, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(editing.performed, (std::vector<std::string>{"cut", "delete", "selectNone"}));
    // Leaves just the first "cut", so one more run of it below brings the size to 2.
    editing.performed.resize(1);

    // A menu that opened and closed leaves its disabled entries' shortcuts working again.
    editing.enabled = false;
    QMenu* edit = MRMenus::shared().menu("Edit");
    emit edit->aboutToShow();
    EXPECT_FALSE(MRMenus::shared().action("cut")->isEnabled());
    // The receiver still refuses at this point, yet the action is enabled again: a closed menu
    // leaves the decision to the moment the shortcut fires.
    emit edit->aboutToHide();
    EXPECT_TRUE(MRMenus::shared().action("cut")->isEnabled());
    editing.enabled = true;
    QTest::keyClick(timeline, Qt::Key_X, Qt::ControlModifier);
    settle();
    EXPECT_EQ(editing.performed.size(), 2u);

    // An application command through its shortcut: Ctrl+1 shows the inspector.
    QWidget* inspector = controller->inspectorWindow();
    inspector->hide();
    // The receiver does not claim this command, so it passes from the active timeline to the
    // application.
    QTest::keyClick(timeline, Qt::Key_1, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(inspector->isVisible());
    inspector->hide();
}

TEST_F(Menus, InspectorAndTitleEditorEntriesNameWhatTheyWillDo) {
    QAction* inspector = MRMenus::shared().action("inspector");
    QAction* titles = MRMenus::shared().action("titleEditor");
    controller->inspectorWindow()->hide();
    // The title is brought up to date during validation, so each check of the text validates
    // first.
    MRMenus::shared().validate(inspector);
    EXPECT_EQ(inspector->text(), "Show Inspector");
    MRMenus::shared().perform("inspector");
    settle();
    MRMenus::shared().validate(inspector);
    EXPECT_EQ(inspector->text(), "Hide Inspector");
    MRMenus::shared().perform("inspector");
    MRMenus::shared().validate(inspector);
    EXPECT_EQ(inspector->text(), "Show Inspector");

    MRMenus::shared().validate(titles);
    EXPECT_EQ(titles->text(), "Show Title Editor");
    MRMenus::shared().perform("titleEditor");
    MRMenus::shared().validate(titles);
    EXPECT_EQ(titles->text(), "Hide Title Editor");
    controller->titleEditorWindow()->hide();
}

// The window's frame, decorations included, relative to its screen, which is how the layouts are
// written. On a screen starting at (1920, 0), a frame at (1940, 30) gives (20, 30).
QRect outer(QWidget* w) {
    return w->frameGeometry().translated(-w->screen()->geometry().topLeft());
}

TEST_F(Menus, ArrangingWindows) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // Both sides must be large enough: 1440 by 900 gets the first-run layout, while 1920 by 800
    // falls back to the standard one.
    const bool large = screen->geometry().width() >= 1440 && screen->geometry().height() >= 900;
    controller->showWindows();
    QWidget* inspector = controller->inspectorWindow();
    inspector->hide();

    // The first run's call.
    controller->arrangeWindows(false);
    settle();
    const MRAppController::Layout& first =
        large ? MRAppController::kFirstRunLayout : MRAppController::kStandardLayout;
    EXPECT_EQ(outer(controller->browserWindow()), first.browser);
    EXPECT_EQ(outer(controller->monitorWindow()), first.monitor);
    EXPECT_EQ(outer(controller->timelineWindow()), first.timeline);
    EXPECT_FALSE(inspector->isVisible());

    // The menu's, animated.
    MRMenus::shared().perform("arrangeWindows");
    // A longer wait than elsewhere, as the frames are only final once the animation has ended.
    settle(400);
    EXPECT_EQ(outer(controller->browserWindow()), MRAppController::kStandardLayout.browser);
    EXPECT_EQ(outer(controller->monitorWindow()), MRAppController::kStandardLayout.monitor);
    EXPECT_EQ(outer(controller->timelineWindow()), MRAppController::kStandardLayout.timeline);
    // Moved without being shown, onto the browser's frame.
    EXPECT_FALSE(inspector->isVisible());
    // Showing it now reveals the frame it was given while hidden.
    inspector->show();
    settle();
    EXPECT_EQ(outer(inspector), MRAppController::kStandardLayout.browser);
    inspector->hide();
}

TEST_F(Menus, ShowWindowsLeavesTheInspectorToTheAutomaticSetting) {
    MRPrefs::sharedPrefs()->outlets().autoShowInspector->setChecked(true);
    controller->inspectorWindow()->hide();
    controller->showWindows();
    EXPECT_TRUE(controller->browserWindow()->isVisible());
    EXPECT_TRUE(controller->timelineWindow()->isVisible());
    EXPECT_FALSE(controller->inspectorWindow()->isVisible());
    // With the automatic setting off, showing the windows has to bring up the inspector as well.
    MRPrefs::sharedPrefs()->outlets().autoShowInspector->setChecked(false);
    controller->showWindows();
    EXPECT_TRUE(controller->inspectorWindow()->isVisible());
    controller->inspectorWindow()->hide();
    // The preferences are shared and TearDown does not reset them, so the setting is put back here
    // for later tests.
    MRPrefs::sharedPrefs()->outlets().autoShowInspector->setChecked(true);
}

TEST_F(Menus, StartScreenRecorderFindsKaptoOnThePath) {
    QTemporaryDir bin;
    // The stub writes this file when it runs, which proves that a process was started and not
    // merely that a path was found.
    const QString marker = bin.path() + "/started";
    {
        // The inner scope closes the file before it is launched. Until then its text may still be
        // buffered, and a system can refuse to run a program that is open for writing.
        QFile stub(bin.path() + "/kapto");
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write(QString("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8());
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // The stub's folder goes in front, so it wins over a real kapto elsewhere on the path.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    MRMenus::shared().perform("kapto");
    // The stub is a separate process with no fixed start time: the loop ends as soon as the marker
    // appears and gives up after five seconds.
    QDeadlineTimer deadline(5000);
    while (!QFile::exists(marker) && !deadline.hasExpired()) settle(20);
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_TRUE(ui.alerts.empty());

    // Not beside the editor, not on the path.
    qputenv("PATH", "/nonexistent");
    controller->kapto();
    // Restored before the assertion below, which leaves the test on failure and would otherwise
    // pass the broken path on to later tests.
    qputenv("PATH", path);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Could not launch kapto.");
    EXPECT_EQ(ui.alerts[0].message, "Ensure that the kapto screen recorder is installed on your computer.");
}

TEST_F(Menus, WebPagesOpenFromTheAddressTable) {
    UrlCatcher catcher;
    // Sends https pages to the catcher in place of the desktop's browser, for the whole process
    // until it is unset.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    MRMenus::shared().perform("website");
    MRMenus::shared().perform("watchScreenMovie");
    // Each answer is an index into the alert's buttons, used in turn. The first feedback call
    // therefore opens nothing and the second opens one page.
    ui.alertAnswers = {1, 0};  // "Cancel", then "Go to Support Website"
    controller->feedback();
    controller->feedback();
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].title,
              "You may use the mail form on the Mirelo support website to provide feedback.");
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Go to Support Website", "Cancel"}));

    MRFirstRun firstRun;
    firstRun.findChild<QPushButton*>("homePage")->click();
    // Done before the assertions, which may leave early, and while the catcher still exists, so
    // that no handler points at a destroyed object.
    QDesktopServices::unsetUrlHandler("https");

    // One page each from the website, the movie, the accepted feedback alert and the first-run
    // button; the cancelled alert adds none.
    ASSERT_EQ(catcher.urls.size(), 4);
    for (const QString& url : catcher.urls) EXPECT_TRUE(QUrl(url).isValid()) << url.toStdString();
    QStringList distinct = catcher.urls;
    // Works in place, hence the copy: two commands sharing an address would leave fewer than four.
    distinct.removeDuplicates();
    EXPECT_EQ(distinct.size(), 4);  // four pages, each its own
}

QString screenshotFolder() {
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    // Creates missing parent folders too and succeeds when the folder is already there, so each
    // caller can simply ask for the path.
    QDir().mkpath(dir);
    return dir;
}

// A picture of more than one colour: something was drawn.
bool drawn(const QImage& image) {
    // A failed capture gives a null image, which has no pixel (0, 0) to compare with.
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    // Looks at every third pixel both ways, about one in nine: a 300 by 300 picture takes 100 by
    // 100 samples. A lone detail thinner than that can be missed, but a window with text and
    // buttons is not.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first) return true;
    return false;
}

TEST_F(Menus, Screenshots) {
    // The about box and the first-run window run modally: each is captured from inside its run.
    auto captureAndClose = [](const char* name, const QString& file) {
        // Must be armed before the modal call, which blocks; the timer then fires inside that
        // call's own event loop. The values are captured by copy because the outer lambda has long
        // returned by then.
        QTimer::singleShot(300, [name, file] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The list of top-level widgets also holds hidden windows and those of the
                // controller, so both visibility and name are checked.
                if (w->isVisible() && w->objectName() == name) {
                    const QImage shot = w->grab().toImage();
                    EXPECT_TRUE(drawn(shot)) << name;
                    EXPECT_GT(shot.width(), 300);
                    shot.save(file);
                    // This click ends the modal run. Without it the call that opened the window
                    // would never return and the test would hang.
                    w->findChild<QPushButton*>("close")->click();
                }
            }
        });
    };
    captureAndClose("AboutBox", screenshotFolder() + "/about.png");
    MRAbout* about = MRAbout::show();
    // The call returns once the box is closed, and the box is then hidden but not destroyed.
    EXPECT_FALSE(about->isVisible());
    // A single-shot timer serves one run only, so the second showing needs its own.
    captureAndClose("AboutBox", screenshotFolder() + "/about.png");
    EXPECT_EQ(MRAbout::show(), about);  // the same box again
    // TearDown releases the menus but not this box, so it is let go here after its last use.
    MRAbout::releaseShared();

    captureAndClose("FirstRun", screenshotFolder() + "/first-run.png");
    MRFirstRun firstRun;
    firstRun.run();
    EXPECT_FALSE(firstRun.isVisible());

    // The Window menu, open over the monitor.
    QWidget* monitor = controller->monitorWindow();
    monitor->show();
    QApplication::setActiveWindow(monitor);
    settle();
    QMenu* menu = MRMenus::shared().menu("Window");
    // Unlike a modal run, popup returns at once, so the menu can be captured from here after a
    // short wait.
    menu->popup(monitor->mapToGlobal(QPoint(40, 20)));
    settle(200);
    ASSERT_TRUE(menu->isVisible());
    const QImage shot = menu->grab().toImage();
    EXPECT_TRUE(drawn(shot));
    shot.save(screenshotFolder() + "/window-menu.png");
    // Read while the menu is open, when its entries carry the result of their validation.
    EXPECT_TRUE(MRMenus::shared().action("arrangeWindows")->isEnabled());
    // An open popup grabs mouse and keyboard, so it is closed before the fixture takes the windows
    // down.
    menu->hide();
}

}  // namespace

#include "MRMenusTest.moc"
