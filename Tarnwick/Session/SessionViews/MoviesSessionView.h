#pragma once
// MoviesSessionView: the session as its movies (SessionMovies) see it: the state a recording
// starts from and playback ends in, the environment's recorder and opening queue, and the
// windows, log, client commands and server line that recording uses. TWGameSession implements it.

#include "Tarnwick/Session/SessionState.h"

#include <memory>
#include <string>

struct GameSessionEnvironment;
class SessionWindows;
class TWLocalCommandProcessor;

class MoviesSessionView {
public:
    virtual ~MoviesSessionView() = default;
    virtual GameSessionState state() const = 0;
    virtual void setState(GameSessionState state) = 0;
    virtual const GameSessionEnvironment& environment() const = 0;
    virtual SessionWindows& windows() const = 0;
    virtual const std::shared_ptr<TWLocalCommandProcessor>& localCommandProcessor() const = 0;
    virtual void send(const std::string& command, bool opportunistic) = 0;
    virtual void appendClientMessage(const std::string& text) = 0;
    // Work left for a later turn of the main queue holds the session weakly through this.
    virtual std::weak_ptr<MoviesSessionView> weakMoviesView() = 0;
};
