/*
 * Translates Qt key, mouse and wheel events into the event types that macro triggers are matched
 * against, and runs click macros. The key and mouse builders share macFlags, so modifiers read the
 * same for every kind of event. sessionKeyEvent builds on macroKeyEvent and wraps its result in a
 * matcher for the session. runClickMacro takes an already translated mouse event, lets the context
 * try its triggers on it and passes the results to the delegate.
 */
#include "Tarnwick/Window/MacroEvents.h"

#include "MacroLib/MacroContextProtocol.h"
#include "Tarnwick/Session/SessionInterfaces/GameplayDelegateProtocol.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

std::uint64_t macFlags(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= TWMEventFlags::command;
    if (modifiers & Qt::AltModifier) flags |= TWMEventFlags::option;
    if (modifiers & Qt::MetaModifier) flags |= TWMEventFlags::control;
    if (modifiers & Qt::ShiftModifier) flags |= TWMEventFlags::shift;
    if (modifiers & Qt::KeypadModifier) flags |= TWMEventFlags::numericPad;
    return flags;
}

// Keys without an entry give 0xFFFF. The keypad flag changes only minus and equal/plus; for
// example, minus is 78 on the keypad and 27 elsewhere.
std::uint16_t macKeyCode(int key, bool keypad) {
    static constexpr std::uint16_t functionKeys[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                     103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    // Qt numbers its function keys consecutively, so the offset from F1 is the table index: F5 has
    // index 4 and gives 96. The table holds 20 entries, which is why the range ends at F20.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return functionKeys[key - Qt::Key_F1];
    switch (key) {
    case Qt::Key_Escape: return 53;
    case Qt::Key_Minus: return keypad ? 78 : 27;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return keypad ? 69 : 24;
    case Qt::Key_Backspace: return 51;
    case Qt::Key_Return: return 36;
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so the two keep
    // separate codes.
    case Qt::Key_Enter: return 76;
    case Qt::Key_Space: return 49;
    case Qt::Key_Help: return 114;
    case Qt::Key_Home: return 115;
    case Qt::Key_End: return 119;
    case Qt::Key_PageUp: return 116;
    case Qt::Key_PageDown: return 121;
    case Qt::Key_Down: return 125;
    case Qt::Key_Up: return 126;
    case Qt::Key_Left: return 123;
    case Qt::Key_Right: return 124;
    case Qt::Key_Clear:
    case Qt::Key_NumLock: return 71;
    // Qt delivers Shift+Tab as Key_Backtab; it is the same physical key, and Shift is carried in
    // the flags.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 48;
    default: return 0xFFFF;
    }
}

// The character the key makes without Command, Option or Control (Shift still counts).
std::optional<std::string> charactersIgnoringModifiers(const QKeyEvent& event) {
    const int key = event.key();
    // Below 0x01000000 a Qt key value is a Unicode code point; from there on come keys such as
    // Escape and the arrows, which make no character here.
    if (key <= 0 || key >= 0x01000000) return std::nullopt;
    const char32_t scalar = static_cast<char32_t>(key);
    QString text = QString::fromUcs4(&scalar, 1);
    // Qt names letter keys by their capital, whatever Shift does: the A key is 0x41, giving "a"
    // without Shift and "A" with it.
    if (!(event.modifiers() & Qt::ShiftModifier)) text = text.toLower();
    return text.toStdString();
}

// Bit n stands for button number n as macroMouseEvent assigns it: the middle button is number 2
// and sets 4. Left and right held together give 3. Buttons beyond these five set no bit.
std::int64_t pressedButtons(Qt::MouseButtons buttons) {
    std::int64_t mask = 0;
    if (buttons & Qt::LeftButton) mask |= 1;
    if (buttons & Qt::RightButton) mask |= 2;
    if (buttons & Qt::MiddleButton) mask |= 4;
    if (buttons & Qt::BackButton) mask |= 8;
    if (buttons & Qt::ForwardButton) mask |= 16;
    return mask;
}

}  // namespace

