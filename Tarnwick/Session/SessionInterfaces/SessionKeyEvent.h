#pragma once
// SessionKeyEvent: one key-down event as the application's key monitor hands it to a session's
// key routing.

#include "MacroLib/TWMKeystroke.h"

#include <functional>
#include <optional>
#include <string>

struct SessionKeyEvent {
    TWMModifier modifiers;  // device-independent
    std::optional<std::string> charactersIgnoringModifiers;
    // Whether the event is the given keystroke (the macro language's matcher).
    std::function<bool(const TWMKeystroke&)> matches;
};
