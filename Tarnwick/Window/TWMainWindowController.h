#pragma once
// TWMainWindowController: the main window of one game session. It shows one of four panes,
// chosen from the update manager's status (start-up pane while the data files are looked for and
// checked, update pane while they download, start-up pane with a retry button after a failure)
// and from the session's state (SessionStatusChanged: the top bar with a welcome screen when ready
// and no movie plays, the playing pane from loginSucceeded on).
//
// The controller is the session's SessionWindows: the session makes it in its constructor and
// owns it. Notifications and update statuses may arrive on any thread; every widget change is
// made on the main queue.

#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Session/SessionInterfaces/MainWindowPort.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"
#include "Tarnwick/Window/GamePlayViews.h"
#include "Tarnwick/Window/MainWindowSidebar.h"
#include "Tarnwick/Window/TWMainWindow.h"
#include "Tarnwick/Window/TopBarController.h"
#include "Tarnwick/Window/ZoomSteps.h"

#include <QMainWindow>
#include <QPointer>
#include <QSizeF>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QMenuBar;
class SavedWindowFrame;
class QStackedWidget;
class QVBoxLayout;
class RenderBackendRegistry;
class TWAppSession;
class TWAssets;
class TWStartupViewController;
class TWUpdateViewController;
class TopBarController;
class TWMainWindowController;

// The window follows its session's update manager and notification centre.
struct MainWindowEnvironment {
    TWAppSession* appSession = nullptr;  // required
    // Builds the playing pane for the assets. Empty: no playing pane (a blank page).
    std::function<std::unique_ptr<GamePlayViews>(TWGameSession&, const std::shared_ptr<TWAssets>&, MainWindowSidebar&)>
        makeGamePlayViews;
    // The top bar's content in the top-bar pane. Empty: the built-in log-in bar.
    std::function<QWidget*(TWMainWindowController&)> makeWelcome;
    // The window's menu bar (which then holds Quit). Empty: no menu bar, only a Ctrl-Q action.
    std::function<QMenuBar*(QWidget* window)> makeMenuBar;
    // How many sessions are open (the last window never closes). Empty: one.
    std::function<std::size_t()> sessionCount;
    // Copies (or moves) a movie file into the movie library, then calls back on the main queue
    // with the error, if any. Empty: no import is offered.
    std::function<void(const std::filesystem::path& movie, bool moveOriginal,
                       std::function<void(std::optional<std::string> error)> done)>
        importMovie;
};

