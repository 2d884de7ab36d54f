#include "Platform/Logging/Logging.h"
#include "Tarnwick/App/AppDelegate.h"
#include "Tarnwick/App/Cursors.h"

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
#include "Tarnwick/Core/FolderBookmark.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Helpers/MusicProxy.h"
#include "Tarnwick/Helpers/SoundProxy.h"
#include "Tarnwick/Login/AccountOperations.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"
#include "Tarnwick/Macros/LiveMacroContentLoader.h"
#include "Tarnwick/LoginUI/WelcomeScreens.h"
#include "Tarnwick/MovieLibrary/MovieListWindowController.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/MacroEvents.h"
#include "Tarnwick/Window/MainWindow.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QMainWindow>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace {
std::shared_ptr<GameSessionManager> windowedManager(const AppDelegate::Made& made, std::shared_ptr<HelperClients> helpers,
                                                    const std::shared_ptr<NotificationCenter>& center,
                                                    std::shared_ptr<UpdateManager> updateManager,
                                                    std::shared_ptr<MovieFileManager> movieLibrary,
                                                    std::function<void()> startTransferWizard,
                                                    std::function<QMenuBar*(QWidget*)> makeMenuBar) {
    GameSessionEnvironment environment;
    environment.helpers = std::move(helpers);
    environment.notificationCenter = center;
    environment.updateManager = std::move(updateManager);
    environment.appSession = made.appSession;
    environment.defaults = made.defaults;
    environment.characterDb = made.characterDb;
    MainWindowEnvironment windows;
    windows.appSession = made.appSession;
    windows.makeGamePlayViews = [backends = made.renderBackends](TWGameSession& session,
                                                                 const std::shared_ptr<TWAssets>& assets,
                                                                 MainWindowSidebar& sidebar) {
        return makePlayingPaneViews(session, assets, sidebar, backends);
    };
    LoginUIEnvironment login;
    login.defaults = made.defaults;
    login.characterDb = made.characterDb;
    login.notificationCenter = center;
    login.accountConnections.notificationCenter = center;
    login.accountConnections.appSession = made.appSession;
    login.accountConnections.options = [defaults = made.defaults] {
        return accountConnectionOptions(AppDefaults(*defaults));
    };
    login.startTransferWizard = std::move(startTransferWizard);
    windows.makeWelcome = makeWelcomeScreens(std::move(login));
    windows.makeMenuBar = std::move(makeMenuBar);
    windows.importMovie = [movieLibrary](const std::filesystem::path& movie, bool moveOriginal,
                                         std::function<void(std::optional<std::string>)> done) {
        movieLibrary->importMovies({movie}, moveOriginal,
                                   [done = std::move(done)](auto, std::vector<std::string> errors) {
                                       std::optional<std::string> error;
                                       if (!errors.empty()) error = errors.front();
                                       DispatchQueue::main()->async([done, error] { done(error); });
                                   });
    };
    SideWindowEnvironment sideWindows;
    sideWindows.store = made.defaults;
    auto sessionWindows = SessionSideWindows::withMainWindow(windows, sideWindows);
    environment.makeMainWindow = std::move(sessionWindows.makeMainWindow);
    environment.makeMacroLoader = LiveMacroContentLoader::forSession;
    environment.makeSideWindows = std::move(sessionWindows.makeSideWindows);
    environment.movieRecorder = MoviePlayback::recorder(
        [appSession = made.appSession] {
            auto assets = appSession->assets();
            return assets ? assets->imageCache() : nullptr;
        },
        movieLibrary);
    return GameSessionManager::create(std::move(environment));
}
}  // namespace

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

// The program's own objects, made once where it is put together and never destroyed: observers
// and queued blocks may still reach them while the process exits.
AppDelegate::Made AppDelegate::made(const Options& options) {
    Made made;
    made.defaults = options.defaults ? options.defaults : &UserDefaults::standard();
    made.appSession = options.appSession ? options.appSession : &TWAppSession::shared();
    made.characterDb = options.characterDb ? options.characterDb : [] { return CharacterDb::shared(); };
    made.renderBackends = options.renderBackends ? options.renderBackends : RenderBackendRegistry::makeBuiltIn();
    return made;
}

AppDelegate::AppDelegate(Options options)
    : options_(std::move(options)),
      made_(made(options_)),
      center_(options_.notificationCenter ? options_.notificationCenter : std::make_shared<NotificationCenter>()),
      manager_(options_.manager) {}

