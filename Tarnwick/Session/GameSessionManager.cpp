/*
 * Keeps the open sessions in a list and their ids in a set, and changes the two together: a new
 * session enters both, and a removed one leaves both. After each change the main windows are given
 * the new count. Movies to open are spread over that list in a fixed order: free sessions first,
 * then sessions showing a movie, then new ones. Settings callbacks join in by hopping to the main
 * queue, because neither container has a lock.
 */
#include "Tarnwick/Session/GameSessionManager.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"

#include <algorithm>

// The queue has to be in place before the constructor runs, since the manager's copy of the
// environment is const. newSession copies it from there, which is how all its sessions come to
// share one queue. A queue that the caller supplied is kept.
std::shared_ptr<GameSessionManager> GameSessionManager::create(GameSessionEnvironment environment) {
    // One at a time for all the manager's sessions: a movie's opening maps its file and decodes
    // its opening frames, and several sessions asking at once would each take a core and the
    // memory.
    if (!environment.movieOpeningQueue)
        environment.movieOpeningQueue = DispatchQueue::create("MovieOpening", DispatchQueue::Attributes::serial);
    // The constructor is public only so that make_shared can reach it; the private Passkey keeps
    // others from calling it. Shared ownership matters because newSession hands out
    // weak_from_this.
    return std::make_shared<GameSessionManager>(Passkey{}, std::move(environment));
}

GameSessionManager::GameSessionManager(Passkey, GameSessionEnvironment environment)
    : environment_(std::move(environment)) {}

// Counts up from 1 to the first id not in the set: with 1, 2 and 4 in use the result is 3. The id
// is taken at once, so two calls in a row never give the same one.
int GameSessionManager::allocateSessionId() {
    int id = 1;
    while (usedSessionIds_.contains(id)) ++id;
    if (!usedSessionIds_.insert(id).second) fatalError("Couldn't allocate a session ID");
    return id;
}

// Has to run after every change to the list, otherwise the windows go on with an old count.
void GameSessionManager::updateClosableWindows() {
    const std::size_t count = sessionList_.size();
    for (const auto& session : sessionList_) session->windows().mainWindow().setWindowClosable(count);
}

std::shared_ptr<TWGameSession> GameSessionManager::newSession() {
    dispatchPreconditionOnMain();
    // A copy, because only the session's environment names the manager. The link back is weak: the
    // manager owns its sessions, and a strong one would make a cycle that keeps both alive.
    GameSessionEnvironment environment = environment_;
    environment.manager = weak_from_this();
    auto session = TWGameSession::create(allocateSessionId(), std::move(environment));
    session->windows().showMainWindow();
    // Listed before the count is sent out, so that the new window is counted and told as well.
    sessionList_.push_back(session);
    updateClosableWindows();
    return session;
}

// Free means any state but loginSucceeded and active. The result keeps list order, so the session
// opened earliest comes first.
std::vector<std::shared_ptr<TWGameSession>> GameSessionManager::freeSessions() const {
    std::vector<std::shared_ptr<TWGameSession>> free;
    for (const auto& session : sessionList_) {
        const auto state = session->state();
        if (!state.is<TWGameSession::State::loginSucceeded>() && !state.is<TWGameSession::State::active>()) {
            free.push_back(session);
        }
    }
    return free;
}

std::vector<std::shared_ptr<TWGameSession>> GameSessionManager::moviePlayingSessions() const {
    std::vector<std::shared_ptr<TWGameSession>> playing;
    for (const auto& session : sessionList_) {
        if (session->movies().playsOrStopsMovie()) playing.push_back(session);
    }
    return playing;
}

std::shared_ptr<TWGameSession> GameSessionManager::sessionForOpening() {
    dispatchPreconditionOnMain();
    if (auto free = freeSessions(); !free.empty()) return free.front();
    // A session that shows a movie is taken over: its movie ends now, and the session is ready
    // for the next one (the window shows no stale movie while the new file opens). So is one
    // whose movie was stopped and that is not back to ready yet.
    if (auto playing = moviePlayingSessions(); !playing.empty()) {
        playing.front()->movies().stopMoviePlayback();
        return playing.front();
    }
    return newSession();
}

