#pragma once
// The application's menu commands, one row each (MenuCommands.cpp): its title and key, where the
// menu bar shows it and when, its validation (whether the item is enabled, and the title and check
// mark it shows, worked out from what the menu's session shows and from the settings) and what it
// does. The validation rules are pure, so that every state can be tested without windows;
// AppMenuBar builds its items from the rows and applies the rules to them.
//
// A new command is a name here, in the order of the menus, and its row; one it would reach the
// application for also gets an action on MenuCommandContext. A name without its row, or a row out
// of its place, does not compile.

#include "Tarnwick/Accounts/LabelConfiguration.h"

#include <cstddef>
#include <optional>
#include <string>

// In menu order: each menu shows its commands in this order.
enum class MenuCommand {
    // Game
    newGameSession,
    openDocument,
    recordMovie,
    leaveGame,
    toggleSound,
    toggleMusic,
    reloadMacros,
    startTransferWizard,
    showPrefsWindow,
    // Player
    infoCommand,
    pullCommand,
    pushCommand,
    karmaCommand,
    thankCommand,
    shareCommand,
    unshareCommand,
    assignLabel,
    // Item
    equipCommand,
    useCommand,
    // Window
    showMainWindow,
    showInventoryWindow,
    showPlayersWindow,
    showLoggerWindow,
    showMovieWindow,
    showComposerWindow,
    showImageDebugWindow,
    // Not a command: the number of commands.
    count
};
inline constexpr std::size_t menuCommandCount = static_cast<std::size_t>(MenuCommand::count);

// What the menu needs to know of its session. None: the menu's window belongs to no session (or
// its session has ended).
struct MenuSessionView {
    bool active = false;      // state active
    bool plays = false;       // state loginSucceeded or active
    bool playsMovie = false;  // a movie player is set
    bool records = false;     // a movie is being recorded
    std::optional<std::string> selectedPlayer;
    std::optional<LabelStatus> selectedPlayerStatus;  // while active with labels
    struct Item {
        std::string name;
        bool equipped = false;
    };
    std::optional<Item> selectedItem;
};

// The settings and application facts the rules read.
struct MenuSettings {
    bool soundEnabled = true;
    bool bardEnabled = true;
    bool macroFolderResolves = false;
    bool enableMultipleGameSessions = false;
    bool someSessionDoesNotPlay = true;
};

struct MenuItemState {
    bool enabled = false;
    std::optional<std::string> title;  // none: keep the current title
    std::optional<bool> checked;       // none: keep the current check mark
    bool operator==(const MenuItemState&) const = default;
};

// `identifier` is the label item's identifier ("NONE", "BLOCK", "IGNORE" or a label name; none
// for every other item).
MenuItemState validateMenuCommand(MenuCommand command, const std::optional<MenuSessionView>& session,
                                  const std::optional<std::string>& identifier, const MenuSettings& settings);

// ---- the rows ----

class MenuCommandContext;
class QWidget;
class TWGameSession;

enum class MenuBarMenu { game, player, item, window };
// When the menu bar shows an item: always, or while a setting is on.
enum class MenuItemShown { always, whileDebugging, withMultipleSessions };
// The settings behind MenuItemShown.
struct MenuVisibility {
    bool debugEnabled = false;
    bool multipleSessions = false;
};
bool isShown(MenuItemShown shown, const MenuVisibility& visibility);

// Whether a player command needs a selected player: without one, an optional target sends the
// command as is (the server then takes it on whoever it means).
enum class PlayerTarget { none, required, optional };

struct MenuCommandRow {
    MenuCommand command;
    // The base title; for the label items, the title of their submenu (each item is titled by its label).
    const char* title;
    int key = 0;  // a Qt key combination; 0: none
    // Where the item stands: its menu, after a separator or not, with a check mark or not, with
    // a mnemonic letter its changing titles keep.
    MenuBarMenu menu;
    bool separatorBefore = false;
    bool checkable = false;
    const char* mnemonic = nullptr;
    MenuItemShown shown = MenuItemShown::always;
    // A submenu with an item per label ("NONE", the labels, "BLOCK", "IGNORE") in place of one item.
    bool labelItems = false;
    // A player command: enabled while the session is active, titled with the selected player.
    PlayerTarget player = PlayerTarget::none;
    // The state of every other command.
    MenuItemState (*validate)(const std::optional<MenuSessionView>& session,
                              const std::optional<std::string>& identifier, const MenuSettings& settings) = nullptr;
    // What a command for the application does; none: the command acts on the session of the
    // window it was chosen in (`runOnSession`), and a window without one gets a beep unless
    // `quietWithoutSession`.
    void (*run)(MenuCommandContext& app, QWidget* window) = nullptr;
    void (*runOnSession)(MenuCommandContext& app, TWGameSession& session,
                         const std::optional<std::string>& identifier) = nullptr;
    bool quietWithoutSession = false;
};
const MenuCommandRow& menuCommandRow(MenuCommand command);

// Runs the command for the window it was chosen in (main thread).
void runMenuCommand(MenuCommandContext& app, MenuCommand command, QWidget* window,
                    const std::optional<std::string>& identifier);

// What choosing a label item does to a player whose status is `status`.
enum class LabelChange { none, remove, block, ignore, setLabel };
LabelChange labelChange(const std::string& identifier, const LabelStatus& status);
