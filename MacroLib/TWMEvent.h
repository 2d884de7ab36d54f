#pragma once
// Key and mouse events as trigger matching sees them, in the Mac-style terms macro names use:
// modifier-flag bits, virtual key codes, event types and button numbers. The windows fill these
// from their own toolkit's events; matching is then the same everywhere.

#include "MacroLib/MacroInvocationResult.h"
#include "MacroLib/TWMKeystroke.h"
#include "MacroLib/TWMMouseTrigger.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TWMEventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
inline constexpr std::uint64_t deviceIndependent = 0xFFFF0000;
}  // namespace TWMEventFlags

// The flag bits a modifier set stands for.
std::uint64_t eventModifierFlags(TWMModifier modifiers);

struct TWMKeyEvent {
    std::uint64_t modifierFlags = 0;
    std::optional<std::string> characters;
    std::optional<std::string> charactersIgnoringModifiers;
    std::uint16_t keyCode = 0xFFFF;  // none
};

struct TWMMouseEvent {
    enum class Type : std::uint8_t { leftMouseDown = 1, rightMouseDown = 3, scrollWheel = 22, otherMouseDown = 25 };
    Type type = Type::leftMouseDown;
    std::int64_t buttonNumber = 0;  // 0 primary, 1 secondary, 2 and up the others
    double scrollingDeltaX = 0;
    double scrollingDeltaY = 0;
    std::uint64_t modifierFlags = 0;
    std::int64_t pressedMouseButtons = 0;  // bit 0 primary, bit 1 secondary, ...
};

// The required modifiers are held and no others but those the key tolerates; then a character
// key compares the event's characters (or, failing that, its characters without modifiers) and
// other keys compare key codes.
bool matchesKeystroke(const TWMKeyEvent& event, const TWMKeystroke& keystroke);
// The modifiers are exactly the trigger's (caps lock aside), the button or wheel direction fits,
// and a trigger that needs a clicked character has one.
bool matchesMouseTrigger(const TWMMouseEvent& event, const TWMMouseTrigger& trigger,
                         const std::optional<std::string>& clickedName);
// The click as click macros see it.
ClickMatch clickMatch(const TWMMouseEvent& event);
