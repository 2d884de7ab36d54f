/*
 * Assembles the program from the objects handed to it and runs its start-up and shutdown.
 * startUp() registers the settings and then makes the helper clients, the session manager and the
 * observers, in an order where later steps rely on earlier ones; applicationWillTerminate() ends
 * and saves in a fixed order too. The update manager, the movie library and the secondary windows
 * come from accessors that build them on first call and keep them, while shutdown reads the
 * members directly so that it builds none of them. Callbacks handed out here look up the assets
 * and the quit flag when they run, not when they are made.
 */
#include "Platform/Logging/Logging.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/Cursors.h"
#include "Tarnwick/App/ImpersonationDialog.h"
#include "Tarnwick/App/MacroFolderCheck.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/App/Preferences/PreferencesWindows.h"
#include "Tarnwick/App/AppMenuBar.h"
#include "Tarnwick/App/QuitConfirmationWindowController.h"
#include "Tarnwick/Auxiliary/TWMusicWindowController.h"
#include "Tarnwick/Auxiliary/SessionSideWindows.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Helpers/MusicProxy.h"
#include "Tarnwick/Login/AccountOperations.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"
#include "Tarnwick/Macros/LiveMacroContentLoader.h"
#include "Tarnwick/LoginUI/WelcomeScreens.h"
#include "Tarnwick/MovieLibrary/MovieListWindowController.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Session/CharacterDatabaseRecorder.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Window/WalkingCursorListener.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QApplication>
#include <QPointer>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace {
// Builds the manager whose sessions get real windows by filling nested environments from the
// inside out: the login environment goes into the main window's, and that one, with the side
// windows', into the session environment. Addresses of the settings and the app session stay in
// these environments and their closures after the return, so both objects must outlive the
// manager.
std::shared_ptr<GameSessionManager> windowedManager(const ProgramObjects& made, std::shared_ptr<HelperClients> helpers,
                                                    const std::shared_ptr<NotificationCenter>& center,
                                                    std::shared_ptr<UpdateManager> updateManager,
                                                    std::shared_ptr<MovieFileManager> movieLibrary,
                                                    std::function<void()> startTransferWizard,
                                                    std::function<QMenuBar*(QWidget*)> makeMenuBar) {
    GameSessionEnvironment environment;
    environment.helpers = std::move(helpers);
    environment.notificationCenter = center;
    environment.updateManager = std::move(updateManager);
    environment.appSession = &made.appSession;
    environment.defaults = &made.defaults;
    environment.characterDb = made.characterDb;
    MainWindowEnvironment windows;
    windows.appSession = &made.appSession;
    windows.makeGamePlayViews = [backends = made.renderBackends](TWGameSession& session,
                                                                 const std::shared_ptr<TWAssets>& assets,
                                                                 MainWindowSidebar& sidebar) {
        return makePlayingPaneViews(session, assets, sidebar, backends);
    };
    LoginUIEnvironment login;
    login.defaults = &made.defaults;
    login.characterDb = made.characterDb;
    login.secretStore = made.secretStore;
    login.notificationCenter = center;
    login.accountConnections.notificationCenter = center;
    login.accountConnections.appSession = &made.appSession;
    // A function instead of a finished value: the settings are read again whenever the options are
    // asked for, so a change applies without rebuilding the environment.
    login.accountConnections.options = [defaults = &made.defaults] {
        return accountConnectionOptions(AppDefaults(*defaults));
    };
    login.startTransferWizard = std::move(startTransferWizard);
    windows.makeWelcome = makeWelcomeScreens(std::move(login));
    windows.makeMenuBar = std::move(makeMenuBar);
    windows.importMovie = [movieLibrary](const std::filesystem::path& movie, bool moveOriginal,
                                         std::function<void(std::optional<std::string>)> done) {
        movieLibrary->importMovie(movie, moveOriginal, std::move(done));
    };
    SideWindowEnvironment sideWindows;
    sideWindows.store = &made.defaults;
    auto sessionWindows = SessionSideWindows::withMainWindow(windows, sideWindows);
    environment.makeMainWindow = std::move(sessionWindows.makeMainWindow);
    environment.makeMacroLoader = LiveMacroContentLoader::forSession;
    environment.makeSideWindows = std::move(sessionWindows.makeSideWindows);
    // The recorder gets a lookup for the image cache, not the cache itself: while no assets are
    // loaded the lookup gives null, and after an update it gives the cache of the assets current
    // then.
    environment.movieRecorder = MoviePlayback::recorder(
        [appSession = &made.appSession] {
            auto assets = appSession->assets();
            return assets ? assets->imageCache() : nullptr;
        },
        movieLibrary);
    if (movieLibrary) environment.movieFolder = movieLibrary->directory();
    return GameSessionManager::create(std::move(environment));
}
}  // namespace

