#include "QuorrelMusicHelper/SequencerPool.h"

#include "QuorrelMusicHelper/AudioSequencer.h"
#include "Platform/Core/FatalError.h"

SequencerPool::SequencerPool(std::weak_ptr<MusicSynth> engine, int count) : engine_(std::move(engine)) {
    if (count < 0) fatalError("A sequencer pool of negative size");
    for (int i = 0; i < count; ++i) free_.insert(std::make_shared<AudioSequencer>(engine_));
}

std::shared_ptr<AudioSequencer> SequencerPool::acquire() {
    if (engine_.expired()) return nullptr;
    // A sequencer given back is lent again (it is loaded anew), so the pool holds no more
    // sequencers than were ever in use at once.
    std::shared_ptr<AudioSequencer> sequencer;
    if (!free_.empty()) {
        sequencer = *free_.begin();
        free_.erase(free_.begin());
    } else {
        logger_.debug("Constructing new sequencer");
        sequencer = std::make_shared<AudioSequencer>(engine_);
    }
    playing_.insert(sequencer);
    return sequencer;
}

void SequencerPool::free(const std::shared_ptr<AudioSequencer>& sequencer) {
    logger_.debug("Releasing sequencer");
    if (playing_.erase(sequencer) > 0) free_.insert(sequencer);
    logger_.debug("Released sequencer");
}
