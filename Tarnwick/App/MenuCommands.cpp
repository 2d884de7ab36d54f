#include "Tarnwick/App/MenuCommands.h"

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/LabelCommands.h"
#include "Tarnwick/App/Preferences/PreferencesWindows.h"
#include "Tarnwick/Auxiliary/TWMusicWindowController.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/MovieLibrary/MovieListWindowController.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Session/SessionEvents.h"

#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return asciiLower(a) == asciiLower(b); }

// Commands enabled without a selected player (the server then takes the command as is).
bool isOptionalTarget(MenuCommand command) {
    return command == MenuCommand::infoCommand || command == MenuCommand::karmaCommand ||
           command == MenuCommand::shareCommand || command == MenuCommand::unshareCommand;
}

}  // namespace

LabelChange labelChange(const std::string& identifier, const LabelStatus& status) {
    using Kind = LabelStatus::Kind;
    if (identifier == "NONE") return status.kind() == Kind::notLabeled ? LabelChange::none : LabelChange::remove;
    if (identifier == "BLOCK") return status.kind() == Kind::blocked ? LabelChange::remove : LabelChange::block;
    if (identifier == "IGNORE") return status.kind() == Kind::ignored ? LabelChange::remove : LabelChange::ignore;
    if (status.kind() == Kind::labeled && sameIgnoringCase(status.label(), identifier)) return LabelChange::remove;
    return LabelChange::setLabel;
}

