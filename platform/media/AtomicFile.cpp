#include "platform/media/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace mirelo::media {

namespace {

constexpr std::string_view kTag = ".mirelo-tmp.";
constexpr size_t kRandomChars = 6;

std::string folderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string randomChars() {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kRandomChars] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // No entropy at hand: the clock and the address space still differ between tries.
        uint64_t seed = uint64_t(clock()) ^ uint64_t(reinterpret_cast<uintptr_t>(&seed));
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed >>= 5);
    }
    std::string out;
    for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

// Whether name has our pattern: "." name tag and the random characters.
bool isOurTemporaryName(std::string_view name) {
    if (name.size() < 1 + kTag.size() + kRandomChars + 1 || name[0] != '.') return false;
    const size_t tag = name.size() - kRandomChars - kTag.size();
    return tag > 1 && name.substr(tag, kTag.size()) == kTag;
}

mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

std::string AtomicFile::namedPrefix(const std::string& targetPath) {
    return folderOf(targetPath) + "/." + std::filesystem::path(targetPath).filename().string() +
           std::string(kTag);
}

void AtomicFile::removeStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!isOurTemporaryName(entry->d_name)) continue;
        int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {
        }, named{};
        // A writer holds the lock while it lives: a free lock means its writer was killed.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            unlinkat(dirFd, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

AtomicFile::AtomicFile(const std::string& targetPath, Temporary kind) : mTarget(targetPath) {
    const std::string folder = folderOf(targetPath);
    removeStaleTemporaries(folder);
    // The unnamed file is reached, and named at the end, through /proc.
    if (kind == Temporary::Unnamed && access("/proc/self/fd", X_OK) == 0) {
        mFd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (mFd >= 0) {
            flock(mFd, LOCK_EX);  // keeps the name it gets at commit safe from other writers
            mTempPath = "/proc/self/fd/" + std::to_string(mFd);
            return;
        }
    }
    openNamed();
}

bool AtomicFile::openNamed() {
    const std::string prefix = namedPrefix(mTarget);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = prefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        flock(fd, LOCK_EX);
        // Another writer's clean-up may have taken the file between its making and the lock.
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) == 0 && stat(name.data(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            fchmod(fd, 0666 & ~currentUmask());  // mkostemp makes 0600
            mFd = fd;
            mTempPath = name.data();
            mNamed = true;
            return true;
        }
        close(fd);
    }
    return false;
}

AtomicFile::~AtomicFile() {
    if (!mCommitted && mNamed) unlink(mTempPath.c_str());
    if (mFd >= 0) close(mFd);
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
    if (mFd < 0 || mCommitted) return false;
    if (fsync(mFd) != 0) return false;
    if (!mNamed) {
        // A file without a name cannot be renamed over the target: it gets a name of our
        // pattern beside it first (still locked by us, so no clean-up takes it).
        std::string named;
        for (int attempt = 0; attempt < 8 && named.empty(); ++attempt) {
            std::string candidate = namedPrefix(mTarget) + randomChars();
            if (linkat(AT_FDCWD, mTempPath.c_str(), AT_FDCWD, candidate.c_str(),
                       AT_SYMLINK_FOLLOW) == 0)
                named = candidate;
            else if (errno != EEXIST)
                return false;
        }
        if (named.empty()) return false;
        mTempPath = named;
        mNamed = true;
    }
    if (std::rename(mTempPath.c_str(), mTarget.c_str()) != 0) return false;
    mCommitted = true;
    close(mFd);
    mFd = -1;
    return true;
}

}  // namespace mirelo::media
