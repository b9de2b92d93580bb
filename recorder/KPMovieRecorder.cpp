#include "recorder/KPMovieRecorder.h"

#include "platform/foundation/Log.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace mirelo::recorder {

KPMovieRecorder::KPMovieRecorder(QObject* parent) : QObject(parent) {
    connect(&mProcess, &QProcess::finished, this, &KPMovieRecorder::onFinished);
    connect(&mProcess, &QProcess::readyReadStandardError, this, [this] {
        mErrors = (mErrors + QString::fromLocal8Bit(mProcess.readAllStandardError())).right(2000);
    });
}

KPMovieRecorder::~KPMovieRecorder() {
    if (!isRunning()) return;
    disconnect(&mProcess, nullptr, this, nullptr);
    mProcess.write("q");
    mProcess.closeWriteChannel();
    if (!mProcess.waitForFinished(5000)) mProcess.kill(), mProcess.waitForFinished(2000);
}

bool KPMovieRecorder::isRunning() const {
    return mProcess.state() != QProcess::NotRunning;
}

bool KPMovieRecorder::start(const KPMovieSettings& s, std::string* error) {
    if (isRunning()) {
        if (error) *error = "A recording is still in progress.";
        return false;
    }
    mPath = s.path;
    mErrors.clear();
    mStopping = false;
    std::remove(s.path.c_str());
    const int w = evenSize(s.outputWidth), h = evenSize(s.outputHeight);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", double(s.fps >= 1 ? s.fps : 1));
    // The movie in fragments of a second, each flushed when done: it stays readable up to its
    // last second whatever ends the recording.
    QStringList args{"-hide_banner",
                     "-loglevel",
                     "error",
                     "-f",
                     "x11grab",
                     "-draw_mouse",
                     s.showPointer ? "1" : "0",
                     "-framerate",
                     rate,
                     "-video_size",
                     QString("%1x%2").arg(s.screenWidth).arg(s.screenHeight),
                     "-i",
                     QString::fromStdString(s.display) + "+0,0",
                     "-vf",
                     QString("scale=%1:%2,format=yuv420p").arg(w).arg(h),
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-movflags",
                     "+frag_keyframe+empty_moov+default_base_moof",
                     "-frag_duration",
                     "1000000",
                     "-flush_packets",
                     "1",
                     "-f",
                     "mov",
                     "-y",
                     QString::fromStdString(s.path)};
    mProcess.setProgram("ffmpeg");
    mProcess.setArguments(args);
    // FFmpeg ends with us, however we end: on the death of its parent it is asked to finish
    // the movie (as "q" does) instead of recording the screen on, orphaned and unseen.
    const pid_t parent = ::getpid();
    mProcess.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::raise(SIGTERM);  // we ended before the line above ran
    });
    mProcess.start();
    if (!mProcess.waitForStarted(5000)) {
        if (error) *error = "FFmpeg could not be started: " + mProcess.errorString().toStdString();
        return false;
    }
    logLine("movie recording into " + s.path);
    return true;
}

void KPMovieRecorder::stop() {
    if (!isRunning() || mStopping) return;
    mStopping = true;
    // "q" makes FFmpeg finish the movie; a process that does not listen is asked harder.
    mProcess.write("q");
    mProcess.closeWriteChannel();
    QTimer::singleShot(8000, this, [this] {
        if (isRunning()) mProcess.terminate();
    });
}

bool KPMovieRecorder::waitFinished(int timeoutMs) {
    if (!isRunning()) return true;
    QEventLoop loop;
    connect(this, &KPMovieRecorder::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !isRunning();
}

void KPMovieRecorder::onFinished(int exitCode, QProcess::ExitStatus status) {
    const QFileInfo file(QString::fromStdString(mPath));
    const bool ok =
        status == QProcess::NormalExit && exitCode == 0 && file.exists() && file.size() > 0;
    mErrors += QString::fromLocal8Bit(mProcess.readAllStandardError());
    if (ok) {
        logLine("movie finished: " + mPath);
        emit finished(true, {});
        return;
    }
    QString why = mErrors.trimmed();
    if (why.isEmpty()) why = QString("FFmpeg ended with code %1.").arg(exitCode);
    emit finished(false, "The movie could not be recorded: " + why);
}

}  // namespace mirelo::recorder
