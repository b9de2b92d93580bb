/*
 * Builds a save in steps: saveRecording collects the cached files, placeFile puts each into a
 * staging folder under a second name, and renames then bring the sounds and finally the bundle or
 * movie to their targets. The order matters, because the cached names are deleted at the very end,
 * so an earlier failure leaves the recording whole. The steps share no state beyond the paths and
 * an error string, which fail fills and logs. The remaining functions choose target names, clear
 * cached files, and fit the sounds of an interrupted recording to its length.
 */
#include "recorder/KPSaver.h"

#include "platform/foundation/Log.h"
#include "platform/media/SoundFileWriter.h"
#include "recorder/bundle/KapBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace mirelo::recorder {

namespace {

// The result is false by design, so a caller can write "return fail(...)" or "ok = fail(...)" in
// one step. A null `error` still leaves the message in the log.
bool fail(std::string* error, const std::string& message) {
    logLine("save: " + message);
    if (error) *error = message;
    return false;
}

// Looks at the name itself and not at what a symbolic link points to, so a link whose target is
// gone still counts as taken.
bool pathTaken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Strips just the two extensions the recorder adds, matched in lower case: "Talk.kap" becomes
// "Talk", while "Talk.v2" keeps its dot and later becomes "Talk.v2.kap".
std::string withoutExtension(const std::string& path) {
    const fs::path p(path);
    const std::string ext = p.extension().string();
    if (ext == ".kap" || ext == ".mov") return (p.parent_path() / p.stem()).string();
    return path;
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
// errno holds the reason, which copyFileVerified reports.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; without this the message would show a
            // stale error.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Returns 0 at the end of the file and may return less than `size`; only an interrupted call is
// repeated.
ssize_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Compares two open files from their starts.
bool sameContent(int a, int b) {
    // After a copy both descriptors stand at the end of their files, so without rewinding there
    // would be nothing left to compare.
    if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0) return false;
    std::vector<char> bufA(1 << 16), bufB(1 << 16);
    for (;;) {
        const ssize_t na = readSome(a, bufA.data(), bufA.size());
        if (na < 0) return false;
        std::size_t got = 0;
        // The second file is read until it has matched the first one's byte count, since a short
        // read is no difference. Should `a` give 65536 bytes and `b` 40000, the next read asks for
        // the missing 25536.
        while (got < std::size_t(na)) {
            const ssize_t nb = readSome(b, bufB.data() + got, std::size_t(na) - got);
            if (nb <= 0) return false;
            got += std::size_t(nb);
        }
        // The first file has ended; one more byte in the second would mean it is longer, and so
        // not equal.
        if (na == 0) {
            char extra;
            return readSome(b, &extra, 1) == 0;
        }
        if (std::memcmp(bufA.data(), bufB.data(), std::size_t(na)) != 0) return false;
    }
}

// The process's file creation mask, read without changing it (umask(2) would, for a moment,
// for every thread).
mode_t creationMask() {
    // The mask stands in octal on the "Umask:" line. If the file or the line is absent, the common
    // 022 is used, giving files 0644 and folders 0755.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mode_t(mask & 0777);
    }
    return 022;
}

// A saved recording's files and folders get the modes the user's other files get: the cache
// keeps its files private, the saved recording is the user's to share.
void giveUsualMode(const std::string& path, bool folder) {
    ::chmod(path.c_str(), (folder ? 0777 : 0666) & ~creationMask());
}

// Puts `from` at the new path `to`: a second name for the same file where the file system
// allows it, else a verified copy. The source stays until the whole save succeeded.
bool placeFile(const std::string& from, const std::string& to, std::string* error) {
    // link never overwrites, so a taken `to` is an error here. Both names share one inode, so the
    // mode set next also applies to the name in the cache.
    if (::link(from.c_str(), to.c_str()) == 0) {
        giveUsualMode(to, false);
        return true;
    }
    const int e = errno;
    // These four errors mean that a second name is impossible here (another file system, no
    // support, too many links), which a copy gets round. Others, such as a full disk, are reported
    // at once.
    if (e != EXDEV && e != EPERM && e != EMLINK && e != ENOTSUP) {
        std::string why = "\"";
        why += fs::path(from).filename().string();
        why += "\" could not be moved to \"" + to + "\": " + std::strerror(e) + ".";
        return fail(error, why);
    }
    if (!copyFileVerified(from, to, error)) return false;
    giveUsualMode(to, false);
    return true;
}

