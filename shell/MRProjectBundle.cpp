/*
 * Turns paths into answers about one project folder on disk and carries out the few changes made
 * to it. The functions keep no state: each takes a path and looks at the disk afresh. Directory
 * tests read the entry itself, so a link to a folder does not pass for a folder. Most disk errors
 * come back as a plain result such as false, an empty list or nullopt. When readData reports an
 * unreadable archive, keepUnreadableData can move it aside and holdsKeptData finds it later by
 * name.
 */
#include "shell/MRProjectBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "model/MRTrack.h"
#include "platform/archive/Archiver.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/media/Movie.h"

namespace fs = std::filesystem;

namespace MRProjectBundle {

namespace {
// keepUnreadableData builds its names from this and holdsKeptData matches against it, so changing
// it hides archives already kept under the old name.
constexpr char kKeptData[] = "data.unreadable";
// Folders that stand for one document each: projects and screen movies.
constexpr std::array<std::string_view, 2> kDocuments = {kExtension, ".kap"};

bool endsWith(const std::string& s, std::string_view tail) {
    // The length test must come first: for a shorter string the subtraction would wrap round and
    // compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isRealDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}
}  // namespace

std::string defaultPath() {
    return mirelo::paths::movies() + "/" + kDefaultName + kExtension;
}

std::string withExtension(const std::string& path) {
    return endsWith(path, kExtension) ? path : path + kExtension;
}

bool isBundle(const std::string& path) {
    const fs::path p = fs::path(path).lexically_normal();
    // A path ending in a slash has an empty filename, so the name is then taken from the parent:
    // "/v/A.mrlo/" gives "A.mrlo".
    const std::string name = (p.has_filename() ? p.filename() : p.parent_path().filename()).string();
    // The strict comparison refuses a folder called just ".mrlo", which has no name before the
    // extension.
    return name.size() > std::string_view(kExtension).size() && endsWith(name, kExtension) &&
           isRealDirectory(p);
}

std::optional<std::string> bundleFor(const std::string& path) {
    if (path.empty()) return std::nullopt;
    fs::path p = fs::path(path).lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    if (isBundle(p.string())) return p.string();
    std::error_code ec;
    // Looks one level up only: "A.mrlo/data" leads to "A.mrlo", while "A.mrlo/src/x.mov" gives
    // nullopt because its parent is "src".
    if (fs::symlink_status(p, ec).type() == fs::file_type::regular && isBundle(p.parent_path().string()))
        return p.parent_path().string();
    return std::nullopt;
}

std::optional<std::string> enclosingBundle(const std::string& path) {
    std::error_code ec;
    // Links are resolved in the parent folder only. A link lying inside a bundle thus counts as
    // held by that bundle, wherever it points, and a bundle's own path is not held by itself.
    const fs::path within = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    if (ec) return std::nullopt;
    std::optional<std::string> found;
    // Climbs to the root and lets each match replace the last, so the outermost wins: for
    // "/v/A.mrlo/src/B.kap/x.mov" the result is "/v/A.mrlo". The root is its own parent, so the
    // loop has to stop there.
    for (fs::path p = within; p.has_relative_path(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        const bool document = std::any_of(kDocuments.begin(), kDocuments.end(), [&](auto tail) {
            return name.size() > tail.size() && endsWith(name, tail);
        });
        if (document && isRealDirectory(p)) found = p.string();
    }
    return found;
}

bool create(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path) / "src", ec);
    fs::create_directories(fs::path(path) / "tl", ec);
    // Success is judged by what is on disk, not by the error codes, so folders that existed before
    // count as made.
    return isRealDirectory(fs::path(path) / "src") && isRealDirectory(fs::path(path) / "tl");
}

bool remove(const std::string& path) {
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::not_found) return true;
    if (!isBundle(path)) return false;
    // remove_all removes links themselves and never descends through them.
    fs::remove_all(path, ec);
    return !ec;
}

void ensureTitlesFolder(const std::string& path) {
    std::error_code ec;
    if (!isRealDirectory(fs::path(path) / "tl")) fs::create_directory(fs::path(path) / "tl", ec);
}

