#pragma once
// The sound server's devices: inputs (sources, monitors of outputs among them), outputs
// (sinks) and the defaults, asked for and changed over one connection. A device is known by its
// server name ("alsa_input.pci-0000_00_1f.3.analog-stereo") and by the name people see, its
// description ("Built-in Audio Analog Stereo").
//
// The loopback of this platform: every output offers what it plays as an input, its monitor.
// The system's own sound is the monitor of the default output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

namespace mirelo {

struct AudioInputDevice {
    uint32_t index = 0;  // the server's identifier
    std::string name;
    std::string description;
    int sampleRate = 0;
    int channels = 0;
    bool isMonitor = false;  // offers what an output plays
};

struct AudioOutputDevice {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitorName;  // its loopback input; empty when it has none
    double volume = 0;        // the loudest channel, 1.0 is full
};

class AudioDevices {
  public:
    AudioDevices();
    // False when no sound server answered; every query then fails.
    bool ok() const { return mConnection.ok(); }

    // Nothing when the list cannot be read. In the server's order.
    std::optional<std::vector<AudioInputDevice>> inputs();
    std::optional<std::vector<AudioOutputDevice>> outputs();
    std::optional<AudioInputDevice> input(uint32_t index);

    // Server names of the defaults; nothing when unknown or not set.
    std::optional<std::string> defaultInputName();
    std::optional<std::string> defaultOutputName();

    // The input that carries what the default output plays: its monitor. Nothing when the
    // default output has no monitor or there is no default output.
    std::optional<AudioInputDevice> systemSoundInput();

    bool setDefaultOutput(const std::string& name);
    // Sets every channel of the output to `volume` (1.0 is full).
    bool setOutputVolume(const std::string& name, double volume);

    // The first input (in the server's order) whose server name or description equals `name`
    // exactly.
    static std::optional<AudioInputDevice> find(const std::vector<AudioInputDevice>& inputs,
                                                const std::string& name);

  private:
    PulseConnection mConnection;
};

}  // namespace mirelo