namespace {

using Session = std::optional<MenuSessionView>;
using Identifier = std::optional<std::string>;

// New session, preferences, main window and the other windows: always; those that need a
// session beep when chosen without one.
MenuItemState alwaysEnabled(const Session&, const Identifier&, const MenuSettings&) { return {true}; }

MenuItemState playerCommandState(MenuCommand command, const Session& session) {
    if (!session || !session->active) return {};
    const std::string base = playerCommandTitle(command);
    if (!session->selectedPlayer) return {isOptionalTarget(command), base};
    return {true, base + " " + *session->selectedPlayer};
}

template <MenuCommand command>
MenuItemState playerCommand(const Session& session, const Identifier&, const MenuSettings&) {
    return playerCommandState(command, session);
}

template <void (SessionCommands::*run)()>
void sessionCommand(AppDelegate&, TWGameSession& session, const Identifier&) {
    (session.commands().*run)();
}

// A setting's on/off item: always enabled, checked while the setting is on; choosing it turns it
// over.
template <bool MenuSettings::*setting>
MenuItemState settingState(const Session&, const Identifier&, const MenuSettings& settings) {
    return {true, std::nullopt, settings.*setting};
}

template <const DefaultsProperty<bool> AppDefaults::*property>
void toggleSetting(AppDelegate& app, QWidget*) {
    const AppDefaults defaults(app.defaults());
    (defaults.*property).set(!(defaults.*property).get());
}

constexpr int ctrl(Qt::Key key) { return (Qt::CTRL | key).toCombined(); }

// One row per command: its base title, its key (Ctrl stands for the Command key; Ctrl and a
// digit is left to the inventory hot keys), its validation and what it does. A command either
// acts for the application or on the session of the window it was chosen in.
const MenuCommandRow rows[] = {
    {MenuCommand::newGameSession, QT_TRANSLATE_NOOP("AppMenuBar", "New Game Session"), ctrl(Qt::Key_N), alwaysEnabled,
     [](AppDelegate& app, QWidget*) {
         if (app.manager()) app.manager()->newSession();
     }},
    {MenuCommand::openDocument, QT_TRANSLATE_NOOP("AppMenuBar", "&Open Movie\u2026"), ctrl(Qt::Key_O),
     [](const Session&, const Identifier&, const MenuSettings& settings) -> MenuItemState {
         return {settings.someSessionDoesNotPlay || settings.enableMultipleGameSessions};
     },
     [](AppDelegate& app, QWidget* window) {
         // The panel opens on the window the command was chosen in; the movie then plays in the
         // session picked when the file is chosen (a free one, else one showing a movie, else a
         // new one), so that cancelling leaves no new window behind.
         if (!app.manager()) return;
         auto session = app.sessionOfWindow(window);
         if (!session) session = app.manager()->sessionForOpening();
         MoviePlayback::showOpenMoviePanel(session, app.manager());
     }},
    {MenuCommand::recordMovie, QT_TRANSLATE_NOOP("AppMenuBar", "&Record Movie"), 0,
     [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         if (session->playsMovie) return {};
         if (session->records) return {true, std::nullopt, true};
         return {session->active, std::nullopt, false};
     },
     nullptr, [](AppDelegate&, TWGameSession& session, const Identifier&) { session.movies().toggleMovieRecording(); }},
    {MenuCommand::leaveGame, QT_TRANSLATE_NOOP("AppMenuBar", "&Leave Game"), 0,
     [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         return {session->active, session->playsMovie ? "Stop Movie" : "Leave Game"};
     },
     nullptr, [](AppDelegate&, TWGameSession& session, const Identifier&) { session.leaveGame(); }},
    {MenuCommand::startTransferWizard, QT_TRANSLATE_NOOP("AppMenuBar", "Transfer Characters\u2026"), 0, alwaysEnabled,
     [](AppDelegate& app, QWidget*) { app.preferencesWindows().showTransferWizard(); }},
    {MenuCommand::showPrefsWindow, QT_TRANSLATE_NOOP("AppMenuBar", "Preferences\u2026"), ctrl(Qt::Key_Comma),
     alwaysEnabled, [](AppDelegate& app, QWidget*) { app.preferencesWindows().showPreferences(); }},
    {MenuCommand::infoCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Info"), ctrl(Qt::Key_I),
     playerCommand<MenuCommand::infoCommand>, nullptr, sessionCommand<&SessionCommands::infoCommand>},
    {MenuCommand::pullCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Pull"), 0, playerCommand<MenuCommand::pullCommand>,
     nullptr, sessionCommand<&SessionCommands::pullCommand>},
    {MenuCommand::pushCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Push"), 0, playerCommand<MenuCommand::pushCommand>,
     nullptr, sessionCommand<&SessionCommands::pushCommand>},
    {MenuCommand::karmaCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Karma"), 0, playerCommand<MenuCommand::karmaCommand>,
     nullptr, sessionCommand<&SessionCommands::karmaCommand>},
    {MenuCommand::thankCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Thank"), 0, playerCommand<MenuCommand::thankCommand>,
     nullptr, sessionCommand<&SessionCommands::thankCommand>},
    {MenuCommand::shareCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Spirit Link"), 0,
     playerCommand<MenuCommand::shareCommand>, nullptr, sessionCommand<&SessionCommands::shareCommand>},
    {MenuCommand::unshareCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Un-Link"), 0,
     playerCommand<MenuCommand::unshareCommand>, nullptr, sessionCommand<&SessionCommands::unshareCommand>},
    {MenuCommand::assignLabel, nullptr, 0,
     [](const Session& session, const Identifier& identifier, const MenuSettings&) -> MenuItemState {
         if (!session || !identifier) return {};
         if (!session->active || !session->selectedPlayer) return {false, std::nullopt, false};
         const LabelStatus status = session->selectedPlayerStatus.value_or(LabelStatus::notLabeled());
         using Kind = LabelStatus::Kind;
         if (*identifier == "NONE") return {status.kind() != Kind::notLabeled, std::nullopt, false};
         if (*identifier == "BLOCK") return {true, std::nullopt, status.kind() == Kind::blocked};
         if (*identifier == "IGNORE") return {true, std::nullopt, status.kind() == Kind::ignored};
         return {true, std::nullopt,
                 status.kind() == Kind::labeled && sameIgnoringCase(status.label(), *identifier)};
     },
     nullptr,
     [](AppDelegate&, TWGameSession& session, const Identifier& identifier) {
         if (identifier) assignLabel(session, *identifier);
     }},
    {MenuCommand::equipCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Equip"), ctrl(Qt::Key_E),
     [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         if (!session->selectedItem) return {false, "Equip"};
         const auto& item = *session->selectedItem;
         return {true, std::string(item.equipped ? "Unequip " : "Equip ") + asciiLower(item.name)};
     },
     nullptr, sessionCommand<&SessionCommands::equipCommand>},
    {MenuCommand::useCommand, QT_TRANSLATE_NOOP("AppMenuBar", "Use"), ctrl(Qt::Key_U),
     [](const Session& session, const Identifier&, const MenuSettings&) -> MenuItemState {
         if (!session) return {};
         if (!session->selectedItem) return {false, "Use"};
         return {true, "Use " + asciiLower(session->selectedItem->name)};
     },
     nullptr, sessionCommand<&SessionCommands::useCommand>},
    {MenuCommand::toggleSound, QT_TRANSLATE_NOOP("AppMenuBar", "Sound"), 0, settingState<&MenuSettings::soundEnabled>,
     toggleSetting<&AppDefaults::soundEnabled>},
    {MenuCommand::toggleMusic, QT_TRANSLATE_NOOP("AppMenuBar", "Music"), 0, settingState<&MenuSettings::bardEnabled>,
     toggleSetting<&AppDefaults::bardEnabled>},
    {MenuCommand::reloadMacros, QT_TRANSLATE_NOOP("AppMenuBar", "Reload Macros"), (Qt::CTRL | Qt::SHIFT | Qt::Key_R).toCombined(),
     [](const Session&, const Identifier&, const MenuSettings& settings) -> MenuItemState {
         return {settings.macroFolderResolves};
     },
     [](AppDelegate& app, QWidget*) { app.notificationCenter()->postEvent(ReloadMacrosRequest{}); }},
    {MenuCommand::showMainWindow, QT_TRANSLATE_NOOP("AppMenuBar", "Main Window"), ctrl(Qt::Key_M), alwaysEnabled,
     nullptr,
     [](AppDelegate& app, TWGameSession& session, const Identifier&) {
         // Repeated use steps through the sessions' windows in list order.
         if (!session.windows().showMainWindow()) return;
         if (auto next = app.manager()->sessionAfter(session.shared_from_this()))
             next->windows().bringWindowsToFront();
     }},
    {MenuCommand::showInventoryWindow, QT_TRANSLATE_NOOP("AppMenuBar", "&Inventory"), 0, alwaysEnabled, nullptr,
     [](AppDelegate&, TWGameSession& session, const Identifier&) { session.windows().showInventoryWindow(); }},
    {MenuCommand::showPlayersWindow, QT_TRANSLATE_NOOP("AppMenuBar", "&Players"), 0, alwaysEnabled, nullptr,
     [](AppDelegate&, TWGameSession& session, const Identifier&) { session.windows().showPlayersWindow(); }},
    {MenuCommand::showLoggerWindow, QT_TRANSLATE_NOOP("AppMenuBar", "&Text Log"), ctrl(Qt::Key_L), alwaysEnabled,
     nullptr, [](AppDelegate&, TWGameSession& session, const Identifier&) { session.windows().showLoggerWindow(false); }},
    {MenuCommand::showMovieWindow, QT_TRANSLATE_NOOP("AppMenuBar", "&Movies"), 0, alwaysEnabled,
     [](AppDelegate& app, QWidget*) {
         app.movieLibrary()->loadMoviesIfNeeded();
         app.movieListWindow()->showWindow();
     }},
    {MenuCommand::showComposerWindow, QT_TRANSLATE_NOOP("AppMenuBar", "Composer"), 0, alwaysEnabled,
     [](AppDelegate& app, QWidget*) { app.showComposerWindow(); }},
    {MenuCommand::showImageDebugWindow, QT_TRANSLATE_NOOP("AppMenuBar", "Image Viewer"), 0, alwaysEnabled,
     [](AppDelegate& app, QWidget*) { app.preferencesWindows().showImageDebug(); }},
};

}  // namespace

const MenuCommandRow& menuCommandRow(MenuCommand command) {
    for (const MenuCommandRow& row : rows)
        if (row.command == command) return row;
    std::abort();  // every command has its row
}

const char* playerCommandTitle(MenuCommand command) {
    return isPlayerCommand(command) ? menuCommandRow(command).title : nullptr;
}

bool isPlayerCommand(MenuCommand command) {
    switch (command) {
    case MenuCommand::infoCommand:
    case MenuCommand::karmaCommand:
    case MenuCommand::shareCommand:
    case MenuCommand::unshareCommand:
    case MenuCommand::pullCommand:
    case MenuCommand::pushCommand:
    case MenuCommand::thankCommand: return true;
    default: return false;
    }
}

MenuItemState validateMenuCommand(MenuCommand command, const std::optional<MenuSessionView>& session,
                                  const std::optional<std::string>& identifier, const MenuSettings& settings) {
    return menuCommandRow(command).validate(session, identifier, settings);
}
