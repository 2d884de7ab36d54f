/*
 * Moves players of one format between a free list and per-session lists, all under one recursive
 * lock. Acquiring takes a free player or builds another, freeing files it back, and a rebuild
 * replaces the whole stock on a new output. The pool refers to its output weakly, and players
 * refer to the pool weakly, so neither link keeps the other side alive.
 */
#include "QuorrelSoundHelper/SoundPlayerPool.h"

#include "QuorrelSoundHelper/SoundOutput.h"

#include <AL/al.h>

#include <algorithm>
#include <cstdio>

SoundPlayerPool::SoundPlayerPool(std::weak_ptr<SoundOutput> output, PCMFormat format)
    : output_(std::move(output)), format_(format) {}

std::shared_ptr<SoundPlayerPool> SoundPlayerPool::create(std::weak_ptr<SoundOutput> output, PCMFormat format,
                                                         int count) {
    // The shared_ptr must own the pool before the first build(), which hands each player
    // weak_from_this(); inside the constructor that would still be empty.
    auto pool = std::shared_ptr<SoundPlayerPool>(new SoundPlayerPool(std::move(output), format));
    std::printf("Building SoundPlayerPool: %s\n", describe(format).c_str());
    std::fflush(stdout);
    std::lock_guard lock(pool->lock_);
    // A negative count is raised to 0, since casting it to size_t would ask for an enormous
    // reservation.
    pool->free_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        if (auto player = pool->build()) pool->free_.push_back(std::move(player));
    return pool;
}

std::shared_ptr<SoundPlayer> SoundPlayerPool::build() {
    auto output = output_.lock();
    if (!output) {
        logger_.info("Constructing new player");
        return nullptr;
    }
    SoundOutput::Scope scope(*output);
    // Clears any earlier error, so the check after alGenSources reflects that call alone.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        // The output has no more sources: this repeats with every sound beyond them. A player is
        // announced before it is made; a failing one only when its failure is written too.
        static constexpr const char* kNoMorePlayers = "No more players can be made";
        if (const auto suppressed = logger_.admitThrottled(LogLevel::error, kNoMorePlayers)) {
            LogMetadata metadata{{"format", describe(format_)}};
            if (*suppressed > 0) metadata.emplace("suppressed", std::to_string(*suppressed));
            logger_.info("Constructing new player");
            logger_.error(kNoMorePlayers, metadata);
        }
        return nullptr;
    }
    logger_.info("Constructing new player");
    // Pinned to the listener's own position with no rolloff, the sound is not attenuated by
    // distance.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0);
    return std::make_shared<SoundPlayer>(weak_from_this(), std::move(output), source);
}

void SoundPlayerPool::playAll() {
    std::lock_guard lock(lock_);
    for (auto& player : free_) player->play();
}

std::shared_ptr<SoundPlayer> SoundPlayerPool::acquire(std::int64_t sessionId) {
    std::lock_guard lock(lock_);
    if (!free_.empty()) {
        auto player = std::move(free_.back());
        free_.pop_back();
        playing_[sessionId].push_back(player);
        return player;
    }
    logger_.debug("Assigning new player");
    // Leaves before build(), which would log a new player even though the output is gone.
    if (output_.expired()) return nullptr;
    auto player = build();
    if (!player) return nullptr;
    playing_[sessionId].push_back(player);
    player->play();
    return player;
}

// Looks the player up by id in every session's list. One that is in no list, such as a player lent
// before a rebuild, is not added, so players of a replaced output never re-enter the free list.
void SoundPlayerPool::free(const std::shared_ptr<SoundPlayer>& player) {
    logger_.debug("Releasing player");
    std::lock_guard lock(lock_);
    for (auto& [session, players] : playing_) {
        auto found =
            std::find_if(players.begin(), players.end(), [&](const auto& p) { return p->id() == player->id(); });
        if (found == players.end()) continue;
        players.erase(found);
        free_.push_back(player);
        return;
    }
}

void SoundPlayerPool::stopSession(std::int64_t sessionId) {
    std::lock_guard lock(lock_);
    auto found = playing_.find(sessionId);
    if (found == playing_.end()) return;
    // Stopped players stay filed under the session; it is free() that moves them back.
    for (auto& player : found->second) player->stop();
}

void SoundPlayerPool::rebuild(std::weak_ptr<SoundOutput> output) {
    // Declared before the lock guard and so destroyed after it: the old players are released only
    // once this call has let go of the lock.
    std::vector<std::shared_ptr<SoundPlayer>> old;
    std::lock_guard lock(lock_);
    std::size_t count = free_.size();
    for (auto& [session, players] : playing_) {
        count += players.size();
        old.insert(old.end(), players.begin(), players.end());
        players.clear();
    }
    old.insert(old.end(), free_.begin(), free_.end());
    free_.clear();
    output_ = std::move(output);
    // With 3 free and 2 lent players, 5 are attempted; each failed build leaves the pool one
    // smaller.
    for (std::size_t i = 0; i < count; ++i)
        if (auto player = build()) free_.push_back(std::move(player));
    for (auto& player : free_) player->play();
}

SoundPlayerPool::Counts SoundPlayerPool::counts() {
    std::lock_guard lock(lock_);
    Counts counts;
    counts.free = free_.size();
    // A session whose players have all come back keeps its entry and is reported with 0.
    for (const auto& [session, players] : playing_) counts.playing[session] = players.size();
    return counts;
}
