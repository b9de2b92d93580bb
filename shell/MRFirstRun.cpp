/*
 * Builds the welcome dialog and the column layout it is made of. The builder creates a title,
 * wrapped paragraphs and two buttons but connects nothing; it gives the buttons object names, and
 * the constructor finds them by those names to attach their clicks. The run() call then blocks in
 * the dialog's own event loop until close() ends it.
 */
#include "shell/MRFirstRun.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/MRWebPages.h"

void MRBuildInfoWindow(QDialog* window, const QString& title, const QStringList& paragraphs) {
    window->setModal(true);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(12);
    auto* heading = new QLabel(title, window);
    heading->setObjectName("title");
    // Scaled from the label's own font, so the title follows the application's text size: 10
    // points become 16.
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    for (const QString& text : paragraphs) {
        auto* label = new QLabel(text, window);
        label->setWordWrap(true);
        label->setFixedWidth(380);
        column->addWidget(label);
    }
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    auto* home = new QPushButton("Home Page", window);
    home->setObjectName("homePage");
    // A push button in a dialog is auto-default unless told otherwise, and with the focus it would
    // take Return away from Close.
    home->setAutoDefault(false);
    auto* close = new QPushButton("Close", window);
    close->setObjectName("close");
    close->setDefault(true);
    buttons->addWidget(home);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
    // The dialog keeps the size its layout asks for and cannot be resized by the user.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

MRFirstRun::MRFirstRun() {
    setObjectName("FirstRun");
    setWindowTitle("Welcome to Mirelo");
    MRBuildInfoWindow(
        this, "Welcome to Mirelo",
        {"Bring movies, sounds and pictures in with File > Import. They are listed in the "
         "browser; pick one to see it in the monitor, set its in and out points and drag it "
         "onto a track of the timeline.",
         "Select a clip in the timeline to change its position, size, opacity, filters and "
         "keyframes in the inspector (Window > Show Inspector). The monitor's preview plays the "
         "whole composition in real time.",
         "Your project is saved as a bundle in your videos folder. Window > Start Screen Recorder "
         "records the screen into a screen movie you can edit like any other clip."});
    connect(findChild<QPushButton*>("homePage"), &QPushButton::clicked, this,
            [] { MRWebPages::open(MRWebPages::kHomePage); });
    connect(findChild<QPushButton*>("close"), &QPushButton::clicked, this, [this] { close(); });
}

void MRFirstRun::run() { exec(); }
// Hides QWidget::close(); done() is what makes exec() in run() return.
void MRFirstRun::close() { done(QDialog::Accepted); }
