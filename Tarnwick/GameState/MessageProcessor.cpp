#include "Tarnwick/GameState/MessageProcessor.h"

#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"

bool namesCharacter(std::string_view name) { return !canonicalCharacterName(name).empty(); }

std::vector<std::string> playerNames(const DataTagSet& dataTags) {
    std::vector<std::string> names;
    for (const auto& dataTag : dataTags) {
        if (dataTag.tag == ServerTag::pn && namesCharacter(dataTag.value))
            names.push_back(dataTag.value);
    }
    return names;
}

std::vector<std::string> extractPlayerNames(const TaggedServerMessage& message, std::string_view context,
                                            const Logger& logger) {
    if (message.dataTagSets.size() != 1) {
        logger.info([&] {
            return LogEntry{"Unrecognized message format",
                            {{"context", std::string(context)}, {"source", message.sourceString}}};
        });
    }
    if (message.dataTagSets.empty()) return {};
    return playerNames(message.dataTagSets.front());
}

bool isLabeled(const std::shared_ptr<const LabelConfigurationProtocol>& labels, const std::string& name) {
    return labels && labels->status(name).kind() == LabelStatus::Kind::labeled;
}