AppDelegate::AppDelegate(ProgramObjects objects) : AppDelegate(std::move(objects), Options{}) {}

// Members initialize in the order the header declares them, so center_ and manager_ can read
// options_, and moving a declaration there changes what the initializers here may use. With no
// manager in the options manager_ stays null until startUp(), and code that may run earlier has to
// allow for that.
AppDelegate::AppDelegate(ProgramObjects objects, Options options)
    : objects_(std::move(objects)),
      options_(std::move(options)),
      center_(options_.notificationCenter ? options_.notificationCenter : std::make_shared<NotificationCenter>()),
      manager_(options_.manager),
      keyMonitor_(objects_.defaults, manager_, [this] { return quitConfirmation(); }),
      menuState_(objects_.defaults, manager_) {
    if (!objects_.characterDb || !objects_.renderBackends || !objects_.secretStore)
        fatalError("The application needs its character database, renderer backends and saved-password store");
}

AppDelegate::~AppDelegate() {
    // The helper clients may outlive the delegate (sessions hold them), but a music client still
    // being made reads the settings the delegate was given: it ends, and is waited for, now.
    if (helpers_) helpers_->endForQuit();
    // These two are held by raw pointer and owned here. They go in the body, while members their
    // callbacks use, such as manager_, still exist; deleting one that was not made does nothing.
    delete quitConfirmation_;
    delete movieListWindow_;
}

void AppDelegate::startUp() {
    dispatchPreconditionOnMain();
    if (started_) return;
    // A test runner or preview host that loads the program sets one of these (to any value, even
    // empty); it gets the program without anything started.
    if (std::getenv("XCTestConfigurationFilePath") || std::getenv("XCODE_RUNNING_FOR_PREVIEWS")) return;
    // Set only past the test-host check, so a call that returned there leaves the delegate
    // unstarted: helpers_ stays null and the quit handler is not connected.
    started_ = true;
    LoggingSystem::bootstrap([](const std::string&) -> std::shared_ptr<LogHandler> {
        return std::make_shared<JournalLogHandler>(LogLevel::info);
    });
    UserDefaults& defaults = objects_.defaults;
    AppDefaults(defaults).registerAppDefaults();
    registerLoginDefaults(defaults);
    // A folder setting of an earlier form whose folder moved is asked for again with a dialog,
    // which never holds up the one who reads the setting.
    setFolderChooser(&PreferencesServices::modalFolderChooser);
    keyMonitor_.install();
    startWalkingCursor();
    // With the delegate as receiver the connection ends with it. Both exit() and quit() lead to
    // aboutToQuit, so the saving done in the handler does not depend on which of them ended the
    // event loop.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    helpers_ = std::make_shared<HelperClients>();
    helpers_->keepMusicStarter(std::make_unique<MusicClientStarter>(helpers_, [defaults = &defaults, center = center_] {
        return MusicProxy::standardOptions(*defaults, center);
    }));
    // Before the update check can bring the first assets.
    soundSettingObservations_ = helpers_->followSoundFiles(objects_.appSession, options_.makeSoundClient, defaults,
                                                           [] { return applicationIsTerminating.load(); });
    followAssets();
    // A supplied manager is taken as it is. Otherwise evaluating the arguments also creates the
    // update manager and the movie library if nothing asked for them before, so both already exist
    // when the first session starts.
    manager_ = options_.manager ? options_.manager
                                : windowedManager(
                                      objects_, helpers_, center_, updateManager(), movieLibrary(),
                                      [this] { preferencesWindows().showTransferWizard(); },
                                      [this](QWidget* window) -> QMenuBar* { return makeMenuBar(window); });
    updateManager()->setImpersonationPrompt(&ImpersonationDialog::ask);
    // With startSessions off the remaining steps still run; just the sweep of leftover update
    // files, the update check and the first session are left out. The prompt above is set before
    // the check starts, so that it is in place if the check needs it.
    if (options_.startSessions) {
        updateManager()->removeLeftoverFiles();
        updateManager()->runCheck();
        manager_->newSession();
    }
    // Now that the first window's sidebar listens.
    if (const auto& failure = movieLibrary()->folderFailure())
        center_->postEvent(GlobalSidebarError{*failure, std::nullopt});
    if (const auto problem = defaults.loadProblem()) center_->postEvent(GlobalSidebarError{*problem, std::nullopt});
    MacroFolderCheck::run(defaults, *center_);
    packetLossObservations_ = GameSessionManager::followPacketLossSettings(defaults, manager_);
    settingsPersistence_ = AppDefaults(defaults).reportPersistence(*center_);
    MovieListWindowController::connectLibrary(movieLibrary(), objects_.appSession, defaults,
                                              objects_.renderBackends->contexts());
    DispatchQueue::main()->async([this] { movieListWindow(); });
}

