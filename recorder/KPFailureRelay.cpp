/*
 * Logs each report but passes on only the first since reset(): the atomic exchange picks one
 * winner among racing threads, and the queued call emits on the relay's thread.
 */
#include "recorder/KPFailureRelay.h"

#include "platform/foundation/Log.h"

namespace mirelo::recorder {

KPFailureRelay::KPFailureRelay(QObject* parent) : QObject(parent) {}

void KPFailureRelay::report(const std::string& message) {
    logLine("recording failed: " + message);
    if (mFailed.exchange(true)) return;
    const QString text = QString::fromStdString(message);
    QMetaObject::invokeMethod(
        this, [this, text] { emit recordingFailed(text); }, Qt::QueuedConnection);
}

}  // namespace mirelo::recorder
