#pragma once
// The keyboard modifier state at the moment a command runs.

#include <optional>

namespace mirelo {

enum ModifierFlag : unsigned {
    ModShift = 1u << 0,
    ModOption = 1u << 1,   // Alt
    ModCommand = 1u << 2,  // Ctrl
    ModCapsLock = 1u << 3,
};

// Current state of the `wanted` flags: Shift, Alt, Ctrl from the GUI when one runs, Caps Lock
// from the X keyboard. Caps Lock costs a round trip to the X server, so it is asked only when
// wanted (the canvas asks for Shift at every draw).
unsigned currentModifiers(unsigned wanted = ModShift | ModOption | ModCommand | ModCapsLock);
inline bool modifierHeld(ModifierFlag flag) {
    return (currentModifiers(flag) & flag) != 0;
}

// Tests fix the answer; nullopt returns to the real keyboard.
void setModifierOverride(std::optional<unsigned> flags);

}  // namespace mirelo
