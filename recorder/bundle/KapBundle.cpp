/*
 * Reads and writes a screen-movie bundle one named file at a time, keeping no state but the
 * folder's path, so each call sees what is on disk at that moment. File contents come in through
 * readFile, which refuses anything but a regular file within a size limit, and go out through
 * writeFileAtomically. Drawing starts from slotContent, which picks a key image or a run of listed
 * images; drawSlot loads those and hands them to the frame buffer. To show an arbitrary slot, a
 * caller can start at the slot wholeFrameSlot finds and draw forward from there.
 */
#include "recorder/bundle/KapBundle.h"

#include "platform/foundation/Log.h"

#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace mirelo::kap {

namespace {

// An hour at 25 slots a second makes an index of a few megabytes; far beyond this is damage.
constexpr std::size_t kMaxIndexBytes = 256u << 20;
// Limit for the pair files and "sg", which hold a point or a number as text; a larger file is
// refused whole, not cut short.
constexpr std::size_t kMaxSmallFileBytes = 4096;

// The formats used here take %lld, so callers' 32-bit numbers widen to long long on the way in.
// The width in a format is a minimum: image 7 gives "C_000007", image 1000000 gives "C_1000000".
std::string numbered(const char* format, long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

std::optional<std::string> readText(const std::string& path, std::size_t maxBytes) {
    auto bytes = KapBundle::readFile(path, maxBytes);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Guards the pair calls that build a file name from a caller's number, so 0 or 50 is turned down
// before the disk is touched.
bool validPair(int i) {
    return i >= 1 && i <= kMaxPairs;
}

}  // namespace

KapBundle::KapBundle(std::string path) : mPath(std::move(path)) {
    while (mPath.size() > 1 && mPath.back() == '/') mPath.pop_back();
}

bool KapBundle::exists() const {
    std::error_code ec;
    return fs::is_directory(mPath, ec);
}

std::string KapBundle::imageFileName(std::uint32_t n) {
    return numbered("C_%06lld", n);
}
std::string KapBundle::keyImageFileName(std::uint32_t k) {
    return numbered("K_%06lld", k);
}
std::string KapBundle::pairFileName(int i) {
    return numbered("io%lld", i);
}
std::string KapBundle::pairSlotsFileName(int i) {
    return pairFileName(i) + "_k";
}

std::string KapBundle::filePath(std::string_view name) const {
    return mPath + "/" + std::string(name);
}

std::string KapBundle::soundFilePath(const std::string& bundleOrMoviePath, KapSound sound) {
    // Trailing slashes go first, or the path would have no file name to take an extension from.
    // Then only the last extension is dropped: "/r/take.1.kap/" with the microphone gives
    // "/r/take.1 [mic].m4a".
    fs::path p(bundleOrMoviePath);
    while (!p.empty() && !p.has_filename()) p = p.parent_path();
    p.replace_extension();
    return p.string() + (sound == KapSound::Microphone ? " [mic].m4a" : " [mac].m4a");
}

bool KapBundle::fileExists(std::string_view name) const {
    std::error_code ec;
    return fs::exists(filePath(name), ec);
}

std::optional<std::vector<std::uint8_t>> KapBundle::readFile(const std::string& path,
                                                             std::size_t maxBytes) {
    // Only a regular file: opening a FIFO put in a bundle's place would block for ever.
    struct stat st {};
    // stat() follows links, so a link to a regular file passes, and it looks at the type without
    // opening anything.
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        logf("kap: %s is not a regular file; not read", path.c_str());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg() gives -1, caught before the cast to unsigned. A file of exactly `maxBytes`
    // is still accepted, and the memory is reserved only after this check.
    if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) {
        logf("kap: %s is larger than a bundle file can be; not read", path.c_str());
        return std::nullopt;
    }
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // An empty file skips the read and comes back as an empty vector, distinct from no value. A
    // file that shrank since it was measured makes the read fall short and counts as unreadable.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

bool KapBundle::writeFileAtomically(const std::string& path, std::string_view bytes,
                                    std::string* error) {
    QSaveFile file(QString::fromStdString(path));
    // The steps stop at the first failure, and a short write counts as one. Only commit() puts the
    // new file in place; without it QSaveFile drops the temporary file and the old contents stay.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                        static_cast<qint64>(bytes.size()) &&
                    file.commit();
    if (!ok) {
        const std::string why = file.errorString().toStdString();
        logf("kap: cannot write %s: %s", path.c_str(), why.c_str());
        if (error) *error = why;
    }
    return ok;
}

bool KapBundle::writeText(std::string_view name, std::string_view text) const {
    return writeFileAtomically(filePath(name), text);
}

// ---------------------------------------------------------------------------------------------

std::optional<KapIndex> KapBundle::readIndex(std::string* error) const {
    const std::string path = filePath("CC");
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone gets past this
    // check and is reported below as a broken link, not as a missing index.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        logf("file at path %s does not exist", path.c_str());
        if (error) *error = "The screen movie has no index file \"CC\".";
        return std::nullopt;
    }
    // There is an entry: say why it cannot be read rather than that it is not there.
    const fs::file_status target = fs::status(path, ec);
    if (!fs::exists(target)) {
        // The system's own reason is used when there is one, such as a loop of links; with `ec`
        // clear, "no such file" stands in.
        const std::string why = std::make_error_code(std::errc(ec ? ec.value() : ENOENT)).message();
        logf("kap: %s leads to no file: %s", path.c_str(), why.c_str());
        if (error)
            *error = "The index file \"CC\" of the screen movie is a link that leads to no file (" +
                     why + ").";
        return std::nullopt;
    }
    if (!fs::is_regular_file(target)) {
        logf("kap: %s is not a regular file; not read", path.c_str());
        if (error)
            *error = "The index file \"CC\" of the screen movie is not a file but " +
                     std::string(fs::is_directory(target) ? "a folder" : "a FIFO or a device") +
                     ".";
        return std::nullopt;
    }
    auto text = readText(path, kMaxIndexBytes);
    if (!text) {
        if (error) *error = "The index file \"CC\" of the screen movie cannot be read.";
        return std::nullopt;
    }
    std::string why;
    auto index = KapIndex::parse(*text, &why);
    if (!index && error) *error = "The screen movie cannot be read: " + why + ".";
    return index;
}

bool KapBundle::writeIndex(const KapIndex& index, std::string* error) const {
    return writeFileAtomically(filePath("CC"), index.serialize(), error);
}

// Only the marker's presence counts; its text is not read. The edited flag works the same way.
bool KapBundle::isCurrentFormat() const {
    return fileExists("v15");
}
bool KapBundle::writeFormatMarker() const {
    return writeText("v15", "1");
}
bool KapBundle::isEdited() const {
    return fileExists("ef");
}
bool KapBundle::writeEditedFlag() const {
    return writeText("ef", "ef");
}

// Removing a flag that is not there is no error, so this gives true whenever no flag is left
// behind by a failed removal.
bool KapBundle::removeEditedFlag() const {
    std::error_code ec;
    fs::remove(filePath("ef"), ec);
    return !ec;
}

// ---------------------------------------------------------------------------------------------
// Pairs

std::optional<KapPair> KapBundle::readPair(int i) const {
    if (!validPair(i)) return std::nullopt;
    const auto text = readText(filePath(pairFileName(i)), kMaxSmallFileBytes);
    if (!text) return std::nullopt;
    const auto point = parsePoint(*text);
    // Infinity and NaN are refused here because NaN would slip through the sign test below as a
    // point that is set.
    if (!point || !std::isfinite(point->first) || !std::isfinite(point->second)) {
        logf("kap: %s holds no usable in/out pair", pairFileName(i).c_str());
        return std::nullopt;
    }
    // Any negative point is "not set"; the files only ever hold -1 for it.
    return KapPair{point->first < 0 ? -1.0 : point->first,
                   point->second < 0 ? -1.0 : point->second};
}

std::optional<KapSlotPair> KapBundle::readPairSlots(int i) const {
    if (!validPair(i)) return std::nullopt;
    const auto text = readText(filePath(pairSlotsFileName(i)), kMaxSmallFileBytes);
    if (!text) return std::nullopt;
    const auto point = parsePoint(*text);
    if (!point || !std::isfinite(point->first) || !std::isfinite(point->second)) {
        logf("kap: %s holds no usable in/out pair", pairSlotsFileName(i).c_str());
        return std::nullopt;
    }
    // Slot numbers count images, so a point past what 32 bits count names no slot at all.
    constexpr double kMaxSlot = 4294967295.0;
    // Checked before the conversion to a 64-bit integer, which is undefined for a floating-point
    // value too large to fit.
    if (point->first > kMaxSlot || point->second > kMaxSlot) {
        logf("kap: %s holds no usable in/out pair", pairSlotsFileName(i).c_str());
        return std::nullopt;
    }
    // The sign is tested before rounding, so -0.4 becomes -1, not set, and not slot 0; 2.6 becomes
    // slot 3.
    auto slot = [](float v) -> std::int64_t {
        return v < 0 ? -1 : static_cast<std::int64_t>(std::round(static_cast<double>(v)));
    };
    return KapSlotPair{slot(point->first), slot(point->second)};
}

bool KapBundle::writePair(int i, const KapPair& pair) const {
    if (!validPair(i)) return false;
    return writeText(pairFileName(i), formatPoint(static_cast<float>(pair.inPoint),
                                                  static_cast<float>(pair.outPoint)));
}

// Slot numbers pass through float on their way to the text, which holds whole numbers exactly up
// to 16777216.
bool KapBundle::writePairSlots(int i, const KapSlotPair& pair) const {
    if (!validPair(i)) return false;
    return writeText(pairSlotsFileName(i), formatPoint(static_cast<float>(pair.inSlot),
                                                       static_cast<float>(pair.outSlot)));
}

// A pair that has no file counts as removed, so repeating the call still gives true.
bool KapBundle::removePair(int i) const {
    if (!validPair(i)) return false;
    std::error_code ec;
    fs::remove(filePath(pairFileName(i)), ec);
    return !ec;
}

// The seconds file is read first even when the slots will win: it decides whether the pair exists,
// so a companion left behind by removePair does not bring the pair back. Unusable text in the
// seconds file also ends the matter here, whatever the companion holds.
std::optional<KapPair> KapBundle::resolvePair(int i, const KapIndex& index) const {
    auto seconds = readPair(i);
    if (!seconds) return std::nullopt;
    if (const auto asSlots = readPairSlots(i)) {
        return KapPair{index.k2time(asSlots->inSlot), index.k2time(asSlots->outSlot)};
    }
    return seconds;
}

// Looks from the top down because numbers may have gaps: with "io1" and "io4" on disk the answer
// is 4. The file only has to exist; its contents may still be refused by readPair.
int KapBundle::highestPair() const {
    for (int i = kMaxPairs; i >= 1; --i) {
        if (fileExists(pairFileName(i))) return i;
    }
    return 0;
}

int KapBundle::selectedPair() const {
    const auto text = readText(filePath("sg"), kMaxSmallFileBytes);
    if (!text) return 1;
    long long v = 0;
    // The number is narrowed for the range test and then compared with its full value, because
    // narrowing alone could turn a huge number into a valid one: 4294967297 becomes 1 as a 32-bit
    // int and is caught only by the second comparison.
    if (std::sscanf(text->c_str(), "%lld", &v) != 1 || !validPair(static_cast<int>(v)) ||
        v != static_cast<int>(v)) {
        logf("kap: \"sg\" holds no pair number; pair 1 is selected");
        return 1;
    }
    return static_cast<int>(v);
}

bool KapBundle::writeSelectedPair(int i) const {
    if (!validPair(i)) return false;
    return writeText("sg", std::to_string(i));
}

// ---------------------------------------------------------------------------------------------
// Images

bool KapBundle::writeImage(std::uint32_t n, const std::vector<std::uint8_t>& data) const {
    return writeFileAtomically(
        imagePath(n), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool KapBundle::writeKeyImage(std::uint32_t k, const std::vector<std::uint8_t>& data) const {
    return writeFileAtomically(
        keyImagePath(k), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool KapBundle::hasKeyImage(std::uint32_t k) const {
    return fileExists(keyImageFileName(k));
}

// The order matters: the index decides first whether the slot brings any image, so a key image
// file lying around for any other slot is ignored, and `k` is narrowed to 32 bits for a file name
// only after that.
KapSlotContent KapBundle::slotContent(const KapIndex& index, std::int64_t k) const {
    KapSlotContent content;
    const KapImageRange range = index.imagesOfSlot(k);  // empty outside the recording
    if (range.empty()) return content;
    if (hasKeyImage(static_cast<std::uint32_t>(k))) {
        content.keyImage = true;
        return content;
    }
    // Nothing to draw for images the index never listed, however many a damaged key names.
    const std::uint32_t end = std::min(range.end, index.imageCount());
    if (end < range.end)
        logf("kap: slot %lld names images up to %u, the index lists %u", static_cast<long long>(k),
             range.end, index.imageCount());
    content.images = {range.first, end};
    return content;
}

// Images of a slot build on one another, so they are drawn in rising order straight into `frame`,
// with no copy to fall back on: when drawing stops at a missing file, the images already drawn
// stay in the picture.
KapDrawResult KapBundle::drawSlot(const KapIndex& index, std::int64_t k,
                                  KapFrameBuffer& frame) const {
    // The longest encoding a picture of this frame's size can have bounds each image file, so a
    // damaged file cannot demand more memory than that.
    const std::size_t maxImageBytes =
        codec::rleMaxEncodedSize(frame.unitsPerRow(), static_cast<int>(frame.height()));
    auto load = [&](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            logf("file at path %s does not exist", path.c_str());
            return std::nullopt;
        }
        // A file that exists but is too large or unreadable comes back empty as well, so the
        // caller reports it as MissingFile too, though the log tells the two apart.
        auto bytes = readFile(path, maxImageBytes);
        if (!bytes) logf("kap: cannot read %s", path.c_str());
        return bytes;
    };

    const KapSlotContent content = slotContent(index, k);
    if (content.empty()) return KapDrawResult::NothingNew;
    if (content.keyImage) {
        const std::string path = keyImagePath(static_cast<std::uint32_t>(k));
        const auto bytes = load(path);
        if (!bytes) return KapDrawResult::MissingFile;
        std::string why;
        // A key image has no entry in the index's rectangles; it covers the frame size the index
        // states.
        const KapRect whole{0, 0, float(index.frameWidth()), float(index.frameHeight())};
        if (!frame.drawImage(bytes->data(), bytes->size(), whole, &why)) {
            logf("kap: key image %s refused: %s", path.c_str(), why.c_str());
            return KapDrawResult::Damaged;
        }
        return KapDrawResult::Drawn;
    }

    bool damaged = false;
    for (std::uint32_t n = content.images.first; n < content.images.end; ++n) {
        std::string why;
        // Asked before the file is loaded: an image the index already rules out costs no disk
        // access, and its file may even be missing without ending the drawing.
        if (!index.isImageUsable(n, &why)) {
            logf("kap: image %u refused: %s", n, why.c_str());
            damaged = true;
            continue;
        }
        const auto bytes = load(imagePath(n));
        if (!bytes) return KapDrawResult::MissingFile;
        // A refused image only sets the flag, so later images are still drawn; a file missing
        // after it returns MissingFile, which then hides the damage from the caller.
        if (!frame.drawImage(bytes->data(), bytes->size(), index.rects()[n], &why)) {
            logf("kap: image %u refused: %s", n, why.c_str());
            damaged = true;
        }
    }
    return damaged ? KapDrawResult::Damaged : KapDrawResult::Drawn;
}

std::optional<std::int64_t> KapBundle::wholeFrameSlot(const KapIndex& index, std::int64_t to,
                                                      std::int64_t notBefore) const {
    // With 100 slots, `to` 250 and `notBefore` 0 the search runs from 100 down to 1; a `to` below
    // 1 leaves nothing to search.
    const std::int64_t last = std::min<std::int64_t>(to, index.slotCount());
    for (std::int64_t j = last; j >= std::max<std::int64_t>(notBefore, 1); --j) {
        // A slot with key 0 is passed over without a file lookup, except slot 1, which is tested
        // whatever its key.
        if (index.key(j) == 0 && j != 1) continue;
        if (index.slotStartsWithWholeFrame(j) || hasKeyImage(static_cast<std::uint32_t>(j)))
            return j;
    }
    return std::nullopt;
}

namespace {

// Renames `from` to `to` unless `to` exists, as one step: a check before a rename could still
// replace a file made in between.
bool renameNoReplace(const std::string& from, const std::string& to, std::string* why) {
    // An existing `to` makes this fail with EEXIST, which skips the fallback below and goes
    // straight to the reason.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link fails just the same when `to` exists.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    *why = std::strerror(errno);
    return false;
}

}  // namespace

// Gives true when there is nothing to move. One image that cannot be moved does not stop the rest,
// but the result is then false.
bool KapBundle::migrateFourDigitImageNames() const {
    if (!fileExists("C_0000")) return true;
    bool ok = true;
    for (long long i = 0; i < 999999; ++i) {
        const std::string from = filePath(numbered("C_%04lld", i));
        std::error_code ec;
        // Numbers are expected without gaps, so the first one missing marks the end of the images.
        if (!fs::exists(from, ec)) break;
        const std::string to = imagePath(static_cast<std::uint32_t>(i));
        if (from == to) continue;  // from 100000 on the two names are one
        std::string why;
        if (!renameNoReplace(from, to, &why)) {
            // An image already under the six-digit name is never replaced.
            logf("kap: %s not moved to %s: %s", from.c_str(), to.c_str(), why.c_str());
            ok = false;
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Sound

bool KapBundle::linkSounds() const {
    bool ok = true;
    const std::pair<KapSound, const char*> links[] = {{KapSound::Microphone, "a.m4a"},
                                                      {KapSound::System, "ma.m4a"}};
    for (const auto& [sound, name] : links) {
        std::error_code ec;
        // The link needs an absolute target: a relative one would be resolved from inside the
        // bundle, not from the working directory that `mPath` may be relative to.
        const fs::path target = fs::absolute(soundFilePath(mPath, sound), ec);
        // A recording without this sound is no failure, and a link already in the bundle is left
        // as it is.
        if (ec || !fs::exists(target, ec)) continue;
        const fs::path link = filePath(name);
        // create_symlink fails when the name is taken, so an old link goes first. The removal's
        // own error is overwritten by the next call, whose outcome is the one that counts.
        fs::remove(link, ec);
        fs::create_symlink(target, link, ec);
        if (ec) {
            logf("kap: cannot link %s: %s", link.c_str(), ec.message().c_str());
            ok = false;
        }
    }
    return ok;
}

std::optional<std::string> KapBundle::soundFile(KapSound sound) const {
    const fs::path link = filePath(sound == KapSound::Microphone ? "a.m4a" : "ma.m4a");
    std::error_code ec;
    // Asked before is_regular_file, which follows links and so could not tell a link from a plain
    // file.
    if (!fs::is_symlink(link, ec)) {
        // A plain file in place of the link still carries the sound.
        if (fs::is_regular_file(link, ec)) return link.string();
        return std::nullopt;
    }
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    // A relative target counts from the folder that holds the link: "../x.m4a" in "/r/Demo.kap"
    // means the file beside the bundle.
    if (target.is_relative()) target = link.parent_path() / target;
    if (!fs::exists(target, ec)) return std::nullopt;
    return target.string();
}

}  // namespace mirelo::kap