class TWMainWindowController final : public MainWindowPort,
                                     public std::enable_shared_from_this<TWMainWindowController> {
public:
    enum class Pane { startup, update, topBar, playing };

    // Builds the window (not shown) and registers the observers; the session shows it.
    static std::shared_ptr<TWMainWindowController> create(TWGameSession& session, MainWindowEnvironment environment);
    TWMainWindowController(TWGameSession& session, MainWindowEnvironment environment);
    ~TWMainWindowController() override;

    // The environment for GameSessionEnvironment::makeMainWindow.
    static std::function<std::shared_ptr<MainWindowPort>(TWGameSession&)> windowsFactory(
        MainWindowEnvironment environment);

    TWGameSession& session() const { return session_; }
    TWMainWindow* window() const { return window_; }
    Pane pane() const { return pane_; }
    TWStartupViewController* startupPane() const;
    TWUpdateViewController* updatePane() const;
    TopBarController* topBar() const { return topBar_; }
    GamePlayViews* gamePlayViews() const { return gamePlayViews_.get(); }

    // Main queue: the playing pane for the assets, built on first use and rebuilt when the image
    // file's version changed.
    GamePlayViews* ensureGamePlayViews(const std::shared_ptr<TWAssets>& assets);
    // Runs `action` with the playing pane now, or once the shared assets exist.
    void withGamePlayViews(std::function<void(GamePlayViews&)> action);

    // Reactions (main queue).
    void statusChanged(const TWGameSession::State& state);
    void updateStatusChanged(const UpdateManager::UpdateStatus& status);
    void showMovieProgress(double progress) override;
    // The server ended play: the reason is shown in the top bar, over the welcome screen.
    void showConnectionLost(const std::string& reason);
    void offerMovieRepair(const std::filesystem::path& movie, std::function<void()> repair) override;
    // A toast offering to move or copy a movie played from outside into the library.
    void offerMovieImport(const std::filesystem::path& movie) override;
    void chooseMovieFile(std::function<void(std::optional<std::filesystem::path>)> chosen) override;
    void beep() override;
    bool windowShouldClose();
    void windowWillClose();

    // ---- zoom (main queue): the window grows or shrinks by the play field's change ----
    void zoom(ZoomAction action);
    // Ignored when the window would not fit on its screen.
    void setZoom(double zoom);
    std::optional<double> currentZoom() const;
    ZoomItemState validateZoomItem(ZoomAction action) const;

    // ---- MainWindowPort ----
    bool showMainWindow() override;
    bool mainWindowIsKey() const override;
    void bringMainWindowToFront() override;
    void setWindowClosable(std::size_t sessionCount) override;
    void setMacrosRunning(bool running) override;
    void subscribeToUpdateStatus(UpdateManager& manager) override;
    std::shared_ptr<GameViewPort> gameView(bool build) override;
    std::weak_ptr<TWSessionLog::SidebarView> sidebar() override { return sidebar_; }
    bool ownsWindow(const void* window) const override { return window == window_; }

private:
    void start();
    void subscribe(UpdateManager& manager);
    void showStartupPane(const std::string& message, bool canRetry, bool hideSpinner);
    void showUpdatePane(const std::shared_ptr<UpdateSession>& session);
    void showAccessory(QWidget* widget, Pane pane);
    void showPlayingPane();
    void showTopBarPane(const std::shared_ptr<TWAssets>& assets);
    void showTopBarUnlessPlayingMovie(const std::shared_ptr<TWAssets>& assets);
    // Shows the first waiting repair offer, unless one stands.
    void showNextMovieRepair();
    void saveFrame();
    // Without a saved frame the window opens at the playing pane's own size, so the play field
    // shows the picture at its own size.
    void fitWindowToPlayingPane();
    void addZoomMenu();
    UpdateManager& updateManager() const;
    TWAppSession& appSession() const;
    NotificationCenter& notificationCenter() const;

    const Logger logger_{"ui.mainWindow"};
    TWGameSession& session_;
    const MainWindowEnvironment environment_;
    TWMainWindow* window_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* accessoryContainer_ = nullptr;
    QVBoxLayout* accessoryLayout_ = nullptr;
    QWidget* playingPage_ = nullptr;
    QVBoxLayout* playingLayout_ = nullptr;
    QPointer<QWidget> accessory_;
    // The accessory as the pane it is, when it is one of these.
    QPointer<TWStartupViewController> startupPane_;
    QPointer<TWUpdateViewController> updatePane_;
    QPointer<TopBarController> topBar_;
    Pane pane_ = Pane::playing;
    bool closable_ = false;
    bool fittedToPane_ = false;
    // The window's frame, kept under "TWMainWindow_" + id.
    SavedWindowFrame* frame_ = nullptr;
    std::unique_ptr<GamePlayViews> gamePlayViews_;
    std::shared_ptr<MainWindowSidebar> sidebar_ = std::make_shared<MainWindowSidebar>();
    std::vector<NotificationObserverToken> observers_;
    // Damaged-movie offers: the one shown (its file), then those waiting their turn.
    struct MovieRepairOffer {
        std::filesystem::path movie;
        std::function<void()> repair;
    };
    QPointer<QWidget> repairAlert_;
    std::filesystem::path repairAlertMovie_;
    std::vector<MovieRepairOffer> waitingRepairs_;
    // Import offers standing in the top bar, by file: one each, however often the file is opened.
    std::map<std::filesystem::path, QPointer<QWidget>> importOffers_;
    // The play field's hooks, read from the session's frame handling on other threads.
    mutable std::mutex hooksMutex_;
    std::shared_ptr<GameViewPort> hooks_;
};

// The built-in top-bar content: a character name and password and a "Play" button that logs
// the session in.
QWidget* makeLoginBar(TWMainWindowController& controller);

// The application's playing pane (PlayingPane over the shared assets, on `backends`' renderers).
std::unique_ptr<GamePlayViews> makePlayingPaneViews(TWGameSession& session, const std::shared_ptr<TWAssets>& assets,
                                                    MainWindowSidebar& sidebar,
                                                    std::shared_ptr<const RenderBackendRegistry> backends);
