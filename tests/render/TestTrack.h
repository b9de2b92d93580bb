/*
 * Stands in for a real track by answering from preset values and noting calls as they arrive.
 * Logged overrides append a "name:call" string through note() to a log the test owns, so tracks
 * given the same log show their calls in one interleaved order. The type(), quality() and
 * readPBuffer() overrides leave no entry, nor do the test's own setters.
 */
#pragma once
// A small track for the renderer's tests: records the calls the canvas makes and holds a
// plain-coloured 32-bit frame buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/MRDecodeBatch.h"
#include "model/MRTrack.h"

class TestTrack : public MRTrack {
  public:
    explicit TestTrack(int32_t type, double duration = 0.0, std::vector<std::string>* log = nullptr,
                       std::string name = "t")
        : MRTrack(type), mType(type), mDurationValue(duration), mLog(log), mName(std::move(name)) {}

    int32_t type() const override { return mType; }
    double calcDuration() override {
        note("calcDuration");
        return mDurationValue;
    }
    void trackTask(double t) override {
        note("trackTask");
        // tasks and nextTicks grow together, so index i in both describes the same tick; a tick
        // run with no current batch stores nullopt.
        tasks.push_back(t);
        const MRDecodeBatch* batch = MRDecodeBatch::current();
        nextTicks.push_back(batch ? batch->nextTickTime() : std::nullopt);
    }
    void setInScrubMode(bool scrub) override {
        note(scrub ? "scrub" : "noscrub");
        inScrub = scrub;
    }
    void preparePlayback() override {
        note("preparePlayback");
        ++prepared;
    }
    void finishPlayback() override {
        note("finishPlayback");
        ++finished;
    }
    int32_t quality() const override { return mQuality; }
    void setQuality(int32_t code) override {
        note("setQuality " + std::to_string(code));
        mQuality = code;
    }
    void readPBuffer(const std::function<void(const MRPlaybackFrame&)>& use) const override {
        // Until fill() has made pixels, the callback is not called at all, so a reader gets no
        // frame rather than an empty one.
        if (mPixels.empty()) return;
        MRPlaybackFrame f;
        // The frame borrows the vector's storage, so a later fill() that reallocates leaves a kept
        // pointer dangling.
        f.pixels = mPixels.data();
        f.width = mWidth;
        f.height = mHeight;
        f.rowBytes = mWidth * 4;
        use(f);
    }

    // Fills the frame buffer with one colour (bytes A, R, G, B).
    void fill(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
        mWidth = width;
        mHeight = height;
        mPixels.resize(size_t(width) * height * 4);
        for (size_t i = 0; i < mPixels.size(); i += 4) {
            mPixels[i] = a;
            mPixels[i + 1] = r;
            mPixels[i + 2] = g;
            mPixels[i + 3] = b;
        }
    }
    // Sets one pixel.
    void set(int x, int y, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
        // Needs an earlier fill() and a point inside its size: at width 10, (3, 2) starts at byte
        // (2 * 10 + 3) * 4 = 92.
        uint8_t* p = &mPixels[(size_t(y) * mWidth + x) * 4];
        p[0] = a;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }

    void setDuration(double d) { mDurationValue = d; }
    // Changes the quality without the log entry setQuality() makes, so test setup stays out of the
    // recorded calls.
    void setQualityDirect(int32_t code) { mQuality = code; }

    std::vector<double> tasks;
    std::vector<std::optional<double>> nextTicks;  // the next tick each tick named, if any
    bool inScrub = false;
    int prepared = 0, finished = 0;

  private:
    void note(const std::string& what) {
        if (mLog) mLog->push_back(mName + ":" + what);
    }

    int32_t mType;
    double mDurationValue;
    int32_t mQuality = MRQualityAdaptive;
    // Not owned: may be null, which turns logging off, and otherwise must outlive the calls made
    // on the track.
    std::vector<std::string>* mLog;
    std::string mName;
    int mWidth = 0, mHeight = 0;
    std::vector<uint8_t> mPixels;
};
