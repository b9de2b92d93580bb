#include "platform/media/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace mirelo::media {

AtomicFile::AtomicFile(const std::string& targetPath) : mTarget(targetPath) {
    std::string pattern = targetPath + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    mFd = mkstemp(name.data());
    if (mFd < 0) return;
    mTempPath = name.data();
    // mkstemp makes 0600; a movie file is as readable as any other file the user makes.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(mFd, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    if (mFd >= 0) close(mFd);
    if (!mCommitted && !mTempPath.empty()) unlink(mTempPath.c_str());
}

bool AtomicFile::write(const std::string& bytes) {
    if (mFd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(mFd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit() {
    if (mTempPath.empty() || mCommitted) return false;
    if (mFd >= 0) {
        bool synced = fsync(mFd) == 0;
        close(mFd);
        mFd = -1;
        if (!synced) return false;
    }
    if (std::rename(mTempPath.c_str(), mTarget.c_str()) != 0) return false;
    mCommitted = true;
    return true;
}

}  // namespace mirelo::media