void AppDelegate::openFile(const std::filesystem::path& file) {
    MoviePlayback::openWhenReady(objects_.appSession, manager_, file, [] { return applicationIsTerminating.load(); });
}

MovieListWindowController* AppDelegate::movieListWindow() {
    if (!movieListWindow_) {
        MovieListWindowController::Options options;
        options.manager = movieLibrary();
        // Each movie in a session of its own: free ones first, then those playing a movie, then new.
        options.services.play = [this](const std::vector<std::shared_ptr<Movie>>& movies) {
            std::vector<std::filesystem::path> files;
            for (const auto& movie : movies) files.push_back(movie->fileUrl());
            if (manager_) MoviePlayback::playInSessions(*manager_, files);
        };
        options.isTerminating = [] { return applicationIsTerminating.load(); };
        options.store = &objects_.defaults;
        movieListWindow_ = new MovieListWindowController(std::move(options));
    }
    return movieListWindow_;
}

void AppDelegate::followAssets() {
    // The callback may outlast the delegate and may arrive on another thread. So it holds a
    // QPointer, which turns null when the delegate is destroyed, and tests it after the hop to the
    // main queue, immediately before use.
    QPointer<AppDelegate> self(this);
    objects_.appSession.whenReady(true, [self](const std::shared_ptr<TWAssets>& assets) {
        if (!assets) return;
        DispatchQueue::main()->async([self, assets] {
            if (self) self->assetsBecameReady(assets);
        });
    });
}

void AppDelegate::assetsBecameReady(const std::shared_ptr<TWAssets>& assets) {
    dispatchPreconditionOnMain();
    // Tests the member and does not call preferencesWindows(), which would create the windows just
    // to refresh them; windows made later ask for the current assets through their services.
    if (preferencesWindows_) preferencesWindows_->imageFileChanged(assets->imageFile());
    // The movie list draws its previews with the pictures of the newest image file.
    MovieListWindowController::connectLibrary(movieLibrary(), objects_.appSession, objects_.defaults,
                                              objects_.renderBackends->contexts());
}

void AppDelegate::applicationWillTerminate() {
    // Set before anything is ended, because work that is still waiting, such as a movie file whose
    // assets are not ready, was given this flag to test.
    applicationIsTerminating = true;
    // The player sees the quit at once; whatever still has to end does so behind hidden windows.
    orderOutAllWindows();
    if (manager_) manager_->endForQuit();
    // An update under way ends, and what it downloaded so far goes before the process exits; a
    // step that runs past the short wait leaves its folder to the next start's sweep.
    if (updateManager_) updateManager_->endForQuit();
    if (helpers_) helpers_->endForQuit();
    // Label changes wait a few seconds before they are written; at quit nothing may wait.
    LabelConfiguration::saveAllPending();
    // The characters the sessions saw and the database has not taken yet get one last, short
    // chance; what is still left is logged, not lost without a word.
    CharacterDatabaseRecorder::storeWaitingBeforeQuit();
    // Comes after the steps that end the sessions and save the labels, so a setting changed by one
    // of them is still written.
    objects_.defaults.synchronize();
    // The counts of lines that a server's input repeated and the throttle still holds back.
    LoggingSystem::writeHeldBackLines();
}

