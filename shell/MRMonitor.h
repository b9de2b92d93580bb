#pragma once
// The monitor window: shows the composition in the canvas above its transport strip. This is
// its start: the canvas, the export flag and the play command.

#include <QWidget>

#include "model/MRServices.h"
#include "platform/foundation/NotificationCenter.h"

class QPushButton;
class MRCanvas;

class MRMonitor : public QWidget, public MRMonitorService {
    Q_OBJECT
  public:
    // The one monitor, created on first use and installed as the model's monitor service.
    static MRMonitor* sharedMonitor();
    // Destroys it (before the application object goes).
    static void releaseSharedMonitor();

    MRCanvas* canvas() override { return mCanvas; }
    double canvasTime() const override;
    void setCanvasTime(double seconds) override;
    bool inExport() const override { return mInExport; }
    void setInExport(bool exporting) { mInExport = exporting; }
    // Starts the canvas clock, or stops it while it plays; the play button shows "Stop"
    // while playing and "Play" while not.
    void playNPause() override;
    // Redraws the canvas at its current time from the event loop, so a frame finished off the
    // main thread (a screen movie completed after a jump) gets shown. Any thread may ask.
    void canvasNeedsDisplay() override;
    QPushButton* playButton() const { return mPlayButton; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    MRMonitor();
    ~MRMonitor() override;
    void updatePlayButton();

    MRCanvas* mCanvas = nullptr;
    QPushButton* mPlayButton = nullptr;
    bool mInExport = false;
    mirelo::Observation mStopObservation;
};
