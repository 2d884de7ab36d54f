#include "Tarnwick/Window/TWMainWindowController.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Window/TWStartupViewController.h"
#include "Tarnwick/Window/AlertToastViewController.h"
#include "Tarnwick/Window/MenuBarKeys.h"
#include "Tarnwick/Window/SavedWindowFrame.h"
#include "Tarnwick/Window/TopBarController.h"
#include "Tarnwick/Window/WindowFront.h"
#include "Tarnwick/Window/TWUpdateViewController.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {
const char* const lookingForFiles = "Looking for Tarnwick data files\u2026";
const char* const checkingForUpdates = "Checking for updates\u2026";

std::string frameName(int sessionId) { return "TWMainWindow_" + std::to_string(sessionId); }

// The title of a window without a character: the first session's is the program's name.
std::string plainTitle(int sessionId) {
    return sessionId == 1 ? std::string("Tarnwick") : "Tarnwick (#" + std::to_string(sessionId) + ")";
}

// The window's buttons spelled out (the window system's defaults would bring the close button
// back); the last open session's window has no close button.
void applyClosable(QWidget& window, bool closable) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    if (closable) flags |= Qt::WindowCloseButtonHint;
    window.setWindowFlags(flags);
}
}  // namespace

std::shared_ptr<TWMainWindowController> TWMainWindowController::create(TWGameSession& session,
                                                                       MainWindowEnvironment environment) {
    auto controller = std::make_shared<TWMainWindowController>(session, std::move(environment));
    controller->start();
    return controller;
}

std::function<std::shared_ptr<MainWindowPort>(TWGameSession&)> TWMainWindowController::windowsFactory(
    MainWindowEnvironment environment) {
    return [environment](TWGameSession& session) -> std::shared_ptr<MainWindowPort> {
        return create(session, environment);
    };
}

