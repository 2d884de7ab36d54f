#pragma once
// Qt's key and mouse events in the terms macro triggers are matched in: Mac-style modifier
// flags (Command is Ctrl, Option is Alt, Control is the Super key), virtual key codes, event
// types and button numbers.

#include "MacroLib/TWMEvent.h"
#include "Tarnwick/Session/SessionInterfaces/SessionKeyEvent.h"

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

TWMKeyEvent macroKeyEvent(const QKeyEvent& event);
TWMMouseEvent macroMouseEvent(const QMouseEvent& event);
TWMMouseEvent macroWheelEvent(const QWheelEvent& event);
// A key-down as the session's key handling takes it.
SessionKeyEvent sessionKeyEvent(const QKeyEvent& event);
