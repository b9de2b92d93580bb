/*
 * Runs a callback repeatedly from a single-shot Qt timer. start() fixes the origin, arm() gets the
 * next grid point from nextTickDeadline() and sets the timer, and fire() runs the callback, then
 * arms again. mIndex carries the last armed tick between rounds.
 */
#include "render/MRClock.h"

#include <cmath>

double MRSteadyClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MRTickDeadline nextTickDeadline(double origin, double interval, double now, long long lastIndex) {
    long long n = lastIndex + 1;
    if (interval > 0) {
        // Skip the ticks whose deadlines have already passed by a whole interval.
        double due = std::floor((now - origin) / interval);
        // With origin 0, interval 0.04, lastIndex 2 and now 0.21, due is 5, so n jumps from 3 to
        // 5; its deadline 0.20 has passed and arm() waits 0 ms.
        if (due > double(n)) n = (long long)due;
    }
    return {origin + double(n) * interval, n};
}

MRPrecisionTicker::MRPrecisionTicker(MRClockSource& clock, QObject* parent)
    : QObject(parent), mClock(clock) {
    mTimer.setSingleShot(true);
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, [this] { fire(); });
}

void MRPrecisionTicker::start(double intervalSeconds, std::function<void()> onTick) {
    mOnTick = std::move(onTick);
    mInterval = intervalSeconds > 0 ? intervalSeconds : 0.001;
    mOrigin = mClock.now();
    mIndex = 0;
    mActive = true;
    arm();
}

void MRPrecisionTicker::stop() {
    mActive = false;
    mTimer.stop();
}

void MRPrecisionTicker::arm() {
    double now = mClock.now();
    MRTickDeadline next = nextTickDeadline(mOrigin, mInterval, now, mIndex);
    mIndex = next.index;
    double waitMs = (next.time - now) * 1000.0;
    mTimer.start(std::chrono::milliseconds(waitMs > 0 ? (long long)std::llround(waitMs) : 0));
}

void MRPrecisionTicker::fire() {
    if (!mActive) return;
    // Keep a copy: the tick may stop this ticker or start it again with another handler.
    auto onTick = mOnTick;
    if (onTick) onTick();
    // A callback that called start() has already armed the timer; arming again would advance
    // mIndex and lose a tick.
    if (mActive && !mTimer.isActive()) arm();
}
