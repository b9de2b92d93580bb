#include "shell/MRMonitor.h"

#include <QPushButton>

#include "render/MRCanvas.h"
#include "render/MRCanvasGeometry.h"

namespace {
MRMonitor* gMonitor = nullptr;
}

MRMonitor* MRMonitor::sharedMonitor() {
    if (!gMonitor) {
        gMonitor = new MRMonitor;
        MRServices::setMonitor(gMonitor);
    }
    return gMonitor;
}

void MRMonitor::releaseSharedMonitor() {
    if (!gMonitor) return;
    MRServices::setMonitor(nullptr);
    delete gMonitor;
    gMonitor = nullptr;
}

MRMonitor::MRMonitor() {
    setWindowTitle("Monitor");
    mCanvas = new MRCanvas(this);
    mPlayButton = new QPushButton("Play", this);
    mPlayButton->setObjectName("play");
    connect(mPlayButton, &QPushButton::clicked, this, [this] { playNPause(); });
    // The clock stops by itself at the end of the composition.
    mStopObservation = mirelo::NotificationCenter::defaultCenter().observe(
        "PlayheadPositionChangedNotif", mCanvas, [this](const auto&) { updatePlayButton(); });
    resize(800, 666);
}

MRMonitor::~MRMonitor() {
    mStopObservation.reset();
}

void MRMonitor::playNPause() {
    if (mCanvas->isPlaying())
        mCanvas->stop();
    else
        mCanvas->start();
    updatePlayButton();
}

double MRMonitor::canvasTime() const {
    return mCanvas ? mCanvas->time() : 0.0;
}

void MRMonitor::setCanvasTime(double seconds) {
    if (mCanvas) mCanvas->setTime(seconds);
}

void MRMonitor::canvasNeedsDisplay() {
    // Queued to the canvas's thread when asked from another; dropped if the canvas has gone.
    QMetaObject::invokeMethod(mCanvas, [canvas = mCanvas] { canvas->setNeedsDisplay(); });
}

void MRMonitor::updatePlayButton() {
    mPlayButton->setText(mCanvas->isPlaying() ? "Stop" : "Play");
}

void MRMonitor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int strip = int(MRCanvasGeometry::kMonitorStripHeight);
    mPlayButton->setGeometry(8, height() - strip + 8, 80, strip - 16);
    mCanvas->reshape();
}
