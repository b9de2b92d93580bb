// Mesa unloads its driver when the last display connection closes, before the leak checker
// runs at exit; the driver's own allocations then show up as leaks of an unknown module that
// no suppression can name. Keeping the driver loaded lets tests/lsan.supp recognise them.

#include <dlfcn.h>

#include <initializer_list>

namespace {
struct KeepDriverLoaded {
    KeepDriverLoaded() {
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                 "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
            if (dlopen(path, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) break;
    }
} gKeepDriverLoaded;
}  // namespace
