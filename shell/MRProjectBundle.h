#pragma once
// The project bundle on disk: a folder whose name ends in ".mrlo", holding the project archive
// "data" and the folders "src" (media), "srca" (links to imported files), "tl" (titles) and
// "mk" (mask links and their generated companion pictures).

#include <optional>
#include <string>

#include "model/MRServices.h"

namespace MRProjectBundle {

inline constexpr char kExtension[] = ".mrlo";
inline constexpr char kDefaultName[] = "My Great Movie";

// "<videos folder>/My Great Movie.mrlo".
std::string defaultPath();
// The path with ".mrlo" added unless it ends in it already.
std::string withExtension(const std::string& path);
// A real folder (not a link) whose name ends in ".mrlo".
bool isBundle(const std::string& path);
// The bundle a chosen path stands for: the path itself when it is a bundle, else the bundle
// folder that holds it (a file picked inside one); nullopt when neither.
std::optional<std::string> bundleFor(const std::string& path);

// The outermost bundle folder (a project, or a screen movie's ".kap") that holds `path`, links
// followed; nullopt when none does. Such a folder is one document: what lies inside is its own.
std::optional<std::string> enclosingBundle(const std::string& path);

// Makes the folder with empty "src" and "tl" folders; false when they could not be made.
bool create(const std::string& path);
// Deletes a bundle with everything in it. Only a real ".mrlo" folder is deleted, and links met
// inside are removed as links, never followed. Nothing there is no error.
bool remove(const std::string& path);
// Makes "tl" when the bundle lacks it.
void ensureTitlesFolder(const std::string& path);
// Names in the bundle's "src" folder, sorted.
std::vector<std::string> mediaNames(const std::string& path);

// A movie or picture of "src" that cannot be read, and why, in the user's words.
struct UnreadableMedium {
    std::string name;
    std::string why;
};
// The media of "src" (".mov" and ".tiff") that cannot be read, in name order. A FIFO or a
// device is never opened. A file that a clip of `opened` (the project as just read from the
// bundle) holds a movie of, the placeholder aside, opened then and is not read again.
std::vector<UnreadableMedium> unreadableMedia(const std::string& path,
                                              const MRTracksArray* opened = nullptr);

// The generated companion pictures of the masks in "mk": regular files whose name has at least
// 10 characters and ends in "256.tiff", "512.tiff", "024.tiff" or "_HD.tiff". Links stay.
bool isGeneratedMaskName(const std::string& name);
void removeGeneratedMaskImageFiles(const std::string& path);

// Four empty tracks: video, video, audio, audio.
std::shared_ptr<MRTracksArray> defaultTracksArray();

// The project archive of a bundle, read before anything of the open project changes; the files
// it names are looked for in this bundle (its own "src", "tl" and "mk").
struct Contents {
    enum class Status { Missing, Unreadable, Read } status = Status::Missing;
    std::shared_ptr<MRTracksArray> tracks;  // set when read
    std::string reason;                     // why it is unreadable, for the user
};
Contents readData(const std::string& path);
std::string dataPath(const std::string& path);

// Removes what saves killed midway left in the bundle (temporaries of "data" no save holds).
void removeStaleTemporaries(const std::string& path);

// Moves an unreadable "data" aside as "data.unreadable" (".2", ".3"... when taken), out of the
// way of the next save; answers the name it took, empty when it could not be moved.
std::string keepUnreadableData(const std::string& path);
// The bundle holds an archive kept aside so: it stays until the user removes it.
bool holdsKeptData(const std::string& path);

}  // namespace MRProjectBundle
