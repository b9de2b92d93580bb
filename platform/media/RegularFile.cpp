/*
 * Asks stat() what lies at a path without opening it; an empty path counts as nothing there.
 */
#include "platform/media/RegularFile.h"

#include <sys/stat.h>

#include "platform/foundation/Log.h"

namespace mirelo::media {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

MediaError checkRegularFile(const std::string& path) {
    struct stat st {};
    // Any failure of stat(), such as a directory that may not be searched, also gives NotFound.
    if (path.empty() || stat(path.c_str(), &st) != 0) return MediaError::NotFound;
    if (S_ISREG(st.st_mode)) return MediaError::None;
    logf("media: %s is not a regular file; not opened", path.c_str());
    return MediaError::Unreadable;
}

}  // namespace mirelo::media
