/*
 * Keeps the online list up to date from who pages and from lines about clan members coming and
 * going. consume picks the kind of line by its tags, reads the names and replaces list with the
 * result of whoPage, removing or adding, which take the old list and return a new one. The list is
 * either loaded, with one set, or in mid-refresh, where the old set stays in place beside the one
 * being collected. Each line builds on the list the previous one left, so lines must come in
 * server order.
 */
#include "Tarnwick/GameState/PlayerListMessageProcessor.h"

#include "Tarnwick/GameState/NameBounds.h"

#include <algorithm>

namespace {

using Type = SidebarMessage::MessageType;

std::optional<std::string> lastName(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    return names.back();
}

// Within the lists' bounds (NameBounds.h): past them, new names are left out.
void insertAll(NameSet& set, const std::vector<std::string>& names) { insertWithinBounds(set, names); }

void eraseAll(NameSet& set, const std::vector<std::string>& names) {
    for (const auto& name : names) set.erase(name);
}

}  // namespace

PlayerListMessageProcessor::PlayerListMessageProcessor(OnlineList list,
                                                       std::shared_ptr<const LabelConfigurationProtocol> labels,
                                                       Logger logger)
    : list(std::move(list)), labels(std::move(labels)), logger(std::move(logger)) {}

std::optional<std::vector<SidebarMessage>> PlayerListMessageProcessor::consume(const TaggedServerMessage& message) {
    using namespace ServerTag;
    if (message.hasTags({wh})) {
        // Names come from the first field here, while a backend page is read across all its
        // fields.
        list = whoPage(list, extractPlayerNames(message, "who", logger));
        return std::vector<SidebarMessage>{{message.cleanString, Type::normal, false}};
    }
    if (message.hasTags({be, wh})) {
        list = whoPage(list, backendPlayerNames(message, logger));
        return std::vector<SidebarMessage>{};
    }

    const bool hidden = message.hasTags({dd, lf}) || message.hasTags({dd, lg});
    const bool goneOff = message.hasTags({lf}) || message.hasTags({dd, lf});
    const bool cameOn = message.hasTags({lg}) || message.hasTags({dd, lg});
    if (!goneOff && !cameOn) return std::nullopt;

    const auto names = extractPlayerNames(message, goneOff ? "no-longer-clanning" : "now-clanning", logger);
    list = goneOff ? removing(list, names) : adding(list, names);
    if (hidden) return std::vector<SidebarMessage>{};
    // One labelled friend is enough here, unlike the share lines.
    const bool anyLabeled =
        std::any_of(names.begin(), names.end(), [&](const std::string& name) { return isLabeled(labels, name); });
    return std::vector<SidebarMessage>{{message.cleanString, Type::clanning, anyLabeled}};
}

std::vector<std::string> PlayerListMessageProcessor::backendPlayerNames(const TaggedServerMessage& message,
                                                                        const Logger& logger) {
    std::vector<std::string> names;
    const auto& sets = message.dataTagSets;
    for (std::size_t index = 0; index < sets.size(); ++index) {
        // Remembers the count so that a field adding no name can be told apart after the append.
        const std::size_t before = names.size();
        for (const auto& dataTag : sets[index]) {
            if (dataTag.tag != ServerTag::pn) {
                logger.throttled(LogLevel::info, "Error parsing backend who response; unexpected key", [&] {
                    return LogMetadata{
                        {"key", dataTag.tag}, {"value", dataTag.value}, {"source", message.sourceString}};
                });
            }
        }
        const auto found = playerNames(sets[index]);
        names.insert(names.end(), found.begin(), found.end());
        // A page may end with a tab, which leaves an empty last field.
        const bool emptyLast = index + 1 == sets.size() && sets[index].empty();
        if (names.size() == before && !emptyLast)
            logger.throttled(LogLevel::info, "Error parsing backend who response; missing playername", [&] {
                return LogMetadata{{"source", message.sourceString}};
            });
    }
    return names;
}

// Takes one page into the refresh. With A and B loaded, a page of C, D keeps A, B as latest,
// collects C, D and sets the anchor to D; a page of D, E then collects E as well, and a page of
// only E ends the refresh with C, D, E loaded. The first page starts a refresh even when it has no
// names.
OnlineList PlayerListMessageProcessor::whoPage(const OnlineList& list, const std::vector<std::string>& names) {
    if (const auto* loaded = list.getIf<OnlineList::Loaded>())
        return OnlineList::MidRefresh{loaded->latest, boundedNameSet(names), lastName(names)};
    const auto& refresh = std::get<OnlineList::MidRefresh>(list.value);
    NameSet collected = refresh.loaded;
    insertAll(collected, names);
    // A page that brings nothing new ends the refresh; so does one whose new names the bounds
    // leave out, which ends a refresh that would otherwise go on for as long as a server sends.
    if (collected.size() == refresh.loaded.size()) return OnlineList::Loaded{std::move(collected)};
    return OnlineList::MidRefresh{refresh.latest, std::move(collected), lastName(names)};
}

// Takes the names out of both sets during a refresh; left in loaded, a player who went off would
// be back online once the refresh ends.
OnlineList PlayerListMessageProcessor::removing(const OnlineList& list, const std::vector<std::string>& names) {
    if (const auto* loaded = list.getIf<OnlineList::Loaded>()) {
        OnlineList::Loaded result = *loaded;
        eraseAll(result.latest, names);
        return result;
    }
    OnlineList::MidRefresh result = std::get<OnlineList::MidRefresh>(list.value);
    eraseAll(result.latest, names);
    eraseAll(result.loaded, names);
    return result;
}

// Adds to both sets, as the collected set replaces latest when the refresh ends and a player
// missing from it would be lost.
OnlineList PlayerListMessageProcessor::adding(const OnlineList& list, const std::vector<std::string>& names) {
    if (const auto* loaded = list.getIf<OnlineList::Loaded>()) {
        OnlineList::Loaded result = *loaded;
        insertAll(result.latest, names);
        return result;
    }
    OnlineList::MidRefresh result = std::get<OnlineList::MidRefresh>(list.value);
    insertAll(result.latest, names);
    insertAll(result.loaded, names);
    // An anchor already set stays, since it marks how far the who pages have got.
    if (!result.anchor) result.anchor = lastName(names);
    return result;
}
