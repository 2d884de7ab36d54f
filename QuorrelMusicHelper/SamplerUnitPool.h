#pragma once
// Samplers: each one a MIDI channel of the synthesizer that plays one General MIDI program.
// The pool builds a few at start, lends them to songs with the song's instrument loaded, and
// takes them back for the next song. Not locked: the engine serialises every pool operation.

#include "HelperProtocols/TarnwickInstrument.h"
#include "Platform/Logging/Logging.h"

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

class MusicSynth;

struct SamplerUnit {
    int channel = 0;
};

class SamplerUnitPool {
public:
    // `soundBankPath` is asked once, on the first acquisition that loads an instrument.
    SamplerUnitPool(std::weak_ptr<MusicSynth> outputNode, int count, std::function<std::string()> soundBankPath);

    // A new sampler on the next free channel of the synthesizer; none when every channel is taken.
    std::shared_ptr<SamplerUnit> build(const std::shared_ptr<MusicSynth>& outputNode);
    // A sampler as it is, whatever instrument it last played.
    std::shared_ptr<SamplerUnit> acquireWithoutConfiguring(const InstrumentSetup& setup);
    // A sampler with the instrument's program loaded. A failed load is logged and the sampler
    // is lent anyway.
    std::shared_ptr<SamplerUnit> acquire(const InstrumentSetup& setup);
    void free(const std::vector<std::shared_ptr<SamplerUnit>>& samplers);

    std::size_t freeCount() const { return free_.size(); }
    std::size_t playingCount() const { return playing_.size(); }

private:
    Logger logger_{"music.samplerPool"};
    std::weak_ptr<MusicSynth> outputNode_;
    std::function<std::string()> soundBankPath_;
    std::set<std::shared_ptr<SamplerUnit>> playing_;
    std::set<std::shared_ptr<SamplerUnit>> free_;
    int nextChannel_ = 0;
    std::mt19937 random_{std::random_device{}()};
};
