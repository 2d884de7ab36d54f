#include "Tarnwick/Session/CharacterDatabaseRecorder.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

CharacterDatabaseRecorder::CharacterDatabaseRecorder(std::function<std::shared_ptr<CharacterDb>()> database)
    : database_(std::move(database)) {
    if (!database_) fatalError("A character database recorder needs a character database");
}

void CharacterDatabaseRecorder::record(const TWGameState& state) const {
    if (state.characterDatabaseUpdates().empty() && state.mobileDefinitionsUpdated().empty()) return;
    DispatchQueue::global(QualityOfService::userInitiated)->async([state, database = database_] {
        recordNow(state, database);
    });
}

void CharacterDatabaseRecorder::recordNow(const TWGameState& state,
                                          const std::function<std::shared_ptr<CharacterDb>()>& database) {
    struct Picture {
        std::int64_t imageId;
        std::vector<std::uint8_t> colors;
    };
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
    if (seen.empty() && state.characterDatabaseUpdates().empty()) return;
    std::shared_ptr<CharacterDb> db = database();
    if (!db) return;
    for (const auto& update : state.characterDatabaseUpdates()) {
        const std::string& name = update.name();
        std::optional<Picture> picture;
        if (auto found = seen.find(name); found != seen.end()) {
            picture = std::move(found->second);
            seen.erase(found);
        } else if (auto stored = db->queue()->sync([&] { return db->getIfExists(name); })) {
            picture = Picture{stored->imageId, stored->imageColors};
        } else {
            const auto* full = std::get_if<CharacterDataUpdate::Full>(&update.value);
            const bool female = full && full->sex && full->sex->kind() == CharacterSex::Kind::female;
            picture =
                Picture{female ? kFemaleDefaultPicture : kDefaultPicture, CharacterData::placeholder().imageColors};
        }
        if (const auto* full = std::get_if<CharacterDataUpdate::Full>(&update.value)) {
            CharacterData row{full->race,   full->sex,        full->profession, full->clan,
                              full->tattoo, picture->imageId, picture->colors};
            db->queue()->async([db, name, row] { db->set(name, row); });
        } else {
            const auto& partial = std::get<CharacterDataUpdate::Partial>(update.value);
            db->queue()->sync(
                [&] { db->updateClanAndImageInfoIfNeeded(name, partial.clan, picture->imageId, picture->colors); });
        }
    }
    for (const auto& entry : seen) {
        db->queue()->sync([&] { db->updateImageInfoIfNeeded(entry.first, entry.second.imageId, entry.second.colors); });
    }
}
