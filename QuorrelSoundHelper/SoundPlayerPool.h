#pragma once
// The ready players of one sample format on the engine's output (see SoundEngine.h for the locks).

#include "QuorrelSoundHelper/SoundPlayer.h"
#include "QuorrelSoundHelper/SoundResource.h"

#include "Platform/Logging/Logging.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SoundOutput;

class SoundPlayerPool : public std::enable_shared_from_this<SoundPlayerPool> {
public:
    // Makes `count` players (not started). Prints "Building SoundPlayerPool: <format>". A player
    // the output has no room for is logged through the program's throttle: it repeats with every
    // sound beyond what the output can play.
    static std::shared_ptr<SoundPlayerPool> create(std::weak_ptr<SoundOutput> output, PCMFormat format, int count);

    const PCMFormat& format() const { return format_; }
    std::recursive_mutex& lock() { return lock_; }
    // Starts every free player.
    void playAll();
    // A player filed under the session: a free one, or a new one (started) when none is free.
    // None when the output is gone or no more players can be made. The caller holds `lock()`.
    std::shared_ptr<SoundPlayer> acquire(std::int64_t sessionId);
    // Returns a played-back player to the free set; takes the lock itself.
    void free(const std::shared_ptr<SoundPlayer>& player);
    // Stops every player lent to the session (they come back through their completions).
    void stopSession(std::int64_t sessionId);
    // After the output was replaced: as many new players on `output` as the pool had, all free
    // and started; the old ones (and what was lent) are dropped.
    void rebuild(std::weak_ptr<SoundOutput> output);

    struct Counts {
        std::size_t free = 0;
        std::map<std::int64_t, std::size_t> playing;
    };
    Counts counts();

private:
    SoundPlayerPool(std::weak_ptr<SoundOutput> output, PCMFormat format);
    std::shared_ptr<SoundPlayer> build();

    Logger logger_{"sound.playerPool"};
    std::recursive_mutex lock_;
    std::weak_ptr<SoundOutput> output_;
    PCMFormat format_;
    std::map<std::int64_t, std::vector<std::shared_ptr<SoundPlayer>>> playing_;
    std::vector<std::shared_ptr<SoundPlayer>> free_;
};
