#pragma once
// Which of the application's sessions play: a session plays while it is logged in or active, and
// plays live while it plays without showing a movie. The key monitor, the menus and the quit
// check all ask here, so that they agree on what playing means.

#include <memory>

class GameSessionManager;
class TWGameSession;

class SessionsInPlay {
public:
    static bool plays(const TWGameSession& session);
    static bool playsLive(const TWGameSession& session);

    // Looks at every session of `manager` once (none: no session plays).
    explicit SessionsInPlay(const GameSessionManager* manager);
    bool some() const { return some_; }
    bool someLive() const { return someLive_; }
    bool someDoNot() const { return someDoNot_; }

private:
    bool some_ = false;
    bool someLive_ = false;
    bool someDoNot_ = false;
};
