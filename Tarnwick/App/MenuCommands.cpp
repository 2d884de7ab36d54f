/*
 * Holds the table that drives every menu command, and the code that looks a row up to validate or
 * run it. Validation goes from a command to its row, then either to the shared rule for player
 * commands or to the row's own function, and yields a state without touching any window. Running
 * goes from the row to an action on the application, or to one on the session found for the
 * window. Both index the table by the command's enum value, so the order of the rows matters and
 * is checked at compile time.
 */
#include "Tarnwick/App/MenuCommands.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Tarnwick/App/AssignLabel.h"
#include "Tarnwick/App/MenuCommandContext.h"
#include "Tarnwick/App/Preferences/PreferencesWindows.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/SessionEvents.h"

#include <QApplication>
#include <QtGlobal>

#include <algorithm>
#include <iterator>

namespace {

// Both sides are lowercased before comparing, so a label stored as "Friends" matches an item
// identified as "friends".
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return unicodetext::asciiLowercased(a) == unicodetext::asciiLowercased(b);
}

}  // namespace

// Choosing the status a player already has takes it off, so each label item works as a toggle. For
// a player labeled "Friends", the identifier "friends" gives remove, while "Foes" gives setLabel
// and "BLOCK" gives block, with no removal step in between. The three reserved identifiers are
// tested first and match only in capitals.
LabelChange labelChange(const std::string& identifier, const LabelStatus& status) {
    using Kind = LabelStatus::Kind;
    // "NONE" is the exception to the toggling: on a player without a status there is nothing to
    // take off, so it changes nothing.
    if (identifier == "NONE") return status.kind() == Kind::notLabeled ? LabelChange::none : LabelChange::remove;
    if (identifier == "BLOCK") return status.kind() == Kind::blocked ? LabelChange::remove : LabelChange::block;
    if (identifier == "IGNORE") return status.kind() == Kind::ignored ? LabelChange::remove : LabelChange::ignore;
    // The kind is tested before the label is read, so a blocked or ignored player falls through to
    // setLabel.
    if (status.kind() == Kind::labeled && sameIgnoringCase(status.label(), identifier)) return LabelChange::remove;
    return LabelChange::setLabel;
}

bool isShown(MenuItemShown shown, const MenuVisibility& visibility) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when one is added. The return after the switch serves only a value outside the enum,
    // which is shown.
    switch (shown) {
    case MenuItemShown::always: return true;
    case MenuItemShown::whileDebugging: return visibility.debugEnabled;
    case MenuItemShown::withMultipleSessions: return visibility.multipleSessions;
    }
    return true;
}