// A hidden folder beside `target` in which the save is built before it is renamed into place.
std::optional<std::string> makeStagingFolder(const std::string& target, std::string* error) {
    const fs::path parent = fs::path(target).parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) {
        fail(error, "The folder \"" + parent.string() + "\" does not exist.");
        return std::nullopt;
    }
    // Being in the target's own parent folder lets the later rename work without crossing file
    // systems. mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards.
    std::string pattern = (parent / ".kapto-save-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        fail(error, "The folder for \"" + fs::path(target).filename().string() +
                        "\" could not be created in \"" + parent.string() +
                        "\": " + std::strerror(errno) + ".");
        return std::nullopt;
    }
    // mkdtemp creates the folder as 0700, and in the bundle modes this very folder becomes the
    // saved bundle.
    giveUsualMode(pattern, true);
    return pattern;
}

// Renames the finished `built` to `target`; an existing target is replaced only when the
// user chose it (and is kept, under its name, when the rename fails).
bool commit(const std::string& built, const std::string& target, bool replaceExisting,
            std::string* error) {
    std::error_code ec;
    std::string old;
    if (pathTaken(target)) {
        if (!replaceExisting)
            return fail(error, "\"" + target + "\" exists already; nothing was replaced.");
        // rename replaces a plain file by itself but not a folder with content, so an existing
        // bundle is first moved aside.
        if (fs::is_directory(fs::symlink_status(target, ec))) {
            old = built + ".replaced";
            fs::rename(target, old, ec);
            if (ec)
                return fail(error,
                            "\"" + target + "\" could not be replaced: " + ec.message() + ".");
        }
    }
    fs::rename(built, target, ec);
    if (ec) {
        if (!old.empty()) fs::rename(old, target, ec);
        return fail(error, "\"" + target + "\" could not be written: " + ec.message() + ".");
    }
    // The replaced bundle is deleted only once the new one stands under its name.
    if (!old.empty()) fs::remove_all(old, ec);
    return true;
}

// One sound file's way through the save: linked or copied from `cached` to `staged`, then renamed
// to `target`.
struct SoundFile {
    std::string cached;  // in the cache folder
    std::string staged;  // its place in the staging folder
    std::string target;  // beside the bundle or the movie
    const char* link;    // its link in the bundle
};

}  // namespace

std::optional<KPSavePaths> defaultSavePaths(const std::string& folder, std::string* error) {
    // One number must be free for all four names. If just "kapto Movie 1.mov" exists, number 2 is
    // tried for everything, so bundle, movie and sounds never mix two recordings.
    for (int i = 1; i <= 99; ++i) {
        const std::string base = folder + "/kapto Movie " + std::to_string(i);
        KPSavePaths paths{base + ".kap", base + ".mov", false};
        if (pathTaken(paths.bundlePath) || pathTaken(paths.moviePath) ||
            pathTaken(kap::KapBundle::soundFilePath(paths.bundlePath, kap::KapSound::Microphone)) ||
            pathTaken(kap::KapBundle::soundFilePath(paths.bundlePath, kap::KapSound::System)))
            continue;
        return paths;
    }
    fail(error, "The names \"kapto Movie 1\" to \"kapto Movie 99\" are all taken in \"" + folder +
                    "\". Hold Shift while you click Save to choose a name.");
    return std::nullopt;
}

// "/v/Talk.mov" gives both "/v/Talk.kap" and "/v/Talk.mov"; the recording's mode decides which one
// saveRecording uses.
KPSavePaths chosenSavePaths(const std::string& chosen) {
    const std::string base = withoutExtension(chosen);
    return {base + ".kap", base + ".mov", true};
}