AppDelegate::~AppDelegate() {
    if (qApp) qApp->removeEventFilter(this);
    delete quitConfirmation_;
    delete movieListWindow_;
}

void AppDelegate::startUp() {
    dispatchPreconditionOnMain();
    if (started_) return;
    started_ = true;
    LoggingSystem::bootstrap([](const std::string&) -> std::shared_ptr<LogHandler> {
        return std::make_shared<JournalLogHandler>(LogLevel::info);
    });
    AppDefaults(defaults()).registerAppDefaults();
    registerLoginDefaults(defaults());
    // A folder setting of an earlier form whose folder moved is asked for again with a dialog,
    // which never holds up the one who reads the setting.
    setFolderChooser(&PreferencesServices::modalFolderChooser);
    qApp->installEventFilter(this);
    // The play fields tell the walking cursor which session is in front and whose character walks.
    setWalkingCursorListener(&CursorSpinMultiplexer::shared());
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    helpers_ = std::make_shared<HelperClients>();
    musicStarter_ = std::make_unique<MusicClientStarter>(
        helpers_, [defaults = made_.defaults, center = center_] { return MusicProxy::standardOptions(*defaults, center); });
    followAssets();
    manager_ = options_.manager ? options_.manager
                                : windowedManager(
                                      made_, helpers_, center_, updateManager(), movieLibrary(),
                                      [this] { preferencesWindows().showTransferWizard(); },
                                      [this](QWidget* window) -> QMenuBar* { return makeMenuBar(window); });
    updateManager()->setImpersonationPrompt(&AppDelegate::askToImpersonate);
    if (options_.startSessions) {
        updateManager()->runCheck();
        manager_->newSession();
    }
    // Now that the first window's sidebar listens.
    if (const auto& failure = movieLibrary()->folderFailure())
        center_->postEvent(GlobalSidebarError{*failure, std::nullopt});
    checkMacroFolder();
    packetLossObservations_ = followPacketLossSettings(defaults(), manager_);
    settingsPersistence_ = reportSettingsPersistence(defaults(), *center_);
    MovieListWindowController::connectLibrary(movieLibrary(), appSession(), defaults());
    DispatchQueue::main()->async([this] { movieListWindow(); });
}

void AppDelegate::openFile(const std::filesystem::path& file) {
    dispatchPreconditionOnMain();
    QPointer<AppDelegate> self(this);
    appSession().whenReady(false, [self, file](const std::shared_ptr<TWAssets>&) {
        DispatchQueue::main()->async([self, file] {
            if (!self || !self->manager_ || applicationIsTerminating) return;
            MoviePlayback::playMovie(self->manager_->sessionForOpening(), file);
        });
    });
}

MovieListWindowController* AppDelegate::movieListWindow() {
    if (!movieListWindow_) {
        MovieListWindowController::Options options;
        options.manager = movieLibrary();
        // Each movie in a session of its own: free ones first, then those playing a movie, then new.
        options.services.play = [this](const std::vector<std::shared_ptr<Movie>>& movies) {
            if (!manager_) return;
            const auto sessions = manager_->sessionsForOpening(movies.size());
            for (std::size_t i = 0; i < movies.size() && i < sessions.size(); ++i)
                MoviePlayback::playMovie(sessions[i], movies[i]->fileUrl());
        };
        options.isTerminating = [] { return applicationIsTerminating.load(); };
        options.store = made_.defaults;
        movieListWindow_ = new MovieListWindowController(std::move(options));
    }
    return movieListWindow_;
}