namespace {

using Session = std::optional<MenuSessionView>;
using Identifier = std::optional<std::string>;
using Menu = MenuBarMenu;

// New session, preferences, main window and the other windows: always; those that need a
// session beep when chosen without one.
MenuItemState alwaysEnabled(const Session&, const Identifier&, const MenuSettings&) { return {true}; }

// The shared rule for rows whose player target is not none. With "Aldo" selected, Pull becomes
// "Pull Aldo". With nobody selected the title goes back to the bare one, so no earlier name stays
// in it, and the item is enabled only for an optional target: "Info" can be chosen, "Pull" cannot.
MenuItemState playerCommandState(const MenuCommandRow& row, const Session& session) {
    // The empty state is disabled and names no title, so the item is greyed under the title it
    // already has.
    if (!session || !session->active) return {};
    const std::string base = row.title;
    if (!session->selectedPlayer) return {row.player == PlayerTarget::optional, base};
    return {true, base + " " + *session->selectedPlayer};
}

// The method is a template argument, so each one yields a plain function whose address fits the
// row's function pointer. A lambda that captured the method could not be stored there.
template <void (SessionCommands::*run)()>
void sessionCommand(MenuCommandContext&, TWGameSession& session, const Identifier&) {
    (session.commands().*run)();
}

// A setting's on/off item: always enabled, checked while the setting is on; choosing it turns it
// over.
template <bool MenuSettings::*setting>
MenuItemState settingState(const Session&, const Identifier&, const MenuSettings& settings) {
    // The empty title keeps the item's current one; only the check mark follows the setting.
    return {true, std::nullopt, settings.*setting};
}

// Turns over the stored value, not the check mark on screen, so the two cannot drift apart through
// this call. The mark itself changes when the item is next validated.
template <const DefaultsProperty<bool> AppDefaults::*property>
void toggleSetting(MenuCommandContext& app, QWidget*) {
    const AppDefaults defaults(app.settings());
    (defaults.*property).set(!(defaults.*property).get());
}

// The row stores its key as a plain int, so the combination is packed here. It has to be constexpr
// because the table is.
constexpr int ctrl(Qt::Key key) { return (Qt::CTRL | key).toCombined(); }

// One row per command, in the order of MenuCommand: its base title, its key (a Ctrl chord; Ctrl
// and a digit is left to the inventory hot keys), its place, its validation and
// what it does. A command either acts for the application or on the session of the window it was
// chosen in.
constexpr MenuCommandRow rows[] = {
    // ---- Game ----
    {.command = MenuCommand::newGameSession,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "New Game Session"),
     .key = ctrl(Qt::Key_N),
     .menu = Menu::game,
     .shown = MenuItemShown::withMultipleSessions,
     .validate = alwaysEnabled,
     .run =
         [](MenuCommandContext& app, QWidget*) {
             // Before the start-up has made the sessions there is no manager, and the command does
             // nothing.
             if (app.sessions()) app.sessions()->newSession();
         }},
    {.command = MenuCommand::openDocument,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Open Movie\u2026"),
     .key = ctrl(Qt::Key_O),
     .menu = Menu::game,
     .validate = [](const Session&, const Identifier&, const MenuSettings& settings) -> MenuItemState {
         // With a single session that is playing and multiple sessions switched off, both halves
         // are false and the item is disabled. Either a session that does not play or the setting
         // is enough to enable it.
         return {settings.someSessionDoesNotPlay || settings.enableMultipleGameSessions};
     },
     .run =
         [](MenuCommandContext& app, QWidget* window) {
             // The panel opens on the window the command was chosen in; the movie then plays in the
             // session picked when the file is chosen (a free one, else one showing a movie, else a
             // new one), so that cancelling leaves no new window behind.
             GameSessionManager* sessions = app.sessions();
             if (!sessions) return;
             auto session = app.sessionOfWindow(window);
             // The window may belong to no session, or to one that has ended; the manager then
             // supplies one for the panel.
             if (!session) session = sessions->sessionForOpening();
             // The panel gets a shared pointer to the manager, because it still needs it when the
             // file is chosen.
             MoviePlayback::showOpenMoviePanel(session, sessions->shared_from_this());
         }},
    {.command = MenuCommand::recordMovie,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Record Movie"),
     .menu = Menu::game,
     .checkable = true,
     .validate = [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         // While a movie plays the item is disabled and its check mark stays as it is. This test
         // comes before the other two, so it also wins over an active session.
         if (session->playsMovie) return {};
         // A running recording can be stopped whether or not the session is still active; starting
         // one, below, needs an active session.
         if (session->records) return {true, std::nullopt, true};
         return {session->active, std::nullopt, false};
     },
     .runOnSession = [](MenuCommandContext&, TWGameSession& session,
                        const Identifier&) { session.movies().toggleMovieRecording(); }},
    {.command = MenuCommand::leaveGame,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Leave Game"),
     .menu = Menu::game,
     .separatorBefore = true,
     .mnemonic = "L",
     .validate = [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         // The title follows the movie while enabling follows the active state alone, so a session
         // that plays a movie without being active shows a disabled "Stop Movie". Neither title
         // carries an ampersand, which is why the row names its mnemonic separately.
         return {session->active, session->playsMovie ? "Stop Movie" : "Leave Game"};
     },
     .runOnSession = [](MenuCommandContext&, TWGameSession& session, const Identifier&) { session.leaveGame(); }},
    {.command = MenuCommand::toggleSound,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Sound"),
     .menu = Menu::game,
     .separatorBefore = true,
     .checkable = true,
     .validate = settingState<&MenuSettings::soundEnabled>,
     .run = toggleSetting<&AppDefaults::soundEnabled>},
    {.command = MenuCommand::toggleMusic,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Music"),
     .menu = Menu::game,
     .checkable = true,
     .validate = settingState<&MenuSettings::bardEnabled>,
     .run = toggleSetting<&AppDefaults::bardEnabled>},
    {.command = MenuCommand::reloadMacros,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Reload Macros"),
     .key = (Qt::CTRL | Qt::SHIFT | Qt::Key_R).toCombined(),
     .menu = Menu::game,
     .validate = [](const Session&, const Identifier&, const MenuSettings& settings) -> MenuItemState {
         // The fact is worked out beforehand in MenuSettings, so the rule itself does not touch
         // the file system.
         return {settings.macroFolderResolves};
     },
     .run = [](MenuCommandContext& app, QWidget*) { app.notificationCenter().postEvent(ReloadMacrosRequest{}); }},
    {.command = MenuCommand::startTransferWizard,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Transfer Characters\u2026"),
     .menu = Menu::game,
     .separatorBefore = true,
     .validate = alwaysEnabled,
     .run = [](MenuCommandContext& app, QWidget*) { app.preferencesWindows().showTransferWizard(); }},
    {.command = MenuCommand::showPrefsWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Preferences\u2026"),
     .key = ctrl(Qt::Key_Comma),
     .menu = Menu::game,
     .validate = alwaysEnabled,
     .run = [](MenuCommandContext& app, QWidget*) { app.preferencesWindows().showPreferences(); }},
    // ---- Player ----
    {.command = MenuCommand::infoCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Info"),
     .key = ctrl(Qt::Key_I),
     .menu = Menu::player,
     .player = PlayerTarget::optional,
     .runOnSession = sessionCommand<&SessionCommands::infoCommand>},
    {.command = MenuCommand::pullCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Pull"),
     .menu = Menu::player,
     .player = PlayerTarget::required,
     .runOnSession = sessionCommand<&SessionCommands::pullCommand>},
    {.command = MenuCommand::pushCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Push"),
     .menu = Menu::player,
     .player = PlayerTarget::required,
     .runOnSession = sessionCommand<&SessionCommands::pushCommand>},
    {.command = MenuCommand::karmaCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Karma"),
     .menu = Menu::player,
     .player = PlayerTarget::optional,
     .runOnSession = sessionCommand<&SessionCommands::karmaCommand>},
    {.command = MenuCommand::thankCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Thank"),
     .menu = Menu::player,
     .player = PlayerTarget::required,
     .runOnSession = sessionCommand<&SessionCommands::thankCommand>},
    {.command = MenuCommand::shareCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Spirit Link"),
     .menu = Menu::player,
     .player = PlayerTarget::optional,
     .runOnSession = sessionCommand<&SessionCommands::shareCommand>},
    {.command = MenuCommand::unshareCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Un-Link"),
     .menu = Menu::player,
     .player = PlayerTarget::optional,
     .runOnSession = sessionCommand<&SessionCommands::unshareCommand>},
    {.command = MenuCommand::assignLabel,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Label"),
     .menu = Menu::player,
     .separatorBefore = true,
     .labelItems = true,
     .validate = [](const Session& session, const Identifier& identifier, const MenuSettings&) -> MenuItemState {
         // The rules below mirror labelChange(): an item is checked exactly when choosing it would
         // remove the status, and "NONE" is enabled exactly when it would change something. Change
         // the two together.
         if (!session || !identifier) return {};
         // The check mark is cleared explicitly here; leaving it unset would keep the mark of the
         // player selected before.
         if (!session->active || !session->selectedPlayer) return {false, std::nullopt, false};
         // A selected player whose status is not known counts as not labeled, so "NONE" is
         // disabled and the other items are enabled without a mark.
         const LabelStatus status = session->selectedPlayerStatus.value_or(LabelStatus::notLabeled());
         using Kind = LabelStatus::Kind;
         if (*identifier == "NONE") return {status.kind() != Kind::notLabeled, std::nullopt, false};
         if (*identifier == "BLOCK") return {true, std::nullopt, status.kind() == Kind::blocked};
         if (*identifier == "IGNORE") return {true, std::nullopt, status.kind() == Kind::ignored};
         // For a player labeled "Friends", the item "friends" is checked and "Foes" is not, though
         // both are enabled.
         return {true, std::nullopt, status.kind() == Kind::labeled && sameIgnoringCase(status.label(), *identifier)};
     },
     .runOnSession =
         [](MenuCommandContext&, TWGameSession& session, const Identifier& identifier) {
             // The identifier is the only thing that tells the label items apart, so without one
             // there is nothing to assign.
             if (identifier) assignLabel(session, *identifier);
         },
     // Its items are disabled without a session; one chosen all the same does nothing.
     .quietWithoutSession = true},
    // ---- Item ----
    {.command = MenuCommand::equipCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Equip"),
     .key = ctrl(Qt::Key_E),
     .menu = Menu::item,
     .validate = [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         // The bare title is set again so that the name of an item selected earlier does not
         // remain.
         if (!session->selectedItem) return {false, "Equip"};
         const auto& item = *session->selectedItem;
         // An unequipped "Iron Sword" gives "Equip iron sword", and an equipped one "Unequip iron
         // sword". A session and a selected item suffice; the active state is not asked for.
         return {true, std::string(item.equipped ? "Unequip " : "Equip ") + unicodetext::asciiLowercased(item.name)};
     },
     .runOnSession = sessionCommand<&SessionCommands::equipCommand>},
    {.command = MenuCommand::useCommand,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Use"),
     .key = ctrl(Qt::Key_U),
     .menu = Menu::item,
     .validate = [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         if (!session->selectedItem) return {false, "Use"};
         // A selected "Healing Potion" gives "Use healing potion".
         return {true, "Use " + unicodetext::asciiLowercased(session->selectedItem->name)};
     },
     .runOnSession = sessionCommand<&SessionCommands::useCommand>},
    // ---- Window ----
    {.command = MenuCommand::showMainWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Main Window"),
     .key = ctrl(Qt::Key_M),
     .menu = Menu::window,
     .validate = alwaysEnabled,
     .runOnSession =
         [](MenuCommandContext& app, TWGameSession& session, const Identifier&) {
             // Repeated use steps through the sessions' windows in list order.
             if (!session.windows().showMainWindow() || !app.sessions()) return;
             // Reached only when showMainWindow() returned true and there is a manager. The result
             // may be empty, and then no other window is raised.
             if (auto next = app.sessions()->sessionAfter(session.shared_from_this()))
                 next->windows().bringWindowsToFront();
         }},
    {.command = MenuCommand::showInventoryWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Inventory"),
     .menu = Menu::window,
     .validate = alwaysEnabled,
     .runOnSession = [](MenuCommandContext&, TWGameSession& session,
                        const Identifier&) { session.windows().showInventoryWindow(); }},
    {.command = MenuCommand::showPlayersWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Players"),
     .menu = Menu::window,
     .validate = alwaysEnabled,
     .runOnSession = [](MenuCommandContext&, TWGameSession& session,
                        const Identifier&) { session.windows().showPlayersWindow(); }},
    {.command = MenuCommand::showLoggerWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Text Log"),
     .key = ctrl(Qt::Key_L),
     .menu = Menu::window,
     .validate = alwaysEnabled,
     .runOnSession = [](MenuCommandContext&, TWGameSession& session,
                        const Identifier&) { session.windows().showLoggerWindow(false); }},
    {.command = MenuCommand::showMovieWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "&Movies"),
     .menu = Menu::window,
     .validate = alwaysEnabled,
     .run = [](MenuCommandContext& app, QWidget*) { app.showMovieList(); }},
    {.command = MenuCommand::showComposerWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Composer"),
     .menu = Menu::window,
     .separatorBefore = true,
     .shown = MenuItemShown::whileDebugging,
     .validate = alwaysEnabled,
     .run = [](MenuCommandContext& app, QWidget*) { app.showComposer(); }},
    {.command = MenuCommand::showImageDebugWindow,
     .title = QT_TRANSLATE_NOOP("AppMenuBar", "Image Viewer"),
     .menu = Menu::window,
     .shown = MenuItemShown::whileDebugging,
     .validate = alwaysEnabled,
     .run = [](MenuCommandContext& app, QWidget*) { app.preferencesWindows().showImageDebug(); }},
};

