#include "Tarnwick/Session/CharacterDatabaseRecorder.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Core/FreedMemory.h"
#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Platform/Logging/DiagnosticRateLimiter.h"
#include "Tarnwick/Accounts/CharacterDb.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The first retry after a visit that could not write comes soon (a program that held the file for
// a moment has let go); later ones come less often, for a file held or a disk full for long.
constexpr auto kFirstRetryDelay = std::chrono::milliseconds(50);
constexpr auto kLongestRetryDelay = std::chrono::seconds(1);
// Drops are logged at most this often for each reason, with how many the line stands for: a flood
// goes on for as long as the server likes, and its drops must not flood the log in turn.
constexpr auto kDropLogInterval = std::chrono::seconds(10);

struct Picture {
    std::int64_t imageId = 0;
    std::vector<std::uint8_t> colors;
};

// What waits to be written for one character: everything that decides its row once all the
// records and pictures folded in so far are written in order.
struct Waiting {
    // The spelling of the first record or picture: a row still missing is made by that one, and
    // keeps its spelling (names differing only in ASCII letter case share a row).
    std::string name;
    // The picture the first record gives a character with no row and no picture seen: whatever
    // comes later reads that picture back as the stored one.
    std::int64_t defaultPicture = CharacterData::kDefaultPicture;
    // The newest full record: its details stand whatever partial records follow.
    std::optional<CharacterDataUpdate::Full> full;
    // The newest clan told, by a full or a partial record; set whenever a record was folded in.
    std::optional<std::optional<std::string>> clan;
    // The newest picture seen: every record and picture after it keeps it.
    std::optional<Picture> picture;
};

Waiting waitingFor(const CharacterDataUpdate& update) {
    if (const auto* full = std::get_if<CharacterDataUpdate::Full>(&update.value)) {
        const bool female = full->sex && full->sex->kind() == CharacterSex::Kind::female;
        return Waiting{full->name, female ? CharacterData::kFemaleDefaultPicture : CharacterData::kDefaultPicture,
                       *full, full->clan, std::nullopt};
    }
    const auto& partial = std::get<CharacterDataUpdate::Partial>(update.value);
    return Waiting{partial.name, CharacterData::kDefaultPicture, std::nullopt, partial.clan, std::nullopt};
}

// Folds what came later for the same character into what came before: `earlier` then stands for
// writing both, in order. The first spelling and the first record's default stay.
void foldInto(Waiting& earlier, Waiting&& later) {
    if (later.full) earlier.full = std::move(later.full);
    if (later.clan) earlier.clan = std::move(later.clan);
    if (later.picture) earlier.picture = std::move(later.picture);
}

// The row's key in the database, whose names compare ignoring ASCII letter case.
std::string rowKey(const std::string& name) { return unicodetext::asciiLowercased(name); }

std::size_t textBytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// The bytes a row of the character would add to the file: its texts and colours (the name twice,
// for the row and for the index) and a little for the row's own keeping.
std::size_t rowBytes(const Waiting& waiting) {
    std::size_t bytes = 2 * waiting.name.size() + 48;
    if (waiting.full) {
        bytes += textBytes(waiting.full->race) + textBytes(waiting.full->profession) + textBytes(waiting.full->tattoo) +
                 (waiting.full->sex ? waiting.full->sex->label().size() : 0);
    }
    if (waiting.clan) bytes += textBytes(*waiting.clan);
    bytes += waiting.picture ? waiting.picture->colors.size() : CharacterData::placeholder().imageColors.size();
    return bytes;
}

// What keeping a waiting character costs in memory: its texts and colours, the key it is found
// by, and the list and index entries that hold it.
std::size_t memoryBytes(const Waiting& waiting) {
    constexpr std::size_t kKeeping = sizeof(Waiting) + sizeof(std::string) + 96;
    std::size_t bytes = kKeeping + 2 * waiting.name.size();
    if (waiting.full) {
        bytes += waiting.full->name.size() + textBytes(waiting.full->race) + textBytes(waiting.full->profession) +
                 textBytes(waiting.full->clan) + textBytes(waiting.full->tattoo) +
                 (waiting.full->sex ? waiting.full->sex->label().size() : 0);
    }
    if (waiting.clan) bytes += textBytes(*waiting.clan);
    if (waiting.picture) bytes += waiting.picture->colors.size();
    return bytes;
}

