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

// Current state of Shift, Alt, Ctrl (from the GUI when one runs) and Caps Lock (X keyboard).
unsigned currentModifiers();
inline bool modifierHeld(ModifierFlag flag) { return (currentModifiers() & flag) != 0; }

// Tests fix the answer; nullopt returns to the real keyboard.
void setModifierOverride(std::optional<unsigned> flags);

}  // namespace mirelo
