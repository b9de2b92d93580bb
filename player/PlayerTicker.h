#pragma once
// The playback timer: a repeating tick on the main loop, and the clock playback runs on when
// no sound plays. Tests install one they drive by hand.

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class PlayerTicker {
  public:
    virtual ~PlayerTicker() = default;
    // Replaces any running tick.
    virtual void start(double intervalSeconds, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // A steady clock, in seconds from any origin.
    virtual double seconds() const = 0;
};

// Ticks from a precise Qt timer.
class PlayerTimer : public PlayerTicker {
  public:
    PlayerTimer() {
        mTimer.setTimerType(Qt::PreciseTimer);
        mClock.start();
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            if (mOnTick) mOnTick();
        });
    }
    void start(double intervalSeconds, std::function<void()> onTick) override {
        mOnTick = std::move(onTick);
        mTimer.start(std::max(1, int(intervalSeconds * 1000 + 0.5)));
    }
    void stop() override { mTimer.stop(); }
    bool isActive() const override { return mTimer.isActive(); }
    double seconds() const override { return double(mClock.nsecsElapsed()) * 1e-9; }

  private:
    QTimer mTimer;
    QElapsedTimer mClock;
    std::function<void()> mOnTick;
};
