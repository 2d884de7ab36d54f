/*
 * Keeps the selected player and item and builds the command lines that act on them. Selection
 * changes hop to the main queue, are compared with the stored value, and only a real change is
 * stored and passed on. Commands read the stored selection when called and send nothing without a
 * connection.
 */
#include "Tarnwick/Session/SessionCommands.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/Session/SessionInterfaces/SideWindowsPort.h"

SessionCommands::SessionCommands(std::function<SideWindowsPort&()> sideWindows)
    : sideWindows_(std::move(sideWindows)) {}

// No selected player counts as an empty name, and the command is still sent.
void SessionCommands::sendToSelectedPlayer(const std::string& prefix) {
    dispatchPreconditionOnMain();
    if (!activeConnection_) return;
    const std::string name = selectedCharacterName_.value_or("");
    // A name goes out only as a player's name can be: a control character (a line break above
    // all, which would end the command and start another) means it came from elsewhere.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return;
    activeConnection_->send(prefix + canonicalCharacterName(name), false);
}

// Each prefix ends in a space because the name is appended directly.
void SessionCommands::infoCommand() { sendToSelectedPlayer("/info "); }
void SessionCommands::pullCommand() { sendToSelectedPlayer("/pull "); }
void SessionCommands::pushCommand() { sendToSelectedPlayer("/push "); }
void SessionCommands::karmaCommand() { sendToSelectedPlayer("/karma "); }
void SessionCommands::thankCommand() { sendToSelectedPlayer("/thank "); }
void SessionCommands::shareCommand() { sendToSelectedPlayer("/share "); }
void SessionCommands::unshareCommand() { sendToSelectedPlayer("/unshare "); }

void SessionCommands::equipCommand() {
    dispatchPreconditionOnMain();
    if (!activeConnection_ || !selectedItem_) return;
    const auto& item = *selectedItem_;
    std::string command;
    // Tested first, so a numbered item that is worn is taken off by its id alone.
    if (item.equipped) {
        command = "/unequip " + std::to_string(item.itemId);
    } else if (isNumberedItem(item)) {
        // Commands count from 1 while `sequence` is sent unchanged in the selection: item 40 with
        // sequence 0 gives "/equip 40 1" but "\BE-SELECT 40 0".
        command = "/equip " + std::to_string(item.itemId) + " " + std::to_string(item.sequence + 1);
    } else {
        command = "/equip " + std::to_string(item.itemId);
    }
    activeConnection_->send(command, false);
}

void SessionCommands::useCommand() {
    dispatchPreconditionOnMain();
    if (!activeConnection_ || !selectedItem_) return;
    const auto& item = *selectedItem_;
    std::string command = "/useitem " + item.itemName;
    // The number joins the name without a space: "ring" with sequence 2 becomes "/useitem ring3".
    if (isNumberedItem(item)) command += std::to_string(item.sequence + 1);
    activeConnection_->send(command, false);
}

// The weak pointer lets a queued change lapse if this object is gone by its turn.
void SessionCommands::selectItem(const std::optional<TWGameState::Inventory::Item>& item) {
    DispatchQueue::main()->async([weak = weak_from_this(), item] {
        if (auto self = weak.lock()) self->applySelectedItem(item);
    });
}

void SessionCommands::applySelectedItem(const std::optional<TWGameState::Inventory::Item>& item) {
    if (item == selectedItem_) return;
    // Stored before the window is told, so if the window answers by selecting the same item, the
    // comparison above ends it.
    selectedItem_ = item;
    sideWindows_().inventorySelectionChanged(item);
    if (!activeConnection_) return;
    std::string command = "\\BE-SELECT 0";
    if (item) {
        command = "\\BE-SELECT " + std::to_string(item->itemId);
        if (isNumberedItem(*item)) command += " " + std::to_string(item->sequence);
    }
    activeConnection_->send(command, false);
}

void SessionCommands::selectPlayer(const std::optional<std::string>& name, bool fromPlayersWindow) {
    DispatchQueue::main()->async([weak = weak_from_this(), name, fromPlayersWindow] {
        if (auto self = weak.lock()) self->applySelectedPlayer(name, fromPlayersWindow);
    });
}

// Unlike an item, a selected player is not reported to the server.
void SessionCommands::applySelectedPlayer(const std::optional<std::string>& name, bool fromPlayersWindow) {
    if (name == selectedCharacterName_) return;
    selectedCharacterName_ = name;
    if (!fromPlayersWindow) sideWindows_().selectPlayerInPlayersWindow(name);
}
