/*
 * Plays lists of sound ids through a least-recently-used cache of decoded buffers, loading from
 * the sound file on a miss. Failures are caught per id, so one bad sound does not stop those after
 * it.
 */
#include "QuorrelSoundHelper/TWSoundCache.h"

#include "RXCache/RXCache.h"
#include "datautils/RXDataReader.h"

#include <exception>
#include <string>

// Defined here so the header need not include RXCache; the destructor is defaulted below this
// point because unique_ptr needs the complete type to delete it.
struct TWSoundCache::Storage {
    RXCache<std::uint32_t, std::shared_ptr<const PCMBuffer>> cache{50};
};

TWSoundCache::TWSoundCache(std::shared_ptr<const TWFileCore> soundFile)
    : soundFile_(std::move(soundFile)), storage_(std::make_unique<Storage>()) {}

TWSoundCache::~TWSoundCache() = default;

void TWSoundCache::play(const std::vector<std::uint16_t>& ids,
                        const std::function<void(std::shared_ptr<const PCMBuffer>)>& player) {
    for (const std::uint16_t id : ids) {
        std::shared_ptr<const PCMBuffer> buffer;
        std::string error;
        try {
            // A load that throws caches nothing, so a failing id is looked up and decoded again
            // each time it is requested.
            buffer = storage_->cache.readThrough(std::uint32_t{id},
                                                 [this](std::uint32_t key) { return loadSound(*soundFile_, key); });
        } catch (const TWSoundError& e) {
            error = describe(e);
        } catch (const RXDataReaderError& e) {
            error = e.describe();
        } catch (const TWResourceFileError& e) {
            error = describe(e);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!buffer) {
            // A sound missing from the data file is named again with every frame that has it.
            logger_.throttled(LogLevel::error, "Error playing sound", [&] {
                return LogMetadata{{"id", std::to_string(id)}, {"error", error}};
            });
            continue;
        }
        player(std::move(buffer));
    }
}

std::vector<std::uint32_t> TWSoundCache::cachedIds() { return storage_->cache.keysByRecency(); }
