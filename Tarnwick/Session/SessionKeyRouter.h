#pragma once
// SessionKeyRouter: where a key-down in one of a session's windows goes. In order: Escape in the
// text log and Ctrl-W outside the main window go on to the application; while a movie plays,
// Ctrl-Right and Ctrl-Left change its speed and every other key goes on; otherwise the character's
// keystroke macros get it first, then Ctrl and a number picks an inventory hot key, and any other
// key interrupts running macros and goes on. Main queue only.

#include "Tarnwick/Session/SessionInterfaces/SessionKeyEvent.h"
#include "Tarnwick/Session/SessionViews/KeyRouterSessionView.h"

class SessionKeyRouter {
public:
    // Owned by `session`.
    explicit SessionKeyRouter(KeyRouterSessionView& session) : session_(session) {}

    // True: the event goes on through the application; false: it is consumed.
    bool handleKeyEvent(const SessionKeyEvent& event);

private:
    KeyRouterSessionView& session_;
};