// Gives `count` sessions in which to open movies. For 5 with 2 free and 1 playing, 3 are still
// needed: the playing one is stopped and taken over, and the last loop runs for i = 1 and 2 to
// make two new ones.
std::vector<std::shared_ptr<TWGameSession>> GameSessionManager::sessionsForOpening(std::size_t count) {
    dispatchPreconditionOnMain();
    std::vector<std::shared_ptr<TWGameSession>> result = freeSessions();
    // With enough free sessions no movie is stopped and no window opened; a count of 0 ends here
    // with an empty list.
    if (result.size() >= count) {
        result.resize(count);
        return result;
    }
    const std::size_t needed = count - result.size();
    std::vector<std::shared_ptr<TWGameSession>> playing = moviePlayingSessions();
    // Cut down before the stopping loop, so that only the movies of sessions really taken over
    // end.
    if (playing.size() >= needed) playing.resize(needed);
    for (const auto& session : playing) session->movies().stopMoviePlayback();
    result.insert(result.end(), playing.begin(), playing.end());
    for (std::size_t i = playing.size(); i < needed; ++i) result.push_back(newSession());
    return result;
}

void GameSessionManager::remove(const std::shared_ptr<TWGameSession>& session) {
    dispatchPreconditionOnMain();
    // Copied out before the erase, because `session` may be a reference to an element of the list
    // itself.
    const int id = session->sessionId();
    std::erase_if(sessionList_, [id](const auto& listed) { return listed->sessionId() == id; });
    // From here on the id can go to the next new session.
    usedSessionIds_.erase(id);
    updateClosableWindows();
}

std::shared_ptr<TWGameSession> GameSessionManager::sessionFor(const void* window) const {
    dispatchPreconditionOnMain();
    if (!window) return nullptr;
    for (const auto& session : sessionList_) {
        if (session->windows().mainWindow().ownsWindow(window) || session->windows().sideWindows().ownsWindow(window))
            return session;
    }
    return nullptr;
}

std::shared_ptr<TWGameSession> GameSessionManager::sessionAfter(const std::shared_ptr<TWGameSession>& session) const {
    dispatchPreconditionOnMain();
    const auto found = std::find_if(sessionList_.begin(), sessionList_.end(),
                                    [&](const auto& listed) { return listed->sessionId() == session->sessionId(); });
    if (found == sessionList_.end()) return nullptr;
    const std::size_t i = static_cast<std::size_t>(found - sessionList_.begin());
    // Wraps round at the end: of three sessions, the one after index 2 is (2 + 1) % 3 = 0. A lone
    // session gets itself back as j == i, which counts as none.
    const std::size_t j = (i + 1) % sessionList_.size();
    return j == i ? nullptr : sessionList_[j];
}

// Goes over the whole list three times rather than ending one session after another, so every
// recording is stopped before the first connection shuts down.
void GameSessionManager::endForQuit() {
    for (const auto& session : sessionList_)
        if (session->isRecordingMovie()) session->stopMovieRecording();
    // Game connections end now: their I/O threads must be gone before the process exits.
    for (const auto& session : sessionList_)
        if (auto connection = session->state().connection()) connection->shutDown();
    // So do movie players: their threads build frames with parts of the program that the exit
    // takes down (a player left running read a destroyed message interpreter at quit).
    for (const auto& session : sessionList_)
        if (auto player = session->movies().moviePlayer()) {
            player->cancel();
            // Waits for this player to end before the loop moves on to the next.
            player->join();
        }
}

std::vector<DefaultsObservation> GameSessionManager::followPacketLossSettings(UserDefaults& defaults,
                                                                              std::weak_ptr<GameSessionManager> manager) {
    using Setter = void (TWConnectionProtocol::*)(int);
    // Builds the settings callback for one setter; the member pointer lets incoming and outgoing
    // loss share the same code.
    auto follow = [manager](Setter set) {
        return [manager, set](std::int64_t value) {
            // Clamped while still 64 bits wide: 250 becomes 100 and -5 becomes 0. Narrowing first
            // could turn a huge value such as 4294967346 into a harmless-looking 50.
            const int percentage = static_cast<int>(std::clamp<std::int64_t>(value, 0, 100));
            // The session list may be read only on the main queue, wherever the change is
            // reported. The manager is locked there, not earlier, so a change that arrives after
            // it is gone does nothing.
            DispatchQueue::main()->async([manager, set, percentage] {
                dispatchPreconditionOnMain();
                auto sessions = manager.lock();
                if (!sessions) return;
                for (const auto& session : sessions->sessionList())
                    if (auto connection = session->state().connection()) (connection.get()->*set)(percentage);
            });
        };
    };
    const AppDefaults keys(defaults);
    std::vector<DefaultsObservation> observations;
    observations.push_back(
        keys.incomingPacketLossPercentage.observe(follow(&TWConnectionProtocol::setIncomingPacketLossPercentage)));
    observations.push_back(
        keys.outgoingPacketLossPercentage.observe(follow(&TWConnectionProtocol::setOutgoingPacketLossPercentage)));
    return observations;
}
