/*
 * Builds the player's window, a picture view above a bar of controls, and passes what the user
 * does on to that view. applicationWillFinishLaunching has to run first, because the later calls
 * use the window and the view without checking for them. A bundle given at launch must reach
 * application_openFile before applicationDidFinishLaunching, which greets the user only while
 * mLaunchFromDocument is false. From then on the Open button and its shortcut lead to
 * open_menuItem, and the view does the reading and writing of bundles.
 */
#include "player/MyController.h"

#include "platform/foundation/UserInteraction.h"
#include "player/kapView.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

// Both are defined here because the header only declares QWidget, and the unique_ptr that deletes
// the window needs the complete type.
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
    // The view has stretch 1 and the bar below has 0 and a fixed height, so the picture takes all
    // the height gained when the window grows.
    column->addWidget(mkapView, 1);

    // The bar: the playhead over the transport and the marks.
    auto* bar = new QWidget(mWindow.get());
    bar->setFixedHeight(kapView::kControlBarHeight);
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(6, 3, 6, 3);
    rows->setSpacing(2);
    auto* top = new QHBoxLayout();
    auto* bottom = new QHBoxLayout();
    top->setSpacing(6);
    bottom->setSpacing(3);
    rows->addLayout(top);
    rows->addLayout(bottom);

    // Each button is a child of the bar, which deletes it; no pointer has to be kept for cleaning
    // up.
    auto button = [bar](const char* title, const char* tip) {
        auto* b = new QToolButton(bar);
        b->setText(title);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);  // keys go to the view
        return b;
    };
    // Gathers just the widgets handed to the view in setControls. The other buttons stay local and
    // are only connected.
    kapView::Controls controls;
    controls.mTimeField = new QLabel("00:00:00;00", bar);
    controls.frameSlider = new QSlider(Qt::Horizontal, bar);
    // With both ends at 0 the slider has no travel.
    controls.frameSlider->setRange(0, 0);
    controls.frameSlider->setFocusPolicy(Qt::NoFocus);
    top->addWidget(controls.mTimeField);
    top->addWidget(controls.frameSlider, 1);

    auto* open = button("Open…", "Open a screen movie (Ctrl+O)");
    auto* beginning = button("|◀", "To the beginning");
    auto* previousKey = button("◀K", "Previous key image (Ctrl: whole frame)");
    controls.mPlayButton = button("Play", "Play or stop (space)");
    auto* nextKey = button("K▶", "Next key image (Ctrl: whole frame)");
    controls.mPopUp = new QComboBox(bar);
    controls.mPopUp->addItem("#1");
    controls.mPopUp->setFocusPolicy(Qt::NoFocus);
    auto* addPair = button("+", "New in/out pair");
    auto* removePair = button("−", "Remove the last pair");
    auto* in = button("In", "Set the in point (Shift: go to it)");
    controls.mInField = new QLabel("- In", bar);
    auto* out = button("Out", "Set the out point (Shift: go to it)");
    controls.mOutField = new QLabel("- Out", bar);
    auto* key = button("Key", "Store the picture as a key image");
    // Texts that change keep their room, so no control moves under the pointer: the time
    // fields hold a whole time from the start, the Play button "Stop" as well as "Play".
    auto holdRoom = [](auto* w, std::initializer_list<const char*> texts) {
        // Measures by putting each text in turn into the widget itself, so its own font and
        // margins count, then restores the text it had. The widest result becomes the minimum
        // width. The parameter is auto because QLabel and QToolButton have these text methods in
        // common but no base class that offers them.
        const QString shown = w->text();
        int width = 0;
        for (const char* text : texts) {
            w->setText(QString::fromUtf8(text));
            width = std::max(width, w->sizeHint().width());
        }
        w->setText(shown);
        w->setMinimumWidth(width);
    };
    // Whole times are measured with all zeros and with all eights, so the wider of the two digits
    // in the font in use decides.
    holdRoom(controls.mTimeField, {"00:00:00;00", "88:88:88;88"});
    holdRoom(controls.mInField, {"00:00:00;00 In", "88:88:88;88 In", "- In"});
    holdRoom(controls.mOutField, {"00:00:00;00 Out", "88:88:88;88 Out", "- Out"});
    holdRoom(controls.mPlayButton, {"Play", "Stop"});
    // The in and out points show beside the playhead's time, where their full times fit
    // without crowding the buttons.
    top->addWidget(controls.mInField);
    top->addWidget(controls.mOutField);
    // The order of this list is the order on screen, left to right. The element type is spelled
    // out because the list mixes buttons with a combo box.
    for (QWidget* w : std::initializer_list<QWidget*>{
             open, beginning, previousKey, controls.mPlayButton, nextKey, controls.mPopUp, addPair,
             removePair, in, out, key})
        bottom->addWidget(w);
    // Takes up the spare width, so the buttons stay together at the left.
    bottom->addStretch(1);

    kapView* view = mkapView;
    // Ctrl and Shift, named in some tips, are not told apart in these connections: a click calls
    // the same method of the view with or without them.
    connect(beginning, &QToolButton::clicked, view, &kapView::gotoBeginning);
    connect(previousKey, &QToolButton::clicked, view, &kapView::jumpToPrevKey);
    connect(controls.mPlayButton, &QToolButton::clicked, view, &kapView::play);
    connect(nextKey, &QToolButton::clicked, view, &kapView::jumpToKey);
    connect(addPair, &QToolButton::clicked, view, &kapView::add);
    connect(removePair, &QToolButton::clicked, view, &kapView::remove);
    connect(in, &QToolButton::clicked, view, &kapView::setInPt);
    connect(out, &QToolButton::clicked, view, &kapView::setOutPt);
    connect(key, &QToolButton::clicked, view, &kapView::makeKey);
    column->addWidget(bar, 0);
    mkapView->setControls(controls);
    mkapView->setWindow(mWindow.get());

    connect(open, &QToolButton::clicked, this, &MyController::open_menuItem);
    // As a child of the window the shortcut works while that window is active, and it is deleted
    // with it.
    auto* shortcut = new QShortcut(QKeySequence::Open, mWindow.get());
    connect(shortcut, &QShortcut::activated, this, &MyController::open_menuItem);

    mWindow->resize(kapView::contentSizeFor(0, 0));
    // Centring follows the resize because it needs the final size; move() takes the corner of the
    // frame, hence frameGeometry. A frame 640 wide on a free area 1920 wide starts at x = 640.
    // Without a screen the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mWindow->move(frame.topLeft());
    }
}

