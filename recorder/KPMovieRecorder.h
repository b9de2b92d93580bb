#pragma once
// The movie-file mode: the screen recorded by FFmpeg (x11grab) into an H.264 movie (.mov),
// its size rounded down to even numbers as H.264 needs. The movie is complete only when
// finished() has been emitted; Save waits for it. It is written in fragments of a second, so
// whatever ends the recording, the movie stays readable up to its last second; FFmpeg ends
// with the recorder (the thread that called start), however the recorder ends.
//
// The movie's time 0 is the moment FFmpeg took its first picture: firstPicture() tells it on
// the steady clock, so the sound files of the recording can keep the movie's time, and
// movieLength() tells how much of the movie is written as it grows, so they never run past it.
// Each picture is shown at the time it was taken; pictures come at most at the rate asked for.

#include <QObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace mirelo::recorder {

struct KPMovieSettings {
    std::string display;  // X display name, ":0"
    int screenWidth = 0;  // the part of the screen recorded, from its top left
    int screenHeight = 0;
    int outputWidth = 0;  // the movie's size before rounding to even
    int outputHeight = 0;
    float fps = 25;
    bool showPointer = true;
    std::string path;  // replaced
};

class KPMovieRecorder : public QObject {
    Q_OBJECT

  public:
    explicit KPMovieRecorder(QObject* parent = nullptr);
    ~KPMovieRecorder() override;

    // The movie's size: `width` x `height` rounded down to even numbers, at least 2 x 2.
    static int evenSize(int size) { return size < 2 ? 2 : size & ~1; }

    // Starts FFmpeg. False, with a message for the user, when it cannot run.
    bool start(const KPMovieSettings& settings, std::string* error = nullptr);
    // Asks FFmpeg to finish the movie; finished() follows.
    void stop();
    bool isRunning() const;
    // Waits (running the calling thread's events) until finished() was emitted.
    bool waitFinished(int timeoutMs);
    // When the movie's first picture was taken (std::chrono::steady_clock, nanoseconds), once
    // FFmpeg has told it.
    std::optional<std::int64_t> firstPictureSteadyNs() const { return mFirstPicture; }

    // The length of the movie at `path` as the media layer reads it; nothing when it does not
    // open.
    static std::optional<double> movieSeconds(const std::string& path);
    // The steady-clock time (nanoseconds) of the start time FFmpeg gives an x11grab input in
    // seconds (`start`, as written in its description of the input), read on the clock it was
    // taken on: the wall clock or the monotonic clock, whichever is near now. Nothing when
    // neither is.
    static std::optional<std::int64_t> steadyNsOfInputStart(const std::string& start);

  signals:
    // FFmpeg took the movie's first picture, the movie's time 0, at that steady-clock moment.
    void firstPicture(qint64 steadyNs);
    // The movie written so far lasts that long: the finished movie lasts at least as long.
    void movieLength(qint64 microseconds);
    // The movie is complete (`ok`) or could not be made (`error` says why).
    void finished(bool ok, const QString& error);

  private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void readDiagnostics();
    void takeLine(const QString& line);
    void readProgress();

    QProcess mProcess;
    std::string mPath;
    QString mErrors;       // FFmpeg's errors, for the user
    QString mPending;      // the start of a line not complete yet
    QByteArray mProgress;  // the same of FFmpeg's progress
    std::optional<std::int64_t> mFirstPicture;
    bool mStopping = false;
};

}  // namespace mirelo::recorder
