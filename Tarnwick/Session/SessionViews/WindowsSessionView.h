#pragma once
// WindowsSessionView: the session as its windows (SessionWindows) see it: its state, which tells
// whether the side windows may show, and what ends when the main window closes: the movie
// opening under way and the session's place on the roster.
// TWGameSession implements it. Main queue only.

#include "Tarnwick/Session/SessionState.h"

class WindowsSessionView {
public:
    virtual ~WindowsSessionView() = default;
    virtual GameSessionState state() const = 0;
    // Stops the movie opening under way (its search for a frame's end, or its repair).
    virtual void endMovieOpening() = 0;
    // Takes the session off its manager's list.
    virtual void leaveSessionRoster() = 0;
};
