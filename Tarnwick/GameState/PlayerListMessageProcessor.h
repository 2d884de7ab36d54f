#pragma once
// The players online, kept from who-list pages (shown "¬wh" pages and the hidden answers to the
// client's own "/be-who" requests) and from clan members coming on ("¬lg") and going off ("¬lf").
//
// A refresh starts with any who page while the list is loaded, collects the names of further
// pages and ends with the first page that adds no new name; the players window asks for the
// next page after the anchor (the last name of the latest page). Both sets of the list keep
// within the bounds of NameBounds.h.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/GameState/MessageProcessor.h"
#include "Tarnwick/GameState/TWGameState.h"

class PlayerListMessageProcessor final : public MessageProcessor {
public:
    PlayerListMessageProcessor(OnlineList list, std::shared_ptr<const LabelConfigurationProtocol> labels,
                               Logger logger = Logger("game.players"));
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    // The names of a backend who page: every "¬pn" of every tab-separated field. Other tags and
    // fields without a name are logged; the good names are still used.
    static std::vector<std::string> backendPlayerNames(const TaggedServerMessage& message, const Logger& logger);

    // The changes to the list, one per kind of line.
    static OnlineList whoPage(const OnlineList& list, const std::vector<std::string>& names);
    static OnlineList removing(const OnlineList& list, const std::vector<std::string>& names);
    static OnlineList adding(const OnlineList& list, const std::vector<std::string>& names);

    OnlineList list;
    std::shared_ptr<const LabelConfigurationProtocol> labels;
    Logger logger;
};