// What the file may still gain from new names: kNewRowBurstBytes at first, refilled at
// kNewRowBytesPerSecond up to that again. One for each database (newRowBudgetOf), taken from by
// the visits of every recorder that writes to it.
class NewRowBudget {
public:
    // Takes `bytes` when there are that many.
    bool take(std::size_t bytes, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        refill(now);
        if (static_cast<double>(bytes) > available_) return false;
        available_ -= static_cast<double>(bytes);
        return true;
    }
    void giveBack(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        available_ = std::min(available_ + static_cast<double>(bytes), kBurst);
    }

private:
    static constexpr double kBurst = CharacterDatabaseRecorder::kNewRowBurstBytes;
    // Called with `mutex_` held.
    void refill(Clock::time_point now) {
        if (refilled_ != Clock::time_point{}) {
            const std::chrono::duration<double> passed = now - refilled_;
            available_ = std::min(
                available_ + passed.count() * static_cast<double>(CharacterDatabaseRecorder::kNewRowBytesPerSecond),
                kBurst);
        }
        refilled_ = now;
    }
    // Visits to one database run one at a time on its queue; the lock only spares the budget from
    // relying on that.
    std::mutex mutex_;
    double available_ = kBurst;
    Clock::time_point refilled_{};
};

// The budget of new rows of the database `db`: one for as long as the database lives, whichever
// recorder writes to it. The program has one database for its whole run, so every session (each
// log-in again, each further game window) takes from the same budget, and only a new start of the
// program starts it again (a budget of each recorder's own would give each log-in a fresh burst).
std::shared_ptr<NewRowBudget> newRowBudgetOf(const std::shared_ptr<CharacterDb>& db) {
    struct Budgets {
        std::mutex mutex;
        // Few: one for each database alive (the program's one; a test's few).
        std::vector<std::pair<std::weak_ptr<CharacterDb>, std::shared_ptr<NewRowBudget>>> all;
    };
    // Never destroyed: a visit may still take from a budget while the process ends.
    static NeverDestroyed<Budgets> budgets;
    std::lock_guard lock(budgets->mutex);
    std::erase_if(budgets->all, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [owner, budget] : budgets->all) {
        if (!owner.owner_before(db) && !db.owner_before(owner)) return budget;
    }
    return budgets->all.emplace_back(db, std::make_shared<NewRowBudget>()).second;
}

enum class Written { written, dropped, failed };

// Writes the character's row, unless it is new and the file may gain no more (dropped) or a
// statement failed (failed: nothing of it may be written then, and no statement runs until the
// transaction has ended). `newBytes` grows by what a new row took of the budget, which refills by
// the time `now`. Called on the database's queue, inside a transaction.
Written write(CharacterDb& db, const Waiting& waiting, NewRowBudget& budget, Clock::time_point now,
              std::size_t& newBytes) {
    // A row is only ever written from look-ups that answered: a failed one is no missing row,
    // and the default picture must not replace a stored one for it.
    std::optional<CharacterData> stored;
    bool known = false;
    if (waiting.clan && !waiting.picture) {
        stored = db.getIfExists(waiting.name);
        if (db.transactionFailed()) return Written::failed;
        known = stored.has_value();
    } else {
        const std::optional<bool> contains = db.contains(waiting.name);
        if (!contains) return Written::failed;
        known = *contains;
    }
    if (!known) {
        const std::size_t bytes = rowBytes(waiting);
        if (!budget.take(bytes, now)) return Written::dropped;
        newBytes += bytes;
    }
    if (!waiting.clan) {
        db.updateImageInfoIfNeeded(waiting.name, waiting.picture->imageId, waiting.picture->colors);
        return db.transactionFailed() ? Written::failed : Written::written;
    }
    Picture picture;
    if (waiting.picture) {
        picture = *waiting.picture;
    } else if (stored) {
        picture = Picture{stored->imageId, std::move(stored->imageColors)};
    } else {
        picture = Picture{waiting.defaultPicture, CharacterData::placeholder().imageColors};
    }
    if (const auto& full = waiting.full) {
        db.set(waiting.name, CharacterData{full->race, full->sex, full->profession, *waiting.clan, full->tattoo,
                                           picture.imageId, std::move(picture.colors)});
    } else {
        db.updateClanAndImageInfoIfNeeded(waiting.name, *waiting.clan, picture.imageId, picture.colors);
    }
    return db.transactionFailed() ? Written::failed : Written::written;
}

}  // namespace

