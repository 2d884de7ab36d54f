/*
 * Lends out MIDI channels of one synthesizer as samplers. A sampler moves between the free and the
 * playing set, and a new one is built only when none is free. Channel numbers are handed out once
 * and not reclaimed, so returned samplers are the only supply after the last channel is taken.
 */
#include "QuorrelMusicHelper/SamplerUnitPool.h"

#include "QuorrelMusicHelper/MusicSynth.h"

#include <iterator>

SamplerUnitPool::SamplerUnitPool(std::weak_ptr<MusicSynth> outputNode, int count,
                                 std::function<std::string()> soundBankPath)
    : outputNode_(std::move(outputNode)), soundBankPath_(std::move(soundBankPath)) {
    auto output = outputNode_.lock();
    for (int i = 0; i < count && output; ++i)
        if (auto sampler = build(output)) free_.insert(std::move(sampler));
}

// Puts the sampler in neither set; the caller must do that. With 16 channels, the calls give
// channels 0 to 15 and then null.
std::shared_ptr<SamplerUnit> SamplerUnitPool::build(const std::shared_ptr<MusicSynth>& outputNode) {
    logger_.debug("Constructing new sampler");
    if (!outputNode || nextChannel_ >= outputNode->midiChannels()) return nullptr;
    auto sampler = std::make_shared<SamplerUnit>(SamplerUnit{nextChannel_++});
    // Every sampler plays melodic programs, on the General MIDI drum channels too.
    outputNode->setChannelMelodic(sampler->channel);
    return sampler;
}

std::shared_ptr<SamplerUnit> SamplerUnitPool::acquireWithoutConfiguring(const InstrumentSetup&) {
    if (!free_.empty()) {
        // Both bounds are inclusive, so the set must not be empty: size() - 1 would wrap around.
        std::uniform_int_distribution<std::size_t> pick(0, free_.size() - 1);
        auto it = std::next(free_.begin(), static_cast<long>(pick(random_)));
        // Copied out before the erase, which invalidates the iterator.
        auto sampler = *it;
        logger_.debug("Assigning existing sampler");
        free_.erase(it);
        playing_.insert(sampler);
        return sampler;
    }
    logger_.debug("Assigning new sampler");
    auto output = outputNode_.lock();
    if (!output) return nullptr;
    auto sampler = build(output);
    if (sampler) playing_.insert(sampler);
    return sampler;
}

std::shared_ptr<SamplerUnit> SamplerUnitPool::acquire(const InstrumentSetup& setup) {
    auto sampler = acquireWithoutConfiguring(setup);
    if (!sampler) return nullptr;
    auto output = outputNode_.lock();
    if (!output) return sampler;
    std::string error;
    // The sound bank is loaded on first need, and its path is asked for only then. The program is
    // selected on each loan, because a reused sampler still has that of its last song.
    bool loaded = output->hasSoundBank() || output->loadSoundBank(soundBankPath_(), error);
    if (loaded) loaded = output->selectProgram(sampler->channel, setup.instrument, error);
    if (!loaded)
        logger_.throttled(LogLevel::error, "Error loading sound samples for music playback", {{"error", error}});
    return sampler;
}

void SamplerUnitPool::free(const std::vector<std::shared_ptr<SamplerUnit>>& samplers) {
    const LogMetadata count{{"count", std::to_string(samplers.size())}};
    logger_.debug("Releasing samplers", count);
    // A sampler not on loan, for example one returned twice, is ignored, so it can't enter the
    // free set from outside.
    for (const auto& sampler : samplers)
        if (playing_.erase(sampler) > 0) free_.insert(sampler);
    logger_.debug("Released samplers", count);
}
