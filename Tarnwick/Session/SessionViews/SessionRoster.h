#pragma once
// SessionRoster: the list of open sessions as a session sees it (GameSessionManager keeps it).
// Main queue only.

#include <memory>

class TWGameSession;

class SessionRoster {
public:
    virtual ~SessionRoster() = default;
    // Forgets the session and frees its id.
    virtual void remove(const std::shared_ptr<TWGameSession>& session) = 0;
};
