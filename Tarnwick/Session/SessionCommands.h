#pragma once
// SessionCommands: a session's selection (the selected player and inventory item) and the player
// and item commands that act on it (/info, /pull, ... /equip, /useitem), sent on the connection
// that the session took at log-in. The menus and the game view call these; main queue only,
// except where a call says otherwise.

#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SideWindowsPort;

// Items of which one may hold several: their commands and selections carry the item's number.
inline bool isNumberedItem(const TWGameState::Inventory::Item& item) { return (item.flags & 0x400) != 0; }

class SessionCommands : public std::enable_shared_from_this<SessionCommands> {
public:
    // `sideWindows` answers the session's side windows (told of selection changes).
    explicit SessionCommands(std::function<SideWindowsPort&()> sideWindows);

    // The connection the commands go to: the log-in's, from loginSucceeded on.
    void setActiveConnection(std::shared_ptr<TWConnectionProtocol> connection) {
        activeConnection_ = std::move(connection);
    }
    const std::shared_ptr<TWConnectionProtocol>& activeConnection() const { return activeConnection_; }

    // ---- player commands: the command and the selected player's simple name ----
    void infoCommand();
    void pullCommand();
    void pushCommand();
    void karmaCommand();
    void thankCommand();
    void shareCommand();
    void unshareCommand();

    // ---- item commands on the selected item ----
    // "/unequip id" for an equipped item, else "/equip id [number]".
    void equipCommand();
    // "/useitem name[number]".
    void useCommand();

    // ---- selection (any queue; applied on a later turn of the main queue) ----
    // A new item is told to the inventory window and, while connected, to the server
    // ("\BE-SELECT id [sequence]", "\BE-SELECT 0" for none).
    void selectItem(const std::optional<TWGameState::Inventory::Item>& item);
    // Unless `fromPlayersWindow`, the players window is told of a new name.
    void selectPlayer(const std::optional<std::string>& name, bool fromPlayersWindow);
    const std::optional<std::string>& selectedCharacterName() const { return selectedCharacterName_; }
    const std::optional<TWGameState::Inventory::Item>& selectedItem() const { return selectedItem_; }

private:
    void sendToSelectedPlayer(const std::string& prefix);
    void applySelectedItem(const std::optional<TWGameState::Inventory::Item>& item);
    void applySelectedPlayer(const std::optional<std::string>& name, bool fromPlayersWindow);

    const std::function<SideWindowsPort&()> sideWindows_;
    std::shared_ptr<TWConnectionProtocol> activeConnection_;
    std::optional<std::string> selectedCharacterName_;
    std::optional<TWGameState::Inventory::Item> selectedItem_;
};
