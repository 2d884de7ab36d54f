/*
 * Sums up a manager's sessions in three flags, filled in one pass with the same tests that callers
 * can apply to a single session.
 */
#include "Tarnwick/App/SessionsInPlay.h"

#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/TWGameSession.h"

bool SessionsInPlay::plays(const TWGameSession& session) {
    const TWGameSession::State state = session.state();
    return state.is<TWGameSession::State::loginSucceeded>() || state.is<TWGameSession::State::active>();
}

bool SessionsInPlay::playsLive(const TWGameSession& session) {
    return plays(session) && !session.movies().isPlayingMovieNow();
}

// One playing and one idle session set both some_ and someDoNot_; an empty list sets neither.
SessionsInPlay::SessionsInPlay(const GameSessionManager* manager) {
    if (!manager) return;
    for (const auto& session : manager->sessionList()) {
        const bool playing = plays(*session);
        some_ = some_ || playing;
        someLive_ = someLive_ || playsLive(*session);
        someDoNot_ = someDoNot_ || !playing;
    }
}
