// Prints what a second program reads of the retina setting: "on", "off", or "none" when
// there is no settings file. The settings file is found as the recorder finds it.

#include <cstdio>

#include "platform/foundation/Settings.h"

int main() {
    const std::optional<bool> retina = mirelo::settings::storedRetina();
    std::puts(!retina ? "none" : *retina ? "on" : "off");
    return 0;
}
