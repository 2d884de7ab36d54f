#pragma once
// One connection's side of the music service: its own table of music sessions over the
// process's one engine. Volume and on/off are the engine's and so shared by every connection.

#include "QuorrelMusicHelper/MusicSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MusicEngine;

class MusicHelper {
public:
    explicit MusicHelper(std::shared_ptr<MusicEngine> engine, MusicClock clock = systemUptimeClock());

    void loadWithVolume(float volume, bool enabled, const std::function<void()>& finished);
    void setEnabled(bool enabled);
    void setVolume(float volume);
    void stopWithSessionId(std::int64_t sessionId, const std::string& who, const std::function<void(bool)>& callback);
    void playWithSessionId(std::int64_t sessionId, const std::string& who, const std::vector<std::string>& with,
                           std::int64_t instrument, std::int64_t tempo, std::int64_t volume, bool partial,
                           const std::string& notes,
                           const std::function<void(std::optional<double>, std::vector<std::string>)>& completed);
    void endSessionWithSessionId(std::int64_t sessionId);
    // Keeps the reply and never invokes it; a later request releases the one kept before.
    void priorityHackWithFinished(std::function<void()> finished);

    // The caller holds `sessionLock`.
    void withSession(std::int64_t sessionId, const std::function<void(MusicSession&)>& action);
    void endSession(std::int64_t sessionId);

    std::mutex sessionLock;
    // Under `sessionLock`, for tests.
    std::shared_ptr<MusicSession> session(std::int64_t sessionId) const;

private:
    std::shared_ptr<MusicEngine> engine_;
    MusicClock clock_;
    std::map<std::int64_t, std::shared_ptr<MusicSession>> sessions_;
    std::function<void()> persistentCallbackReference_;
};
