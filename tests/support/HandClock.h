#pragma once

// A clock and a ticker moved by hand, for a transport (or a canvas) that plays under a test's
// or a bench's control: the clock reads what it is set to, and the ticker's function runs only
// when fire() is called.

#include <functional>
#include <utility>

#include "render/MRClock.h"

struct HandClock : MRClockSource {
    explicit HandClock(double start = 0) : t(start) {}
    double t;
    double now() override { return t; }
};

struct HandTicker : MRTicker {
    std::function<void()> onTick;
    double interval = 0;  // as last started
    bool active = false;
    int starts = 0;
    void start(double i, std::function<void()> f) override {
        interval = i;
        onTick = std::move(f);
        active = true;
        ++starts;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    void fire() {
        if (active) onTick();
    }
};