void AppDelegate::followAssets() {
    std::weak_ptr<HelperClients> weakHelpers = helpers_;
    // A stand-in client from the options, else the application's own proxy, kept as a proxy so
    // that its settings follow the preferences.
    auto makeSound = options_.makeSoundClient;
    // Makings may overlap when updates follow each other: only the newest sound file's client stays.
    auto newest = std::make_shared<std::atomic<std::uint64_t>>(0);
    QPointer<AppDelegate> self(this);
    appSession().whenReady(true, [self, weakHelpers, makeSound, newest,
                                  defaults = made_.defaults](const std::shared_ptr<TWAssets>& assets) {
        if (!assets) return;
        DispatchQueue::main()->async([self, assets] {
            if (self) self->assetsBecameReady(assets);
        });
        // The client waits up to seconds for the helper's first answer: made on a global queue.
        const std::uint64_t generation = ++*newest;
        DispatchQueue::global()->async([weakHelpers, makeSound, newest, generation, defaults,
                                        soundFile = assets->soundFile()] {
            if (!soundFile) return;
            std::shared_ptr<SoundProxy> proxy;
            std::shared_ptr<SoundClient> client;
            if (makeSound)
                client = makeSound(*soundFile);
            else
                client = proxy =
                    SoundProxy::create(*soundFile, SoundProxy::Settings::fromDefaults(*defaults));
            if (applicationIsTerminating || generation != newest->load()) return;
            auto helpers = weakHelpers.lock();
            if (!helpers) return;
            if (proxy)
                helpers->setSound(std::move(proxy));
            else
                helpers->setSoundClient(std::move(client));
        });
    });
    soundSettingObservations_ = SoundProxy::followSettings(defaults(), [weakHelpers] {
        auto helpers = weakHelpers.lock();
        return helpers ? helpers->soundProxy() : nullptr;
    });
}

void AppDelegate::assetsBecameReady(const std::shared_ptr<TWAssets>& assets) {
    dispatchPreconditionOnMain();
    if (preferencesWindows_) preferencesWindows_->imageFileChanged(assets->imageFile());
    // The movie list draws its previews with the pictures of the newest image file.
    MovieListWindowController::connectLibrary(movieLibrary(), appSession(), defaults());
}

void AppDelegate::applicationWillTerminate() {
    applicationIsTerminating = true;
    // The player sees the quit at once; whatever still has to end does so behind hidden windows.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->hide();
    // A recording still running is finished (its frame count written), behind the hidden windows.
    if (manager_)
        for (const auto& session : manager_->sessionList())
            if (session->isRecordingMovie()) session->stopMovieRecording();
    // Game connections end now: their I/O threads must be gone before the process exits.
    if (manager_)
        for (const auto& session : manager_->sessionList())
            if (auto connection = session->state().connection()) connection->shutDown();
    // So do movie players: their threads build frames with parts of the program that the exit
    // takes down (a player left running read a destroyed message interpreter at quit).
    if (manager_)
        for (const auto& session : manager_->sessionList())
            if (auto player = session->movies().moviePlayer()) {
                player->cancel();
                player->join();
            }
    // The helper connections close now, while every part of the process still stands.
    if (helpers_) helpers_->setSound(nullptr);
    musicStarter_.reset();
    if (helpers_) helpers_->setMusic(nullptr);
    // Label changes wait a few seconds before they are written; at quit nothing may wait.
    LabelConfiguration::saveAllPending();
    defaults().synchronize();
}

std::optional<std::string> AppDelegate::macroFolderProblem(UserDefaults& defaults) {
    // A stored folder record names its place even when the folder there is gone or is a file (it
    // then reads as no folder): that place is what is checked. A value of an earlier form is
    // imported, which may ask for the folder again.
    const auto value = defaults.objectForKey(DefaultsKey::macroFolder);
    if (!value) return std::nullopt;
    std::optional<std::filesystem::path> folder;
    if (const auto record = FolderBookmark::fromJson(*value))
        folder = record->path;
    else
        folder = getFolderUrl(defaults, DefaultsKey::macroFolder);
    if (!folder) return std::nullopt;
    std::error_code error;
    auto status = std::filesystem::status(*folder, error);
    if (!std::filesystem::exists(status))
        return "The macro folder you have selected doesn't seem to exist.  If you've moved your macro folder, please "
               "open the preferences window and set the updated location.";
    if (!std::filesystem::is_directory(status))
        return "The macro folder you have selected seems to have been replaced by a file.  If you've moved your macro "
               "folder, please open the preferences window and set the updated location.";
    return std::nullopt;
}

void AppDelegate::askToImpersonate(const UpdateManager::ImpersonationQuestion& question,
                                   std::function<void(bool accepted)> answer) {
    auto* box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"), QString::fromStdString(question.message));
    box->setObjectName("impersonationQuestion");
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QString::fromStdString(question.informativeText));
    auto* ok = box->addButton(QString::fromStdString(question.defaultButton), QMessageBox::AcceptRole);
    box->addButton(QString::fromStdString(question.cancelButton), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, ok, answer = std::move(answer)](int) { answer(box->clickedButton() == ok); });
    box->open();
}