struct CharacterDatabaseRecorder::Shared : std::enable_shared_from_this<Shared> {
    Shared(std::function<std::shared_ptr<CharacterDb>()> getDatabase, Options options)
        : database(std::move(getDatabase)), options(options) {}

    const std::function<std::shared_ptr<CharacterDb>()> database;
    const Options options;
    const Logger logger{"db.character"};
    std::mutex mutex;
    // Told when a drain ends, for the quit that waits for it.
    std::condition_variable drained;
    // In the order the characters were first folded in, so that a stream of new names cannot hold
    // back the ones that wait; one entry per row key (`index`).
    std::list<Waiting> waiting;
    std::unordered_map<std::string, std::list<Waiting>::iterator> index;
    // The row keys of the characters the running visit has taken: they still wait until it
    // commits, and records for them keep folding (into `waiting`) meanwhile; `alsoInIndex` of
    // them have. `writingBytes` is what the taken ones take in memory.
    std::unordered_set<std::string> writing;
    std::size_t alsoInIndex = 0;
    std::size_t waitingBytes = 0;
    std::size_t writingBytes = 0;
    bool draining = false;
    std::uint64_t blocksQueued = 0;
    std::uint64_t recordsDropped = 0;
    // Drops of one reason not handed to `dropLines` yet: they wait for the backlog to be written.
    struct Drops {
        std::uint64_t pending = 0;
    };
    Drops droppedTooLong;
    Drops droppedTooMany;
    Drops droppedNewRows;
    // One line for each reason at most every kDropLogInterval; it keeps count of the drops held
    // back in between.
    DiagnosticRateLimiter dropLines{&Clock::now, 1, kDropLogInterval};
    // Whether a later look at the drops held back is queued.
    bool dropLogQueued = false;
    // The budget of new rows of `db`, shared with every recorder that writes to it.
    std::shared_ptr<NewRowBudget> newRows;
    // Whether a visit is under way (from its start to its commit or rollback): the quit waits
    // for it to end before it counts what is left.
    bool visiting = false;
    // Zero while visits write; the delay before the next try during a run of failed ones.
    Clock::duration retryDelay{};
    // When the running run of failed visits began, and whether it was logged; the last failure.
    Clock::time_point failingSince{};
    bool failureLogged = false;
    std::optional<CharacterDbError> lastFailure;
    // A visit queued with an older generation does nothing: the quit queues one at once in place
    // of a delayed retry.
    std::uint64_t generation = 0;
    // The database the drain writes to, once it has been asked for.
    std::shared_ptr<CharacterDb> db;
    // Set at the quit: visits go on until the deadline, retrying soon; after it nothing runs.
    std::optional<Clock::time_point> quitDeadline;
    bool closed = false;

