#pragma once
// KeyRouterSessionView: the session as its key router (SessionKeyRouter) sees it: the windows
// that have the focus, the movie that plays, the state whose macros get keys first, and where it
// sends what a key asks for. TWGameSession implements it. Main queue only.

#include "MacroLib/MacroInvocationResult.h"
#include "Tarnwick/Session/SessionState.h"

#include <memory>

class NotificationCenter;
class SessionMovies;
class SessionWindows;
class TWGameSession;

class KeyRouterSessionView {
public:
    virtual ~KeyRouterSessionView() = default;
    virtual SessionWindows& windows() const = 0;
    virtual SessionMovies& movies() const = 0;
    virtual GameSessionState state() const = 0;
    virtual void interruptMacros(MacroCancellationReason reason) = 0;
    virtual NotificationCenter& notificationCenter() = 0;
    // The session itself, as the sender its notifications name.
    virtual std::shared_ptr<TWGameSession> sharedSession() = 0;
};