TWMainWindowController::TWMainWindowController(TWGameSession& session, MainWindowEnvironment environment)
    : session_(session), environment_(std::move(environment)) {
    if (!environment_.appSession) fatalError("A main window needs the holder of the shared assets");
    dispatchPreconditionOnMain();
    window_ = new TWMainWindow(*this);
    stack_ = new QStackedWidget(window_);
    window_->setCentralWidget(stack_);

    accessoryContainer_ = new QWidget(stack_);
    accessoryContainer_->setObjectName("accessoryContainer");
    accessoryLayout_ = new QVBoxLayout(accessoryContainer_);
    accessoryLayout_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(accessoryContainer_);

    playingPage_ = new QWidget(stack_);
    playingPage_->setObjectName("playingPage");
    playingLayout_ = new QVBoxLayout(playingPage_);
    playingLayout_->setContentsMargins(0, 0, 0, 0);
    playingLayout_->setSpacing(0);
    topBar_ = new TopBarController(playingPage_);
    playingLayout_->addWidget(topBar_);
    playingLayout_->addStretch(1);
    stack_->addWidget(playingPage_);
    stack_->setCurrentWidget(playingPage_);

    window_->setWindowTitle("Tarnwick");
    applyClosable(*window_, closable_);
    window_->resize(800, 600);
    if (environment_.makeMenuBar) {
        window_->setMenuBar(environment_.makeMenuBar(window_));
        giveKeysBackWhenMenusClose(window_->menuBar());
    } else {
        // Ctrl-Q quits; while a session plays the application's key monitor claims it first and asks.
        auto* quit = new QAction(QObject::tr("Quit Tarnwick"), window_);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        // exit(), not quit(): quit() first asks every window to close, and a main window that still
        // plays refuses, which would silently cancel the quit the player asked for.
        QObject::connect(
            quit, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        window_->addAction(quit);
    }
}

TWMainWindowController::~TWMainWindowController() {
    observers_.clear();
    if (window_) {
        window_->detach();
        saveFrame();
        gamePlayViews_.reset();
        window_->hide();
        // The window may be closing from inside one of its own events.
        window_->deleteLater();
    }
}

UpdateManager& TWMainWindowController::updateManager() const { return *session_.environment().updateManager; }
TWAppSession& TWMainWindowController::appSession() const {
    return *environment_.appSession;
}
NotificationCenter& TWMainWindowController::notificationCenter() const {
    return *session_.environment().notificationCenter;
}

void TWMainWindowController::start() {
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    const auto session = session_.shared_from_this();
    // Both notifications may be posted on any thread: the state is taken as posted, so every state
    // is seen in order, but widgets are only touched after the hop to the main queue.
    observers_.push_back(
        notificationCenter().observe<SessionStatusChanged>(session, [weak](const SessionStatusChanged& event) {
            DispatchQueue::main()->async([weak, state = event.state] {
                if (auto self = weak.lock()) self->statusChanged(state);
            });
        }));
    observers_.push_back(notificationCenter().observe<GlobalSidebarError>([weak](const GlobalSidebarError& error) {
        std::string text = error.sidebarText();
        DispatchQueue::main()->async([weak, text] {
            if (auto self = weak.lock())
                if (self->session_.log()) self->session_.log()->appendClientMessage(text);
        });
    }));

    observers_.push_back(
        notificationCenter().observe<SessionConnectionLost>(session, [weak](const SessionConnectionLost& lost) {
            DispatchQueue::main()->async([weak, reason = lost.reason] {
                if (auto self = weak.lock()) self->showConnectionLost(reason);
            });
        }));

    if (environment_.makeMenuBar) addZoomMenu();
    showStartupPane(lookingForFiles, false, false);
    // The playing pane lies ready beneath the start-up pane as soon as the data files are open,
    // and is rebuilt after an update that changes the image file.
    appSession().whenReady(true, [weak](const std::shared_ptr<TWAssets>& assets) {
        DispatchQueue::main()->async([weak, assets] {
            if (auto self = weak.lock()) self->ensureGamePlayViews(assets);
        });
    });
    subscribe(updateManager());

    int id = session_.sessionId();
    if (id != 1) window_->setWindowTitle(QString::fromStdString(plainTitle(id)));
    // The frame is saved as the player moves and sizes the window, a few moments after the last
    // change, so a drag writes once.
    frame_ = new SavedWindowFrame(*window_, session_.environment().resolvedDefaults(), frameName(id),
                                  std::chrono::milliseconds(500));
}

void TWMainWindowController::fitWindowToPlayingPane() {
    if (fittedToPane_ || !gamePlayViews_) return;
    fittedToPane_ = true;
    if (frame_ && frame_->restored()) return;
    // The window's own parts (menu bar) stay as they are; the pane gets exactly its size.
    if (QLayout* layout = window_->layout()) layout->activate();
    const QSize paneSize = gamePlayViews_->widget()->sizeHint();
    if (!paneSize.isValid()) return;
    const QSize chrome = window_->size() - stack_->size();
    window_->resize(paneSize + chrome);
}

// ---- zoom ----

void TWMainWindowController::addZoomMenu() {
    QMenuBar* bar = window_->menuBar();
    auto* menu = new QMenu(QObject::tr("&View"), bar);
    menu->setObjectName("zoomMenu");
    // Before the Window menu, where the menu bar has one.
    QAction* before = nullptr;
    for (QAction* action : bar->actions())
        if (action->menu() && action->text().remove('&') == QStringLiteral("Window")) before = action;
    bar->insertMenu(before, menu);
    struct Item {
        ZoomAction action;
        const char* title;
        QKeySequence keys;
    };
    const Item items[] = {
        {ZoomAction::zoomLarger, "Larger", QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        {ZoomAction::zoomSmaller, "Smaller", QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        {ZoomAction::zoomClassicSize, "Classic Size", {}},
        {ZoomAction::zoomHalfBiggerSize, "One and a Half Size", {}},
        {ZoomAction::zoomDoubleSize, "Double Size", {}},
    };
    // The window may outlive its controller by a turn of the event loop.
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    for (const Item& item : items) {
        if (item.action == ZoomAction::zoomClassicSize) menu->addSeparator();
        QAction* action = menu->addAction(QObject::tr(item.title));
        action->setShortcut(item.keys);
        action->setCheckable(fixedZoom(item.action).has_value());
        action->setData(int(item.action));
        QObject::connect(action, &QAction::triggered, menu, [weak, zoomAction = item.action] {
            if (auto self = weak.lock()) self->zoom(zoomAction);
        });
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [weak, menu] {
        auto self = weak.lock();
        if (!self) return;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            const ZoomItemState state = self->validateZoomItem(ZoomAction(action->data().toInt()));
            action->setEnabled(state.enabled);
            if (action->isCheckable()) action->setChecked(state.checked.value_or(false));
        }
    });
}

std::optional<double> TWMainWindowController::currentZoom() const {
    return gamePlayViews_ ? gamePlayViews_->currentZoom() : std::nullopt;
}

ZoomItemState TWMainWindowController::validateZoomItem(ZoomAction action) const {
    return ::validateZoomItem(action, currentZoom());
}

void TWMainWindowController::zoom(ZoomAction action) {
    dispatchPreconditionOnMain();
    const auto zoom = currentZoom();
    if (const auto fixed = fixedZoom(action)) {
        setZoom(*fixed);
    } else if (zoom && action == ZoomAction::zoomLarger) {
        setZoom(nextLargerZoom(*zoom));
    } else if (zoom && action == ZoomAction::zoomSmaller) {
        if (const auto smaller = nextSmallerZoom(*zoom)) setZoom(*smaller);
    }
}

void TWMainWindowController::setZoom(double zoom) {
    dispatchPreconditionOnMain();
    if (!window_) return;
    withGamePlayViews([this, zoom](GamePlayViews& views) {
        const auto change = views.sizeChange(zoom);
        if (!change) return;
        // The top-left corner stays; a window that would not fit on its screen keeps its size.
        const QSize grown(window_->width() + int(std::lround(change->width())),
                          window_->height() + int(std::lround(change->height())));
        const QSize frameExtra = window_->frameGeometry().size() - window_->size();
        const QScreen* screen = window_->screen();
        if (screen) {
            const QSize room = screen->availableGeometry().size();
            if (grown.width() + frameExtra.width() > room.width() ||
                grown.height() + frameExtra.height() > room.height())
                return;
        }
        if (grown.width() <= 0 || grown.height() <= 0) return;
        window_->resize(grown);
    });
}

void TWMainWindowController::saveFrame() {
    if (frame_) frame_->save();
}

void TWMainWindowController::subscribe(UpdateManager& manager) {
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    manager.state().subscribe([weak](const UpdateManager::UpdateStatus& status) {
        DispatchQueue::main()->async([weak, status] {
            if (auto self = weak.lock()) self->updateStatusChanged(status);
        });
    });
}

void TWMainWindowController::subscribeToUpdateStatus(UpdateManager& manager) { subscribe(manager); }

TWStartupViewController* TWMainWindowController::startupPane() const {
    return pane_ == Pane::startup ? startupPane_.data() : nullptr;
}
TWUpdateViewController* TWMainWindowController::updatePane() const {
    return pane_ == Pane::update ? updatePane_.data() : nullptr;
}

void TWMainWindowController::showAccessory(QWidget* widget, Pane pane) {
    if (accessory_) {
        accessoryLayout_->removeWidget(accessory_);
        accessory_->deleteLater();
    }
    accessory_ = widget;
    accessoryLayout_->addWidget(widget);
    stack_->setCurrentWidget(accessoryContainer_);
    pane_ = pane;
}

void TWMainWindowController::showStartupPane(const std::string& message, bool canRetry, bool hideSpinner) {
    dispatchPreconditionOnMain();
    TWStartupViewController* pane = startupPane();
    if (!pane) {
        std::weak_ptr<UpdateManager> manager = session_.environment().updateManager;
        pane = new TWStartupViewController([manager] {
            if (auto m = manager.lock()) m->runCheck();
        });
        showAccessory(pane, Pane::startup);
        startupPane_ = pane;
    }
    if (hideSpinner) pane->hideSpinner();
    pane->showMessage(message, canRetry);
}

void TWMainWindowController::showUpdatePane(const std::shared_ptr<UpdateSession>& session) {
    dispatchPreconditionOnMain();
    if (updatePane()) return;  // the update pane already shown keeps following its session
    updatePane_ = new TWUpdateViewController(session);
    showAccessory(updatePane_, Pane::update);
}

void TWMainWindowController::showPlayingPane() {
    if (pane_ == Pane::playing) return;
    if (accessory_) {
        accessoryLayout_->removeWidget(accessory_);
        accessory_->deleteLater();
        accessory_.clear();
    }
    stack_->setCurrentWidget(playingPage_);
    pane_ = Pane::playing;
}

GamePlayViews* TWMainWindowController::ensureGamePlayViews(const std::shared_ptr<TWAssets>& assets) {
    dispatchPreconditionOnMain();
    if (!window_ || !stack_) fatalError("MainWindow doesn't have a content view.");
    if (gamePlayViews_ && assets && gamePlayViews_->imageFileVersion() == assets->presentedImageFileVersion())
        return gamePlayViews_.get();
    if (!environment_.makeGamePlayViews || !assets) return gamePlayViews_.get();
    // The top bar outlives the playing pane it sits on: take it back before the old pane goes.
    topBar_->setParent(playingPage_);
    playingLayout_->insertWidget(0, topBar_);
    if (gamePlayViews_) {
        playingLayout_->removeWidget(gamePlayViews_->widget());
        gamePlayViews_.reset();
    }
    {
        std::lock_guard lock(hooksMutex_);
        hooks_.reset();
    }
    gamePlayViews_ = environment_.makeGamePlayViews(session_, assets, *sidebar_);
    if (!gamePlayViews_) return nullptr;
    {
        std::lock_guard lock(hooksMutex_);
        hooks_ = gamePlayViews_->gameViewHooks();
    }
    playingLayout_->removeWidget(topBar_);
    while (playingLayout_->count() > 0) delete playingLayout_->takeAt(0);
    // The pane fills the window: its play field grows with it (PlayingPaneGeometry).
    playingLayout_->addWidget(gamePlayViews_->widget(), 1);
    gamePlayViews_->setTopBarView(topBar_);
    topBar_->show();
    topBar_->raise();
    if (pane_ == Pane::topBar) gamePlayViews_->showIdle();
    fitWindowToPlayingPane();
    return gamePlayViews_.get();
}

void TWMainWindowController::withGamePlayViews(std::function<void(GamePlayViews&)> action) {
    dispatchPreconditionOnMain();
    if (auto assets = appSession().assets()) {
        if (auto* views = ensureGamePlayViews(assets)) action(*views);
        return;
    }
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    appSession().whenReady(false, [weak, action = std::move(action)](const std::shared_ptr<TWAssets>& assets) {
        DispatchQueue::main()->async([weak, action, assets] {
            if (auto self = weak.lock())
                if (auto* views = self->ensureGamePlayViews(assets)) action(*views);
        });
    });
}

void TWMainWindowController::showTopBarPane(const std::shared_ptr<TWAssets>& assets) {
    dispatchPreconditionOnMain();
    if (pane_ == Pane::topBar) return;  // a second ready report finds the welcome screen shown
    if (auto* views = ensureGamePlayViews(assets)) views->showIdle();
    showPlayingPane();
    QWidget* welcome = environment_.makeWelcome ? environment_.makeWelcome(*this) : makeLoginBar(*this);
    topBar_->clearContent();
    if (welcome) topBar_->setContent(welcome);
    pane_ = Pane::topBar;
}

void TWMainWindowController::showTopBarUnlessPlayingMovie(const std::shared_ptr<TWAssets>& assets) {
    if (!session_.movies().isPlayingMovieNow()) showTopBarPane(assets);
}

void TWMainWindowController::statusChanged(const TWGameSession::State& state) {
    dispatchPreconditionOnMain();
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, TWGameSession::State::ready>) {
                auto assets = appSession().assets();
                // A session only becomes ready once the assets exist; should that ever fail, the
                // window waits for the update status instead of ending the program.
                if (!assets) {
                    logger_.error("Session is ready without shared assets");
                    return;
                }
                showTopBarUnlessPlayingMovie(assets);
            } else if constexpr (std::is_same_v<S, TWGameSession::State::loggingIn>) {
                withGamePlayViews([](GamePlayViews& views) { views.clearTextBox(false); });
            } else if constexpr (std::is_same_v<S, TWGameSession::State::loginSucceeded>) {
                // A movie without a recognisable player has no name to show: the window's own title then.
                window_->setWindowTitle(QString::fromStdString(
                    s.characterName.empty() ? plainTitle(session_.sessionId()) : "Tarnwick (" + s.characterName + ")"));
                std::weak_ptr<TWMainWindowController> weak = weak_from_this();
                // The pane changes at once; the views follow when the assets exist.
                showPlayingPane();
                topBar_->clearContent();
                withGamePlayViews([weak](GamePlayViews& views) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!self->session_.movies().isPlayingMovieNow()) views.clearTextBox(true);
                });
            } else if constexpr (std::is_same_v<S, TWGameSession::State::active>) {
                if (pane_ == Pane::topBar) topBar_->clearContent();
                showPlayingPane();
                const TWGameState& gameState = s.gameState;
                withGamePlayViews([&gameState](GamePlayViews& views) { views.update(gameState); });
            } else if constexpr (std::is_same_v<S, TWGameSession::State::error>) {
                LogMetadata metadata{{"localMessage", s.message}};
                if (s.serverMessage) metadata["serverMessage"] = *s.serverMessage;
                logger_.error("Session status changed to error", metadata);
            }
        },
        state.value);
}