std::vector<DefaultsObservation> AppDelegate::followPacketLossSettings(UserDefaults& defaults,
                                                                       std::weak_ptr<GameSessionManager> manager) {
    using Setter = void (TWConnectionProtocol::*)(int);
    auto follow = [manager](Setter set) {
        return [manager, set](std::int64_t value) {
            const int percentage = static_cast<int>(std::clamp<std::int64_t>(value, 0, 100));
            DispatchQueue::main()->async([manager, set, percentage] {
                dispatchPreconditionOnMain();
                auto sessions = manager.lock();
                if (!sessions) return;
                for (const auto& session : sessions->sessionList())
                    if (auto connection = session->state().connection()) (connection.get()->*set)(percentage);
            });
        };
    };
    const AppDefaults keys(defaults);
    std::vector<DefaultsObservation> observations;
    observations.push_back(
        keys.incomingPacketLossPercentage.observe(follow(&TWConnectionProtocol::setIncomingPacketLossPercentage)));
    observations.push_back(
        keys.outgoingPacketLossPercentage.observe(follow(&TWConnectionProtocol::setOutgoingPacketLossPercentage)));
    return observations;
}

DefaultsObservation AppDelegate::reportSettingsPersistence(UserDefaults& defaults, NotificationCenter& center) {
    return defaults.addPersistenceObserver([&center](const std::optional<std::string>& failure) {
        center.postEvent(GlobalSidebarError{failure ? "Your settings are not being saved (" + *failure + ")."
                                                    : "Your settings are being saved again.",
                                            std::nullopt});
    });
}

const std::shared_ptr<UpdateManager>& AppDelegate::updateManager() {
    if (!updateManager_) {
        UpdateManager::Environment environment;
        environment.files = UpdateEnvironment::standard(defaults(), center_);
        environment.appSession = made_.appSession;
        updateManager_ = UpdateManager::create(std::move(environment));
    }
    return updateManager_;
}

const std::shared_ptr<MovieFileManager>& AppDelegate::movieLibrary() {
    if (!movieLibrary_)
        movieLibrary_ = options_.movieLibrary ? options_.movieLibrary : MovieFileManager::createForApplication(center_);
    return movieLibrary_;
}

void AppDelegate::checkMacroFolder() {
    if (auto problem = macroFolderProblem(defaults()))
        center_->postEvent(GlobalSidebarError{*problem, std::nullopt});
}

QuitConfirmationWindowController* AppDelegate::quitConfirmation() {
    if (!quitConfirmation_) quitConfirmation_ = new QuitConfirmationWindowController([] { QCoreApplication::exit(0); });
    return quitConfirmation_;
}

TWMusicWindowController& AppDelegate::showComposerWindow() {
    if (!composerWindow_) {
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
        PreferencesServices services;
        services.notificationCenter = center_;
        services.store = made_.defaults;
        services.characterDb = made_.characterDb;
        services.assets = [this] { return appSession().assets(); };
        services.whenAssetsReady = [this](std::function<void(std::shared_ptr<TWAssets>)> ready) {
            appSession().whenReady(false, [ready = std::move(ready)](const std::shared_ptr<TWAssets>& assets) {
                ready(assets);
            });
        };
        // The demo sound: sound 1 for no session; handed on, never waited for. The delegate
        // outlives every window it makes.
        services.playSoundDemo = [this] {
            if (helpers_)
                if (auto sound = helpers_->sound()) sound->play(-1, {1});
        };
        // The demo tune: the performer "DEMO" stops, then plays "cdef" on instrument 13; the
        // music client shows the helper's answers in the sidebar.
        services.playMusicDemo = [this] {
            auto music = helpers_ ? helpers_->music() : nullptr;
            if (!music) return;
            SongCommand stop;
            stop.who = "DEMO";
            stop.body = SongCommand::stop{};
            music->handle(-1, stop);
            SongCommand play;
            play.who = "DEMO";
            play.with = {"DEMO"};
            play.instrument = 13;
            play.initialTempo = 120;
            play.initialVolume = 100;
            play.showErrors = true;
            play.body = SongCommand::notes{"cdef"};
            music->handle(-1, play);
        };
        preferencesWindows_ = std::make_unique<PreferencesWindows>(std::move(services));
    }
    return *preferencesWindows_;
}

bool AppDelegate::someSessionPlaysLive() const {
    if (!manager_) return false;
    for (const auto& session : manager_->sessionList()) {
        auto state = session->state();
        bool plays = state.is<TWGameSession::State::loginSucceeded>() || state.is<TWGameSession::State::active>();
        if (plays && !session->movies().isPlayingMovieNow()) return true;
    }
    return false;
}