    // Called with `mutex` held.
    std::size_t namesWaiting() const { return index.size() + writing.size() - alsoInIndex; }
    std::size_t bytesWaiting() const { return waitingBytes + writingBytes; }
    void drop(Drops& why) {
        ++recordsDropped;
        ++why.pending;
    }
    void fold(Waiting&& later) {
        std::string key = rowKey(later.name);
        if (const auto found = index.find(key); found != index.end()) {
            waitingBytes -= memoryBytes(*found->second);
            foldInto(*found->second, std::move(later));
            waitingBytes += memoryBytes(*found->second);
            return;
        }
        const bool beingWritten = writing.contains(key);
        const std::size_t bytes = memoryBytes(later);
        if (!beingWritten && (namesWaiting() >= kMaxWaiting || bytesWaiting() + bytes > kMaxWaitingBytes)) {
            drop(droppedTooMany);
            return;
        }
        if (beingWritten) ++alsoInIndex;
        waiting.push_back(std::move(later));
        index.emplace(std::move(key), std::prev(waiting.end()));
        waitingBytes += bytes;
    }
    // Takes the oldest waiting character for a visit. Called with `mutex` held.
    void take(std::list<Waiting>& taken) {
        std::string key = rowKey(waiting.front().name);
        index.erase(key);
        // A name taken again in the same visit (newer records came meanwhile) stays counted once.
        if (!writing.insert(std::move(key)).second) --alsoInIndex;
        const std::size_t bytes = memoryBytes(waiting.front());
        waitingBytes -= bytes;
        writingBytes += bytes;
        taken.splice(taken.end(), waiting, waiting.begin());
    }
    void doneWriting() {
        writing.clear();
        alsoInIndex = 0;
        writingBytes = 0;
    }
    // What a visit that failed took goes back in front of what waits: it is older than anything
    // folded in since, which folds over it. Called with `mutex` held.
    void putBack(std::list<Waiting>& taken) {
        doneWriting();
        while (!taken.empty()) {
            const auto last = std::prev(taken.end());
            std::string key = rowKey(last->name);
            if (const auto found = index.find(key); found != index.end()) {
                waitingBytes -= memoryBytes(*found->second);
                foldInto(*last, std::move(*found->second));
                waiting.erase(found->second);
                found->second = last;
            } else {
                index.emplace(std::move(key), last);
            }
            waitingBytes += memoryBytes(*last);
            waiting.splice(waiting.begin(), taken, last);
        }
    }
    // Nothing is left to write, or nothing more may be: the drain ends. Called with `mutex` held.
    void endDrain() {
        draining = false;
        drained.notify_all();
    }

