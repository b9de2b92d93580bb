#include "platform/archive/Archiver.h"

#include "platform/foundation/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mirelo::archive {

namespace {
constexpr uint8_t kTagShort = 0x81, kTagInt = 0x82, kTagReal = 0x83, kTagNew = 0x84, kTagNil = 0x85,
                  kTagEnd = 0x86, kTagLong = 0x87;
constexpr int kReferenceBias = 110;  // entry k is written as the integer k - 110
}  // namespace

uint64_t packFloat(float low, uint32_t upper) {
    return (uint64_t(upper) << 32) | std::bit_cast<uint32_t>(low);
}
float lowFloat(uint64_t bits) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}
uint32_t upperWord(uint64_t bits) {
    return static_cast<uint32_t>(bits >> 32);
}
uint32_t floatBits(float v) {
    return std::bit_cast<uint32_t>(v);
}
float floatFromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

Archiver::Archiver() {
    static const char kSignature[] = "streamtyped";  // little-endian numbers follow
    mBytes.push_back(4);
    writeIntegerValue(11);
    mBytes.insert(mBytes.end(), kSignature, kSignature + 11);
    writeIntegerValue(1000);
}

void Archiver::writeRawBytes(std::span<const uint8_t> bytes) {
    mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
}

namespace {
template <class T>
void putLittle(std::vector<uint8_t>& out, T v) {
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
}  // namespace

void Archiver::writeIntegerValue(int64_t v) {
    // -128..-111 are tags, so they take the two-byte form like other small values.
    if (v >= -110 && v <= 127) {
        mBytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
    } else if (v >= -32767 && v <= 32767) {
        mBytes.push_back(kTagShort);
        putLittle(mBytes, static_cast<int16_t>(v));
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        mBytes.push_back(kTagInt);
        putLittle(mBytes, static_cast<int32_t>(v));
    } else {
        mBytes.push_back(kTagLong);
        putLittle(mBytes, v);
    }
}

void Archiver::writeUnsigned64Value(uint64_t v) {
    if (v <= 2147483647u) {
        writeIntegerValue(static_cast<int64_t>(v));
    } else {
        mBytes.push_back(kTagLong);
        putLittle(mBytes, v);
    }
}

void Archiver::writeRealValue(uint64_t bits, bool isDouble) {
    // A real that is a whole number in the 32-bit range is written as that integer (through a
    // float, as the platform does). Only when the integer gives back exactly the same bits, so
    // -0.0 stays raw and every pattern survives the round trip.
    int32_t candidate = 0;
    bool same = false;
    if (isDouble) {
        const double v = std::bit_cast<double>(bits);
        if (v < 2147483646.0 && v >= -2147483646.0) {
            const float f = static_cast<float>(v);
            if (f < 2147483648.0f && f >= -2147483648.0f) candidate = static_cast<int32_t>(f);
        }
        same = std::bit_cast<uint64_t>(static_cast<double>(candidate)) == bits;
    } else {
        const float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
        if (v < 2147483646.0f && v >= -2147483646.0f) candidate = static_cast<int32_t>(v);
        same =
            std::bit_cast<uint32_t>(static_cast<float>(candidate)) == static_cast<uint32_t>(bits);
    }
    if (same) {
        writeIntegerValue(candidate);
        return;
    }
    mBytes.push_back(kTagReal);
    if (isDouble)
        putLittle(mBytes, bits);
    else
        putLittle(mBytes, static_cast<uint32_t>(bits));
}

void Archiver::writeReference(int index) {
    writeIntegerValue(int64_t(index) - kReferenceBias);
}

void Archiver::writeShared(std::string_view text) {
    auto it = mStrings.find(std::string(text));
    if (it != mStrings.end()) {
        writeReference(it->second);
        return;
    }
    mBytes.push_back(kTagNew);
    writeIntegerValue(static_cast<int64_t>(text.size()));
    mBytes.insert(mBytes.end(), text.begin(), text.end());
    mStrings.emplace(std::string(text), mStringCount++);
}

void Archiver::writeTypeString(std::string_view types) {
    writeShared(types);
}

void Archiver::writeCStringValue(std::string_view text) {
    auto it = mCStrings.find(std::string(text));
    if (it != mCStrings.end()) {
        writeReference(it->second);
        return;
    }
    mBytes.push_back(kTagNew);
    writeShared(text);
    mCStrings.emplace(std::string(text), mObjectCount++);  // numbered after its text
}

void Archiver::writeClassChain(const std::vector<ClassVersion>& chain) {
    for (const auto& c : chain) {
        auto it = mClasses.find(c.name);
        if (it != mClasses.end()) {
            writeReference(it->second);  // that class and its superclasses are known
            return;
        }
        mBytes.push_back(kTagNew);
        mClasses.emplace(c.name, mObjectCount++);
        writeShared(c.name);
        writeIntegerValue(c.version);
    }
    mBytes.push_back(kTagNil);
}

void Archiver::writeObjectValue(const Object* object) {
    if (!object) {
        mBytes.push_back(kTagNil);
        return;
    }
    if (auto it = mObjects.find(object); it != mObjects.end()) {
        writeReference(it->second);
        return;
    }
    auto chain = object->archivedClassChain();
    if (chain.empty()) {  // no archived form (images, unknown classes)
        mBytes.push_back(kTagNil);
        return;
    }
    mBytes.push_back(kTagNew);
    mObjects.emplace(object, mObjectCount++);
    writeClassChain(chain);
    object->encodeWithCoder(*this);
    mBytes.push_back(kTagEnd);
}

void Archiver::encodeInt(int32_t v) {
    writeTypeString("i");
    writeIntegerValue(v);
}

void Archiver::encodeLong(int32_t v) {
    writeTypeString("l");
    writeIntegerValue(v);
}

void Archiver::encodeInt64(int64_t v) {
    writeTypeString("q");
    writeIntegerValue(v);
}

void Archiver::encodeUInt64(uint64_t v) {
    writeTypeString("Q");
    writeUnsigned64Value(v);
}

void Archiver::encodeChar(int8_t v) {
    writeTypeString("c");
    mBytes.push_back(static_cast<uint8_t>(v));
}

void Archiver::encodeFloat(float v) {
    writeTypeString("f");
    writeRealValue(std::bit_cast<uint32_t>(v), false);
}

void Archiver::encodeDouble(double v) {
    encodeDoubleBits(std::bit_cast<uint64_t>(v));
}

void Archiver::encodeDoubleBits(uint64_t bits) {
    writeTypeString("d");
    writeRealValue(bits, true);
}

void Archiver::encodeBytes(std::span<const uint8_t> bytes) {
    writeTypeString("+");
    writeIntegerValue(static_cast<int64_t>(bytes.size()));
    writeRawBytes(bytes);
}

void Archiver::encodeObject(const Object* object) {
    writeTypeString("@");
    writeObjectValue(object);
}

void Archiver::encodeObject(const ObjectPtr& object) {
    if (object) mHeld.push_back(object);
    encodeObject(object.get());
}

void Archiver::encodeString(std::optional<std::string_view> utf8, Mutability m) {
    writeTypeString("@");
    if (!utf8) {
        mBytes.push_back(kTagNil);
        return;
    }
    // A fresh object that is never referenced again, so it is not remembered by address.
    String s{std::string(*utf8), m};
    mBytes.push_back(kTagNew);
    ++mObjectCount;
    writeClassChain(s.archivedClassChain());
    s.encodeWithCoder(*this);
    mBytes.push_back(kTagEnd);
}

void Archiver::beginArray(size_t count, Mutability m) {
    writeTypeString("@");
    mBytes.push_back(kTagNew);
    ++mObjectCount;  // a fresh array, never referenced again
    writeClassChain(Array({}, m).archivedClassChain());
    encodeInt(static_cast<int32_t>(count));
}

std::vector<uint8_t> archivedDataWithRootObject(const Object& root) {
    Archiver coder;
    coder.encodeObject(&root);
    return coder.takeData();
}

namespace {

constexpr size_t kTemporaryTail = 6;  // the "XXXXXX" that mkstemp fills

// "<folder>/.<name>.": what every temporary of `path` starts with.
std::pair<std::string, std::string> temporaryPrefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {folder, "." + name + "."};
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary file beside the target, open and locked for as long as the write holds `fd`, so
// that a cleaner (removeStaleTemporaries) can tell it from one a killed write left. -1 on failure
// (errno set).
int makeLockedTemporary(std::string& temporary, const std::string& pattern) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = pattern;
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = error;
            return -1;
        }
        // A cleaner may have taken it between its making and the lock: then it is gone.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
            sameFile(opened, named))
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string* reason) {
    const auto fail = [&](int error) {
        logf("archive: cannot write %s: %s", path.c_str(), std::strerror(error));
        if (reason) *reason = std::strerror(error);
        return false;
    };
    // A target the user made read-only stays as it is; its mode goes to the new file otherwise.
    struct stat target {};
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISREG(target.st_mode)) {
        // Opening it for writing (and nothing more) asks the system as the user's own write would.
        const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return fail(errno);
        ::close(probe);
    }

    const auto [folder, prefix] = temporaryPrefix(path);
    std::string temporary;
    const int fd = makeLockedTemporary(temporary, folder + "/" + prefix + "XXXXXX");
    if (fd < 0) return fail(errno);
    // The lock stays with this second descriptor until the file has its name, past the close
    // below, which must be checked.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto release = [&] {
        if (held >= 0) ::close(held);
    };
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        release();
        return fail(error);
    };
    if (held < 0) return discard(errno);
    if (exists) {
        if (::fchmod(fd, target.st_mode & 07777) != 0) return discard(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) return discard(errno);
    }
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard(n < 0 ? errno : ENOSPC);
        at += n;
        left -= size_t(n);
    }
    // On a full disk the data may only fail to land here, or at close.
    if (::fsync(fd) != 0) return discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        release();
        return fail(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        release();
        return fail(error);
    }
    release();
    return true;
}

int removeStaleTemporaries(const std::string& path) {
    const auto [folder, prefix] = temporaryPrefix(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kTemporaryTail ||
            name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view tail = name.substr(prefix.size());
        if (!std::all_of(tail.begin(), tail.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            }))
            continue;
        const int dfd = ::dirfd(dir);
        const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // a link, or gone meanwhile
        struct stat opened {};
        struct stat named {};
        // A write that runs holds the lock; a killed one held it no longer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) &&
            ::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(opened, named) && ::unlinkat(dfd, entry->d_name, 0) == 0) {
            logf("archive: removed %s/%s, left by a write that did not end", folder.c_str(),
                 entry->d_name);
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

bool archiveRootObjectToFile(const Object& root, const std::string& path) {
    return writeFileAtomically(path, archivedDataWithRootObject(root));
}

}  // namespace mirelo::archive