void TWMainWindowController::updateStatusChanged(const UpdateManager::UpdateStatus& status) {
    dispatchPreconditionOnMain();
    using S = UpdateManager::UpdateStatus;
    if (status.is<S::checkingForFirstLoad>()) {
        showStartupPane(lookingForFiles, false, false);
    } else if (status.is<S::checkingForUpdate>()) {
        showStartupPane(checkingForUpdates, false, false);
    } else if (auto* updating = status.as<S::updating>()) {
        showUpdatePane(updating->updateSession);
    } else if (auto* ready = status.as<S::ready>()) {
        showTopBarUnlessPlayingMovie(ready->assets);
    } else if (auto* failed = status.as<S::failed>()) {
        // Back to the start so that a retry is seen, and listen again (a terminal state drops
        // its listeners).
        updateManager().reset();
        subscribe(updateManager());
        showStartupPane(failed->message, true, true);
    }
}

void TWMainWindowController::showConnectionLost(const std::string& reason) {
    dispatchPreconditionOnMain();
    if (!topBar_) return;
    auto delegate = std::make_shared<GenericToastDelegate>("Disconnected from the server: " + reason);
    topBar_->present(new AlertToastViewController(delegate), delegate);
}

void TWMainWindowController::offerMovieRepair(const std::filesystem::path& movie, std::function<void()> repair) {
    dispatchPreconditionOnMain();
    // Many hand-overs of a damaged file must not stack a modal alert each: one stands, the others
    // wait, and a file already offered is offered once.
    const bool known = (repairAlert_ && repairAlertMovie_ == movie) ||
                       std::any_of(waitingRepairs_.begin(), waitingRepairs_.end(),
                                   [&](const MovieRepairOffer& offer) { return offer.movie == movie; });
    if (known) return;
    waitingRepairs_.push_back(MovieRepairOffer{movie, std::move(repair)});
    showNextMovieRepair();
}

