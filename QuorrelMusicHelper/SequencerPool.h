#pragma once
// Sequencers for songs: made when none is free, lent again once given back.
// Not locked: the engine serialises every pool operation.

#include "Platform/Logging/Logging.h"

#include <memory>
#include <set>

class AudioSequencer;
class MusicSynth;

class SequencerPool {
public:
    SequencerPool(std::weak_ptr<MusicSynth> engine, int count);
    std::shared_ptr<AudioSequencer> acquire();
    void free(const std::shared_ptr<AudioSequencer>& sequencer);

    std::size_t freeCount() const { return free_.size(); }
    std::size_t playingCount() const { return playing_.size(); }
    bool isPlaying(const std::shared_ptr<AudioSequencer>& s) const { return playing_.count(s) > 0; }

private:
    Logger logger_{"music.sequencerPool"};
    std::weak_ptr<MusicSynth> engine_;
    std::set<std::shared_ptr<AudioSequencer>> playing_;
    std::set<std::shared_ptr<AudioSequencer>> free_;
};
