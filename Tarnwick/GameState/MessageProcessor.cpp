#include "Tarnwick/GameState/MessageProcessor.h"

#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"

#include <algorithm>

bool namesCharacter(std::string_view name) {
    // In ASCII text every letter and digit is a character of its own (only CR LF joins two
    // code points), and no other ASCII character is a letter or a number: names are mostly ASCII
    // and need no cluster segmentation.
    const auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (std::all_of(name.begin(), name.end(), isAscii)) {
        return std::any_of(name.begin(), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
    }
    return !canonicalCharacterName(name).empty();
}

std::vector<std::string> playerNames(const DataTagSet& dataTags) {
    std::vector<std::string> names;
    for (const auto& dataTag : dataTags) {
        if (dataTag.tag == ServerTag::pn && namesCharacter(dataTag.value)) names.push_back(dataTag.value);
    }
    return names;
}

std::vector<std::string> extractPlayerNames(const TaggedServerMessage& message, std::string_view context,
                                            const Logger& logger) {
    if (message.dataTagSets.size() != 1) {
        logger.throttled(LogLevel::info, "Unrecognized message format", [&] {
            return LogMetadata{{"context", std::string(context)}, {"source", message.sourceString}};
        });
    }
    if (message.dataTagSets.empty()) return {};
    return playerNames(message.dataTagSets.front());
}

bool isLabeled(const std::shared_ptr<const LabelConfigurationProtocol>& labels, const std::string& name) {
    return labels && labels->status(name).kind() == LabelStatus::Kind::labeled;
}
