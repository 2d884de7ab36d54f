#pragma once
// \SELECTITEM, \SELECT, \MOVE, \RECORD and the debug commands \SND and \INJECTSERVERMESSAGE.

#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"
#include "Tarnwick/Session/LocalCommands/LocalCommandHandler.h"

// The name an inventory item is listed and matched by: `itemName`, and for an item addressed
// individually (flag 0x400) " <#", its sequence + 1, ": " and the custom name when it has one,
// and ">" ("Shirt <#2: Lucky>").
std::string itemDisplayName(const TWGameState::Inventory::Item& item);

// Which item \SELECTITEM's text names. Both sides are compared in lower case after trimming
// everything but letters, marks and numbers from their ends: an equal name wins at once, else the
// only name that contains the text. An empty text selects no item.
struct ItemMatch {
    enum class Kind { select, multiple, notFound };
    Kind kind = Kind::notFound;
    std::optional<TWGameState::Inventory::Item> item;  // for `select`; nothing clears the selection
};
ItemMatch matchInventoryItem(const std::vector<TWGameState::Inventory::Item>& items, std::string_view text);

// The movement that \MOVE's argument asks for; nothing for a word that is neither a speed nor a
// direction, or for walking or running without a direction.
std::optional<MoveCommandParameter> parseMoveCommand(std::string_view argument);

class SelectItemHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};

class SelectPlayerHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};

class MoveHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};

class RecordHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};

class PlaySoundHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};

class InjectServerMessageHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};
