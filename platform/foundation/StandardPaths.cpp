/*
 * Builds folder and file paths as strings from the environment, Qt's standard locations and the
 * place of the running executable. The XDG variables come first and fixed folders under the home
 * directory stand in for them. The path functions create nothing; ensureDirectory() is the
 * separate step before a write.
 */
#include "platform/foundation/StandardPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace mirelo::paths {

namespace {
// Takes the variable only when it is an absolute path: XDG_DATA_HOME=/data gives /data, while
// "data" or an empty value gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v == '/') ? std::string(v) : fallback;
}

std::string executableFolder() {
    char buf[PATH_MAX];
    // readlink() adds no terminating zero, so one byte of the buffer is kept free for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return QFileInfo(QString::fromLocal8Bit(buf)).absolutePath().toStdString();
}

std::string userDir(QStandardPaths::StandardLocation location, const char* fallbackName) {
    QString dir = QStandardPaths::writableLocation(location);
    // Qt answers the home directory itself when no such folder is configured; a named subfolder is
    // used then.
    if (dir.isEmpty() || dir == QDir::homePath()) return home() + "/" + fallbackName;
    return dir.toStdString();
}
}  // namespace

std::string home() {
    const char* h = std::getenv("HOME");
    return (h && *h) ? std::string(h) : QDir::homePath().toStdString();
}

std::string applicationSupport() {
    return envOr("XDG_DATA_HOME", home() + "/.local/share") + "/Mirelo";
}

std::string settingsFile() {
    return envOr("XDG_CONFIG_HOME", home() + "/.config") + "/Mirelo/Mirelo.conf";
}

std::string movies() { return userDir(QStandardPaths::MoviesLocation, "Videos"); }
std::string desktop() { return userDir(QStandardPaths::DesktopLocation, "Desktop"); }
std::string caches() { return envOr("XDG_CACHE_HOME", home() + "/.cache") + "/Mirelo"; }

std::string resources() {
    if (const char* dir = std::getenv("MIRELO_RESOURCE_DIR"); dir && *dir) return dir;
    // cleanPath() resolves the ".." in the text: /opt/app/bin becomes /opt/app/share/mirelo.
    return QDir::cleanPath(QString::fromStdString(executableFolder() + "/../share/mirelo"))
        .toStdString();
}

std::string resource(const std::string& name) { return resources() + "/" + name; }

bool ensureDirectory(const std::string& path) {
    return QDir().mkpath(QString::fromStdString(path));
}

}  // namespace mirelo::paths