TWMKeyEvent macroKeyEvent(const QKeyEvent& event) {
    TWMKeyEvent out;
    out.modifierFlags = macFlags(event.modifiers());
    if (!event.text().isEmpty()) out.characters = event.text().toStdString();
    out.charactersIgnoringModifiers = charactersIgnoringModifiers(event);
    // Keys that bring no text fall back to the character derived from the key. For a function key
    // that is missing too, so both fields stay unset and only the key code identifies it.
    if (!out.characters) out.characters = out.charactersIgnoringModifiers;
    out.keyCode = macKeyCode(event.key(), event.modifiers() & Qt::KeypadModifier);
    return out;
}

TWMMouseEvent macroMouseEvent(const QMouseEvent& event) {
    TWMMouseEvent out;
    out.modifierFlags = macFlags(event.modifiers());
    out.pressedMouseButtons = pressedButtons(event.buttons());
    switch (event.button()) {
    case Qt::LeftButton:
        out.type = TWMMouseEvent::Type::leftMouseDown;
        out.buttonNumber = 0;
        break;
    case Qt::RightButton:
        out.type = TWMMouseEvent::Type::rightMouseDown;
        out.buttonNumber = 1;
        break;
    case Qt::MiddleButton:
        out.type = TWMMouseEvent::Type::otherMouseDown;
        out.buttonNumber = 2;
        break;
    case Qt::BackButton:
        out.type = TWMMouseEvent::Type::otherMouseDown;
        out.buttonNumber = 3;
        break;
    case Qt::ForwardButton:
        out.type = TWMMouseEvent::Type::otherMouseDown;
        out.buttonNumber = 4;
        break;
    // Every remaining button shares number 5, so triggers cannot tell such buttons apart by
    // number.
    default:
        out.type = TWMMouseEvent::Type::otherMouseDown;
        out.buttonNumber = 5;
        break;
    }
    return out;
}

TWMMouseEvent macroWheelEvent(const QWheelEvent& event) {
    TWMMouseEvent out;
    out.type = TWMMouseEvent::Type::scrollWheel;
    out.modifierFlags = macFlags(event.modifiers());
    out.pressedMouseButtons = pressedButtons(event.buttons());
    // angleDelta counts eighths of a degree, so one notch of a common wheel is 120, not 1.
    out.scrollingDeltaX = event.angleDelta().x();
    out.scrollingDeltaY = event.angleDelta().y();
    return out;
}

SessionKeyEvent sessionKeyEvent(const QKeyEvent& event) {
    SessionKeyEvent out;
    const TWMKeyEvent key = macroKeyEvent(event);
    const std::uint64_t flags = key.modifierFlags;
    if (flags & TWMEventFlags::command) out.modifiers = out.modifiers | TWMModifier::command;
    if (flags & TWMEventFlags::control) out.modifiers = out.modifiers | TWMModifier::control;
    if (flags & TWMEventFlags::option) out.modifiers = out.modifiers | TWMModifier::option;
    if (flags & TWMEventFlags::shift) out.modifiers = out.modifiers | TWMModifier::shift;
    out.charactersIgnoringModifiers = key.charactersIgnoringModifiers;
    // The matcher holds its own copy of the translated key, so it can still be called after the Qt
    // event is gone.
    out.matches = [key](const TWMKeystroke& keystroke) { return matchesKeystroke(key, keystroke); };
    return out;
}

bool runClickMacro(MacroContextProtocol& context, const std::shared_ptr<GameplayDelegateProtocol>& delegate,
                   const TWMMouseEvent& mouse, const std::optional<std::string>& clickedName) {
    // Without a delegate the macros get a default-constructed input and their results are dropped,
    // but the click is still offered.
    const MacroInputText input = delegate ? delegate->macroInputText() : MacroInputText{};
    // The lambda refers to the caller's mouse event instead of copying it, so it must not be kept
    // beyond this call.
    const auto matching = [&mouse](const TWMMouseTrigger& trigger,
                                   const std::optional<std::string>& clicked) -> std::optional<ClickMatch> {
        if (!matchesMouseTrigger(mouse, trigger, clicked)) return std::nullopt;
        return clickMatch(mouse);
    };
    const TryMacroInvocationResult result = context.invokeClickMacro(matching, clickedName, input);
    // Results are applied whether or not a macro started; only the return value tells the caller
    // if the click was used.
    if (delegate) delegate->applyMacroResult(result.results);
    return result.wasInvoked;
}
