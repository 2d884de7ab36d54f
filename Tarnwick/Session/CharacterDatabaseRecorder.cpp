#include "Tarnwick/Session/CharacterDatabaseRecorder.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Tarnwick/Accounts/CharacterDb.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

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
    std::int64_t defaultPicture = CharacterDatabaseRecorder::kDefaultPicture;
    // The newest full record: its details stand whatever partial records follow.
    std::optional<CharacterDataUpdate::Full> full;
    // The newest clan told, by a full or a partial record; set whenever a record was folded in.
    std::optional<std::optional<std::string>> clan;
    // The newest picture seen: every record and picture after it keeps it.
    std::optional<Picture> picture;
};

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
    std::mutex mutex;
    // In the order the characters were first folded in, so that a stream of new names cannot hold
    // back the ones that wait; one entry per row key (`index`). Bounded by the distinct names the
    // frames carry.
    std::list<Waiting> waiting;
    std::unordered_map<std::string, std::list<Waiting>::iterator> index;
    bool draining = false;
    std::uint64_t blocksQueued = 0;

    // Called with `mutex` held.
    Waiting& entry(const std::string& name, std::int64_t defaultPicture) {
        auto [found, added] = index.try_emplace(rowKey(name));
        if (added) {
            waiting.push_back(Waiting{name, defaultPicture, std::nullopt, std::nullopt, std::nullopt});
            found->second = std::prev(waiting.end());
        }
        return *found->second;
    }
    void fold(const CharacterDataUpdate& update) {
        if (const auto* full = std::get_if<CharacterDataUpdate::Full>(&update.value)) {
            const bool female = full->sex && full->sex->kind() == CharacterSex::Kind::female;
            Waiting& waits = entry(full->name, female ? kFemaleDefaultPicture : kDefaultPicture);
            waits.full = *full;
            waits.clan = full->clan;
        } else {
            const auto& partial = std::get<CharacterDataUpdate::Partial>(update.value);
            entry(partial.name, kDefaultPicture).clan = partial.clan;
        }
    }
    void fold(const std::string& name, Picture picture) { entry(name, kDefaultPicture).picture = std::move(picture); }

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
            self->queueVisit(std::move(db));
        });
    }
    // Called with `mutex` held.
    void queueVisit(std::shared_ptr<CharacterDb> db) {
        ++blocksQueued;
        const auto& queue = db->queue();
        queue->async([self = shared_from_this(), db = std::move(db)] { self->visit(db); });
    }
    void visit(const std::shared_ptr<CharacterDb>& db) {
        std::list<Waiting> batch;
        {
            std::lock_guard lock(mutex);
            auto end = waiting.begin();
            std::advance(end, std::min(kNamesPerVisit, waiting.size()));
            batch.splice(batch.end(), waiting, waiting.begin(), end);
            for (const Waiting& taken : batch) index.erase(rowKey(taken.name));
        }
        for (const Waiting& taken : batch) write(*db, taken);
        std::lock_guard lock(mutex);
        if (waiting.empty()) {
            draining = false;
        } else {
            queueVisit(db);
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
    for (const auto& update : updates) {
        shared_->fold(update);
        if (auto found = seen.find(update.name()); found != seen.end()) {
            shared_->fold(found->first, std::move(found->second));
            seen.erase(found);
        }
    }
    for (auto& [name, picture] : seen) shared_->fold(name, std::move(picture));
    if (!shared_->draining) shared_->startDrain();
}

CharacterDatabaseRecorder::Activity CharacterDatabaseRecorder::activity() const {
    std::lock_guard lock(shared_->mutex);
    return Activity{shared_->blocksQueued, shared_->waiting.size(), shared_->draining};
}
