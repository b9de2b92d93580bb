#pragma once
// The pictures the editing windows make in the project's "tl" folder for new titles, container
// and composition clips ("t_0001.tiff" to "t_9999.tiff"), and the title editor's first render
// of a new title.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MRClip;

namespace MRProjectPictures {

using ClipList = std::vector<std::shared_ptr<MRClip>>;

// A title picture's document lies beside it with the extension "rtfd".
std::string documentPath(const std::string& picturePath);

// The first free picture of the folder: neither "t_%04d.tiff" nor "t_%04d.rtfd" exists and no
// clip of `pool` (the clips kept for undo) uses the picture. Empty when none is free or the
// project has no folder.
std::string freeTitlePicturePath(const ClipList& pool);
// The same with the "tl" folder made; empty (the user told) when no name is free.
std::string claimTitlePicturePath(const ClipList& pool);
// A clip of `kind` on a copy of a resource picture under a free title name, with its still
// duration and scrub mode on; null (the user told) when the copy fails.
std::shared_ptr<MRClip> newPictureClip(const std::string& resource, int16_t kind, double still,
                                       const ClipList& pool);
// Shows the title editor on a new title clip's picture and has it render the picture and write
// its document; the clip takes the editor's text size as its title size.
void startNewTitle(const std::shared_ptr<MRClip>& clip);

}  // namespace MRProjectPictures
