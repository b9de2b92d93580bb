/*
 * Runs one shared modal dialog: show() blocks in exec() until done() ends it, and the hidden
 * dialog stays allocated for the next call until releaseShared() deletes it.
 */
#include "shell/MRAbout.h"

#include <QPushButton>

#include "shell/MRFirstRun.h"
#include "shell/MRWebPages.h"

namespace {
MRAbout* gAbout = nullptr;
}

MRAbout* MRAbout::show() {
    if (!gAbout) gAbout = new MRAbout;
    gAbout->run();
    return gAbout;
}

void MRAbout::releaseShared() {
    delete gAbout;
    // Cleared so that a second release deletes null, which does nothing, and a later show() builds
    // a new box.
    gAbout = nullptr;
}

MRAbout::MRAbout() {
    setObjectName("AboutBox");
    setWindowTitle("About Mirelo");
    MRBuildInfoWindow(this, "Mirelo",
                      {"Version 3.24",
                       "Real-time video compositing: layer movies, pictures, titles, screen "
                       "movies and sound on the timeline, animate them with keyframes and see "
                       "the result play as you edit.",
                       "Made with Qt, FFmpeg, Mesa and PulseAudio."});
    // The buttons are found by object name, so MRBuildInfoWindow must have made them first.
    connect(findChild<QPushButton*>("homePage"), &QPushButton::clicked, this, [this] { showURL(); });
    connect(findChild<QPushButton*>("close"), &QPushButton::clicked, this, [this] { close(); });
}

void MRAbout::run() { exec(); }
void MRAbout::close() { done(QDialog::Accepted); }
void MRAbout::showURL() { MRWebPages::open(MRWebPages::kHomePage); }
