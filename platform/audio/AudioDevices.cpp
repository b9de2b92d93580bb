/*
 * Lists PulseAudio sources and sinks, looks up the server's defaults and changes the default sink
 * or a sink's volume. Each query passes a request to the shared connection's run, and a C callback
 * copies the reply into a local variable of the calling method through the user data pointer. The
 * methods read that local only after run has returned true, so the callbacks must be finished by
 * then. Failure is reported as nullopt or false.
 */
#include "platform/audio/AudioDevices.h"

#include <pulse/pulseaudio.h>

namespace mirelo {

namespace {

template <typename Device>
struct Listing {
    // Filled by one callback call per device, in the order the server sends them.
    std::vector<Device> devices;
    // Set when the server reports an error instead of the end of the list; callers then drop
    // whatever was already collected.
    bool failed = false;
};

AudioInputDevice inputFrom(const pa_source_info& info) {
    AudioInputDevice d;
    d.index = info.index;
    d.name = info.name ? info.name : "";
    d.description = info.description ? info.description : "";
    d.sampleRate = static_cast<int>(info.sample_spec.rate);
    d.channels = info.sample_spec.channels;
    // A source that records no sink's output carries PA_INVALID_INDEX here, so a microphone gives
    // false.
    d.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return d;
}

void collectInput(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing<AudioInputDevice>*>(data);
    if (eol < 0) listing->failed = true;
    // eol is 0 for a device, positive after the last one and negative on error; info may only be
    // read in the first case.
    if (eol || !info) return;
    listing->devices.push_back(inputFrom(*info));
}

void collectOutput(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing<AudioOutputDevice>*>(data);
    if (eol < 0) listing->failed = true;
    if (eol || !info) return;
    AudioOutputDevice d;
    d.index = info->index;
    d.name = info->name ? info->name : "";
    d.description = info->description ? info->description : "";
    d.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
    // The loudest channel stands for the whole sink: channels at 0.5 and 1.0 linear give 1.0.
    d.volume = pa_sw_volume_to_linear(pa_cvolume_max(&info->volume));
    listing->devices.push_back(std::move(d));
}

struct Defaults {
    std::string input, output;
    bool answered = false;
};

void collectDefaults(pa_context*, const pa_server_info* info, void* data) {
    auto* defaults = static_cast<Defaults*>(data);
    if (!info) return;
    defaults->answered = true;
    defaults->input = info->default_source_name ? info->default_source_name : "";
    defaults->output = info->default_sink_name ? info->default_sink_name : "";
}

void collectSuccess(pa_context*, int success, void* data) {
    *static_cast<bool*>(data) = success != 0;
}

// Turns the empty name stored for a missing default into nullopt, so callers have one case to
// test.
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

AudioDevices::AudioDevices() : mConnection("Mirelo devices") {}

std::optional<std::vector<AudioInputDevice>> AudioDevices::inputs() {
    Listing<AudioInputDevice> listing;
    pa_context* c = mConnection.context();
    if (!mConnection.run(
            [&] { return pa_context_get_source_info_list(c, collectInput, &listing); }) ||
        listing.failed)
        return std::nullopt;
    // The move is needed because a member of a local is not moved implicitly on return; without it
    // the vector would be copied.
    return std::move(listing.devices);
}

std::optional<std::vector<AudioOutputDevice>> AudioDevices::outputs() {
    Listing<AudioOutputDevice> listing;
    pa_context* c = mConnection.context();
    if (!mConnection.run(
            [&] { return pa_context_get_sink_info_list(c, collectOutput, &listing); }) ||
        listing.failed)
        return std::nullopt;
    return std::move(listing.devices);
}

std::optional<AudioInputDevice> AudioDevices::input(uint32_t index) {
    Listing<AudioInputDevice> listing;
    pa_context* c = mConnection.context();
    if (!mConnection.run([&] {
            return pa_context_get_source_info_by_index(c, index, collectInput, &listing);
        }) ||
        listing.failed || listing.devices.empty())
        return std::nullopt;
    return listing.devices.front();
}

std::optional<std::string> AudioDevices::defaultInputName() {
    Defaults defaults;
    pa_context* c = mConnection.context();
    if (!mConnection.run([&] { return pa_context_get_server_info(c, collectDefaults, &defaults); }))
        return std::nullopt;
    return nonEmpty(defaults.input);
}

std::optional<std::string> AudioDevices::defaultOutputName() {
    Defaults defaults;
    pa_context* c = mConnection.context();
    if (!mConnection.run([&] { return pa_context_get_server_info(c, collectDefaults, &defaults); }))
        return std::nullopt;
    return nonEmpty(defaults.output);
}

// Finds the source that captures what the default sink plays, by matching the sink's monitor name
// to a source name. The three queries are separate requests, so a device that vanishes between
// them simply gives no match.
std::optional<AudioInputDevice> AudioDevices::systemSoundInput() {
    const auto output = defaultOutputName();
    const auto sinks = outputs();
    const auto sources = inputs();
    if (!output || !sinks || !sources) return std::nullopt;
    for (const AudioOutputDevice& sink : *sinks) {
        if (sink.name != *output || sink.monitorName.empty()) continue;
        for (const AudioInputDevice& source : *sources)
            if (source.name == sink.monitorName) return source;
    }
    return std::nullopt;
}

bool AudioDevices::setDefaultOutput(const std::string& name) {
    bool success = false;
    pa_context* c = mConnection.context();
    return mConnection.run([&] {
        return pa_context_set_default_sink(c, name.c_str(), collectSuccess, &success);
    }) && success;
}

bool AudioDevices::setOutputVolume(const std::string& name, double volume) {
    // The channel count must match the sink's; a mismatch is refused by the server.
    pa_context* c = mConnection.context();
    // A lambda used as a C callback cannot capture, so the count travels through the data pointer.
    // It stays 0 when no sink has that name.
    struct ChannelCount {
        int channels = 0;
    } count;
    if (!mConnection.run([&] {
            return pa_context_get_sink_info_by_name(
                c, name.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    if (!eol && info)
                        static_cast<ChannelCount*>(data)->channels = info->volume.channels;
                },
                &count);
        }))
        return false;
    if (count.channels <= 0) return false;
    pa_cvolume level;
    // Gives every channel the same level, so any left/right balance is replaced.
    pa_cvolume_set(&level, static_cast<unsigned>(count.channels), pa_sw_volume_from_linear(volume));
    bool success = false;
    // True needs both a completed request and the server's own success answer.
    return mConnection.run([&] {
        return pa_context_set_sink_volume_by_name(c, name.c_str(), &level, collectSuccess,
                                                  &success);
    }) && success;
}

std::optional<AudioInputDevice> AudioDevices::find(const std::vector<AudioInputDevice>& inputs,
                                                   const std::string& name) {
    // The first device matching on either field wins, so list order decides when several share a
    // description.
    for (const AudioInputDevice& d : inputs)
        if (d.name == name || d.description == name) return d;
    return std::nullopt;
}

}  // namespace mirelo
