#include "Tarnwick/Session/CharacterDatabaseRecorder.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Tarnwick/Accounts/CharacterDb.h"

#include <algorithm>
#include <chrono>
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

// Called on the database's queue.
void write(CharacterDb& db, const Waiting& waiting) {
    if (!waiting.clan) {
        db.updateImageInfoIfNeeded(waiting.name, waiting.picture->imageId, waiting.picture->colors);
        return;
    }
    Picture picture;
    if (waiting.picture) {
        picture = *waiting.picture;
    } else if (auto stored = db.getIfExists(waiting.name)) {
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
}

}  // namespace

struct CharacterDatabaseRecorder::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(std::function<std::shared_ptr<CharacterDb>()> getDatabase) : database(std::move(getDatabase)) {}

    const std::function<std::shared_ptr<CharacterDb>()> database;
    const Logger logger{"db.character"};
    std::mutex mutex;
    // In the order the characters were first folded in, so that a stream of new names cannot hold
    // back the ones that wait; one entry per row key (`index`).
    std::list<Waiting> waiting;
    std::unordered_map<std::string, std::list<Waiting>::iterator> index;
    // The row keys of the characters the running visit has taken: they still wait until it
    // commits, and records for them keep folding (into `waiting`) meanwhile; `alsoInIndex` of
    // them have.
    std::unordered_set<std::string> writing;
    std::size_t alsoInIndex = 0;
    bool draining = false;
    std::uint64_t blocksQueued = 0;
    std::uint64_t recordsDropped = 0;
    // Dropped since the backlog was last written; logged when it is.
    std::uint64_t droppedUnlogged = 0;
    // Zero while visits write; the delay before the next try during a run of failed ones.
    Clock::duration retryDelay{};

    // Called with `mutex` held.
    std::size_t namesWaiting() const { return index.size() + writing.size() - alsoInIndex; }
    void fold(Waiting&& later) {
        std::string key = rowKey(later.name);
        if (const auto found = index.find(key); found != index.end()) {
            foldInto(*found->second, std::move(later));
            return;
        }
        const bool beingWritten = writing.contains(key);
        if (!beingWritten && namesWaiting() >= kMaxWaiting) {
            ++recordsDropped;
            ++droppedUnlogged;
            return;
        }
        if (beingWritten) ++alsoInIndex;
        waiting.push_back(std::move(later));
        index.emplace(std::move(key), std::prev(waiting.end()));
    }
    // What a visit that failed took goes back in front of what waits: it is older than anything
    // folded in since, which folds over it. Called with `mutex` held.
    void putBack(std::list<Waiting>& taken) {
        writing.clear();
        alsoInIndex = 0;
        while (!taken.empty()) {
            const auto last = std::prev(taken.end());
            std::string key = rowKey(last->name);
            if (const auto found = index.find(key); found != index.end()) {
                foldInto(*last, std::move(*found->second));
                waiting.erase(found->second);
                found->second = last;
            } else {
                index.emplace(std::move(key), last);
            }
            waiting.splice(waiting.begin(), taken, last);
        }
    }

    // The drain: on the pool, only to ask for the database (its first use may open the file);
    // then on the database's own queue, one visit after another until nothing waits. One drain at
    // a time. Called with `mutex` held.
    void startDrain() {
        draining = true;
        ++blocksQueued;
        DispatchQueue::global(QualityOfService::userInitiated)->async([self = shared_from_this()] {
            std::shared_ptr<CharacterDb> db = self->database();
            std::lock_guard lock(self->mutex);
            if (!db) {
                // Nowhere to write: what waits is dropped, as each frame's records would be.
                self->waiting.clear();
                self->index.clear();
                self->draining = false;
                return;
            }
            self->queueVisit(std::move(db), Clock::duration::zero());
        });
    }
    // Called with `mutex` held.
    void queueVisit(std::shared_ptr<CharacterDb> db, Clock::duration delay) {
        ++blocksQueued;
        const auto& queue = db->queue();
        auto work = [self = shared_from_this(), db = std::move(db)] { self->visit(db); };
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
    void visit(const std::shared_ptr<CharacterDb>& db) {
        std::list<Waiting> taken;
        const auto start = Clock::now();
        const auto failure = db->writeInOneTransaction([&] {
            if (!taken.empty() && Clock::now() - start >= kVisitBudget) return false;
            {
                std::lock_guard lock(mutex);
                if (waiting.empty()) return false;
                std::string key = rowKey(waiting.front().name);
                index.erase(key);
                // A name taken again in the same visit (newer records came meanwhile) stays
                // counted once.
                if (!writing.insert(std::move(key)).second) --alsoInIndex;
                taken.splice(taken.end(), waiting, waiting.begin());
            }
            write(*db, taken.back());
            return true;
        });
        std::vector<Line> lines;
        {
            std::lock_guard lock(mutex);
            if (failure) {
                failed(db, taken, *failure, lines);
            } else {
                wrote(db, taken.size(), lines);
            }
        }
        for (const Line& line : lines) logger.log(line.level, line.message, line.metadata);
    }
    // After a visit that could not write; the first of a run is logged. Called with `mutex` held.
    void failed(const std::shared_ptr<CharacterDb>& db, std::list<Waiting>& taken, const CharacterDbError& failure,
                std::vector<Line>& lines) {
        putBack(taken);
        const bool first = retryDelay == Clock::duration::zero();
        retryDelay =
            first ? Clock::duration(kFirstRetryDelay) : std::min<Clock::duration>(2 * retryDelay, kLongestRetryDelay);
        queueVisit(db, retryDelay);
        if (first) {
            lines.push_back({LogLevel::error,
                             "Could not store characters; they wait and are tried again",
                             {{"error", failure.describe()}, {"waiting", std::to_string(namesWaiting())}}});
        }
    }
    // After a visit that wrote `count` characters: the end of a run of failures is logged, and so
    // are the records dropped once the backlog is written. Called with `mutex` held.
    void wrote(const std::shared_ptr<CharacterDb>& db, std::size_t count, std::vector<Line>& lines) {
        writing.clear();
        alsoInIndex = 0;
        if (retryDelay != Clock::duration::zero()) {
            retryDelay = Clock::duration::zero();
            lines.push_back(
                {LogLevel::notice, "Storing characters again", {{"waited", std::to_string(count + namesWaiting())}}});
        }
        if (!waiting.empty()) {
            queueVisit(db, Clock::duration::zero());
            return;
        }
        draining = false;
        if (droppedUnlogged != 0) {
            lines.push_back({LogLevel::warning,
                             "Dropped the records of characters: too many waited to be written",
                             {{"dropped", std::to_string(droppedUnlogged)}, {"limit", std::to_string(kMaxWaiting)}}});
            droppedUnlogged = 0;
        }
    }
};

