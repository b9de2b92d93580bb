#include "shell/MRMenus.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>

namespace {
MRMenus* gShared = nullptr;

// The entries that are ours carry their command in the action's data.
std::string commandOf(const QAction* action) {
    return action->data().toString().toStdString();
}

// An empty menu (Movie before the monitor fills it) stays out of the bars.
void updateVisibility(QMenu* menu) {
    const auto actions = menu->actions();
    menu->menuAction()->setVisible(
        std::any_of(actions.begin(), actions.end(), [](QAction* a) { return !a->isSeparator(); }));
}
}  // namespace

MRMenus& MRMenus::shared() {
    if (!gShared) gShared = new MRMenus;
    return *gShared;
}

void MRMenus::releaseShared() {
    delete gShared;
    gShared = nullptr;
}

MRMenus::MRMenus() {
    for (const char* title : kMenuTitles) {
        auto* menu = new QMenu(title);
        menu->setObjectName(title);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
        // Shortcuts of disabled actions never fire: between openings every entry is enabled,
        // and the shortcut itself is validated when it fires.
        connect(menu, &QMenu::aboutToHide, this, [this, menu] { enableAll(menu); });
        mMenus.push_back(menu);
        updateVisibility(menu);
    }
}

MRMenus::~MRMenus() {
    for (QMenu* menu : mMenus) delete menu;
}

QMenu* MRMenus::menu(const QString& title) const {
    for (QMenu* m : mMenus)
        if (m->title() == title) return m;
    return nullptr;
}

QAction* MRMenus::action(const std::string& command) const {
    auto it = mActions.find(command);
    return it == mActions.end() ? nullptr : it->second;
}

namespace {
QAction* entryOf(QMenu* menu, const std::string& command) {
    if (command.empty()) return nullptr;
    for (QAction* a : menu->actions())
        if (commandOf(a) == command) return a;
    return nullptr;
}
}  // namespace

QAction* MRMenus::addCommand(const QString& menuTitle, const MRMenuCommand& entry,
                             const std::string& before) {
    QMenu* m = menu(menuTitle);
    if (!m || entry.command.empty()) return nullptr;
    // One action per command: a window contributing a command the menus already carry takes
    // over the entry, with its title and shortcut.
    if (QAction* existing = action(entry.command)) {
        if (!entry.title.isEmpty()) existing->setText(MRMenuTitle(entry.title));
        if (!entry.shortcut.isEmpty()) existing->setShortcut(entry.shortcut);
        return existing;
    }
    auto* a = new QAction(MRMenuTitle(entry.title), this);
    a->setData(QString::fromStdString(entry.command));
    a->setShortcut(entry.shortcut);
    // The bar of every main window shows the same menus: a shortcut works in all of them.
    a->setShortcutContext(Qt::ApplicationShortcut);
    connect(a, &QAction::triggered, this, [this, command = entry.command] { perform(command); });
    m->insertAction(entryOf(m, before), a);
    mActions[entry.command] = a;
    updateVisibility(m);
    return a;
}

void MRMenus::addSeparator(const QString& menuTitle, const std::string& before) {
    if (QMenu* m = menu(menuTitle)) m->insertSeparator(entryOf(m, before));
}

void MRMenus::addActions(const QString& menuTitle, const QList<QAction*>& actions,
                         const std::string& before) {
    QMenu* m = menu(menuTitle);
    if (!m) return;
    QAction* anchor = entryOf(m, before);
    for (QAction* a : actions) {
        if (a)
            m->insertAction(anchor, a);
        else
            m->insertSeparator(anchor);
    }
    updateVisibility(m);
}

void MRMenus::removeCommand(const std::string& command) {
    auto it = mActions.find(command);
    if (it == mActions.end()) return;
    delete it->second;  // leaves every menu that shows it
    mActions.erase(it);
    for (QMenu* m : mMenus) updateVisibility(m);
}

void MRMenus::setReceiver(QWidget* window, MRCommandReceiver* receiver) {
    if (!window) return;
    if (!receiver) {
        mReceivers.erase(window);
        return;
    }
    if (!mReceivers.count(window))
        connect(window, &QObject::destroyed, this, [this, window] { mReceivers.erase(window); });
    mReceivers[window] = receiver;
}

QMenuBar* MRMenus::installMenuBar(QWidget* window) {
    // A window keeps one bar, whichever set of menus fills it.
    auto* bar = window->findChild<QMenuBar*>("menuBar", Qt::FindDirectChildrenOnly);
    if (!bar) bar = new QMenuBar(window);
    bar->clear();
    bar->setObjectName("menuBar");
    for (QMenu* m : mMenus) bar->addMenu(m);
    const int height = bar->sizeHint().height();
    bar->setGeometry(0, 0, window->width(), height);
    QMargins margins = window->contentsMargins();
    margins.setTop(height);
    window->setContentsMargins(margins);
    window->installEventFilter(this);
    return bar;
}

bool MRMenus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        auto* window = static_cast<QWidget*>(watched);
        if (auto* bar = window->findChild<QMenuBar*>("menuBar", Qt::FindDirectChildrenOnly))
            bar->setGeometry(0, 0, window->width(), bar->height());
    }
    return QObject::eventFilter(watched, event);
}

MRCommandReceiver* MRMenus::receiverFor(const std::string& command) const {
    for (QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        auto it = mReceivers.find(w);
        if (it != mReceivers.end() && it->second->respondsToCommand(command)) return it->second;
    }
    if (mApplication && mApplication->respondsToCommand(command)) return mApplication;
    return nullptr;
}

bool MRMenus::validate(QAction* item) {
    const std::string command = commandOf(item);
    MRCommandReceiver* receiver = command.empty() ? nullptr : receiverFor(command);
    const bool enabled = receiver && receiver->validateMenuItem(item, command);
    item->setEnabled(enabled);
    return enabled;
}

bool MRMenus::perform(const std::string& command) {
    QAction* item = action(command);
    MRCommandReceiver* receiver = receiverFor(command);
    if (!item || !receiver || !receiver->validateMenuItem(item, command)) return false;
    receiver->performCommand(command);
    return true;
}

// Only the entries that carry a command are ours to validate; a window's own actions keep
// the state their window gives them.
void MRMenus::validateMenu(QMenu* menu) {
    for (QAction* a : menu->actions())
        if (!commandOf(a).empty()) validate(a);
}

void MRMenus::enableAll(QMenu* menu) {
    for (QAction* a : menu->actions())
        if (!commandOf(a).empty()) a->setEnabled(true);
}
