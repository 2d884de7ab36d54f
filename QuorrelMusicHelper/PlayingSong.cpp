/*
 * Plays one compiled sequence on a sequencer and samplers borrowed from the engine's pools. make
 * borrows and wires them, start sets the sequencer going and queues finish for the song's end, and
 * finish tells the owner. Whatever is borrowed is stored in the song at once, so giveBack, reached
 * from the destructor or from stopAndGiveBack, can return it on each path.
 */
#include "QuorrelMusicHelper/PlayingSong.h"

#include "QuorrelMusicHelper/AudioSequencer.h"
#include "QuorrelMusicHelper/MusicSequence.h"
#include "QuorrelMusicHelper/SamplerUnitPool.h"
#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

PlayingSong::PlayingSong(std::weak_ptr<PlayingSongOwner> owner, std::weak_ptr<MusicEngineProtocol> engine)
    : owner_(std::move(owner)), engine_(std::move(engine)) {
    logger_.debug("Constructing PlayingSong");
}

std::shared_ptr<PlayingSong> PlayingSong::make(const MusicSequence& sequence,
                                               const std::vector<PlayerInstrument>& instruments,
                                               std::weak_ptr<PlayingSongOwner> owner,
                                               std::weak_ptr<MusicEngineProtocol> engine) {
    std::shared_ptr<PlayingSong> song(new PlayingSong(std::move(owner), engine));
    const std::size_t n = sequence.trackCount();
    if (n != instruments.size()) fatalError("A song's instruments do not match its tracks");
    // Converted before anything is borrowed, so an error thrown here leaves the pools untouched.
    const auto data = sequence.toData();
    auto pools = engine.lock();
    if (!pools) return nullptr;
    auto sequencer = pools->acquireSequencer();
    if (!sequencer) return nullptr;
    // From here on what was borrowed goes back when `song` is released, also when making fails.
    song->player_ = sequencer;
    sequencer->loadFromData(data);
    if (sequencer->trackCount() != n) fatalError("A song's sequencer does not hold its tracks");
    double length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto sampler = pools->acquireSampler(instruments[i].instrumentSetup);
        if (!sampler) return nullptr;
        sequencer->setDestination(i, sampler->channel);
        song->samplers_.push_back(AssignedSampler{false, sampler, instruments[i].player});
        // The song lasts as long as its longest track.
        length = std::max(length, sequencer->lengthInSeconds(i));
        song->tracksByPlayer[instruments[i].player].push_back(i);
    }
    sequencer->prepareToPlay();
    song->length_ = length;
    return song;
}

PlayingSong::~PlayingSong() {
    logger_.debug("Finalizing PlayingSong");
    giveBack();
}

void PlayingSong::stopAndGiveBack() { giveBack(); }

void PlayingSong::giveBack() {
    // Stopping a sequencer that never started or has stopped already does nothing.
    if (player_) player_->stop();
    // The members are emptied before the pools are called, so a second call, such as the
    // destructor's after stopAndGiveBack, returns nothing twice. The sequencer is stopped first
    // because the pools may lend it and its channels to another song.
    const auto player = std::exchange(player_, nullptr);
    const auto assigned = std::exchange(samplers_, {});
    if (auto pools = engine_.lock()) {
        std::vector<std::shared_ptr<SamplerUnit>> samplers;
        for (const auto& each : assigned) samplers.push_back(each.sampler);
        if (!samplers.empty()) pools->freeSamplers(samplers);
        if (player) pools->freeSequencer(player);
    }
}

// Needs a song from make that has not been given back, as player_ is used unchecked. The caller's
// thread is held for 10 ms.
void PlayingSong::start() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logger_.debug("Started PlayingSong");
    // The queued step holds this reference, so the song lives until finish has run even if its
    // owner drops it.
    auto self = shared_from_this();
    transaction_ = ServiceTransaction::begin();
    try {
        player_->start();
    } catch (const BardError& error) {
        logger_.throttled(LogLevel::error, "Failed to start AudioSequencer, invoking callback", [&] {
            return LogMetadata{{"error", describe(error)}};
        });
        // A failed start also ends through finish, which closes the transaction and tells the
        // owner on the main queue, not from inside start.
        DispatchQueue::main()->async([self] { self->finish(); });
        return;
    }
    const auto delay = std::chrono::duration_cast<DispatchDuration>(std::chrono::duration<double>(length_));
    DispatchQueue::main()->asyncAfter(delay, [self] { self->finish(); });
}

// Gives nothing back itself; that happens once the owner and the queued step have let go of the
// song.
void PlayingSong::finish() {
    if (auto owner = owner_.lock()) owner->playingSongDidFinish(shared_from_this());
    transaction_.end();
}
