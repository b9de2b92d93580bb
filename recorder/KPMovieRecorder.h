#pragma once
// The movie-file mode: the screen recorded by FFmpeg (x11grab) into an H.264 movie (.mov),
// its size rounded down to even numbers as H.264 needs. The movie is complete only when
// finished() has been emitted; Save waits for it. It is written in fragments of a second, so
// whatever ends the recording, the movie stays readable up to its last second; FFmpeg ends
// with the recorder (the thread that called start), however the recorder ends.

#include <QObject>
#include <QProcess>
#include <QString>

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

  signals:
    // The movie is complete (`ok`) or could not be made (`error` says why).
    void finished(bool ok, const QString& error);

  private:
    void onFinished(int exitCode, QProcess::ExitStatus status);

    QProcess mProcess;
    std::string mPath;
    QString mErrors;
    bool mStopping = false;
};

}  // namespace mirelo::recorder
