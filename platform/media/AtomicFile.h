#pragma once
// Writing a file so that readers see either the old or the new whole file: the bytes go to a
// private temporary file beside the target, which is renamed over it when complete.
// Internal to the media layer.

#include <string>

namespace mirelo::media {

class AtomicFile {
  public:
    // Creates the temporary file (mode 0600 by mkstemp, then given the usual 0644 less umask).
    explicit AtomicFile(const std::string& targetPath);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return !mTempPath.empty(); }
    const std::string& tempPath() const { return mTempPath; }
    // Writes all bytes to the temporary file (only for users that write through it).
    bool write(const std::string& bytes);
    // Flushes the temporary file to disk and renames it onto the target.
    bool commit();

  private:
    std::string mTarget;
    std::string mTempPath;
    int mFd = -1;
    bool mCommitted = false;
};

}  // namespace mirelo::media
