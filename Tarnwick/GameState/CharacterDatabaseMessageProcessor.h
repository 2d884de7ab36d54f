#pragma once
// Character-information lines turned into character-database updates: the information line the
// player sees ("¬in": name and clan) and the hidden answer to the client's own "/be-info"
// request ("¬be" "¬in": race, sex, profession, clan and tattoo in tab-separated fields).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/GameState/MessageProcessor.h"
#include "Tarnwick/GameState/TWGameState.h"

class CharacterDatabaseMessageProcessor final : public MessageProcessor {
public:
    explicit CharacterDatabaseMessageProcessor(std::shared_ptr<const LabelConfigurationProtocol> labels,
                                               Logger logger = Logger("game.charDb"));
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    // Records a partial update for the line's name; answers whether the name is labelled.
    bool consumeInfo(const TaggedServerMessage& message);
    // Records a full update when the line has the backend shape; anything else is dropped.
    void consumeBackendInfo(const TaggedServerMessage& message);

    // The clan field of a backend line: "(0)" is no clan, "(n) Name" is "Name", a plain text is
    // the clan as written.
    static std::optional<std::string> parseClan(std::string_view field);

    std::shared_ptr<const LabelConfigurationProtocol> labels;
    // In line order; the database applies them in this order after the frame.
    std::vector<CharacterDataUpdate> readCharacters;
    Logger logger;
};
