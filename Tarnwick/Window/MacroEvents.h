#pragma once
// Qt's key and mouse events in the terms macro triggers are matched in: Mac-style modifier
// flags (Command is Ctrl, Option is Alt, Control is the Super key), virtual key codes, event
// types and button numbers.

#include "MacroLib/TWMEvent.h"
#include "Tarnwick/Session/SessionInterfaces/SessionKeyEvent.h"

#include <memory>
#include <optional>
#include <string>

class GameplayDelegateProtocol;
class MacroContextProtocol;

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

TWMKeyEvent macroKeyEvent(const QKeyEvent& event);
TWMMouseEvent macroMouseEvent(const QMouseEvent& event);
TWMMouseEvent macroWheelEvent(const QWheelEvent& event);
// A key-down as the session's key handling takes it.
SessionKeyEvent sessionKeyEvent(const QKeyEvent& event);

// Offers a click (button or wheel) to the click macros of `context`, on the character `clickedName`
// or on nothing; `delegate` (may be null) gives the typed text and takes the run's results.
// Whether a click macro started (the click is then used).
bool runClickMacro(MacroContextProtocol& context, const std::shared_ptr<GameplayDelegateProtocol>& delegate,
                   const TWMMouseEvent& mouse, const std::optional<std::string>& clickedName);
