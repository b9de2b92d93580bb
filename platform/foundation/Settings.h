#pragma once
// The suite's one settings file: the editor's preferences write it, and the recorder and the
// player read the retina setting from it. INI text through QSettings, so a process reads what
// another one wrote as soon as the writer has synced.

#include <QSettings>

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/StandardPaths.h"

namespace mirelo::settings {

// The key the recorder and the player read; a boolean.
inline constexpr char kRetinaKey[] = "retina";

// Opens the settings file in the suite's format. Its folder is made when missing, so the
// first write can land.
std::unique_ptr<QSettings> open(const std::string& path = paths::settingsFile());

// The stored retina setting as the recorder and the player see it: nullopt when the settings
// file does not exist (they then follow the screen's pixel ratio), otherwise the boolean
// "retina", false when the key is missing or holds no boolean.
std::optional<bool> storedRetina(const std::string& path = paths::settingsFile());

}  // namespace mirelo::settings