bool copyFileVerified(const std::string& from, const std::string& to, std::string* error) {
    const std::string name = fs::path(from).filename().string();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(error, "\"" + name + "\" could not be read: " + std::strerror(errno) + ".");
    struct stat st {};
    ::fstat(in, &st);
    // O_EXCL makes an existing `to` fail instead of being overwritten. The file is opened for
    // reading too, because sameContent reads the copy back through this descriptor.
    const int out =
        ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return fail(error, "\"" + to + "\" could not be created: " + std::strerror(e) + ".");
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    int e = 0;
    for (;;) {
        const ssize_t n = readSome(in, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0 || !writeAll(out, buf.data(), std::size_t(n))) {
            ok = false;
            e = errno;
            break;
        }
    }
    // Flushing brings out write errors the system had put off, before the copy is judged good.
    if (ok && ::fsync(out) != 0) {
        ok = false;
        e = errno;
    }
    const bool same = ok && sameContent(in, out);
    // close can report a late write error as well; an earlier error keeps its own errno for the
    // message.
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    ::close(in);
    if (ok && same) return true;
    ::unlink(to.c_str());
    // If `ok` is still true here, reading and writing worked and it was sameContent that returned
    // false.
    return fail(error, "\"" + name + "\" could not be copied to \"" + to + "\": " +
                           (ok ? std::string("the copy differs from the original")
                               : std::string(std::strerror(e))) +
                           ".");
}

bool saveRecording(const KPRecordingFiles& rec, const KPSavePaths& paths, std::string* error) {
    const bool movieMode = rec.mode == KPCaptureMode::MovieFile;
    const std::string movieCache = rec.cacheFolder + "/" + kMovieFileName;
    std::error_code ec;
    // A missing movie makes file_size set `ec` and return a huge number, not 0, so both are
    // tested.
    if (movieMode ? fs::file_size(movieCache, ec) == 0 || ec : rec.index.imageCount() == 0)
        return fail(error, "Nothing was recorded.");

    const std::string target = movieMode ? paths.moviePath : paths.bundlePath;
    // Refuses before any work is done. commit tests again, as the name may be taken while the
    // files are being placed.
    if (pathTaken(target) && !paths.replaceExisting)
        return fail(error, "\"" + target + "\" exists already; nothing was replaced.");
    const std::optional<std::string> staging = makeStagingFolder(target, error);
    if (!staging) return false;
    const kap::KapBundle bundle(*staging);
    bool ok = true;

    std::vector<SoundFile> sounds;
    const struct {
        const char* name;
        kap::KapSound kind;
        const char* link;
    } soundNames[] = {{kMicFileName, kap::KapSound::Microphone, "a.m4a"},
                      {kSystemSoundFileName, kap::KapSound::System, "ma.m4a"}};
    for (const auto& sound : soundNames) {
        const std::string cached = rec.cacheFolder + "/" + sound.name;
        // A recording without this sound is normal, so its absence is no error.
        if (!fs::is_regular_file(cached, ec)) continue;
        sounds.push_back({cached, *staging + "/.sound-" + sound.name,
                          kap::KapBundle::soundFilePath(target, sound.kind), sound.link});
    }

    if (movieMode) {
        ok = placeFile(movieCache, *staging + "/movie.mov", error);
    } else {
        // Images keep their numbers from the cache, and the first failure ends the loop through
        // `ok`.
        for (std::uint32_t n = 0; ok && n < rec.index.imageCount(); ++n)
            ok = placeFile(rec.cacheFolder + "/" + kap::KapBundle::imageFileName(n),
                           bundle.imagePath(n), error);
        std::string why;
        if (ok && !bundle.writeIndex(rec.index, &why))
            ok = fail(error, "The index of \"" + target + "\" could not be written: " + why + ".");
        if (ok && !bundle.writeFormatMarker())
            ok = fail(error, "The format marker of \"" + target + "\" could not be written.");
    }
    for (const SoundFile& s : sounds) {
        if (!ok) break;
        ok = placeFile(s.cached, s.staged, error);
        if (ok && !movieMode) {
            // The link names the sound's final place, where nothing may exist yet; it resolves
            // once the sound is renamed below. An absolute path keeps it independent of the
            // staging folder's name.
            fs::create_symlink(fs::absolute(s.target), bundle.filePath(s.link), ec);
            if (ec)
                ok = fail(error, "The sound link \"" + std::string(s.link) +
                                     "\" could not be made: " + ec.message() + ".");
        }
    }
    // The sound files first, so the links of the bundle find them the moment it appears.
    for (const SoundFile& s : sounds) {
        if (!ok) break;
        // rename would silently replace a file that appeared after the names were chosen, hence
        // this second look.
        if (pathTaken(s.target) && !paths.replaceExisting) {
            ok = fail(error, "\"" + s.target + "\" exists already; nothing was replaced.");
            break;
        }
        fs::rename(s.staged, s.target, ec);
        if (ec)
            ok = fail(error, "\"" + s.target + "\" could not be written: " + ec.message() + ".");
    }
    if (ok) {
        // In movie mode one file leaves the staging folder and the empty rest is deleted;
        // otherwise the folder itself is renamed and nothing remains.
        if (movieMode) {
            ok = commit(*staging + "/movie.mov", target, paths.replaceExisting, error);
            fs::remove_all(*staging, ec);
        } else {
            ok = commit(*staging, target, paths.replaceExisting, error);
        }
    }
    if (!ok) {
        // This drops the staged names or copies; the cached names of the same files are untouched.
        fs::remove_all(*staging, ec);
        return false;
    }

    // Saved: the recording leaves the cache.
    if (movieMode) fs::remove(movieCache, ec);
    // Where a file was linked, deleting its cached name leaves the saved one intact. Errors are
    // ignored, since the save has already succeeded.
    for (std::uint32_t n = 0; !movieMode && n < rec.index.imageCount(); ++n)
        fs::remove(rec.cacheFolder + "/" + kap::KapBundle::imageFileName(n), ec);
    for (const SoundFile& s : sounds) fs::remove(s.cached, ec);
    logLine("saved " + target);
    return true;
}

