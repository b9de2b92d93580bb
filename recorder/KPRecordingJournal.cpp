/*
 * Keeps an append-only log of a recording's index in its cache folder, from which read() rebuilds
 * the index later. create() or adopt() opens the file and takes an exclusive lock that lasts as
 * long as the descriptor; record() then appends the images and slots the index gained since the
 * last call, closed by a time. read() replays the records up to the first damaged one and trims
 * the result to the images whose files are present. Appends and discard() share one mutex, and
 * once discarded the journal refuses appends.
 */
#include "recorder/KPRecordingJournal.h"

#include "platform/foundation/Log.h"
#include "recorder/bundle/KapBundle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace mirelo::recorder {

namespace {

// The file starts with these bytes; the records follow.
constexpr char kMagic[] = "kapto journal 1\n";
// Leaves out the terminating zero, so the file begins with the 16 bytes of text alone.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;

// Record: payload length (u32), type (u8), payload, CRC-32 of type and payload (u32); all
// numbers little-endian.
enum RecordType : std::uint8_t {
    kHeader = 'H',  // mode (u8), fps (f32)
    kImage = 'I',   // x, y, width, height (f32 each)
    kSlot = 'S',    // key (u32)
    kTime = 'T',    // seconds since the recording started (f64)
};
// No record is larger; a length beyond it is damage.
constexpr std::uint32_t kMaxPayload = 64;

// The table is built on the first call; a local static is initialised once even when threads race
// to it.
std::uint32_t crc32(const char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ std::uint8_t(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void putF32(std::string& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}
void putF64(std::string& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putU64(out, bits);
}
// Each byte passes through uint8_t first: a signed char of 0x80 or more would widen with its sign
// and set the higher bits.
std::uint32_t getU32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(p[i])) << (8 * i);
    return v;
}
std::uint64_t getU64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(std::uint8_t(p[i])) << (8 * i);
    return v;
}
float getF32(const char* p) {
    const std::uint32_t bits = getU32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
double getF64(const char* p) {
    const std::uint64_t bits = getU64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// A record takes 9 bytes beyond its payload: 4 of length, 1 of type, 4 of checksum. A time record,
// with 8 bytes of payload, is 17 bytes long.
void putRecord(std::string& out, RecordType type, const std::string& payload) {
    putU32(out, std::uint32_t(payload.size()));
    std::string body(1, char(type));
    body += payload;
    out += body;
    putU32(out, crc32(body.data(), body.size()));
}

std::string timeRecord(double seconds) {
    std::string payload, out;
    putF64(payload, seconds);
    putRecord(out, kTime, payload);
    return out;
}

// write() may take only part of the bytes, so the loop goes on from where it stopped. After false,
// some of them may already be in the file.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<KPRecordingJournal> KPRecordingJournal::create(const std::string& folder,
                                                               const KPJournalHeader& header,
                                                               std::string* error) {
    const std::string path = folder + "/" + kFileName;
    // Opened without O_TRUNC: the file is emptied only once the lock is held, so the journal of
    // another holder stays untouched.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = "\"" + path + "\" could not be written: " + std::strerror(errno) + ".";
        return nullptr;
    }
    // LOCK_NB fails at once instead of waiting. The lock belongs to this opening of the file, so a
    // second opening is refused even within one process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        if (error)
            *error = "Another kapto is recording into \"" + folder +
                     "\" or keeps a recording there. Quit it first.";
        return nullptr;
    }
    std::unique_ptr<KPRecordingJournal> journal(new KPRecordingJournal(path, fd));
    std::string bytes(kMagic, kMagicSize), payload;
    payload += char(header.mode);
    putF32(payload, header.fps);
    putRecord(bytes, kHeader, payload);
    if (::ftruncate(fd, 0) != 0 || !writeAll(fd, bytes)) {
        if (error) *error = "\"" + path + "\" could not be written: " + std::strerror(errno) + ".";
        journal->discard();
        return nullptr;
    }
    return journal;
}

// Takes over an existing journal with its contents kept. Null when there is none, when it is not a
// regular file of this user, or when another holder has it locked.
std::unique_ptr<KPRecordingJournal> KPRecordingJournal::adopt(const std::string& folder) {
    const std::string path = folder + "/" + kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<KPRecordingJournal>(new KPRecordingJournal(path, fd));
}

// Closing drops the lock but leaves the file, so a journal that was not discarded can still be
// adopted and read.
KPRecordingJournal::~KPRecordingJournal() {
    if (mFd >= 0) ::close(mFd);
}

bool KPRecordingJournal::append(const std::string& bytes) {
    std::lock_guard lock(mMutex);
    // One write a call, appended whole or cut short only by the end of the process.
    return mFd >= 0 && writeAll(mFd, bytes);
}