    // The drain: on the pool, only to ask for the database (its first use may open the file);
    // then on the database's own queue, one visit after another until nothing waits. One drain at
    // a time. Called with `mutex` held.
    void startDrain() {
        draining = true;
        ++blocksQueued;
        DispatchQueue::global(QualityOfService::userInitiated)->async([self = shared_from_this()] {
            std::shared_ptr<CharacterDb> db = self->database();
            std::shared_ptr<NewRowBudget> budget = db ? newRowBudgetOf(db) : nullptr;
            std::lock_guard lock(self->mutex);
            if (self->closed) return;
            if (!db) {
                // Nowhere to write: what waits is dropped, as each frame's records would be.
                self->waiting.clear();
                self->index.clear();
                self->waitingBytes = 0;
                self->endDrain();
                return;
            }
            self->db = db;
            self->newRows = std::move(budget);
            self->queueVisit(Clock::duration::zero());
        });
    }
    // Called with `mutex` held.
    void queueVisit(Clock::duration delay) {
        ++blocksQueued;
        const auto& queue = db->queue();
        auto work = [self = shared_from_this(), db = db, budget = newRows, generation = generation] {
            self->visit(*db, *budget, generation);
        };
        if (delay == Clock::duration::zero()) {
            queue->async(std::move(work));
        } else {
            queue->asyncAfter(delay, std::move(work));
        }
    }
    // A line for the log, written once `mutex` is let go.
    struct Line {
        LogLevel level;
        std::string message;
        LogMetadata metadata;
    };
    // Whether the quit's last chance is over: no visit may start, nor take a character, after it.
    // Called with `mutex` held.
    bool quitOver(Clock::time_point now) const { return closed || (quitDeadline && now >= *quitDeadline); }
    // Thrown by a visit that meets the end of the quit's last chance: the transaction rolls back,
    // so nothing of it reaches the file after the quit has counted what is left.
    struct QuitOver {};
    void visit(CharacterDb& db, NewRowBudget& budget, std::uint64_t queuedIn) {
        {
            std::lock_guard lock(mutex);
            if (queuedIn != generation || quitOver(Clock::now())) return;
            visiting = true;
        }
        std::list<Waiting> taken;
        std::size_t newBytes = 0;
        std::uint64_t droppedHere = 0;
        const auto start = Clock::now();
        std::vector<Line> lines;
        // Once the transaction has ended (committed, failed, or cut short by the quit): what it
        // took is written, waits again, or counts as not stored. From then on the visit writes
        // nothing, so the quit need not wait for what the database still does after it (a check of
        // a damaged file, and its copy).
        const auto ended = [&](const std::optional<CharacterDbError>& failure, bool cutShort) {
            if (failure || cutShort) budget.giveBack(newBytes);
            std::lock_guard lock(mutex);
            recordsDropped += droppedHere;
            droppedNewRows.pending += droppedHere;
            if (cutShort) {
                // What it took waits again, and is what the quit counts as not stored.
                putBack(taken);
            } else if (failure) {
                failed(taken, *failure, lines);
            } else {
                wrote(taken.size(), lines);
            }
            visiting = false;
            drained.notify_all();
        };
        try {
            db.writeInOneTransaction(
                [&] {
                    const auto now = Clock::now();
                    {
                        std::lock_guard lock(mutex);
                        if (quitOver(now)) throw QuitOver{};
                        if (!taken.empty() && now - start >= options.visitBudget) return false;
                        if (waiting.empty()) return false;
                        take(taken);
                    }
                    switch (write(db, taken.back(), budget, options.newRowClock(), newBytes)) {
                        case Written::written:
                            break;
                        case Written::dropped:
                            // Not written and not to be: the row's place in the file is what was short.
                            ++droppedHere;
                            {
                                std::lock_guard lock(mutex);
                                writingBytes -= std::min(writingBytes, memoryBytes(taken.back()));
                            }
                            taken.pop_back();
                            break;
                        case Written::failed:
                            break;
                    }
                    return true;
                },
                [&](const std::optional<CharacterDbError>& failure) { ended(failure, false); });
        } catch (const QuitOver&) {
            ended(std::nullopt, true);
        }
        for (const Line& line : lines) logger.log(line.level, line.message, line.metadata);
    }
    // After a visit that could not write: a run of them is logged once it has lasted
    // kQuietFailures. Called with `mutex` held.
    void failed(std::list<Waiting>& taken, const CharacterDbError& failure, std::vector<Line>& lines) {
        putBack(taken);
        lastFailure = failure;
        const auto now = Clock::now();
        if (retryDelay == Clock::duration::zero()) failingSince = now;
        retryDelay = retryDelay == Clock::duration::zero()
                         ? Clock::duration(kFirstRetryDelay)
                         : std::min<Clock::duration>(2 * retryDelay, kLongestRetryDelay);
        if (!failureLogged && now - failingSince >= kQuietFailures) {
            failureLogged = true;
            lines.push_back({LogLevel::error,
                             "Could not store characters; they wait and are tried again",
                             {{"error", failure.describe()}, {"waiting", std::to_string(namesWaiting())}}});
        }
        if (quitDeadline) {
            // At the quit the last chance is taken at once, and tried again soon until it is over.
            if (now >= *quitDeadline) return;
            queueVisit(std::min<Clock::duration>(kFirstRetryDelay, *quitDeadline - now));
            return;
        }
        queueVisit(retryDelay);
    }
    // After a visit that wrote `count` characters: the end of a logged run of failures is logged,
    // and so are the records dropped once the backlog is written. Called with `mutex` held.
    void wrote(std::size_t count, std::vector<Line>& lines) {
        doneWriting();
        if (retryDelay != Clock::duration::zero()) {
            retryDelay = Clock::duration::zero();
            lastFailure.reset();
            if (failureLogged) {
                lines.push_back({LogLevel::notice,
                                 "Storing characters again",
                                 {{"waited", std::to_string(count + namesWaiting())}}});
            }
            failureLogged = false;
        }
        if (!waiting.empty()) {
            queueVisit(Clock::duration::zero());
            return;
        }
        endDrain();
        // What the backlog held is free now; the allocator keeps it in the arenas of the threads
        // that made and wrote it unless asked to give it back.
        returnFreedMemory();
        logDrops(lines);
    }
    // The drops of each reason, each at most once every kDropLogInterval (`dropLines`); those held
    // back are looked at again once they may be told, so every drop is logged in the end. Called
    // with `mutex` held.
    void logDrops(std::vector<Line>& lines) {
        std::optional<Clock::time_point> next;
        const auto dropped = [&](Drops& drops, const char* message, LogMetadata metadata) {
            if (drops.pending != 0 || dropLines.heldBackUntil(message)) {
                // The line stands for the drops held back since the last one and those pending.
                const std::uint64_t count = std::exchange(drops.pending, 0);
                if (const auto heldBack = dropLines.admit(message, count)) {
                    metadata.emplace("dropped", std::to_string(*heldBack + count));
                    lines.push_back({LogLevel::warning, message, std::move(metadata)});
                }
            }
            if (const auto due = dropLines.heldBackUntil(message)) next = next ? std::min(*next, *due) : *due;
        };
        dropped(droppedTooMany,
                "Dropped the records of characters: too many waited to be written",
                {{"limit", std::to_string(kMaxWaiting)}, {"limitBytes", std::to_string(kMaxWaitingBytes)}});
        dropped(droppedTooLong, "Dropped the records of characters: a text was too long",
                {{"limitBytes", std::to_string(CharacterDataUpdate::kMaxTextBytes)}});
        dropped(droppedNewRows, "Did not store new characters: the program added as many as it may",
                {{"burstBytes", std::to_string(kNewRowBurstBytes)},
                 {"bytesPerSecond", std::to_string(kNewRowBytesPerSecond)}});
        if (!next || dropLogQueued) return;
        dropLogQueued = true;
        const auto wait = std::max<Clock::duration>(*next - Clock::now(), Clock::duration::zero());
        DispatchQueue::global(QualityOfService::utility)->asyncAfter(wait, [self = shared_from_this()] {
            std::vector<Line> later;
            {
                std::lock_guard lock(self->mutex);
                self->dropLogQueued = false;
                self->logDrops(later);
            }
            for (const Line& line : later) self->logger.log(line.level, line.message, line.metadata);
        });
    }

