#pragma once
// What the music helper keeps per session id of the application: each performer's notes that
// are not yet playing (pending songs) and the songs that are playing, with the rules that turn
// the pending notes of a performer, or of a group performing together, into one playing song.
//
// Locks: the connection's session lock is always taken before a session's `lock`; the end of a
// playing song (on the main queue) takes only the session's lock.

#include "QuorrelMusicHelper/PendingSong.h"
#include "QuorrelMusicHelper/PlayingSong.h"
#include "Platform/Logging/Logging.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MusicEngine;

// Monotonic nanoseconds; injectable so that tests can move time.
using MusicClock = std::function<std::int64_t()>;
MusicClock systemUptimeClock();

class MusicSession final : public PlayingSongOwner, public std::enable_shared_from_this<MusicSession> {
public:
    using Completion = std::function<void(std::optional<double> length, std::vector<std::string> messages)>;

    MusicSession(std::weak_ptr<MusicEngine> engine, MusicClock clock);

    // Takes `lock` itself; invokes `completed` exactly once.
    void play(const std::string& who, const std::vector<std::string>& with, std::int64_t instrument, std::int64_t tempo,
              std::int64_t volume, bool partial, const std::string& notes, const Completion& completed);
    // The caller holds `lock`. True when something was stopped or cleared.
    bool stop(const std::string& who);
    // The caller holds `lock`. Drops (and silences) every playing song.
    void stopAll();
    // The caller holds `lock`.
    bool allPartsReady(const std::set<std::string>& group) const;

    void playingSongDidFinish(const std::shared_ptr<PlayingSong>& song) override;

    std::mutex lock;

    // Under `lock`, for tests.
    const std::map<std::string, PendingSong>& songs() const { return songs_; }
    const std::vector<std::shared_ptr<PlayingSong>>& playingSongs() const { return playingSongs_; }

private:
    Logger logger_{"music.engine"};
    std::weak_ptr<MusicEngine> engine_;
    MusicClock clock_;
    std::map<std::string, PendingSong> songs_;
    std::vector<std::shared_ptr<PlayingSong>> playingSongs_;
};
