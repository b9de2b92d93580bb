#pragma once
// The recorder's cache folder: the images of the recording in progress wait there until Save
// moves them into a bundle. Screen pictures can hold anything the user had on screen, so the
// folder is the user's alone.

#include <string>

namespace mirelo::recorder {

// The recorder's folder inside the suite's cache folder.
std::string recorderCacheFolder();

// Makes `path` (and missing parents) and leaves it a folder of this user with mode 0700.
// Refuses a path that is a link or belongs to someone else; `error` says why.
bool ensurePrivateFolder(const std::string& path, std::string* error = nullptr);

}  // namespace mirelo::recorder
