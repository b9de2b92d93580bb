// Makes the editor's alert sounds: short WAV files of our own, synthesised here so that no
// recording is committed. Usage: mirelo_make_system_sounds <folder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// One sound: its length and its sample at time t (seconds), about -1 .. 1.
struct Sound {
    const char* name;
    double seconds;
    std::function<double(double)> sample;
};

double envelope(double t, double attack, double decay) {
    const double rise = t < attack ? t / attack : 1.0;
    return rise * std::exp(-t / decay);
}

double tone(double t, double hz) { return std::sin(2 * kPi * hz * t); }

std::vector<Sound> sounds() {
    static std::mt19937 noiseGen(7);
    static std::uniform_real_distribution<double> noise(-1.0, 1.0);
    static double lowPassed = 0;
    return {
        // A hollow pop, falling a little in pitch.
        {"Bottle", 0.35,
         [](double t) {
             const double hz = 520 - 80 * t;
             return envelope(t, 0.004, 0.09) * (0.8 * tone(t, hz) + 0.2 * tone(t, 2 * hz));
         }},
        // A breath of filtered noise.
        {"Blow", 0.45,
         [](double t) {
             lowPassed += 0.08 * (noise(noiseGen) - lowPassed);
             return 2.5 * lowPassed * envelope(t, 0.06, 0.12);
         }},
        // A bright ring with a long tail.
        {"Glass", 0.9,
         [](double t) {
             return envelope(t, 0.002, 0.25) *
                    (0.6 * tone(t, 1760) + 0.3 * tone(t, 2640) + 0.1 * tone(t, 4410));
         }},
        // Two quick notes, the second lower.
        {"Sosumi", 0.4,
         [](double t) {
             const double hz = t < 0.12 ? 990 : 740;
             const double local = t < 0.12 ? t : t - 0.12;
             return envelope(local, 0.003, 0.06) * (0.7 * tone(t, hz) + 0.3 * tone(t, 3 * hz));
         }},
        // A slow, low sonar ping.
        {"Submarine", 1.0,
         [](double t) {
             return envelope(t, 0.02, 0.3) * (0.8 * tone(t, 440) + 0.2 * tone(t, 880)) *
                    (0.85 + 0.15 * tone(t, 6));
         }},
        // A tiny high tick.
        {"Tink", 0.12,
         [](double t) { return envelope(t, 0.001, 0.02) * tone(t, 3200); }},
        // The beep: a short square-edged tone.
        {"Beep", 0.16,
         [](double t) {
             const double edge = std::min(1.0, std::min(t, 0.16 - t) / 0.005);
             return 0.5 * edge * (tone(t, 880) > 0 ? 1.0 : -1.0) * 0.6;
         }},
    };
}

void put16(std::FILE* f, uint16_t v) {
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, uint32_t v) {
    put16(f, uint16_t(v));
    put16(f, uint16_t(v >> 16));
}

bool writeWav(const std::string& path, const Sound& sound) {
    const uint32_t frames = uint32_t(sound.seconds * kRate);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + frames * 2);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 1);  // mono
    put32(f, kRate);
    put32(f, kRate * 2);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = std::clamp(sound.sample(double(i) / kRate) * 0.7, -1.0, 1.0);
        put16(f, uint16_t(int16_t(std::lround(v * 32767))));
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const Sound& s : sounds()) {
        const std::string path = std::string(argv[1]) + "/" + s.name + ".wav";
        if (!writeWav(path, s)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
