#pragma once
// How a playing song borrows from the engine's pools and gives back.

#include "HelperProtocols/TarnwickInstrument.h"

#include <memory>
#include <vector>

class AudioSequencer;
struct SamplerUnit;

class MusicEngineProtocol {
public:
    virtual ~MusicEngineProtocol() = default;
    virtual std::shared_ptr<AudioSequencer> acquireSequencer() = 0;
    virtual std::shared_ptr<SamplerUnit> acquireSampler(const InstrumentSetup& setup) = 0;
    virtual void freeSamplers(const std::vector<std::shared_ptr<SamplerUnit>>& samplers) = 0;
    virtual void freeSequencer(const std::shared_ptr<AudioSequencer>& sequencer) = 0;
};