bool AppDelegate::keyDownPassesOn(const KeyMonitorFacts& facts, const std::function<std::optional<bool>()>& keySession,
                                  const std::function<bool()>& quitConfirmationUsesUp) {
    if (!facts.someSessionPlays) return true;
    std::optional<bool> passOn = keySession ? keySession() : std::nullopt;
    if (passOn && !*passOn) return false;  // used up by the key session
    if (!facts.someSessionPlaysLive) return true;
    if (!facts.delayQuittingWhilePlaying) return true;
    return !quitConfirmationUsesUp();
}

std::shared_ptr<TWGameSession> AppDelegate::keySession() const {
    if (!manager_) return nullptr;
    return manager_->sessionFor(static_cast<const void*>(QApplication::activeWindow()));
}

AppDelegate::KeyDecision AppDelegate::decideKeyDown(const QKeyEvent& key) {
    dispatchPreconditionOnMain();
    KeyMonitorFacts facts;
    if (manager_) {
        for (const auto& session : manager_->sessionList()) {
            const auto state = session->state();
            const bool plays =
                state.is<TWGameSession::State::loginSucceeded>() || state.is<TWGameSession::State::active>();
            facts.someSessionPlays = facts.someSessionPlays || plays;
            facts.someSessionPlaysLive =
                facts.someSessionPlaysLive || (plays && !session->movies().isPlayingMovieNow());
        }
    }
    facts.delayQuittingWhilePlaying = defaults().boolForKey(DefaultsKey::delayQuittingWhilePlaying);
    const auto session = keySession();
    bool quit = false;
    const bool passes = keyDownPassesOn(
        facts,
        [&]() -> std::optional<bool> {
            if (!session) return std::nullopt;
            return session->keyRouter().handleKeyEvent(sessionKeyEvent(key));
        },
        [&] {
            quit = QuitConfirmationWindowController::matchesQuitKeystroke(key);
            return quit;
        });
    if (passes) return KeyDecision::passOn;
    return quit ? KeyDecision::quitConfirmation : KeyDecision::usedUp;
}

bool AppDelegate::handleKeyDown(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt offers a key to the shortcuts (ShortcutOverride) before it delivers it (KeyPress): the
    // decision is made once, at whichever comes first, and the key press takes the override's.
    const PendingKey identity{key->key(), key->modifiers(), key->isAutoRepeat(), key->nativeScanCode()};
    KeyDecision decision;
    if (event->type() == QEvent::KeyPress && pendingKey_ && pendingKey_->first == identity) {
        decision = pendingKey_->second;
        pendingKey_.reset();
    } else {
        decision = decideKeyDown(*key);
        if (event->type() == QEvent::ShortcutOverride) pendingKey_ = std::make_pair(identity, decision);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        if (decision == KeyDecision::passOn) {
            QWidget* window = QApplication::activeWindow();
            // A shortcut may run now: its item is validated as the menu would be.
            if (auto* bar = menuBarOf(window)) {
                bar->validateAll();
                return false;
            }
            // The menu's key equivalents work from every window of the application, as they do
            // where the menu bar is the screen's: a side window or the preferences has no bar of
            // its own, so a main window's bar runs the item for it. A modal dialog keeps its keys.
            if (!QApplication::activeModalWidget())
                if (auto* bar = anyMenuBar();
                    bar && bar->runKeyEquivalent(QKeySequence(key->keyCombination()), window)) {
                    pendingKey_ = std::make_pair(identity, KeyDecision::usedUp);
                    event->accept();
                    return true;
                }
            return false;
        }
        // Claimed: the menu shortcut does not fire and the key press follows.
        event->accept();
        return true;
    }
    switch (decision) {
    case KeyDecision::passOn: return false;
    case KeyDecision::usedUp: return true;
    case KeyDecision::quitConfirmation: return quitConfirmation()->run(*key);
    }
    return false;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Every key event reaches the filter once per receiver up the parent chain; only the first
    // delivery (to a window or its focus widget) counts.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : widget->window();
        if (widget == first && handleKeyDown(watched, event)) return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- menus ----

AppMenuBar* AppDelegate::makeMenuBar(QWidget* window) {
    AppMenuBar::Handler handler;
    handler.validate = [this](MenuCommand command, QWidget* w, const std::optional<std::string>& identifier) {
        return validateMenuCommand(command, w, identifier);
    };
    handler.run = [this](MenuCommand command, QWidget* w, const std::optional<std::string>& identifier) {
        runMenuCommand(command, w, identifier);
    };
    handler.labelNames = [this]() -> std::vector<std::string> {
        if (!manager_) return {};
        for (const auto& session : manager_->sessionList()) {
            const TWGameSession::State state = session->state();
            if (const auto* active = state.as<TWGameSession::State::active>(); active && active->labels)
                return active->labels->allLabels();
        }
        return {};
    };
    handler.debugEnabled = [store = made_.defaults] { return AppDefaults(*store).debugEnabled.get(); };
    handler.multipleSessionsEnabled = [store = made_.defaults] {
        return AppDefaults(*store).enableMultipleGameSessions.get();
    };
    handler.observeVisibility = [store = made_.defaults](std::function<void()> changed) {
        const AppDefaults defaults(*store);
        std::vector<DefaultsObservation> observations;
        observations.push_back(defaults.debugEnabled.observe([changed](bool) { changed(); }));
        observations.push_back(defaults.enableMultipleGameSessions.observe([changed](bool) { changed(); }));
        return observations;
    };
    return new AppMenuBar(window, std::move(handler));
}

AppMenuBar* AppDelegate::menuBarOf(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main) return nullptr;
    return qobject_cast<AppMenuBar*>(main->menuWidget());
}

