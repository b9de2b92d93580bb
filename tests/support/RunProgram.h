#pragma once
// Runs a program to its end and collects what it wrote, for tests that make their fixtures with
// command-line tools.
//
// Not QProcess: Qt starts its children with a clone that shares the parent's memory until the
// exec, and the child's calls into ThreadSanitizer's wrappers run on the calling thread's own
// sanitizer state. That thread's later locks are then never seen, so every lock it shares with
// another thread afterwards is reported as a race. posix_spawn's child runs only the C
// library's own code.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace mirelo::test {

struct ProgramRun {
    bool started = false;
    bool finished = false;  // exited on its own before the time ran out
    int exitCode = -1;      // -1 when it did not exit normally
    QByteArray out, err;
    bool succeeded() const { return finished && exitCode == 0; }
};

// Starts `program` (a path or a name looked up in PATH) with no input, its output into `out`
// and its errors into `err` (-1: left as ours). The pid, or -1 when it could not start.
inline pid_t spawn(const QString& program, const QStringList& arguments, int out, int err) {
    std::vector<std::string> words{program.toStdString()};
    for (const QString& a : arguments) words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// `program` is a path or a name looked up in PATH.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             int timeoutMs = 60000) {
    ProgramRun run;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    const pid_t pid = spawn(program, arguments, outPipe[1], errPipe[1]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    run.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (poll(fds, 2, int(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char chunk[65536];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.finished = !timedOut && WIFEXITED(status);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

// A program left running while the test works on it: its pid, and a wait for its first output.
// Killed and reaped when it goes out of scope.
class SpawnedProgram {
  public:
    SpawnedProgram(const QString& program, const QStringList& arguments) {
        int outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0) return;
        mPid = spawn(program, arguments, outPipe[1], -1);
        close(outPipe[1]);
        mOut = outPipe[0];
    }
    ~SpawnedProgram() {
        kill();
        if (mOut >= 0) close(mOut);
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    pid_t pid() const { return mPid; }
    // True once the program has written something to its standard output.
    bool waitForOutput(int timeoutMs) {
        if (mPid < 0 || mOut < 0) return false;
        pollfd fd{mOut, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        return read(mOut, chunk, sizeof chunk) > 0;
    }
    void kill() {
        if (mPid < 0) return;
        ::kill(mPid, SIGKILL);
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = -1;
    }

  private:
    pid_t mPid = -1;
    int mOut = -1;
};

}  // namespace mirelo::test
