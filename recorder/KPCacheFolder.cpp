/*
 * Names the recorder's cache folder and makes a given folder private to the effective user,
 * checking one that already exists before accepting it.
 */
#include "recorder/KPCacheFolder.h"

#include "platform/foundation/StandardPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirelo::recorder {

std::string recorderCacheFolder() {
    return paths::caches() + "/kapto";
}

bool ensurePrivateFolder(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "The folder \"" + path + "\" cannot hold the recording: " + why;
        return false;
    };
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !paths::ensureDirectory(path.substr(0, slash)))
        return fail("its parent folder cannot be made.");
    // Mode 0700 from the start leaves no moment when others could enter; an existing path goes on
    // to the checks below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    struct stat st {};
    // lstat() does not follow links, so a link to a folder fails the next test.
    if (lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("it is not a folder.");
    if (st.st_uid != geteuid()) return fail("it belongs to another user.");
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return fail(std::strerror(errno));
    return true;
}

}  // namespace mirelo::recorder
