#pragma once
// Application start-up and shutdown: logging, the registered settings, the key monitor that
// hands Ctrl-Q to the quit confirmation while a session plays, the update check, the first game
// session's main window and the macro-folder check. At quit the pending label changes are saved.
//
// The delegate is where the application is put together: it builds the one notification centre
// and hands it, with the update manager and the movie library it builds on it, to the sessions,
// windows and helper clients it makes. Nothing below reaches for a shared centre.

#include "Tarnwick/Updates/UpdateManager.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/MenuCommands.h"
#include "Tarnwick/Session/GameSessionManager.h"

#include <QObject>

#include <Qt>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AppMenuBar;
class HelperClients;
class MovieFileManager;
class MovieListWindowController;
class MusicClientStarter;
class QKeyEvent;
class QWidget;
class PreferencesWindows;
class QuitConfirmationWindowController;
class TWMusicWindowController;

class NotificationCenter;
class SoundClient;
class CharacterDb;
class RenderBackendRegistry;
class TWAppSession;
class TWAssets;
class TWSoundFile;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Where sessions come from; none: a manager whose sessions get real main windows.
        std::shared_ptr<GameSessionManager> manager;
        // Whether the update check and the first session start (off for tests of the monitor).
        bool startSessions = true;
        // Where the application's own events go (sidebar errors, macro reloads) and where the
        // sessions it makes post theirs; none: a centre the delegate builds.
        std::shared_ptr<NotificationCenter> notificationCenter;
        // Where the shared assets come from; none: the program's one holder, made here.
        TWAppSession* appSession = nullptr;
        // The settings every part of the program reads; none: the program's store (on disk, made here).
        UserDefaults* defaults = nullptr;
        // The character database; empty: the program's database in the application-support folder.
        std::function<std::shared_ptr<CharacterDb>()> characterDb;
        // The play fields' renderer backends; none: a registry with the built-in backends.
        std::shared_ptr<const RenderBackendRegistry> renderBackends;
        // Makes the sound client for a sound data file; none: a SoundProxy with the stored settings.
        std::function<std::shared_ptr<SoundClient>(const TWSoundFile&)> makeSoundClient;
        // The movie library; none: the application's, over its movie folder.
        std::shared_ptr<MovieFileManager> movieLibrary;
    };
    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    // The start-up, in its fixed order; once.
    void startUp();
    // At termination: marks the process as terminating and writes what is pending.
    void applicationWillTerminate();
    // Main queue. Plays a movie file given to the program (on its command line or by a later
    // start) once the data files are ready, in the session picked for opening: a free one, else
    // one showing a movie, else a new one. A damaged file is handled by the playing.
    void openFile(const std::filesystem::path& file);

    const std::shared_ptr<GameSessionManager>& manager() const { return manager_; }
    // The application's notification centre.
    const std::shared_ptr<NotificationCenter>& notificationCenter() const { return center_; }
    // The application's settings store and holder of the shared assets.
    UserDefaults& defaults() const { return *made_.defaults; }
    TWAppSession& appSession() const { return *made_.appSession; }

    // What the delegate makes once and hands down: the options' objects, or the program's own.
    struct Made {
        UserDefaults* defaults = nullptr;
        TWAppSession* appSession = nullptr;
        std::function<std::shared_ptr<CharacterDb>()> characterDb;
        std::shared_ptr<const RenderBackendRegistry> renderBackends;
    };
    // The application's update manager and movie library, made on first use on its centre.
    const std::shared_ptr<UpdateManager>& updateManager();
    const std::shared_ptr<MovieFileManager>& movieLibrary();
    // The helper clients every session of the windowed manager reaches; made at start-up.
    const std::shared_ptr<HelperClients>& helpers() const { return helpers_; }
    QuitConfirmationWindowController* quitConfirmation();
    // The preferences window, the image debug window and the transfer wizard.
    PreferencesWindows& preferencesWindows();
    // The one movie list window, made on first use (at start-up, so a window left open reopens).
    MovieListWindowController* movieListWindow();
    // The composer (a debugging window), made on first use and kept for the run; shown each time.
    TWMusicWindowController& showComposerWindow();
    // Whether some session plays live (logged in, no movie).
    bool someSessionPlaysLive() const;
    // The key monitor: true when the event was used up. While some session plays, a key goes
    // first to the key window's session (macros, hot keys, movie speed), then, while a session
    // plays live, to the quit confirmation.
    bool handleKeyDown(QObject* watched, QEvent* event);
    struct KeyMonitorFacts {
        bool someSessionPlays = false;
        bool someSessionPlaysLive = false;
        bool delayQuittingWhilePlaying = false;
    };
    // The routing order of the key monitor: `keySession` answers none without a key session,
    // else whether the key goes on; `quitConfirmationUsesUp` runs the quit check. True: the key
    // goes on to the application.
    static bool keyDownPassesOn(const KeyMonitorFacts& facts, const std::function<std::optional<bool>()>& keySession,
                                const std::function<bool()>& quitConfirmationUsesUp);
    // The session of the application's key window; none when it belongs to none.
    std::shared_ptr<TWGameSession> keySession() const;

    // ---- menus ----
    // The menu bar of a main window (handed to every main window the windowed manager makes).
    AppMenuBar* makeMenuBar(QWidget* window);
    static AppMenuBar* menuBarOf(QWidget* window);
    // The bar of some main window: every bar runs the same items for whichever window it is given.
    static AppMenuBar* anyMenuBar();
    std::shared_ptr<TWGameSession> sessionOfWindow(QWidget* window) const;
    static MenuSessionView menuSessionView(const TWGameSession& session);
    MenuItemState validateMenuCommand(MenuCommand command, QWidget* window,
                                      const std::optional<std::string>& identifier) const;
    void runMenuCommand(MenuCommand command, QWidget* window, const std::optional<std::string>& identifier);
    // The text posted for a macro folder that is missing or a file; none when it is fine or unset.
    static std::optional<std::string> macroFolderProblem(UserDefaults& defaults);
    // The update check's impersonation question as a dialog ("OK" first, then "Cancel"). It does
    // not wait: `answer` runs on the main queue once the user has clicked.
    static void askToImpersonate(const UpdateManager::ImpersonationQuestion& question,
                                 std::function<void(bool accepted)> answer);
    // Keeps the packet-loss settings of every connection that logs in or plays in step with
    // "IncomingPacketLossPercentage" and "OutgoingPacketLossPercentage": each change reaches them
    // at once, on the main queue (sessions in other states are skipped).
    static std::vector<DefaultsObservation> followPacketLossSettings(UserDefaults& defaults,
                                                                     std::weak_ptr<GameSessionManager> manager);
    // Tells every main window's sidebar once when the settings stop being saved (a full disk)
    // and once when they are saved again.
    static DefaultsObservation reportSettingsPersistence(UserDefaults& defaults, NotificationCenter& center);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkMacroFolder();
    // Follows the shared assets, the first ones and those of every later update: a sound client
    // for each sound file (and the settings it follows), the new pictures for the image debug
    // window and the movie list.
    void followAssets();
    void assetsBecameReady(const std::shared_ptr<TWAssets>& assets);

    enum class KeyDecision { passOn, usedUp, quitConfirmation };
    KeyDecision decideKeyDown(const QKeyEvent& key);
    struct PendingKey {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        quint32 scanCode;
        bool operator==(const PendingKey&) const = default;
    };

    static Made made(const Options& options);

    Options options_;
    const Made made_;
    // First: whatever else the delegate holds may post or observe on it until it goes.
    const std::shared_ptr<NotificationCenter> center_;
    std::shared_ptr<UpdateManager> updateManager_;
    std::shared_ptr<MovieFileManager> movieLibrary_;
    std::optional<std::pair<PendingKey, KeyDecision>> pendingKey_;
    std::shared_ptr<GameSessionManager> manager_;
    std::shared_ptr<HelperClients> helpers_;
    std::vector<DefaultsObservation> soundSettingObservations_;
    std::vector<DefaultsObservation> packetLossObservations_;
    DefaultsObservation settingsPersistence_;
    std::unique_ptr<MusicClientStarter> musicStarter_;  // released before the helper clients
    QuitConfirmationWindowController* quitConfirmation_ = nullptr;
    std::unique_ptr<PreferencesWindows> preferencesWindows_;
    MovieListWindowController* movieListWindow_ = nullptr;
    std::unique_ptr<TWMusicWindowController> composerWindow_;
    bool started_ = false;
};