std::vector<std::string> mediaNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable "src" makes the iterator fail at once and yields an empty list.
    for (fs::directory_iterator it(fs::path(path) / "src", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The files the clips' movies were opened from, as files (a link and its target are one).
void addOpenedFiles(const MRClip& clip, std::set<FileId>& files) {
    // A placeholder is left out so that its file still gets checked by unreadableMedia.
    for (const std::shared_ptr<MRMovie>& movie : {clip.movie(), clip.auxMovie()})
        if (movie && !movie->isPlaceholder())
            if (const std::optional<FileId> id = fileId(movie->path())) files.insert(*id);
    // Clips can nest, so the media of child clips are gathered at every depth.
    for (int32_t i = 0; i < clip.childClipCount(); ++i)
        if (const MRClip::ClipPtr child = clip.childClipAtIndex(i)) addOpenedFiles(*child, files);
}

}  // namespace

std::vector<UnreadableMedium> unreadableMedia(const std::string& path,
                                              const MRTracksArray* opened) {
    // Each movie took tens of milliseconds to open again, one after another, although the
    // project's read had just opened them side by side.
    std::set<FileId> openedFiles;
    if (opened)
        for (const std::shared_ptr<MRTrack>& track : *opened)
            for (int32_t i = 0; track && i < track->clipCount(); ++i)
                if (const MRClip::ClipPtr clip = track->clipAtIndex(i))
                    addOpenedFiles(*clip, openedFiles);
    std::vector<UnreadableMedium> found;
    for (const std::string& name : mediaNames(path)) {
        if (!endsWith(name, ".mov") && !endsWith(name, ".tiff")) continue;  // none of ours
        const fs::path file = fs::path(path) / "src" / name;
        std::error_code ec;
        // This status follows links, and the name came from a listing, so a target that does not
        // exist means a dangling link.
        const fs::file_status target = fs::status(file, ec);
        std::string why;
        if (fs::is_regular_file(target)) {
            const std::optional<FileId> id = fileId(file.string());
            if (id && openedFiles.count(*id)) continue;
        }
        // The cheap tests run before the open, and their order matters: opening a FIFO for reading
        // can block until something writes to it.
        if (!fs::exists(target)) {
            why = "it is a link to a file that is not there";
        } else if (!fs::is_regular_file(target)) {
            why = fs::is_directory(target) ? "it is a folder, not a file"
                                           : "it is not a file but a FIFO or a device";
        } else if (fs::file_size(file, ec) == 0 && !ec) {
            why = "it is empty";
        } else {
            mirelo::media::Movie movie;
            switch (mirelo::media::Movie::open(file.string(), movie)) {
                case mirelo::media::MediaError::None:
                    // Continues the loop over names, not the switch, so a readable file never
                    // reaches the push_back below.
                    continue;
                case mirelo::media::MediaError::Unresolvable:
                    why = "the media it refers to are missing or cannot be read";
                    break;
                default:
                    why = "it is damaged, or no movie, sound or picture Mirelo can read";
                    break;
            }
        }
        found.push_back({name, why});
    }
    return found;
}

bool isGeneratedMaskName(const std::string& name) {
    static constexpr std::array<std::string_view, 4> kTails = {"256.tiff", "512.tiff", "024.tiff",
                                                               "_HD.tiff"};
    // Each tail has 8 characters, so at least two must precede it: "a256.tiff" is refused,
    // "ab256.tiff" accepted.
    if (name.size() < 10) return false;
    return std::any_of(kTails.begin(), kTails.end(), [&](std::string_view t) { return endsWith(name, t); });
}

void removeGeneratedMaskImageFiles(const std::string& path) {
    // With an empty path the folder below would be "mk" in the working directory, and files there
    // would be deleted.
    if (path.empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(path) / "mk", ec), end; !ec && it != end;
         it.increment(ec)) {
        // The mask links themselves may carry such names; only pictures we made go.
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::regular) continue;
        if (!isGeneratedMaskName(it->path().filename().string())) continue;
        // A separate error code keeps one failed removal from ending the loop, which stops when ec
        // is set.
        std::error_code rec;
        fs::remove(it->path(), rec);
    }
}

std::shared_ptr<MRTracksArray> defaultTracksArray() {
    auto tracks = std::make_shared<MRTracksArray>();
    // Both video tracks go in at the front and the audio tracks at the back, giving video, video,
    // audio, audio.
    tracks->insert(tracks->begin(), MRTrack::initWithType(MRTrackTypeVideo));
    tracks->insert(tracks->begin(), MRTrack::initWithType(MRTrackTypeVideo));
    tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
    tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
    return tracks;
}

std::string dataPath(const std::string& path) {
    return (fs::path(path) / "data").string();
}

Contents readData(const std::string& path) {
    Contents contents;
    const std::string data = dataPath(path);
    // Anything under the name counts, a link that leads nowhere or round in circles too: such a
    // project is unreadable, not missing, and is never opened as an empty one.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(data, ec))) return contents;
    if (auto tracks = MRProjectArchive::readProjectFile(data, path)) {
        contents.status = Contents::Status::Read;
        contents.tracks = std::make_shared<MRTracksArray>(std::move(*tracks));
        return contents;
    }
    // The read has already failed; what follows only finds the reason to show, from the most basic
    // cause to damaged contents.
    contents.status = Contents::Status::Unreadable;
    struct stat st {};
    // Follows links, so a dangling or circular link fails here and the system's own message
    // becomes the reason.
    if (::stat(data.c_str(), &st) != 0) {
        contents.reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        // Anything but a regular file stops here, before the open; O_NONBLOCK also keeps that open
        // from waiting should a FIFO take the name in between.
        contents.reason = "it is not a file";
    } else if (const int fd = ::open(data.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd < 0) {
        contents.reason = std::strerror(errno);
    } else {
        ::close(fd);
        contents.reason = "it is damaged or not a project file";
    }
    return contents;
}

void removeStaleTemporaries(const std::string& path) {
    mirelo::archive::removeStaleTemporaries(dataPath(path));
}

std::string keepUnreadableData(const std::string& path) {
    const fs::path data = dataPath(path);
    fs::path kept = data.parent_path() / kKeptData;
    std::error_code ec;
    // Looks at the entry itself, so even a dangling link counts as taken. This matters because
    // rename would silently replace an existing file.
    for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n)
        kept = data.parent_path() / (kKeptData + ("." + std::to_string(n)));
    fs::rename(data, kept, ec);
    return ec ? std::string() : kept.filename().string();
}

bool holdsKeptData(const std::string& path) {
    const std::string_view name = kKeptData;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.compare(0, name.size(), name) != 0) continue;
        const std::string_view rest = std::string_view(entry).substr(name.size());
        // Accepts the bare name or a dot followed by digits only: "data.unreadable.2" counts,
        // "data.unreadable." and "data.unreadable.bak" do not.
        if (rest.empty() || (rest.size() > 1 && rest[0] == '.' &&
                             std::all_of(rest.begin() + 1, rest.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })))
            return true;
    }
    return false;
}

}  // namespace MRProjectBundle
