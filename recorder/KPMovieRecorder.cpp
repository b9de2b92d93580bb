#include "recorder/KPMovieRecorder.h"

#include "platform/foundation/Log.h"
#include "platform/media/Movie.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace mirelo::recorder {

namespace {

// A start time farther than this from now is on neither clock.
constexpr std::int64_t kClockNearNs = 600LL * 1000000000;

}  // namespace

KPMovieRecorder::KPMovieRecorder(QObject* parent) : QObject(parent) {
    connect(&mProcess, &QProcess::finished, this, &KPMovieRecorder::onFinished);
    connect(&mProcess, &QProcess::readyReadStandardError, this, &KPMovieRecorder::readDiagnostics);
    connect(&mProcess, &QProcess::readyReadStandardOutput, this, &KPMovieRecorder::readProgress);
}

std::optional<std::int64_t> KPMovieRecorder::steadyNsOfInputStart(const std::string& start) {
    // Seconds and microseconds, read as whole numbers: a double would round the wall clock's
    // microseconds.
    const size_t dot = start.find('.');
    char* end = nullptr;
    const std::string whole = start.substr(0, dot);
    const long long seconds = std::strtoll(whole.c_str(), &end, 10);
    if (whole.empty() || *end != '\0') return std::nullopt;
    std::int64_t fractionNs = 0;
    if (dot != std::string::npos) {
        std::int64_t scale = 100000000;
        for (size_t i = dot + 1; i < start.size() && scale > 0; ++i, scale /= 10) {
            if (start[i] < '0' || start[i] > '9') return std::nullopt;
            fractionNs += (start[i] - '0') * scale;
        }
    }
    if (seconds < 0 || seconds > INT64_MAX / 1000000000 - 1) return std::nullopt;
    const std::int64_t ns = seconds * 1000000000 + fractionNs;
    using namespace std::chrono;
    // The wall clock read between two readings of the steady clock: their difference is known
    // to within the time between them.
    const std::int64_t steadyBefore =
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const std::int64_t wall =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t steadyAfter =
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const std::int64_t steady = steadyBefore + (steadyAfter - steadyBefore) / 2;
    if (std::llabs(wall - ns) < kClockNearNs) return ns - (wall - steady);
    if (std::llabs(steady - ns) < kClockNearNs) return ns;
    return std::nullopt;
}

std::optional<double> KPMovieRecorder::movieSeconds(const std::string& path) {
    media::Movie movie;
    if (media::Movie::open(path, movie) != media::MediaError{}) return std::nullopt;
    return movie.durationSeconds();
}

void KPMovieRecorder::readDiagnostics() {
    mPending += QString::fromLocal8Bit(mProcess.readAllStandardError());
    qsizetype newline;
    while ((newline = mPending.indexOf('\n')) >= 0) {
        takeLine(mPending.left(newline));
        mPending.remove(0, newline + 1);
    }
    if (mPending.size() > 4000) mPending = mPending.right(2000);  // no end of line in sight
}

void KPMovieRecorder::readProgress() {
    // Blocks of "key=value" lines; "out_time_us" is the end of the last picture written.
    mProgress += mProcess.readAllStandardOutput();
    qsizetype newline;
    while ((newline = mProgress.indexOf('\n')) >= 0) {
        const QByteArray line = mProgress.left(newline).trimmed();
        mProgress.remove(0, newline + 1);
        if (!line.startsWith("out_time_us=")) continue;
        bool number = false;
        const qint64 us = line.mid(int(sizeof "out_time_us=") - 1).toLongLong(&number);
        if (number && us > 0) emit movieLength(us);
    }
    if (mProgress.size() > 4000) mProgress.clear();  // no end of line in sight
}

void KPMovieRecorder::takeLine(const QString& line) {
    // Each line carries its level ("[info]", "[error]" ...), after the name of its part of
    // FFmpeg when it has one.
    static const QRegularExpression tagged(R"(^(?:\[[^\]]* @ [^\]]*\] )?\[(\w+)\] ?(.*)$)");
    const QRegularExpressionMatch m = tagged.match(line);
    const QString level = m.hasMatch() ? m.captured(1) : QString("error");
    const QString text = m.hasMatch() ? m.captured(2) : line;
    if (level == "error" || level == "fatal" || level == "panic") {
        mErrors = (mErrors + text + "\n").right(2000);
        return;
    }
    // The input's description gives the time its first picture was taken: "Duration: N/A,
    // start: 1797506368.268751, bitrate: ...".
    static const QRegularExpression start(R"(^\s*Duration: .*\bstart: (-?[0-9]+(?:\.[0-9]+)?))");
    if (mFirstPicture || level != "info") return;
    const QRegularExpressionMatch s = start.match(text);
    if (!s.hasMatch()) return;
    mFirstPicture = steadyNsOfInputStart(s.captured(1).toStdString());
    if (!mFirstPicture) {
        logLine("the movie's first picture has a time on no clock known: " +
                s.captured(1).toStdString());
        return;
    }
    emit firstPicture(qint64(*mFirstPicture));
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
    mPending.clear();
    mProgress.clear();
    mFirstPicture.reset();
    mStopping = false;
    std::remove(s.path.c_str());
    const int w = evenSize(s.outputWidth), h = evenSize(s.outputHeight);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", double(s.fps >= 1 ? s.fps : 1));
    const long frames = std::max(1L, std::lround(s.fps));  // the movie's frames per second
    // The movie in fragments of a second, each flushed when done: it stays readable up to its
    // last second whatever ends the recording. Each picture is placed at the frame of the rate
    // nearest to the time x11grab took it, so the movie keeps time with its sound (FFmpeg's
    // own fitting to a constant or capped rate lets pictures slip by a frame after a late
    // start, and keeps them there). Of pictures landing on one frame (x11grab catches up after
    // a delay with pictures in quick succession) the first is kept; where none was taken in
    // time the movie has a gap rather than a copy. Pictures stay in the order taken, so the
    // first is at the movie's time 0. Each line FFmpeg writes says its level: the description
    // of the input, at "info", tells when the first picture was taken. Its progress, on the
    // standard output, tells how long the movie written so far lasts.
    QStringList args{
        "-hide_banner",
        "-nostats",
        "-progress",
        "pipe:1",
        "-stats_period",
        "0.2",
        "-loglevel",
        "level+info",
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
        QString("select='isnan(prev_selected_t)+gt(round(t*%3)\\,round(prev_selected_t*%3))',"
                "setpts='round(T*%3)/(%3*TB)',scale=%1:%2,format=yuv420p")
            .arg(w)
            .arg(h)
            .arg(frames),
        "-fps_mode",
        "passthrough",
        "-enc_time_base",
        QString("1:%1").arg(frames),
        "-c:v",
        "libx264",
        "-preset",
        "veryfast",
        "-bf",
        "0",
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
    readDiagnostics();
    if (!mPending.isEmpty()) {  // a last line with no end of line
        takeLine(mPending);
        mPending.clear();
    }
    readProgress();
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