void TWMainWindowController::showNextMovieRepair() {
    if (repairAlert_ || waitingRepairs_.empty()) return;
    MovieRepairOffer offer = std::move(waitingRepairs_.front());
    waitingRepairs_.erase(waitingRepairs_.begin());
    repairAlertMovie_ = offer.movie;
    std::function<void()> repair = std::move(offer.repair);
    // The message is the alert's text; the title is short, as the movie library's alerts have it:
    // the alert is only as wide as its text, and a window manager cut the message as a title.
    auto* alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("Movies"),
                                  QStringLiteral("This movie file is damaged"), QMessageBox::NoButton, window_);
    alert->setInformativeText(
        QStringLiteral("Depending on the type of damage, it may be possible to repair it.  Would you like to try?"));
    QPushButton* repairButton = alert->addButton(QStringLiteral("Repair"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    QObject::connect(alert, &QMessageBox::finished, alert,
                     [weak, alert, repairButton, repair = std::move(repair)](int) {
                         // Answered: it stands no longer, though it is deleted only later.
                         if (auto self = weak.lock()) self->repairAlert_ = nullptr;
                         if (alert->clickedButton() == repairButton && repair) repair();
                         // The next offer on a later turn, once this alert has closed.
                         DispatchQueue::main()->async([weak] {
                             if (auto self = weak.lock()) self->showNextMovieRepair();
                         });
                     });
    repairAlert_ = alert;
    alert->open();
}

namespace {

// "Would you like to import ...": don't, move or copy, on the system yellow at half opacity.
class MovieImportToastDelegate final : public AlertToastDelegate {
public:
    using Import = std::function<void(bool moveOriginal)>;
    MovieImportToastDelegate(std::string fileName, Import import)
        : fileName_(std::move(fileName)), import_(std::move(import)) {}
    std::string message(const AlertToastViewController&) override {
        return "Would you like to import the movie file '" + fileName_ + "' into your movie library?";
    }
    std::vector<Choice> choices(const AlertToastViewController&) override {
        return {{"Don't Import", 0}, {"Move To Library", 1}, {"Copy To Library", 2}};
    }
    void toastClicked(AlertToastViewController&, int tag) override {
        if (tag == 1 || tag == 2) import_(tag == 1);
    }
    QColor backgroundColor(const AlertToastViewController&) override {
        QColor yellow(Qt::yellow);
        yellow.setAlphaF(0.5f);
        return yellow;
    }

private:
    std::string fileName_;
    Import import_;
};

}  // namespace

void TWMainWindowController::offerMovieImport(const std::filesystem::path& movie) {
    dispatchPreconditionOnMain();
    if (!topBar_ || !environment_.importMovie) return;
    // Many hand-overs of one file must not stack an offer each: a file whose offer still stands
    // (not answered, not closed) is not offered again. Only standing offers are kept.
    const std::vector<AlertToastViewController*> standing = topBar_->toasts();
    std::erase_if(importOffers_, [&](const auto& entry) {
        return std::find(standing.begin(), standing.end(), entry.second.data()) == standing.end();
    });
    if (importOffers_.contains(movie)) return;
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    auto importMovie = environment_.importMovie;
    auto delegate = std::make_shared<MovieImportToastDelegate>(
        movie.filename().string(), [weak, importMovie, movie](bool moveOriginal) {
            importMovie(movie, moveOriginal, [weak](std::optional<std::string> error) {
                auto self = weak.lock();
                if (!error || !self || !self->topBar_) return;
                auto failed = std::make_shared<GenericToastDelegate>("Something went wrong: " + *error);
                self->topBar_->present(new AlertToastViewController(failed), failed);
            });
        });
    auto* offer = new AlertToastViewController(delegate);
    importOffers_.insert_or_assign(movie, offer);
    topBar_->present(offer, delegate);
}

void TWMainWindowController::beep() { QApplication::beep(); }

void TWMainWindowController::chooseMovieFile(std::function<void(std::optional<std::filesystem::path>)> chosen) {
    dispatchPreconditionOnMain();
    auto* panel = new QFileDialog(window_, QStringLiteral("Open Movie"));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QStringLiteral("Movies (*.twmov)"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, chosen = std::move(chosen)](int result) {
        if (result != QDialog::Accepted || !chosen) return;
        const QStringList files = panel->selectedFiles();
        if (files.isEmpty()) {
            chosen(std::nullopt);
        } else {
            chosen(std::filesystem::path(files.front().toStdString()));
        }
    });
    panel->open();
}