AppMenuBar* AppDelegate::anyMenuBar() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* bar = menuBarOf(window)) return bar;
    return nullptr;
}

std::shared_ptr<TWGameSession> AppDelegate::sessionOfWindow(QWidget* window) const {
    if (!manager_ || !window) return nullptr;
    return manager_->sessionFor(static_cast<const void*>(window));
}

MenuSessionView AppDelegate::menuSessionView(const TWGameSession& session) {
    MenuSessionView view;
    const TWGameSession::State state = session.state();
    const auto* active = state.as<TWGameSession::State::active>();
    view.active = active != nullptr;
    view.plays = view.active || state.is<TWGameSession::State::loginSucceeded>();
    view.playsMovie = session.movies().isPlayingMovieNow();
    view.records = session.isRecordingMovie();
    view.selectedPlayer = session.commands().selectedCharacterName();
    if (active && active->labels && view.selectedPlayer)
        view.selectedPlayerStatus = active->labels->status(*view.selectedPlayer);
    if (const auto& item = session.commands().selectedItem())
        view.selectedItem = MenuSessionView::Item{item->itemName, item->equipped};
    return view;
}

MenuItemState AppDelegate::validateMenuCommand(MenuCommand command, QWidget* window,
                                               const std::optional<std::string>& identifier) const {
    dispatchPreconditionOnMain();
    MenuSettings settings;
    const AppDefaults defaults(this->defaults());
    settings.soundEnabled = defaults.soundEnabled.get();
    settings.bardEnabled = defaults.bardEnabled.get();
    settings.enableMultipleGameSessions = defaults.enableMultipleGameSessions.get();
    // Validation runs for every item at every key press: it never asks for a folder (the start-up
    // check, the preferences and the commands that load macros do, once per stale value).
    settings.macroFolderResolves =
        getFolderUrl(this->defaults(), DefaultsKey::macroFolder, FolderImport::withoutAsking).has_value();
    settings.someSessionDoesNotPlay = false;
    if (manager_)
        for (const auto& session : manager_->sessionList()) {
            const auto state = session->state();
            if (!state.is<TWGameSession::State::loginSucceeded>() && !state.is<TWGameSession::State::active>())
                settings.someSessionDoesNotPlay = true;
        }
    std::optional<MenuSessionView> view;
    if (auto session = sessionOfWindow(window)) view = menuSessionView(*session);
    return ::validateMenuCommand(command, view, identifier, settings);
}

void AppDelegate::runMenuCommand(MenuCommand command, QWidget* window, const std::optional<std::string>& identifier) {
    dispatchPreconditionOnMain();
    const MenuCommandRow& row = menuCommandRow(command);
    if (row.run) {
        row.run(*this, window);
        return;
    }
    // A window whose session has ended has none: nothing happens.
    const auto session = sessionOfWindow(window);
    if (!session) {
        if (command != MenuCommand::assignLabel) QApplication::beep();
        return;
    }
    if (row.runOnSession) row.runOnSession(*this, *session, identifier);
}
