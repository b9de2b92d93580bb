#pragma once
// Where the programs keep and find things on this platform.

#include <string>

namespace mirelo::paths {

std::string home();
// $XDG_DATA_HOME/Mirelo: 3D models, animation presets, the first-run marker.
std::string applicationSupport();
// The one settings file the editor writes and the recorder and the player read.
std::string settingsFile();
// The user's videos folder (XDG), the desktop folder, the cache folder of the suite.
std::string movies();
std::string desktop();
std::string caches();
// The programs' resources: share/mirelo beside the folder of the executable.
// MIRELO_RESOURCE_DIR in the environment overrides it (tests).
std::string resources();
std::string resource(const std::string& name);

// Creates the folder and its missing parents; true when it exists afterwards.
bool ensureDirectory(const std::string& path);

}  // namespace mirelo::paths
