/*
 * Carries out one connection's requests: volume and switch go to the engine under its lock, play
 * and stop go to a session found by its id. Sessions are made on first use and live until they are
 * ended. sessionLock is taken first and a session's own lock inside it.
 */
#include "QuorrelMusicHelper/MusicHelper.h"

#include "QuorrelMusicHelper/MusicEngine.h"

MusicHelper::MusicHelper(std::shared_ptr<MusicEngine> engine, MusicClock clock)
    : engine_(std::move(engine)), clock_(std::move(clock)) {}

void MusicHelper::loadWithVolume(float volume, bool enabled, const std::function<void()>& finished) {
    {
        std::lock_guard guard(engine_->lock());
        // The volume goes in before the switch, so that switching on applies the new volume at
        // once. The reply is sent after both locks are released.
        engine_->setVolume(volume);
    }
    {
        std::lock_guard guard(engine_->lock());
        engine_->setEnabled(enabled);
    }
    finished();
}

void MusicHelper::setEnabled(bool enabled) {
    std::lock_guard guard(engine_->lock());
    engine_->setEnabled(enabled);
}

void MusicHelper::setVolume(float volume) {
    std::lock_guard guard(engine_->lock());
    engine_->setVolume(volume);
}

void MusicHelper::withSession(std::int64_t sessionId, const std::function<void(MusicSession&)>& action) {
    auto& session = sessions_[sessionId];
    // The lookup above inserts an empty entry for an unknown id, which is filled here before the
    // action sees it. Even a stop for an unknown id therefore creates a session.
    if (!session) session = std::make_shared<MusicSession>(engine_, clock_);
    action(*session);
}

void MusicHelper::stopWithSessionId(std::int64_t sessionId, const std::string& who,
                                    const std::function<void(bool)>& callback) {
    std::lock_guard guard(sessionLock);
    withSession(sessionId, [&](MusicSession& session) {
        bool stopped;
        {
            std::lock_guard sessionGuard(session.lock);
            stopped = session.stop(who);
        }
        // The session's lock is free by now but sessionLock is still held, so the callback must
        // not call back into the helper's session requests.
        callback(stopped);
    });
}

void MusicHelper::playWithSessionId(
    std::int64_t sessionId, const std::string& who, const std::vector<std::string>& with, std::int64_t instrument,
    std::int64_t tempo, std::int64_t volume, bool partial, const std::string& notes,
    const std::function<void(std::optional<double>, std::vector<std::string>)>& completed) {
    std::lock_guard guard(sessionLock);
    withSession(sessionId, [&](MusicSession& session) {
        session.play(who, with, instrument, tempo, volume, partial, notes, completed);
    });
}

void MusicHelper::endSession(std::int64_t sessionId) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    {
        // The inner scope releases the lock before the erase, which may destroy the session and
        // the mutex inside it.
        std::lock_guard sessionGuard(it->second->lock);
        it->second->stopAll();
    }
    sessions_.erase(it);
}

void MusicHelper::endSessionWithSessionId(std::int64_t sessionId) {
    std::lock_guard guard(sessionLock);
    endSession(sessionId);
}

void MusicHelper::priorityHackWithFinished(std::function<void()> finished) {
    persistentCallbackReference_ = std::move(finished);
}

std::shared_ptr<MusicSession> MusicHelper::session(std::int64_t sessionId) const {
    auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? nullptr : it->second;
}
