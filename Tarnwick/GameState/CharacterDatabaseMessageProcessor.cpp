/*
 * Claims tagged information lines and collects what they say as character updates in
 * `readCharacters`. `consume` returns no value for a line it does not claim, so the next processor
 * gets it, an empty list for one it swallows, and a sidebar message for the visible line. Partial
 * updates come from the data tags, full ones from the tab-separated text. The frame step moves the
 * collected list out after the last line has run.
 */
#include "Tarnwick/GameState/CharacterDatabaseMessageProcessor.h"

namespace {

// Empty fields are kept, so positions stay stable: "a⇥⇥b" gives "a", "" and "b", and an empty text
// gives one empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> splitAtTabs(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t tab = text.find('\t');
        parts.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos) return parts;
        text.remove_prefix(tab + 1);
    }
}

}  // namespace

CharacterDatabaseMessageProcessor::CharacterDatabaseMessageProcessor(
    std::shared_ptr<const LabelConfigurationProtocol> labels, Logger logger)
    : labels(std::move(labels)), logger(std::move(logger)) {}

std::optional<std::vector<SidebarMessage>> CharacterDatabaseMessageProcessor::consume(
    const TaggedServerMessage& message) {
    using namespace ServerTag;
    if (message.hasTags({in})) {
        const bool isFriend = consumeInfo(message);
        return std::vector<SidebarMessage>{{message.cleanString, SidebarMessage::MessageType::normal, isFriend}};
    }
    if (message.hasTags({be, in})) {
        consumeBackendInfo(message);
        return std::vector<SidebarMessage>{};
    }
    if (message.hasTags({dd, in})) return std::vector<SidebarMessage>{};
    return std::nullopt;
}

bool CharacterDatabaseMessageProcessor::consumeInfo(const TaggedServerMessage& message) {
    std::optional<std::string> name;
    std::optional<std::string> clan;
    if (!message.dataTagSets.empty()) {
        for (const auto& dataTag : message.dataTagSets.front()) {
            if (dataTag.tag == ServerTag::pn)
                name = dataTag.value;
            else if (dataTag.tag == ServerTag::cn)
                clan = dataTag.value;
            else
                logger.throttled(LogLevel::info, "Unexpected info message tag", {{"key", dataTag.tag}});
        }
    }
    // A name without letters or digits would only make a row nobody can look up.
    if (!name || !namesCharacter(*name)) return false;
    // Looked up before the next line moves the name away.
    const bool labeled = isLabeled(labels, *name);
    readCharacters.push_back(CharacterDataUpdate{CharacterDataUpdate::Partial{std::move(*name), std::move(clan)}});
    return labeled;
}

void CharacterDatabaseMessageProcessor::consumeBackendInfo(const TaggedServerMessage& message) {
    if (message.dataTagSets.empty()) return;
    const DataTagSet& first = message.dataTagSets.front();
    if (first.size() != 1 || first.front().tag != ServerTag::pn || !namesCharacter(first.front().value)) return;
    // name ⇥ race ⇥ sex ⇥ profession ⇥ clan ⇥ … ⇥ … ⇥ tattoo ⇥ …
    const std::vector<std::string_view> parts = splitAtTabs(message.cleanString);
    // Nine parts means exactly eight tabs, which also makes the indexes up to 7 below valid.
    if (parts.size() != 9) return;
    readCharacters.push_back(CharacterDataUpdate{CharacterDataUpdate::Full{
        first.front().value,
        std::string(parts[1]),
        CharacterSex::fromDatabaseText(parts[2]),
        std::string(parts[3]),
        parseClan(parts[4]),
        std::string(parts[7]),
    }});
}

std::optional<std::string> CharacterDatabaseMessageProcessor::parseClan(std::string_view field) {
    // An empty field is not caught here and comes back as an empty clan name. "(12) Red Hand" has
    // its first blank at index 4 and gives "Red Hand"; "(12)" has no blank and is returned whole.
    if (field == "(0)" || field == "(0) ") return std::nullopt;
    if (field.starts_with("(")) {
        const std::size_t blank = field.find(' ');
        if (blank == std::string_view::npos) return std::string(field);
        return std::string(field.substr(blank + 1));
    }
    return std::string(field);
}
