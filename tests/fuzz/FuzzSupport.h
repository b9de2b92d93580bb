#pragma once
// What the fuzz targets that touch files share: a private folder for the whole run, in memory
// where the system has it, and the log kept quiet.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Log.h"

namespace fuzzing {

// A new folder of this run's own ("/dev/shm/fuzz-<name>-XXXXXX" or in the temporary folder).
inline std::string privateFolder(const char* name) {
    namespace fs = std::filesystem;
    const std::string base =
        fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/fuzz-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

inline void quietLog() {
    mirelo::setLogHook([](std::string_view) {});
}

}  // namespace fuzzing
