#pragma once
// Where the playback clock takes its time and its ticks from. The canvas uses the steady
// clock and a precise timer; tests install a clock and a ticker they drive by hand.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Monotonic time in seconds.
class MRClockSource {
  public:
    virtual ~MRClockSource() = default;
    virtual double now() = 0;
};

// A repeating tick. start() replaces any running one.
class MRTicker {
  public:
    virtual ~MRTicker() = default;
    virtual void start(double intervalSeconds, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class MRSteadyClock : public MRClockSource {
  public:
    double now() override;
};

// The deadline of the tick after `now` on the ideal grid origin + n * interval. Each tick is
// armed against this grid rather than "interval after the last one", so rounding of a single
// wait and late wake-ups never add up: 23.98 and 29.95 frames a second hold their rate. Ticks
// missed entirely are skipped, not run in a burst. Answers the index n too.
struct MRTickDeadline {
    double time;
    long long index;
};
MRTickDeadline nextTickDeadline(double origin, double interval, double now, long long lastIndex);

// Ticks on the main loop from a precise single-shot timer re-armed at every tick.
class MRPrecisionTicker : public QObject, public MRTicker {
    Q_OBJECT
  public:
    explicit MRPrecisionTicker(MRClockSource& clock, QObject* parent = nullptr);
    void start(double intervalSeconds, std::function<void()> onTick) override;
    void stop() override;
    bool isActive() const override { return mActive; }

  private:
    void arm();
    void fire();

    MRClockSource& mClock;
    QTimer mTimer;
    std::function<void()> mOnTick;
    double mOrigin = 0, mInterval = 0;
    long long mIndex = 0;
    bool mActive = false;
};
