#pragma once
// The menu commands of the application and their validation: whether an item is enabled, and
// the title and check mark it shows, worked out from what the menu's session shows (its state,
// its selection, its movie) and from the settings. Pure rules, so that every state can be tested
// without windows; AppMenuBar applies them to its actions. Each command is one row of a table:
// its title, its key, its validation and what it does.

#include "Tarnwick/Accounts/LabelConfiguration.h"

#include <optional>
#include <string>

enum class MenuCommand {
    newGameSession,
    openDocument,
    recordMovie,
    leaveGame,
    startTransferWizard,
    showPrefsWindow,
    infoCommand,
    pullCommand,
    pushCommand,
    karmaCommand,
    thankCommand,
    shareCommand,
    unshareCommand,
    assignLabel,
    equipCommand,
    useCommand,
    toggleSound,
    toggleMusic,
    reloadMacros,
    showMainWindow,
    showInventoryWindow,
    showPlayersWindow,
    showLoggerWindow,
    showMovieWindow,
    showComposerWindow,
    showImageDebugWindow,
};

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

class AppDelegate;
class QWidget;
class TWGameSession;

struct MenuCommandRow {
    MenuCommand command;
    const char* title;  // the base title (none: the label items, titled by their label)
    int key;            // a Qt key combination; 0: none
    MenuItemState (*validate)(const std::optional<MenuSessionView>& session,
                              const std::optional<std::string>& identifier, const MenuSettings& settings);
    // What a command for the application does; none: the command acts on the session of the
    // window it was chosen in (`runOnSession`), and a window without one gets a beep.
    void (*run)(AppDelegate& app, QWidget* window) = nullptr;
    void (*runOnSession)(AppDelegate& app, TWGameSession& session, const std::optional<std::string>& identifier) =
        nullptr;
};
const MenuCommandRow& menuCommandRow(MenuCommand command);

// The base titles of the player commands ("Info", "Spirit Link", ...) and the prefix each sends.
const char* playerCommandTitle(MenuCommand command);
bool isPlayerCommand(MenuCommand command);

// What choosing a label item does to a player whose status is `status`.
enum class LabelChange { none, remove, block, ignore, setLabel };
LabelChange labelChange(const std::string& identifier, const LabelStatus& status);
