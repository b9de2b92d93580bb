#pragma once
// A tiny file system of the test's own, filled to the last block: writes into it fail with "No
// space left on device". The mount lives in a mount namespace of the calling thread's own, so
// nothing outside the test sees it and it goes with the process. Needs the right to mount
// (root in the tests' sandbox); `available()` says whether it could be made.

#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class FullDisk {
  public:
    // An empty folder `path` (made here) that becomes the mount point.
    explicit FullDisk(const std::string& path) : mPath(path) {
        std::filesystem::create_directories(path);
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") != 0) return;
        mMounted = true;
    }
    ~FullDisk() {
        if (mMounted) ::umount2(mPath.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool available() const { return mMounted; }
    const std::string& path() const { return mPath; }
    // Takes every block left but `leave` bytes.
    void fill(std::uintmax_t leave = 0) const {
        const std::string filler = mPath + "/filler";
        {
            std::ofstream out(filler, std::ios::binary);
            const std::string block(4096, 'x');
            while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
            }
        }
        const std::uintmax_t size = std::filesystem::file_size(filler);
        std::filesystem::resize_file(filler, size > leave ? size - leave : 0);
    }

  private:
    std::string mPath;
    bool mMounted = false;
};
