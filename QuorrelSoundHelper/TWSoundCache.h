#pragma once

#include "QuorrelSoundHelper/RepeatedMessage.h"
#include "QuorrelSoundHelper/SoundResource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The decoded sounds of one opened sound file: the 50 most recently used, decoded on first use.
class TWSoundCache {
public:
    // A sound that cannot be decoded is told to `notPlayable` (required).
    TWSoundCache(std::shared_ptr<const TWFileCore> soundFile, std::shared_ptr<RepeatedMessage> notPlayable);
    ~TWSoundCache();
    // Hands each id's buffer to `player`, in order; an id that cannot be decoded is logged
    // ("Error playing sound", with "id", "error" and "repeats": at most once per 10 seconds for
    // each id) and skipped.
    void play(const std::vector<std::uint16_t>& ids,
              const std::function<void(std::shared_ptr<const PCMBuffer>)>& player);
    std::vector<std::uint32_t> cachedIds();

private:
    struct Storage;
    std::shared_ptr<const TWFileCore> soundFile_;
    std::shared_ptr<RepeatedMessage> notPlayable_;
    std::unique_ptr<Storage> storage_;
};
