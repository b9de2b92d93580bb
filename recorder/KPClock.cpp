/*
 * Reads the steady clock as seconds in a double; now() and timeOf() count from the same origin, so
 * their results compare directly.
 */
#include "recorder/KPClock.h"

#include <chrono>
#include <thread>

namespace mirelo::recorder {

double KPSteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void KPSteadyClock::sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace mirelo::recorder