    // Every recorder's shared part that may still hold something to write, for the quit.
    struct Registry {
        std::mutex mutex;
        std::vector<std::weak_ptr<Shared>> all;
    };
    static Registry& registry() {
        static NeverDestroyed<Registry> instance;
        return *instance;
    }

    // The quit's last chance for what waits; see storeWaitingBeforeQuit.
    void storeBeforeQuit(Clock::time_point deadline) {
        std::vector<Line> lines;
        {
            std::unique_lock lock(mutex);
            if (closed) return;
            quitDeadline = deadline;
            if (draining && db && retryDelay != Clock::duration::zero()) {
                // A retry waits behind a delay: try at once instead.
                ++generation;
                queueVisit(Clock::duration::zero());
            }
            drained.wait_until(lock, deadline, [&] { return !draining; });
            closed = true;
            // A check of a damaged file that a visit's failure began, or its copy, stops at its
            // next step and leaves the file as it is for the next start: it may take far longer
            // than the quit may wait.
            if (db) db->leaveRepairsToNextStart();
            // A visit under way stops before its next character and rolls back, or ends the
            // commit it has begun: the time of one statement. Waited for, so that nothing is
            // written once this returns, and what it took is counted as what it became; not what
            // the database does after the transaction.
            drained.wait(lock, [&] { return !visiting; });
            const std::size_t notStored = namesWaiting();
            if (notStored != 0) {
                lines.push_back({LogLevel::error,
                                 "Could not store characters before quitting; they are lost",
                                 {{"notStored", std::to_string(notStored)},
                                  {"error", lastFailure ? lastFailure->describe()
                                                        : std::string("the character database did not answer in time")}}});
            }
        }
        for (const Line& line : lines) logger.log(line.level, line.message, line.metadata);
    }
};

