/*
 * Gathers the notes performers send in parts and, once everyone in a group has a finished pending
 * song, turns them into one playing song. `play` refuses busy performers, then extends or starts
 * the caller's pending song, and hands the group's parts to the engine when all are ready. Playing
 * songs leave the list through `stop`, `stopAll` or the end notice `playingSongDidFinish`. Both
 * containers are guarded by `lock`, which `play` and the end notice take themselves and the other
 * methods expect to be held.
 */
#include "QuorrelMusicHelper/MusicSession.h"

#include "QuorrelMusicHelper/AudioSequencer.h"
#include "QuorrelMusicHelper/MusicEngine.h"
#include "QuorrelMusicHelper/TWMusicError.h"

#include <algorithm>
#include <chrono>

namespace {

// 20 seconds, counted from the latest part and not the first: parts 15 seconds apart keep one song
// open.
constexpr std::int64_t partWindowNanos = 20'000'000'000;
// The first part counts too, so a sixth part starts a new song.
constexpr std::int64_t maximumParts = 5;

// {Ann, Bo} becomes ["Ann", "Bo"]; only the opening bracket is present before the first name,
// hence the size test.
std::string groupText(const std::set<std::string>& group) {
    std::string out = "[";
    for (const auto& name : group) out += (out.size() > 1 ? ", \"" : "\"") + name + "\"";
    return out + "]";
}

}  // namespace

// A steady clock, so that setting the system's time does not shorten or stretch the wait for
// parts.
MusicClock systemUptimeClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

MusicSession::MusicSession(std::weak_ptr<MusicEngine> engine, MusicClock clock)
    : engine_(std::move(engine)), clock_(std::move(clock)) {}

void MusicSession::play(const std::string& who, const std::vector<std::string>& with, std::int64_t instrument,
                        std::int64_t tempo, std::int64_t volume, bool partial, const std::string& notes,
                        const Completion& completed) {
    std::unique_lock guard(lock);
    // The set drops duplicates, so a performer also named in `with` counts once, and it fixes the
    // order of the parts by name.
    std::set<std::string> group(with.begin(), with.end());
    group.insert(who);

    // One busy member blocks the whole group. A performer who has stopped is no longer in
    // `tracksByPlayer` and may play again while the others carry on.
    for (const auto& song : playingSongs_) {
        const bool busy = std::any_of(group.begin(), group.end(),
                                      [&](const std::string& name) { return song->tracksByPlayer.count(name) > 0; });
        if (busy) {
            logger_.debug("Already playing for group", {{"who", who}, {"group", groupText(group)}});
            guard.unlock();
            completed(std::nullopt, {"Tried to play a song while already playing."});
            return;
        }
    }

    const std::int64_t now = clock_();
    auto pending = songs_.find(who);
    bool appended = false;
    if (pending != songs_.end()) {
        PendingSong& song = pending->second;
        // Checked: a clock that went backwards or a far-off stamp counts as a long wait.
        std::int64_t elapsed;
        // Exactly 20 seconds is still in time. The overflow test comes first, so a wrapped
        // difference is never compared.
        const bool late = __builtin_sub_overflow(now, song.lastTouchedTime, &elapsed) || elapsed > partWindowNanos;
        if (!late && song.partCount < maximumParts) {
            logger_.debug("Appending to existing SongStream");
            // Instrument, tempo, volume and group stay those of the first part; later parts add
            // only notes and perhaps the end mark.
            song.notes += notes;
            if (!partial) song.done = true;
            song.lastTouchedTime = now;
            ++song.partCount;
            appended = true;
        } else {
            songs_.erase(pending);
        }
    }
    if (!appended) {
        logger_.debug("Constructing new SongStream");
        PendingSong song;
        song.player = who;
        song.with = group;
        song.notes = notes;
        song.instrument = instrument;
        song.initialVolume = volume;
        song.initialTempo = tempo;
        song.showErrors = true;
        song.done = !partial;
        song.lastTouchedTime = now;
        song.partCount = 1;
        songs_[who] = std::move(song);
    }

    // Waiting is no error: the completion gets neither a length nor a message. A solo performer is
    // ready with the first part that is not partial.
    if (!allPartsReady(group)) {
        guard.unlock();
        completed(std::nullopt, {});
        return;
    }

    // Every `find` succeeds, because readiness was checked under the same lock. The parts are used
    // up even if starting fails, so the notes must then be sent again.
    std::vector<PendingSong> parts;
    for (const auto& name : group) {
        auto it = songs_.find(name);
        parts.push_back(std::move(it->second));
        songs_.erase(it);
    }
    std::string failure;
    try {
        auto engine = engine_.lock();
        if (!engine) {
            throw BardError(BardError::infrastructure{
                "Something went wrong allocating audio resources; song could not be played."});
        }
        auto song = engine->startSong(parts, shared_from_this());
        playingSongs_.push_back(song);
        song->start();
        // Unlike the other outcomes, this one is reported with `lock` still held, so the
        // completion must not take it.
        completed(song->length(), {});
        return;
    } catch (const TWMusicError& error) {
        failure = describe(error);
    } catch (const BardError& error) {
        failure = describe(error);
    }
    // Every music command of a server's frames may bring the same bad notation again.
    logger_.throttled(LogLevel::error, "Error playing song", {{"error", failure}});
    guard.unlock();
    completed(std::nullopt, {"Failed to play song: " + failure});
}