// Images go before slots, so a file cut short does not hold a slot of this call without its image.
// If one image and two slots are new, 25 + 2 * 13 + 17 = 68 bytes are appended. The counters move
// outside the mutex, so calls must not overlap; recordTime() leaves them alone.
bool KPRecordingJournal::record(const kap::KapIndex& index, double seconds) {
    std::string bytes;
    const auto& rects = index.rects();
    for (; mImagesWritten < rects.size(); ++mImagesWritten) {
        const kap::KapRect& r = rects[mImagesWritten];
        std::string payload;
        for (float v : {r.x, r.y, r.width, r.height}) putF32(payload, v);
        putRecord(bytes, kImage, payload);
    }
    for (; mSlotsWritten < index.slotCount(); ++mSlotsWritten) {
        std::string payload;
        // key() numbers slots from 1, while mSlotsWritten counts from 0.
        putU32(payload, index.key(std::int64_t(mSlotsWritten) + 1));
        putRecord(bytes, kSlot, payload);
    }
    bytes += timeRecord(seconds);
    return append(bytes);
}

bool KPRecordingJournal::recordTime(double seconds) {
    return append(timeRecord(seconds));
}

std::optional<KPJournaledRecording> KPRecordingJournal::read(std::string* error) const {
    auto fail = [&](const std::string& why) -> std::optional<KPJournaledRecording> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::string text;
    {
        // A descriptor of its own starts at the beginning and leaves the locked one alone.
        const int fd = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fail(std::strerror(errno));
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, std::size_t(n));
        }
        ::close(fd);
    }
    if (text.compare(0, kMagicSize, kMagic) != 0) return fail("it is not a recording's journal");

    KPJournaledRecording out;
    bool haveHeader = false;
    std::vector<kap::KapRect> rects;
    std::vector<std::uint32_t> keys;
    double seconds = 0;
    for (std::size_t at = kMagicSize; at + 9 <= text.size();) {
        const std::uint32_t size = getU32(text.data() + at);
        // Past a bad length or checksum the start of the next record is unknown, so the replay
        // ends there and keeps what came before.
        if (size > kMaxPayload || at + 9 + size > text.size()) break;
        const char* body = text.data() + at + 4;
        if (crc32(body, size + 1) != getU32(body + 1 + size)) break;
        const char* p = body + 1;
        const auto type = RecordType(std::uint8_t(body[0]));
        // Sizes are checked as minimums: extra payload bytes are ignored, and a record of unknown
        // type is stepped over.
        if (type == kHeader && size >= 5) {
            out.header.mode = KPCaptureMode(std::uint8_t(p[0]));
            out.header.fps = getF32(p + 1);
            haveHeader = true;
        } else if (type == kImage && size >= 16) {
            rects.push_back({getF32(p), getF32(p + 4), getF32(p + 8), getF32(p + 12)});
        } else if (type == kSlot && size >= 4) {
            keys.push_back(getU32(p));
        } else if (type == kTime && size >= 8) {
            const double t = getF64(p);
            // Keeps the largest finite time, whatever the order of the records.
            if (std::isfinite(t) && t > seconds) seconds = t;
        }
        at += 9 + size;
    }
    if (!haveHeader || out.header.mode < KPCaptureMode::Updates ||
        out.header.mode > KPCaptureMode::MovieFile)
        return fail("its beginning is damaged");
    // Written as a negation so that NaN, which fails both comparisons, also becomes 25.
    if (!(out.header.fps >= 1 && out.header.fps <= 1000)) out.header.fps = 25;

    // Only images whose files are there, and the slots up to the first that needs another.
    const kap::KapBundle cache(mPath.substr(0, mPath.find_last_of('/')));
    std::uint32_t images = 0;
    while (images < rects.size() && ::access(cache.imagePath(images).c_str(), R_OK) == 0) ++images;
    // With 2 images, the keys 0, 1, 1, 2, 0 give 3 slots: the key 2 ends the run, and the 0 after
    // it is dropped too.
    std::size_t slots = 0;
    while (slots < keys.size() && keys[slots] < std::max<std::uint32_t>(images, 1)) ++slots;
    if (images == 0 || slots == 0) images = 0, slots = 0;  // no slot shows anything yet
    for (std::uint32_t n = 0; n < images; ++n) out.index.appendImage(rects[n]);
    for (std::size_t j = 0; j < slots; ++j) out.index.appendSlot(keys[j]);

    // The length: the last time the recording reached, never less than its slots take; a
    // recording cut short at a missing image ends with its last slot.
    const double fps = out.header.fps;
    const bool cut = slots < keys.size();
    // At 25 fps, 50 slots and a last time of 2.4 give 2.4 seconds, and in Updates mode the loop
    // below fills up to 60 slots. Cut short after 50 slots, the recording lasts 2 seconds and
    // gains none.
    seconds = cut ? double(slots) / fps : std::max(seconds, double(slots) / fps);
    out.index.setElapsedSeconds(seconds);
    // As a recording that ended normally: the slots run on to its end with nothing new.
    if (out.header.mode == KPCaptureMode::Updates && slots > 0)
        while (out.index.slotCount() < std::round(seconds * fps)) out.index.appendSlot(0);
    return out;
}

void KPRecordingJournal::discard() {
    std::lock_guard lock(mMutex);
    // Unlinked while still locked: were the file closed first, another process could lock it in
    // between and lose its journal to the unlink.
    if (mFd < 0) return;
    ::unlink(mPath.c_str());
    ::close(mFd);
    // Makes later appends return false, and keeps the destructor from closing the descriptor
    // again.
    mFd = -1;
}

}  // namespace mirelo::recorder