CharacterDatabaseRecorder::CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database)
    : CharacterDatabaseRecorder(std::move(database), Options{}) {}

CharacterDatabaseRecorder::CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database,
                                                     Options options)
    : shared_(std::make_shared<Shared>(std::move(database), options)) {
    if (!shared_->database) fatalError("A character database recorder needs a character database");
    auto& all = Shared::registry();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.all, [](const auto& weak) { return weak.expired(); });
    all.all.push_back(shared_);
}

CharacterDatabaseRecorder::~CharacterDatabaseRecorder() = default;

void CharacterDatabaseRecorder::record(const TWGameState& state) const {
    const auto& updates = state.characterDatabaseUpdates();
    if (updates.empty() && state.mobileDefinitionsUpdated().empty()) return;
    // The pictures of the named players the frame defined, a later mobile of a name replacing an
    // earlier one; never the stand-in pictures.
    std::map<std::string, Picture> seen;
    std::uint64_t tooLong = 0;
    for (std::uint8_t id : state.mobileDefinitionsUpdated()) {
        const auto found = state.mobileDefinitions().find(id);
        if (found == state.mobileDefinitions().end()) continue;
        const auto& definition = found->second;
        const bool standIn = std::find(std::begin(kStandInPictures), std::end(kStandInPictures), definition.imageId) !=
                             std::end(kStandInPictures);
        if (definition.charType != MobileType::player || definition.name.empty() || standIn) continue;
        if (definition.name.size() > CharacterDataUpdate::kMaxTextBytes) {
            ++tooLong;
            continue;
        }
        seen[definition.name] = Picture{definition.imageId, definition.imageColors};
    }
    if (seen.empty() && updates.empty() && tooLong == 0) return;

    std::unique_lock lock(shared_->mutex);
    const std::uint64_t droppedBefore = shared_->recordsDropped;
    for (; tooLong != 0; --tooLong) shared_->drop(shared_->droppedTooLong);
    // A record takes the picture seen in its frame under its name; a picture no record took is
    // written after the frame's records. Folding the record and then the picture stores just that.
    const auto foldPicture = [&](const std::string& name, Picture&& picture) {
        shared_->fold(Waiting{name, CharacterData::kDefaultPicture, std::nullopt, std::nullopt, std::move(picture)});
    };
    for (const auto& update : updates) {
        if (!update.textsWithinLimit()) {
            shared_->drop(shared_->droppedTooLong);
            continue;
        }
        shared_->fold(waitingFor(update));
        if (auto found = seen.find(update.name()); found != seen.end()) {
            foldPicture(found->first, std::move(found->second));
            seen.erase(found);
        }
    }
    for (auto& [name, picture] : seen) foldPicture(name, std::move(picture));
    if (!shared_->draining && !shared_->closed && !shared_->waiting.empty()) shared_->startDrain();
    if (shared_->droppedTooLong.pending == 0 || shared_->recordsDropped == droppedBefore) return;
    // A flood of over-long records leaves no backlog whose end would give their memory back, or
    // log their drops.
    returnFreedMemory();
    std::vector<Shared::Line> lines;
    shared_->logDrops(lines);
    lock.unlock();
    for (const auto& line : lines) shared_->logger.log(line.level, line.message, line.metadata);
}

CharacterDatabaseRecorder::Activity CharacterDatabaseRecorder::activity() const {
    std::lock_guard lock(shared_->mutex);
    return Activity{shared_->blocksQueued, shared_->namesWaiting(), shared_->bytesWaiting(), shared_->draining,
                    shared_->recordsDropped, shared_->closed};
}

void CharacterDatabaseRecorder::storeWaitingBeforeQuit(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    std::vector<std::shared_ptr<Shared>> live;
    {
        auto& all = Shared::registry();
        std::lock_guard lock(all.mutex);
        for (const auto& weak : all.all) {
            if (auto shared = weak.lock()) live.push_back(std::move(shared));
        }
    }
    for (const auto& shared : live) shared->storeBeforeQuit(deadline);
}
