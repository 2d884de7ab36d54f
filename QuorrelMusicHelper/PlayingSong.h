#pragma once
// One compiled song while it sounds: its own sequencer and one sampler per track, borrowed from
// the engine's pools. Started, it schedules its end on the main queue after its length and then
// tells its owner; when the last holder lets go it stops and gives everything back. While it
// plays it holds a ServiceTransaction.

#include "QuorrelMusicHelper/MusicEngineProtocol.h"
#include "HelperProtocols/TarnwickInstrument.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Services/ServiceTransaction.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AudioSequencer;
class MusicSequence;
class PlayingSong;
struct SamplerUnit;

class PlayingSongOwner {
public:
    virtual ~PlayingSongOwner() = default;
    // On the main queue, when the song's end has come.
    virtual void playingSongDidFinish(const std::shared_ptr<PlayingSong>& song) = 0;
};

class PlayingSong : public std::enable_shared_from_this<PlayingSong> {
public:
    struct AssignedSampler {
        bool canceled = false;
        std::shared_ptr<SamplerUnit> sampler;
        std::string player;
    };
    struct PlayerInstrument {
        InstrumentSetup instrumentSetup;
        std::string player;
    };

    // None (without an error) when the pools lend no sequencer or sampler; throws BardError from
    // the conversion of the sequence or the sequencer's load. `instruments` has one entry per
    // track of the sequence, in track order.
    static std::shared_ptr<PlayingSong> make(const MusicSequence& sequence,
                                             const std::vector<PlayerInstrument>& instruments,
                                             std::weak_ptr<PlayingSongOwner> owner,
                                             std::weak_ptr<MusicEngineProtocol> engine);
    ~PlayingSong();

    void start();
    // Stops the song for good and gives back its sequencer and samplers at once (the owner
    // dropped it before its end): a stopped song must not hold channels, nor keep its sequencer
    // running, until its scheduled end step, which still comes and finds nothing to give back.
    // Under the owner's lock; `player()` is null afterwards.
    void stopAndGiveBack();

    double length() const { return length_; }
    const std::shared_ptr<AudioSequencer>& player() const { return player_; }
    const std::vector<AssignedSampler>& samplers() const { return samplers_; }
    // The tracks (sequencer track indices) each performer plays. Changed only by the owner,
    // under its lock.
    std::map<std::string, std::vector<std::size_t>> tracksByPlayer;

private:
    PlayingSong(std::weak_ptr<PlayingSongOwner> owner, std::weak_ptr<MusicEngineProtocol> engine);
    void finish();
    void giveBack();

    Logger logger_{"music.playingSong"};
    std::weak_ptr<PlayingSongOwner> owner_;
    std::weak_ptr<MusicEngineProtocol> engine_;
    double length_ = 0;
    std::shared_ptr<AudioSequencer> player_;
    std::vector<AssignedSampler> samplers_;
    // Open from the start to the end of the song: the helper keeps serving while it sounds, even
    // when the client that asked for it has left.
    ServiceTransaction transaction_;
};
