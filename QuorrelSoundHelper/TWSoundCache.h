#pragma once

#include "Platform/Logging/Logging.h"
#include "QuorrelSoundHelper/SoundResource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The decoded sounds of one opened sound file: the 50 most recently used, decoded on first use.
class TWSoundCache {
public:
    explicit TWSoundCache(std::shared_ptr<const TWFileCore> soundFile);
    ~TWSoundCache();
    // Hands each id's buffer to `player`, in order; an id that cannot be decoded is logged
    // ("Error playing sound", with "id" and "error", through the program's throttle: every frame
    // may name it again) and skipped.
    void play(const std::vector<std::uint16_t>& ids,
              const std::function<void(std::shared_ptr<const PCMBuffer>)>& player);
    std::vector<std::uint32_t> cachedIds();

private:
    struct Storage;
    std::shared_ptr<const TWFileCore> soundFile_;
    std::unique_ptr<Storage> storage_;
    Logger logger_{"sound.cache"};
};
