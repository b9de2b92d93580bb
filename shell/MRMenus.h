#pragma once
// The editor's menus: one set of actions shown in the menu bar of every main window. A command
// goes to the controller of the active window when that controller takes it, else to the
// application's controller. An entry is enabled only while its receiver validates it; the
// validation starts from "no", runs whenever a menu opens and again when a shortcut fires, so
// a shortcut of a disabled command does nothing.
//
// Editing windows contribute their own entries with addCommand() and receive them through a
// receiver registered for their window with setReceiver().

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// A window's controller, or the application's: what receives menu commands.
class MRCommandReceiver {
  public:
    virtual ~MRCommandReceiver() = default;
    // True when this receiver takes the command; it then decides alone whether it is enabled.
    virtual bool respondsToCommand(const std::string& command) const = 0;
    // Whether the entry is enabled now. It may retitle the entry on the way.
    virtual bool validateMenuItem(QAction* item, const std::string& command) = 0;
    virtual void performCommand(const std::string& command) = 0;
};

// An entry's title as Qt must be given it to show it as written: "&" is no mnemonic in our
// titles ("Delete In- & Out-Point").
inline QString MRMenuTitle(QString title) {
    return title.replace('&', QStringLiteral("&&"));
}

// One entry: its command name, its title and its shortcut.
struct MRMenuCommand {
    std::string command;
    QString title;
    QKeySequence shortcut = {};
};

class MRMenus : public QObject {
    Q_OBJECT
  public:
    // The menus in their order in the bar.
    static constexpr const char* kMenuTitles[] = {"File", "Edit", "Movie", "Timeline", "Window",
                                                  "Help"};

    // The editor's one set, made on first use (needs the QApplication).
    static MRMenus& shared();
    // Forgets the shared set and its receivers (tests).
    static void releaseShared();

    MRMenus();
    ~MRMenus() override;

    QMenu* menu(const QString& title) const;  // null for a title not in the bar
    QAction* action(const std::string& command) const;

    // Adds an entry to a menu, before the entry of `before` or at the end when `before` is
    // empty or not in that menu. Returns the action, which stays owned by the menus.
    QAction* addCommand(const QString& menuTitle, const MRMenuCommand& entry,
                        const std::string& before = {});
    void addSeparator(const QString& menuTitle, const std::string& before = {});
    // Places actions a window made itself in a menu, before the entry of `before` or at the end;
    // null entries become separators. Their enabling and triggering stay the window's own: the
    // menus never validate them. They stay owned by the window.
    void addActions(const QString& menuTitle, const QList<QAction*>& actions,
                    const std::string& before = {});
    // Takes an entry out of the menus (one a window's own action replaces).
    void removeCommand(const std::string& command);

    // The receiver asked first while `window` (or a window inside it) is the active window;
    // null forgets it. Forgotten too when the window goes.
    void setReceiver(QWidget* window, MRCommandReceiver* receiver);
    void setApplicationReceiver(MRCommandReceiver* receiver) { mApplication = receiver; }

    // Gives a main window its menu bar, at its top; the window's contents start below it.
    QMenuBar* installMenuBar(QWidget* window);

    // The receiver of a command now: the active window's, else the application's, else null.
    MRCommandReceiver* receiverFor(const std::string& command) const;
    // Validates the entry against its receiver and sets its enabled state.
    bool validate(QAction* item);
    // Runs the command when its receiver validates it; false when it was not run.
    bool perform(const std::string& command);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void validateMenu(QMenu* menu);
    void enableAll(QMenu* menu);

    std::vector<QMenu*> mMenus;  // owned
    std::map<std::string, QAction*> mActions;
    std::map<QWidget*, MRCommandReceiver*> mReceivers;
    MRCommandReceiver* mApplication = nullptr;
};