bool MusicSession::stop(const std::string& who) {
    logger_.debug("Stop command", {{"who", who}});
    if (songs_.erase(who) > 0) {
        logger_.debug("Cleared pending song buffer", {{"who", who}});
        return true;
    }
    if (who == "SYSTEM") {
        stopAll();
        return true;
    }
    for (auto it = playingSongs_.begin(); it != playingSongs_.end(); ++it) {
        PlayingSong& song = **it;
        auto entry = song.tracksByPlayer.find(who);
        if (entry == song.tracksByPlayer.end()) continue;
        logger_.debug("Stopping PlayingSong", {{"who", who}});
        // Copied, because erasing the entry destroys its track list.
        const std::vector<std::size_t> tracks = entry->second;
        song.tracksByPlayer.erase(entry);
        // Muted, not stopped: the other performers' tracks run on the same player.
        for (std::size_t track : tracks) song.player()->setMuted(track, true);
        if (song.tracksByPlayer.empty()) {
            logger_.debug("Full stop, removing PlayingSong", {{"who", who}});
            song.stopAndGiveBack();
            // `song` and `it` must not be used after this, hence the immediate return.
            playingSongs_.erase(it);
        }
        return true;
    }
    return false;
}

void MusicSession::stopAll() {
    // A dropped song stays alive until its end step: it is stopped and gives back what it
    // borrowed now, so that stopping everything, or ending the session, is heard at once and
    // frees the synthesizer's channels for the next songs.
    for (const auto& song : playingSongs_) song->stopAndGiveBack();
    playingSongs_.clear();
}

// A member without a pending song counts as not ready.
bool MusicSession::allPartsReady(const std::set<std::string>& group) const {
    return std::all_of(group.begin(), group.end(), [&](const std::string& name) {
        auto it = songs_.find(name);
        return it != songs_.end() && it->second.done;
    });
}

// A song already dropped by `stop` or `stopAll` is not found, and the notice then changes nothing.
void MusicSession::playingSongDidFinish(const std::shared_ptr<PlayingSong>& song) {
    std::shared_ptr<PlayingSong> released;  // torn down after the lock is released
    std::lock_guard guard(lock);
    auto it = std::find(playingSongs_.begin(), playingSongs_.end(), song);
    if (it != playingSongs_.end()) {
        released = *it;
        playingSongs_.erase(it);
    }
}
