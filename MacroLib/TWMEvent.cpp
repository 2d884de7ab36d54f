/*
 * Decides whether a key or mouse event fires a given trigger. Both matchers turn the trigger's
 * modifier set into event flag bits with eventModifierFlags and compare them with the event's
 * device-independent bits first; only then do they look at the key, button or wheel direction.
 * Nothing is kept between calls, so the result depends on the arguments alone.
 */
#include "MacroLib/TWMEvent.h"

#include "Internal/MacroLib/MacroUnicode.h"

#include <algorithm>

std::uint64_t eventModifierFlags(TWMModifier modifiers) {
    std::uint64_t flags = 0;
    if (modifiers.contains(TWMModifier::command)) flags |= TWMEventFlags::command;
    if (modifiers.contains(TWMModifier::control)) flags |= TWMEventFlags::control;
    if (modifiers.contains(TWMModifier::option)) flags |= TWMEventFlags::option;
    if (modifiers.contains(TWMModifier::shift)) flags |= TWMEventFlags::shift;
    if (modifiers.contains(TWMModifier::numpad)) flags |= TWMEventFlags::numericPad;
    return flags;
}

bool matchesKeystroke(const TWMKeyEvent& event, const TWMKeystroke& keystroke) {
    using Kind = TWMKeystroke::Key::Kind;
    const Kind kind = keystroke.key.kind;
    std::uint64_t tolerated = TWMEventFlags::capsLock;
    // Arrow keys and enter may arrive with the keypad and function bits set, so a trigger need not
    // name them. A character key tolerates caps lock only: with the keypad bit set it matches just
    // those triggers that include numpad.
    if (kind == Kind::down || kind == Kind::up || kind == Kind::left || kind == Kind::right || kind == Kind::enter) {
        tolerated |= TWMEventFlags::numericPad | TWMEventFlags::function;
    } else if (kind != Kind::character) {
        tolerated |= TWMEventFlags::function;
    }
    const std::uint64_t required = eventModifierFlags(keystroke.modifiers);
    const std::uint64_t flags = event.modifierFlags & TWMEventFlags::deviceIndependent;
    if ((flags & required) != required) return false;
    if ((flags & ~(required | tolerated)) != 0) return false;
    if (kind == Kind::character) {
        if (!event.characters) return false;
        // Key::character stores composed text, so the event's text must be composed too or
        // equivalent spellings would differ.
        if (macrotext::composed(*event.characters) == keystroke.key.text) return true;
        return event.charactersIgnoringModifiers &&
               macrotext::composed(*event.charactersIgnoringModifiers) == keystroke.key.text;
    }
    const auto codes = keystroke.key.keyCodes();
    return std::find(codes.begin(), codes.end(), event.keyCode) != codes.end();
}

bool matchesMouseTrigger(const TWMMouseEvent& event, const TWMMouseTrigger& trigger,
                         const std::optional<std::string>& clickedName) {
    using Kind = TWMMouseTrigger::Action::Kind;
    using Type = TWMMouseEvent::Type;
    if (trigger.requireTarget && !clickedName) return false;
    const std::uint64_t flags = event.modifierFlags & TWMEventFlags::deviceIndependent & ~TWMEventFlags::capsLock;
    // Equality, not a subset test: an extra shift, keypad or function bit stops the match.
    if (flags != eventModifierFlags(trigger.modifiers)) return false;
    switch (trigger.action.kind) {
    case Kind::wheelUp: return event.type == Type::scrollWheel && event.scrollingDeltaY > 0;
    case Kind::wheelDown: return event.type == Type::scrollWheel && event.scrollingDeltaY < 0;
    case Kind::wheelLeft: return event.type == Type::scrollWheel && event.scrollingDeltaX > 0;
    case Kind::wheelRight: return event.type == Type::scrollWheel && event.scrollingDeltaX < 0;
    case Kind::click:
        if (trigger.action.button == 1) return event.type == Type::leftMouseDown;
        if (trigger.action.button == 2) return event.type == Type::rightMouseDown;
        // Event buttons count from 0 and trigger buttons from 1, so buttonNumber 2 fits a trigger
        // for button 3.
        return event.type == Type::otherMouseDown && event.buttonNumber + 1 == trigger.action.button;
    }
    return false;
}

ClickMatch clickMatch(const TWMMouseEvent& event) {
    return ClickMatch{event.type == TWMMouseEvent::Type::scrollWheel, event.buttonNumber + 1,
                      event.pressedMouseButtons};
}
