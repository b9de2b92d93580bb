#pragma once
// The clock the recording engine reads and sleeps on. Recordings run on the steady clock;
// tests drive the slotting on a manual one, so every slot lands where the test says.

#include <atomic>
#include <cstdint>

namespace mirelo::recorder {

class KPClock {
  public:
    virtual ~KPClock() = default;
    // Seconds since an arbitrary start.
    virtual double now() const = 0;
    virtual void sleepFor(double seconds) = 0;
    // This clock's time of a moment of the steady clock (std::chrono::steady_clock, in
    // nanoseconds), such as the moment the screen stream took a picture.
    virtual double timeOf(std::int64_t steadyNs) const = 0;
};

class KPSteadyClock final : public KPClock {
  public:
    double now() const override;
    void sleepFor(double seconds) override;
    double timeOf(std::int64_t steadyNs) const override { return double(steadyNs) / 1e9; }
};

// Time moves only when told to; sleeping moves it by the time slept. Every moment of the steady
// clock is now.
class KPManualClock final : public KPClock {
  public:
    double now() const override { return mNow.load(); }
    void sleepFor(double seconds) override { advance(seconds); }
    double timeOf(std::int64_t) const override { return now(); }
    void advance(double seconds) { mNow.store(mNow.load() + seconds); }
    void set(double seconds) { mNow.store(seconds); }

  private:
    std::atomic<double> mNow{0};
};

}  // namespace mirelo::recorder
