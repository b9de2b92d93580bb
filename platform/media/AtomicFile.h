#pragma once
// Writing a file so that readers see either the old or the new whole file: the bytes go to a
// private temporary file beside the target, which takes the target's name when complete.
// Internal to the media layer.
//
// The temporary file has no name while it is written (O_TMPFILE), so a process killed
// meanwhile leaves nothing behind. Where the file system cannot make unnamed files it is named
// ".<target name>.mirelo-tmp.XXXXXX" and locked (flock) while in use; whenever a file is
// written into a folder, such names left there by a killed writer are removed.

#include <string>

namespace mirelo::media {

class AtomicFile {
  public:
    enum class Temporary {
        Unnamed,  // unnamed where the file system allows, else named
        Named,    // named from the start
    };

    // Creates the temporary file, as readable as any file the user makes (0666 less umask).
    explicit AtomicFile(const std::string& targetPath, Temporary kind = Temporary::Unnamed);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return mFd >= 0; }
    // A path that opens the temporary file, for users that hand it to a library to write.
    const std::string& tempPath() const { return mTempPath; }
    // Writes all bytes to the temporary file (only for users that write through it).
    bool write(const std::string& bytes);
    // Flushes the temporary file to disk and gives it the target's name.
    bool commit();

    // The prefix and suffix of a named temporary file of target's, without the random part.
    static std::string namedPrefix(const std::string& targetPath);
    // Removes the named temporary files in folder whose writer is gone (their lock is free).
    static void removeStaleTemporaries(const std::string& folder);

  private:
    bool openNamed();

    std::string mTarget;
    std::string mTempPath;
    int mFd = -1;
    bool mNamed = false;
    bool mCommitted = false;
};

}  // namespace mirelo::media