// Every command has its row, at its own place, and every row can be validated and run.
constexpr bool rowsComplete() {
    // A name added before `count` raises menuCommandCount; without a row, 27 names would face 26
    // rows and the build stops here.
    if (std::size(rows) != menuCommandCount) return false;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const MenuCommandRow& row = rows[i];
        // The position must equal the enum value, because menuCommandRow() indexes by it without
        // searching. Two swapped rows would otherwise run each other's commands.
        if (row.command != static_cast<MenuCommand>(i) || !row.title) return false;
        // The two sides are equal when a row has both a player target and its own validation, or
        // neither. Exactly one is required, since validateMenuCommand() calls `validate` without
        // testing it for null.
        if ((row.player == PlayerTarget::none) == (row.validate == nullptr)) return false;
        // Likewise exactly one action: runMenuCommand() takes a row without `run` to have
        // `runOnSession`.
        if ((row.run == nullptr) == (row.runOnSession == nullptr)) return false;
    }
    return true;
}
static_assert(rowsComplete(), "each MenuCommand needs its row in `rows`, in the enum's order");

}  // namespace

// The index is not checked, so MenuCommand::count is not a permitted argument. The reference stays
// valid for the whole run of the program, as the table is static.
const MenuCommandRow& menuCommandRow(MenuCommand command) { return rows[static_cast<std::size_t>(command)]; }

MenuItemState validateMenuCommand(MenuCommand command, const std::optional<MenuSessionView>& session,
                                  const std::optional<std::string>& identifier, const MenuSettings& settings) {
    const MenuCommandRow& row = menuCommandRow(command);
    // Player rows have a null `validate`, so they must be turned off here before the call below.
    if (row.player != PlayerTarget::none) return playerCommandState(row, session);
    return row.validate(session, identifier, settings);
}

// The command is not validated again here, so each action has to cope with a state in which its
// item would be disabled.
void runMenuCommand(MenuCommandContext& app, MenuCommand command, QWidget* window, const Identifier& identifier) {
    dispatchPreconditionOnMain();
    const MenuCommandRow& row = menuCommandRow(command);
    if (row.run) {
        // Commands for the application run before any session is looked up, so they also work from
        // a window that has none.
        row.run(app, window);
        return;
    }
    // A window whose session has ended has none: nothing happens.
    const auto session = app.sessionOfWindow(window);
    if (!session) {
        if (!row.quietWithoutSession) QApplication::beep();
        return;
    }
    // The local shared pointer keeps the session alive until the command returns, even if the
    // command, such as leaving the game, makes others let go of it.
    row.runOnSession(app, *session, identifier);
}
