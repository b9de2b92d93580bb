/*
 * Answers two questions about the machine, one fixed at compile time and one asked of an installed
 * probe and then remembered under a mutex.
 */
#include "platform/foundation/System.h"

#include <mutex>

namespace mirelo {

bool isIntelProcessor() {
    static const bool intel = [] {
#if (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return true;
#else
        return false;
#endif
    }();
    return intel;
}

namespace {
std::mutex gMutex;
FilterLayerProbe gProbe;
std::optional<bool> gAnswer;
}  // namespace

bool isSystem104OrLater() {
    std::lock_guard lock(gMutex);
    if (gAnswer) return *gAnswer;
    if (!gProbe) return false;
    // The probe runs with gMutex held, so it must not call back into these functions. A false
    // answer is kept just like a true one; nullopt leaves the question open.
    gAnswer = gProbe();
    return gAnswer.value_or(false);
}

void setFilterLayerProbe(FilterLayerProbe probe) {
    std::lock_guard lock(gMutex);
    gProbe = std::move(probe);
}

void resetSystemQueriesForTesting() {
    std::lock_guard lock(gMutex);
    gAnswer.reset();
}

}  // namespace mirelo
