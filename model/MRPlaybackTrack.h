#pragma once
// What the canvas drives in a track while it plays, scrubs and draws. The composition's track
// (MRTrack) implements it; the renderer reaches tracks only through these operations.

#include <cstdint>
#include <functional>

// Track types.
inline constexpr int32_t MRTrackTypeVideo = 1;
inline constexpr int32_t MRTrackTypeAudio = 2;

// Playback quality codes; 11 and 12 are set by adaptive playback only.
inline constexpr int32_t MRQualityHalfSize = 1;
inline constexpr int32_t MRQualityFullSize = 2;
inline constexpr int32_t MRQualityAdaptive = 3;
inline constexpr int32_t MRQualityAdaptiveHalf = 11;
inline constexpr int32_t MRQualityAdaptiveFull = 12;

// A frame buffer as the canvas reads it: 32-bit pixels with the bytes A, R, G, B (or 16-bit
// 1-5-5-5 pixels in the processor's byte order), rows top down, `rowBytes` apart.
struct MRPlaybackFrame {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0, rowBytes = 0;
    bool rgb555 = false;
};

class MRPlaybackTrack {
  public:
    virtual ~MRPlaybackTrack() = default;

    virtual int32_t type() const = 0;  // MRTrackTypeVideo or MRTrackTypeAudio
    // Recomputes and stores the track's duration in seconds (latest clip end, at least 0).
    virtual double calcDuration() = 0;
    // One playback tick at timeline time t: drives every clip.
    virtual void trackTask(double t) = 0;
    virtual void setInScrubMode(bool scrub) = 0;
    // Checks buffers and quality and prepares every clip; cheap when nothing changed.
    virtual void preparePlayback() = 0;
    // Every clip lets go of the frame buffers.
    virtual void finishPlayback() = 0;
    virtual int32_t quality() const = 0;
    virtual void setQuality(int32_t code) = 0;

    // Calls `use` with the main frame buffer while nothing writes it, or not at all when the
    // track has none (audio tracks).
    virtual void readPBuffer(const std::function<void(const MRPlaybackFrame&)>& use) const = 0;
};
