#include "Platform/Logging/Logging.h"
#include "Tarnwick/App/AppDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/App/Preferences/PreferencesWindows.h"
#include "Tarnwick/App/QuitConfirmation.h"
#include "Tarnwick/Auxiliary/SessionSideWindows.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/FolderBookmark.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/UserDefaultsKeys.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Helpers/MusicProxy.h"
#include "Tarnwick/Helpers/SoundProxy.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"
#include "Tarnwick/Macros/LiveMacroContentLoader.h"
#include "Tarnwick/LoginUI/WelcomeScreens.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/MacroEvents.h"
#include "Tarnwick/Window/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <filesystem>

namespace {
std::shared_ptr<GameSessionManager> windowedManager(std::shared_ptr<HelperClients> helpers,
                                                    std::function<void()> startTransferWizard) {
    GameSessionEnvironment environment;
    environment.helpers = std::move(helpers);
    MainWindowEnvironment windows;
    windows.makeGamePlayViews = makePlayingPaneViews;
    LoginUIEnvironment login;
    login.startTransferWizard = std::move(startTransferWizard);
    windows.makeWelcome = makeWelcomeScreens(std::move(login));
    environment.makeMainWindow = TWMainWindowController::windowsFactory(windows);
    environment.makeMacroLoader = LiveMacroContentLoader::forSession;
    environment.makeSideWindows = SessionSideWindows::factory();
    environment.movieRecorder = MoviePlayback::recorder(
        [] {
            auto assets = TWAppSession::shared().assets();
            return assets ? assets->imageCache() : nullptr;
        },
        MovieFileManager::movieDirectory());
    return GameSessionManager::create(std::move(environment));
}
}  // namespace

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options) : options_(std::move(options)) {}

AppDelegate::~AppDelegate() {
    if (qApp) qApp->removeEventFilter(this);
    delete quitConfirmation_;
}

bool AppDelegate::runningUnderTests() {
    static const bool value =
        std::getenv("XCTestConfigurationFilePath") != nullptr || std::getenv("XCODE_RUNNING_FOR_PREVIEWS") != nullptr;
    return value;
}

void AppDelegate::startUp() {
    dispatchPreconditionOnMain();
    if (runningUnderTests() || started_) return;
    started_ = true;
    LoggingSystem::bootstrap(
        [](const std::string&) -> std::shared_ptr<LogHandler> { return std::make_shared<JournalLogHandler>(LogLevel::info); });
    AppDefaults().registerAppDefaults();
    registerLoginDefaults();
    qApp->installEventFilter(this);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    helpers_ = std::make_shared<HelperClients>();
    musicStarter_ = std::make_unique<MusicClientStarter>(helpers_);
    startSoundClient();
    manager_ = options_.manager ? options_.manager : windowedManager(helpers_, [this] { preferencesWindows().showTransferWizard(); });
    if (options_.startSessions) {
        UpdateManager::shared()->runCheck();
        manager_->newSession();
    }
    checkMacroFolder();
}

void AppDelegate::startSoundClient() {
    // The client waits up to seconds for the helper's first answer: made on a global queue, once
    // the sound data file is open.
    std::weak_ptr<HelperClients> weakHelpers = helpers_;
    TWAppSession::shared().whenReady(false, [weakHelpers](const std::shared_ptr<TWAssets>& assets) {
        DispatchQueue::global(QualityOfService::userInitiated)->async([weakHelpers, soundFile = assets->soundFile()] {
            if (!soundFile) return;
            auto proxy = SoundProxy::create(*soundFile, SoundProxy::Settings::fromDefaults(UserDefaults::standard()));
            if (applicationIsTerminating) return;
            if (auto helpers = weakHelpers.lock()) helpers->setSound(std::move(proxy));
        });
    });
    soundSettingObservations_ = SoundProxy::followSettings(UserDefaults::standard(), [weakHelpers] {
        auto helpers = weakHelpers.lock();
        return helpers ? std::dynamic_pointer_cast<SoundProxy>(helpers->sound()) : nullptr;
    });
}

void AppDelegate::applicationWillTerminate() {
    applicationIsTerminating = true;
    // The helper connections close now, while every part of the process still stands.
    if (helpers_) helpers_->setSound(nullptr);
    musicStarter_.reset();
    if (helpers_) helpers_->setMusic(nullptr);
    // Label changes wait a few seconds before they are written; at quit nothing may wait.
    LabelConfiguration::saveAllPending();
    UserDefaults::standard().synchronize();
}

std::optional<std::string> AppDelegate::macroFolderProblem(UserDefaults& defaults) {
    auto folder = getFolderUrl(defaults, DefaultsKey::macroFolder);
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

void AppDelegate::checkMacroFolder() {
    if (auto problem = macroFolderProblem(UserDefaults::standard()))
        NotificationCenter::defaultCenter().postEvent(GlobalSidebarError{*problem, std::nullopt});
}

QuitConfirmationWindowController* AppDelegate::quitConfirmation() {
    if (!quitConfirmation_) quitConfirmation_ = new QuitConfirmationWindowController([] { QCoreApplication::exit(0); });
    return quitConfirmation_;
}

PreferencesWindows& AppDelegate::preferencesWindows() {
    if (!preferencesWindows_) {
        PreferencesServices services;
        services.assets = [] { return TWAppSession::shared().assets(); };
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
        if (plays && !session->isPlayingMovieNow()) return true;
    }
    return false;
}

bool AppDelegate::handleKeyDown(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!QuitConfirmationWindowController::matchesQuitKeystroke(*key)) return routeKeyToSession(watched, *key);
    if (!UserDefaults::standard().boolForKey(DefaultsKey::delayQuittingWhilePlaying) || !someSessionPlaysLive()) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the keystroke so that the Quit shortcut does not fire; the key press follows.
        event->accept();
        return true;
    }
    return quitConfirmation()->run(*key);
}

bool AppDelegate::routeKeyToSession(QObject* watched, QKeyEvent& key) {
    if (key.type() != QEvent::KeyPress || !manager_) return false;
    // A key the focus widget leaves unhandled reaches the filter again for each parent: offer
    // each key press to the session once.
    if (&key == lastRoutedKey_ && key.timestamp() == lastRoutedKeyTime_) return false;
    lastRoutedKey_ = &key;
    lastRoutedKeyTime_ = key.timestamp();
    auto* widget = qobject_cast<QWidget*>(watched);
    auto session = widget ? manager_->sessionFor(static_cast<const void*>(widget->window())) : nullptr;
    if (!session) return false;
    // The session answers false when a macro (or its own key handling) took the key.
    return !session->keyRouter().handleKeyEvent(sessionKeyEvent(key));
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Every key event reaches the filter once per receiver up the parent chain; only the first
    // delivery (to a window or its focus widget) counts.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && watched->isWidgetType() &&
        handleKeyDown(watched, event))
        return true;
    return QObject::eventFilter(watched, event);
}
