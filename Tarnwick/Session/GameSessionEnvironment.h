#pragma once
// GameSessionEnvironment: where a game session finds the rest of the application.

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "Tarnwick/Session/SessionInterfaces/MacroContentLoader.h"
#include "Tarnwick/Session/SessionInterfaces/MainWindowPort.h"
#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"
#include "Tarnwick/Session/SessionInterfaces/SideWindowsPort.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CharacterDb;
class DispatchQueue;
class HelperClients;
class LabelListLoader;
class MusicClient;
class SessionRoster;
class SoundClient;
class TWAppSession;
class TWGameSession;
class UpdateManager;
class UserDefaults;

// Where a session finds the rest of the application. The update manager, the holder of the shared
// assets, the notification centre and the character database are the application's, handed down
// from where it is put together (tests give their own); every other member has a default, and
// tests replace what they need.
struct GameSessionEnvironment {
    std::shared_ptr<UpdateManager> updateManager;            // required
    TWAppSession* appSession = nullptr;                      // required
    UserDefaults* defaults = nullptr;                        // required: the application's settings
    std::shared_ptr<NotificationCenter> notificationCenter;  // required
    // How a log-in's connection connects; empty: the settings (alternate server, client port,
    // packet loss), read at each log-in.
    std::function<TWConnectionOptions()> connectionOptions;
    // The session's main window, made in its constructor; empty: HeadlessMainWindow.
    std::function<std::shared_ptr<MainWindowPort>(TWGameSession&)> makeMainWindow;
    // Its side windows (text log, inventory, players), made next; empty: NoSideWindows.
    std::function<std::shared_ptr<SideWindowsPort>(TWGameSession&)> makeSideWindows;
    // A character's macro loader, from the macro folder or (none) the built-in macros; empty:
    // NoMacroContentLoader.
    std::function<std::shared_ptr<MacroContentLoader>(const std::shared_ptr<TWGameSession>&,
                                                      const std::string& characterName,
                                                      const std::optional<std::filesystem::path>& folder)>
        makeMacroLoader;
    // A character's label-list loader; empty: the labels folder of the application-support folder.
    std::function<std::unique_ptr<LabelListLoader>(const std::string& characterName,
                                                   LabelConfiguration::SaveFailureReporter reportSaveFailure)>
        makeLabelListLoader;
    // The character database the frames update (required).
    std::function<std::shared_ptr<CharacterDb>()> characterDb;
    // The manager that lists the session (told when the main window closes).
    std::weak_ptr<SessionRoster> manager;
    // Starts recording a live game into a new movie file: writes the header and the opening frames
    // from the game state and the connection, and hands back the writer; throws what fails. Empty:
    // the session cannot record.
    std::function<std::shared_ptr<MovieWriterPort>(const TWGameState&, TWConnectionProtocol&)> movieRecorder;
    // The movie library's folder: a movie played from anywhere else is offered for import. None:
    // where the application keeps it ("Movies" in the application-support folder).
    std::optional<std::filesystem::path> movieFolder;
    // Where movies are opened, one at a time, for every session of the application (a manager
    // makes one for its sessions); none: the session opens its movies on a queue of its own.
    std::shared_ptr<DispatchQueue> movieOpeningQueue;
    // The application's helper clients; none: no sound or music.
    std::shared_ptr<HelperClients> helpers;

    TWAppSession& resolvedAppSession() const;
    UserDefaults& resolvedDefaults() const;
    std::shared_ptr<SoundClient> soundClient() const;
    std::shared_ptr<MusicClient> musicClient() const;
};
