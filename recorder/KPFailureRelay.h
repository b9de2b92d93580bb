#pragma once
// Carries the first failure of a recording from the threads that do the work (the screen
// stream's, the sound recorders') to the main thread, once. The main thread then stops the
// recording as the Stop button would, keeps what was written and tells the user; no worker
// shows a window or ends the program.

#include <QObject>
#include <QString>

#include <atomic>
#include <string>

namespace mirelo::recorder {

class KPFailureRelay : public QObject {
    Q_OBJECT

  public:
    explicit KPFailureRelay(QObject* parent = nullptr);

    // Any thread. The first report since reset() reaches the main thread as recordingFailed();
    // later ones are only logged.
    void report(const std::string& message);
    bool hasFailed() const { return mFailed; }
    // Main thread, when a recording starts.
    void reset() { mFailed = false; }

  signals:
    // On the thread the relay lives in.
    void recordingFailed(const QString& message);

  private:
    std::atomic<bool> mFailed{false};
};

}  // namespace mirelo::recorder