const std::shared_ptr<UpdateManager>& AppDelegate::updateManager() {
    if (!updateManager_) {
        UpdateManager::Environment environment;
        environment.files = UpdateEnvironment::standard(objects_.defaults, center_);
        environment.appSession = &objects_.appSession;
        updateManager_ = UpdateManager::create(std::move(environment));
    }
    return updateManager_;
}

const std::shared_ptr<MovieFileManager>& AppDelegate::movieLibrary() {
    if (!movieLibrary_)
        movieLibrary_ = options_.movieLibrary ? options_.movieLibrary : MovieFileManager::createForApplication(center_);
    return movieLibrary_;
}

QuitConfirmationWindowController* AppDelegate::quitConfirmation() {
    // exit() ends the event loop without asking windows to close, so a window that still plays
    // cannot refuse; aboutToQuit follows and runs applicationWillTerminate().
    if (!quitConfirmation_) quitConfirmation_ = new QuitConfirmationWindowController([] { QCoreApplication::exit(0); });
    return quitConfirmation_;
}

TWMusicWindowController& AppDelegate::showComposerWindow() {
    if (!composerWindow_) {
        // Held weakly so that the composer window does not keep the helper clients alive; once
        // they are gone it gets no proxy. The pointer is taken when the window is first made, so
        // that has to happen after startUp() has set helpers_.
        std::weak_ptr<HelperClients> helpers = helpers_;
        composerWindow_ = std::make_unique<TWMusicWindowController>([helpers]() -> std::shared_ptr<MusicProxy> {
            auto clients = helpers.lock();
            return clients ? clients->musicProxy() : nullptr;
        });
    }
    makeKeyAndOrderFront(*composerWindow_);
    return *composerWindow_;
}

PreferencesWindows& AppDelegate::preferencesWindows() {
    if (!preferencesWindows_) {
        PreferencesServices services(objects_.defaults, center_, objects_.characterDb);
        services.secretStore = objects_.secretStore;
        services.assets = [this] { return objects_.appSession.assets(); };
        services.whenAssetsReady = [this](std::function<void(std::shared_ptr<TWAssets>)> ready) {
            objects_.appSession.whenReady(false, [ready = std::move(ready)](const std::shared_ptr<TWAssets>& assets) {
                ready(assets);
            });
        };
        // The delegate outlives every window it makes.
        services.playSoundDemo = [this] {
            if (helpers_) helpers_->playSoundDemo();
        };
        services.playMusicDemo = [this] {
            if (helpers_) helpers_->playMusicDemo();
        };
        preferencesWindows_ = std::make_unique<PreferencesWindows>(std::move(services));
    }
    return *preferencesWindows_;
}

void AppDelegate::startWalkingCursor() {
    // The play fields tell the walking cursor which session is in front and whose character walks.
    cursorSpinner_ = std::make_unique<CursorSpinner>(objects_.defaults);
    // The order follows the references: the multiplexer is built on the spinner, and the play
    // field reports on the multiplexer. The header declares the three members in the same order,
    // so they are destroyed in reverse.
    walkingCursor_ = std::make_unique<CursorSpinMultiplexer>(*cursorSpinner_, objects_.defaults);
    playFieldReports_ = followPlayFields(*center_, *walkingCursor_);
}

void AppDelegate::showMovieList() {
    movieLibrary()->loadMoviesIfNeeded();
    movieListWindow()->showWindow();
}

std::shared_ptr<TWGameSession> AppDelegate::sessionOfWindow(QWidget* window) const {
    return menuState_.sessionOfWindow(window);
}

AppMenuBar* AppDelegate::makeMenuBar(QWidget* window) {
    // The window is the bar's parent and deletes it, so no pointer is kept here. A chosen command
    // comes back through the handler of menuState_ to runMenuCommand(), with the delegate as the
    // context that supplies sessions, settings and windows.
    return new AppMenuBar(window, menuState_.handler([this](MenuCommand command, QWidget* w,
                                                            const std::optional<std::string>& identifier) {
        runMenuCommand(*this, command, w, identifier);
    }));
}