void TWMainWindowController::showMovieProgress(double progress) {
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    DispatchQueue::main()->async([weak, progress] {
        if (auto self = weak.lock())
            self->withGamePlayViews([progress](GamePlayViews& views) { views.setMovieProgress(progress); });
    });
}

void TWMainWindowController::setMacrosRunning(bool running) {
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    DispatchQueue::main()->async([weak, running] {
        if (auto self = weak.lock())
            self->withGamePlayViews([running](GamePlayViews& views) { views.setMacrosRunning(running); });
    });
}

void TWMainWindowController::setWindowClosable(std::size_t sessionCount) {
    std::weak_ptr<TWMainWindowController> weak = weak_from_this();
    DispatchQueue::main()->async([weak, sessionCount] {
        auto self = weak.lock();
        if (!self || !self->window_) return;
        bool closable = sessionCount != 1;
        if (closable == self->closable_) return;
        self->closable_ = closable;
        bool visible = self->window_->isVisible();
        const QRect frame = self->window_->geometry();
        applyClosable(*self->window_, closable);
        if (visible) {
            // Changing flags hides a window and may let the window manager place it anew.
            self->window_->setGeometry(frame);
            self->window_->show();
        }
    });
}

bool TWMainWindowController::windowShouldClose() {
    dispatchPreconditionOnMain();
    TWGameSession::State state = session_.state();
    bool plays = state.is<TWGameSession::State::loginSucceeded>() || state.is<TWGameSession::State::active>();
    if (plays && !session_.movies().isPlayingMovieNow()) return false;
    return closable_;
}

void TWMainWindowController::windowWillClose() {
    saveFrame();
    session_.movies().stopMoviePlayback();
    // Removing the session frees this controller: do it after the close event has returned.
    std::weak_ptr<TWGameSession> session = session_.weak_from_this();
    DispatchQueue::main()->async([session] {
        if (auto s = session.lock()) s->windows().mainWindowWillClose();
    });
}

bool TWMainWindowController::showMainWindow() {
    dispatchPreconditionOnMain();
    if (window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow()) return true;
    makeKeyAndOrderFront(*window_);
    return false;
}

bool TWMainWindowController::mainWindowIsKey() const { return window_ && window_->isActiveWindow(); }

void TWMainWindowController::bringMainWindowToFront() { makeKeyAndOrderFront(*window_); }

std::shared_ptr<GameViewPort> TWMainWindowController::gameView(bool build) {
    // The session asks from its frame handling, which may run off the main queue; only an
    // existing pane is handed out there.
    if (build && isMainThread() && !gamePlayViews_) {
        if (auto assets = appSession().assets()) ensureGamePlayViews(assets);
    }
    std::lock_guard lock(hooksMutex_);
    return hooks_;
}
