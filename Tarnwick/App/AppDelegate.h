#pragma once
// Application start-up and shutdown: logging, the registered settings, the key monitor, the
// walking cursor, the update check, the first game session's main window and the macro-folder
// check. At quit an update under way ends (its downloaded files go) and the pending label changes
// are saved.
//
// The delegate is where the application is put together: it takes the program's objects of which
// it has one (ProgramObjects, made by Tarnwick/main.cpp), builds the one notification centre and
// hands it, with the update manager and the movie library it builds on it, to the sessions,
// windows and helper clients it makes. Nothing below reaches for a shared one. It is also what the
// menu commands reach of the application (MenuCommandContext).

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/KeyMonitor.h"
#include "Tarnwick/App/MenuCommandContext.h"
#include "Tarnwick/App/MenuState.h"
#include "Tarnwick/App/ProgramObjects.h"
#include "Tarnwick/Session/GameSessionManager.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppMenuBar;
class CursorSpinMultiplexer;
class CursorSpinner;
class HelperClients;
class MovieFileManager;
class MovieListWindowController;
class PreferencesWindows;
class QuitConfirmationWindowController;
class QWidget;
class SoundClient;
class TWAssets;
class TWMusicWindowController;
class TWSoundFile;
class UpdateManager;

class AppDelegate : public QObject, public MenuCommandContext {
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
        // Makes the sound client for a sound data file; none: a SoundProxy with the stored settings.
        std::function<std::shared_ptr<SoundClient>(const TWSoundFile&)> makeSoundClient;
        // The movie library; none: the application's, over its movie folder.
        std::shared_ptr<MovieFileManager> movieLibrary;
    };
    // `objects` outlive the delegate (the program never destroys them).
    explicit AppDelegate(ProgramObjects objects);
    AppDelegate(ProgramObjects objects, Options options);
    ~AppDelegate() override;

    // The start-up, in its fixed order; once.
    void startUp();
    // At termination: marks the process as terminating and writes what is pending.
    void applicationWillTerminate();
    // Main queue. Plays a movie file given to the program once the data files are ready
    // (MoviePlayback::openWhenReady); nothing once the application terminates.
    void openFile(const std::filesystem::path& file);

    const std::shared_ptr<GameSessionManager>& manager() const { return manager_; }
    // The application's update manager and movie library, made on first use on its centre.
    const std::shared_ptr<UpdateManager>& updateManager();
    const std::shared_ptr<MovieFileManager>& movieLibrary();
    // The helper clients every session of the windowed manager reaches; made at start-up.
    const std::shared_ptr<HelperClients>& helpers() const { return helpers_; }
    QuitConfirmationWindowController* quitConfirmation();
    // The one movie list window, made on first use (at start-up, so a window left open reopens).
    MovieListWindowController* movieListWindow();
    // The composer (a debugging window), made on first use and kept for the run; shown each time.
    TWMusicWindowController& showComposerWindow();
    KeyMonitor& keyMonitor() { return keyMonitor_; }
    const MenuState& menuState() const { return menuState_; }
    // The menu bar of a main window (handed to every main window the windowed manager makes).
    AppMenuBar* makeMenuBar(QWidget* window);

    // ---- MenuCommandContext ----
    GameSessionManager* sessions() const override { return manager_.get(); }
    std::shared_ptr<TWGameSession> sessionOfWindow(QWidget* window) const override;
    UserDefaults& settings() const override { return objects_.defaults; }
    NotificationCenter& notificationCenter() const override { return *center_; }
    PreferencesWindows& preferencesWindows() override;
    void showMovieList() override;
    void showComposer() override { showComposerWindow(); }

private:
    // Follows the shared assets, the first ones and those of every later update: the new pictures
    // for the image debug window and the movie list.
    void followAssets();
    void assetsBecameReady(const std::shared_ptr<TWAssets>& assets);
    // The walking cursor, following the play fields' reports on the centre.
    void startWalkingCursor();

    const ProgramObjects objects_;
    Options options_;
    // First: whatever else the delegate holds may post or observe on it until it goes.
    const std::shared_ptr<NotificationCenter> center_;
    std::shared_ptr<UpdateManager> updateManager_;
    std::shared_ptr<MovieFileManager> movieLibrary_;
    std::shared_ptr<GameSessionManager> manager_;
    KeyMonitor keyMonitor_;
    MenuState menuState_;
    std::unique_ptr<CursorSpinner> cursorSpinner_;
    std::unique_ptr<CursorSpinMultiplexer> walkingCursor_;
    std::vector<NotificationObserverToken> playFieldReports_;  // ended before the cursor goes
    std::shared_ptr<HelperClients> helpers_;
    std::vector<DefaultsObservation> soundSettingObservations_;
    std::vector<DefaultsObservation> packetLossObservations_;
    DefaultsObservation settingsPersistence_;
    QuitConfirmationWindowController* quitConfirmation_ = nullptr;
    std::unique_ptr<PreferencesWindows> preferencesWindows_;
    MovieListWindowController* movieListWindow_ = nullptr;
    std::unique_ptr<TWMusicWindowController> composerWindow_;
    bool started_ = false;
};