CharacterDatabaseRecorder::CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database)
    : shared_(std::make_shared<Shared>(std::move(database))) {
    if (!shared_->database) fatalError("A character database recorder needs a character database");
}

CharacterDatabaseRecorder::~CharacterDatabaseRecorder() = default;

void CharacterDatabaseRecorder::record(const TWGameState& state) const {
    const auto& updates = state.characterDatabaseUpdates();
    if (updates.empty() && state.mobileDefinitionsUpdated().empty()) return;
    // The pictures of the named players the frame defined, a later mobile of a name replacing an
    // earlier one; never the stand-in pictures.
    std::map<std::string, Picture> seen;
    for (std::uint8_t id : state.mobileDefinitionsUpdated()) {
        const auto found = state.mobileDefinitions().find(id);
        if (found == state.mobileDefinitions().end()) continue;
        const auto& definition = found->second;
        const bool standIn = std::find(std::begin(kStandInPictures), std::end(kStandInPictures), definition.imageId) !=
                             std::end(kStandInPictures);
        if (definition.charType != MobileType::player || definition.name.empty() || standIn) continue;
        seen[definition.name] = Picture{definition.imageId, definition.imageColors};
    }
    if (seen.empty() && updates.empty()) return;

    std::lock_guard lock(shared_->mutex);
    // A record takes the picture seen in its frame under its name; a picture no record took is
    // written after the frame's records. Folding the record and then the picture stores just that.
    const auto foldPicture = [&](const std::string& name, Picture&& picture) {
        shared_->fold(Waiting{name, CharacterData::kDefaultPicture, std::nullopt, std::nullopt, std::move(picture)});
    };
    for (const auto& update : updates) {
        shared_->fold(waitingFor(update));
        if (auto found = seen.find(update.name()); found != seen.end()) {
            foldPicture(found->first, std::move(found->second));
            seen.erase(found);
        }
    }
    for (auto& [name, picture] : seen) foldPicture(name, std::move(picture));
    if (!shared_->draining && !shared_->waiting.empty()) shared_->startDrain();
}

CharacterDatabaseRecorder::Activity CharacterDatabaseRecorder::activity() const {
    std::lock_guard lock(shared_->mutex);
    return Activity{shared_->blocksQueued, shared_->namesWaiting(), shared_->draining, shared_->recordsDropped};
}
