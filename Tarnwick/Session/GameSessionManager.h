#pragma once
// GameSessionManager: the open game sessions of the application, one per main window. Gives each
// the smallest free id from 1 (reused once its session is gone), picks the sessions in which
// movies open, finds the session behind a window, and keeps a lone main window from closing.
// Main queue only.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Session/SessionViews/SessionRoster.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <cstddef>
#include <memory>
#include <set>
#include <vector>

class GameSessionManager : public SessionRoster, public std::enable_shared_from_this<GameSessionManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // A manager whose sessions use `environment`; without a movie-opening queue there, its
    // sessions share one of the manager's.
    static std::shared_ptr<GameSessionManager> create(GameSessionEnvironment environment = {});
    GameSessionManager(Passkey, GameSessionEnvironment environment);

    // Makes, shows and lists one new session; returns it.
    std::shared_ptr<TWGameSession> newSession();
    // A session in which to open one movie: the first free one, else one playing a movie (its
    // playback is stopped) or whose movie is being stopped, else a new one.
    std::shared_ptr<TWGameSession> sessionForOpening();
    std::vector<std::shared_ptr<TWGameSession>> sessionsForOpening(std::size_t count);
    // Forgets the session and frees its id.
    void remove(const std::shared_ptr<TWGameSession>& session) override;
    std::shared_ptr<TWGameSession> sessionFor(const void* window) const;
    // The next session in list order; none when `session` is the only one (or not listed).
    std::shared_ptr<TWGameSession> sessionAfter(const std::shared_ptr<TWGameSession>& session) const;

    const std::vector<std::shared_ptr<TWGameSession>>& sessionList() const { return sessionList_; }

    // At quit, behind the hidden windows: every recording still running is finished (its frame
    // count written), then every game connection and every movie player ends, so that none of
    // their threads outlives the exit.
    void endForQuit();

    // Keeps the packet-loss settings of every connection that logs in or plays in step with
    // "IncomingPacketLossPercentage" and "OutgoingPacketLossPercentage": each change reaches them
    // at once, on the main queue (sessions in other states are skipped).
    static std::vector<DefaultsObservation> followPacketLossSettings(UserDefaults& defaults,
                                                                     std::weak_ptr<GameSessionManager> manager);

private:
    int allocateSessionId();
    void updateClosableWindows();
    std::vector<std::shared_ptr<TWGameSession>> freeSessions() const;
    std::vector<std::shared_ptr<TWGameSession>> moviePlayingSessions() const;

    const GameSessionEnvironment environment_;
    std::vector<std::shared_ptr<TWGameSession>> sessionList_;
    std::set<int> usedSessionIds_;
};