bool MyController::application_openFile(const std::string& path) {
    // Set before the outcome is known: a bundle that fails to open still shows the window and
    // suppresses the greeting, and the caller learns of the failure from the result.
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
            "When you open a .kap file with kap_player from your file manager (or double-click a "
            "kap clip in the Mirelo timeline) this app will launch and view your recorded screen "
            "movie. This application has no menu bar: open a screen movie with its Open… button "
            "(Ctrl+O).";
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
    // A bundle is itself a folder, so the panel starts in its parent: for /clips/a.kap that is
    // /clips. With nothing open the panel's default directory stands.
    if (mkapView->hasBundle())
        panel.directory = std::filesystem::path(mkapView->path()).parent_path().string();
    const auto chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    // An empty list means the panel was cancelled.
    if (chosen.empty()) return;
    // A panel that chooses folders can return one of any name, so the ending is checked again
    // here. The comparison is exact: "a.kap" passes, "a.KAP" only beeps, and the bundle already
    // open stays untouched.
    if (std::filesystem::path(chosen.front()).extension() != ".kap") {
        mirelo::UserInteraction::current().beep();
        return;
    }
    mWindow->show();
    mkapView->setPath(chosen.front());
}

// Has to run while this controller exists, as the view goes when the window is destroyed.
void MyController::applicationWillTerminate() {
    mkapView->writeCC();
    mkapView->writeEditedFlagFile();
}
