#include "player/MyController.h"

#include "platform/foundation/UserInteraction.h"
#include "player/kapView.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>

MyController::MyController() = default;
MyController::~MyController() = default;

void MyController::applicationWillFinishLaunching() {
    mLaunchFromDocument = false;

    mWindow = std::make_unique<QWidget>();
    mWindow->setWindowTitle("kap_player");
    auto* column = new QVBoxLayout(mWindow.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    mkapView = new kapView(mWindow.get());
    mkapView->setMinimumSize(64, 40);
    column->addWidget(mkapView, 1);

    auto* bar = new QWidget(mWindow.get());
    bar->setFixedHeight(kapView::kControlBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    kapView::Controls controls;
    auto* open = new QPushButton("Open…", bar);
    controls.mPlayButton = new QPushButton("Play", bar);
    controls.mTimeField = new QLabel("00:00:00;00", bar);
    controls.frameSlider = new QSlider(Qt::Horizontal, bar);
    controls.frameSlider->setRange(0, 0);
    controls.mPopUp = new QComboBox(bar);
    controls.mPopUp->addItem("#1");
    controls.mInField = new QLabel("- In", bar);
    controls.mOutField = new QLabel("- Out", bar);
    for (QWidget* control : std::initializer_list<QWidget*>{
             open, controls.mPlayButton, controls.mTimeField, controls.frameSlider, controls.mPopUp,
             controls.mInField, controls.mOutField}) {
        control->setFocusPolicy(Qt::NoFocus);  // keys go to the view
        row->addWidget(control, control == controls.frameSlider ? 1 : 0);
    }
    column->addWidget(bar, 0);
    mkapView->setControls(controls);
    mkapView->setWindow(mWindow.get());

    connect(open, &QPushButton::clicked, this, &MyController::open_menuItem);
    auto* shortcut = new QShortcut(QKeySequence::Open, mWindow.get());
    connect(shortcut, &QShortcut::activated, this, &MyController::open_menuItem);

    mWindow->resize(kapView::contentSizeFor(0, 0));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mWindow->move(frame.topLeft());
    }
}

bool MyController::application_openFile(const std::string& path) {
    mLaunchFromDocument = true;
    mWindow->show();
    return mkapView->setPath(path);
}

void MyController::applicationDidFinishLaunching() {
    if (!mLaunchFromDocument) {
        mWindow->show();
        mirelo::Alert alert;
        alert.title = "This is the player application for kapto named kap_player.";
        alert.message =
            "When you double-click a .kap file in the Finder (or double-click a kap clip in the "
            "Mirelo timeline) this app will launch and view your recorded screen movie. This "
            "application has no menu bar. Please read the kapto user's guide mindfully.";
        alert.buttons = {"OK"};
        mirelo::UserInteraction::current().runAlert(alert);
    }
}

void MyController::open_menuItem() {
    mirelo::FilePanel panel;
    panel.title = "Open a screen movie";
    panel.extensions = {"kap"};
    panel.chooseDirectories = true;  // a bundle is a folder
    panel.allowMultiple = false;
    if (mkapView->hasBundle())
        panel.directory = std::filesystem::path(mkapView->path()).parent_path().string();
    const auto chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    if (chosen.empty()) return;
    if (std::filesystem::path(chosen.front()).extension() != ".kap") {
        mirelo::UserInteraction::current().beep();
        return;
    }
    mWindow->show();
    mkapView->setPath(chosen.front());
}

void MyController::applicationWillTerminate() {
    mkapView->writeCC();
    mkapView->writeEditedFlagFile();
}
