#pragma once
// Threads of this process as the kernel counts them, for tests that check that work lets its
// threads go.

#include <filesystem>

namespace mirelo::test {

inline int processThreads() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

}  // namespace mirelo::test