// Numbers may have gaps, so one miss does not end the search. With images 0 to 4 present, 5 to 305
// are tried in vain and the loop stops; any hit restarts the count.
void removeGarbage(const std::string& folder) {
    int missing = 0;
    for (std::uint32_t n = 0; n < 999999 && missing < 301; ++n) {
        const std::string path = folder + "/" + kap::KapBundle::imageFileName(n);
        if (::unlink(path.c_str()) == 0)
            missing = 0;
        else
            ++missing;
    }
    logLine("garbage removed");
}

// Each file is handled by itself, so a failure with the microphone's sound does not keep the
// system sound from being fitted.
void completeSoundFiles(const std::string& folder, double seconds) {
    for (const char* name : {kMicFileName, kSystemSoundFileName}) {
        const std::string path = folder + "/" + name;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        double had = 0;
        const int status = media::SoundFileWriter::fitToLength(path, seconds, &had);
        char line[160];
        if (status == 0)
            std::snprintf(line, sizeof line, "%s of the interrupted recording: %.3f s, now %.3f s",
                          name, had, seconds);
        else
            std::snprintf(line, sizeof line,
                          "%s could not be brought to the recording's length: %s", name,
                          media::SoundFileWriter::describe(status).c_str());
        logLine(line);
    }
}

// With an error code passed, a file that is absent or cannot be deleted raises no exception.
void removeAudioFiles(const std::string& folder) {
    std::error_code ec;
    fs::remove(folder + "/" + kMicFileName, ec);
    fs::remove(folder + "/" + kSystemSoundFileName, ec);
}

}  // namespace mirelo::recorder
