#pragma once
// Small movies the tests make themselves with our own writer: a few frames, each one flat
// colour (palette[i]) so a test can tell which frame it got.

#include <QTemporaryDir>
#include <cstdint>
#include <string>

#include "platform/media/MediaTypes.h"
#include "platform/media/MovieFileWriter.h"

namespace mirelo::testing {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Distinct colours that survive scaling and conversions.
Rgb paletteColor(int index);

struct ColorMovieOptions {
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 10;
    media::VideoCodec codec = media::VideoCodec::Animation;
    int sampleAspectNum = 1, sampleAspectDen = 1;
    int rotationDegrees = 0;
    int movieTimeScale = 600;
    int keyFrameInterval = 4;
    int paletteOffset = 0;     // frame i gets paletteColor(i + paletteOffset)
    bool oneColour = false;    // every frame gets paletteColor(paletteOffset)
    bool markTopLeft = false;  // a white quarter in the top-left corner of every frame
    bool withSound = false;    // stereo, each tenth of a second at level 0.05 * (n + 1)
    bool bt709 = false;        // YUV codecs: BT.709 coefficients and tags
};

// Writes the movie; true on success.
bool writeColorMovie(const std::string& path, const ColorMovieOptions& options = {});
// A sound file (no picture) of seconds length at the levels above.
bool writeSoundFile(const std::string& path, double seconds, int sampleRate = 48000);
// A one-picture file (TIFF, PNG) of colour c.
bool writeStill(const std::string& path, int width, int height, Rgb c);

// A PNG of colour c in packed 24-bit RGB, as other programs write them (ours writes RGBA).
bool writeRgb24Png(const std::string& path, int width, int height, Rgb c);

// The colour at (x, y) of an ARGB or RGBA buffer.
Rgb pixelAt(const media::FrameBuffer& buffer, int x, int y);
// Whether a and b differ by at most tolerance in each channel.
bool near(Rgb a, Rgb b, int tolerance = 6);
// Which palette entry c is (the nearest within tolerance), or -1.
int paletteIndexOf(Rgb c, int count = 16);

}  // namespace mirelo::testing
