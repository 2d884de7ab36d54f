/*
 * Drives the text log, inventory and players windows for one session. The log's controllers are
 * made in the constructor; the other two are made on first showing, and until then selections and
 * label refreshes meant for them are dropped. All three get the same environment, which also says
 * where the main window is. With withMainWindow(), that answer comes from the main window
 * controller made just before for the same session.
 */
#include "Tarnwick/Auxiliary/SessionSideWindows.h"

#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/TWTypedLineTextBox.h"

#include <QApplication>

#include <algorithm>

SessionSideWindows::SessionSideWindows(TWGameSession& session, SideWindowEnvironment environment)
    : session_(session), environment_(std::move(environment)) {
    // Filled in before the log controllers are made, since they are given this environment. The
    // text box is searched for at each call, so it need not exist yet.
    if (!environment_.commandLine)
        environment_.commandLine = [this]() -> QWidget* {
            QWidget* window = mainWindow();
            return window ? window->findChild<TWTypedLineTextBox*>() : nullptr;
        };
    logger_ = std::make_unique<TWLoggerWindowController>(
        session_, std::make_shared<TWLoggerViewController>(session_, environment_), environment_);
}

SessionSideWindows::~SessionSideWindows() = default;

std::function<std::shared_ptr<SideWindowsPort>(TWGameSession&)> SessionSideWindows::factory(
    SideWindowEnvironment environment) {
    // Each session's object gets its own copy of the environment, which matters because the
    // constructor may add a callback bound to that one object.
    return [environment](TWGameSession& session) { return std::make_shared<SessionSideWindows>(session, environment); };
}

SessionSideWindows::WindowFactories SessionSideWindows::withMainWindow(MainWindowEnvironment mainWindow,
                                                                       SideWindowEnvironment environment) {
    struct Made {
        const TWGameSession* session = nullptr;
        std::weak_ptr<TWMainWindowController> controller;
    };
    // Both factories hold this one slot, which carries the controller from the first call to the
    // second.
    auto made = std::make_shared<Made>();
    WindowFactories factories;
    factories.makeMainWindow = [made, mainWindow = std::move(mainWindow)](TWGameSession& session) {
        auto controller = TWMainWindowController::create(session, mainWindow);
        *made = Made{&session, controller};
        return std::shared_ptr<MainWindowPort>(controller);
    };
    factories.makeSideWindows = [made, environment = std::move(environment)](TWGameSession& session) {
        SideWindowEnvironment placed = environment;
        // The session's address is only compared. If the slot was filled for another session, or
        // not at all, the side windows do without a main window; one given by the caller wins over
        // the slot.
        if (!placed.mainWindow && made->session == &session)
            placed.mainWindow = [controller = made->controller]() -> QWidget* {
                // Held weakly, so the side windows do not keep the main window controller alive;
                // once it is gone they get null.
                auto locked = controller.lock();
                return locked ? locked->window() : nullptr;
            };
        *made = {};
        // The slot is emptied by now, so a later session cannot pick up this one's controller.
        return std::make_shared<SessionSideWindows>(session, std::move(placed));
    };
    return factories;
}

QWidget* SessionSideWindows::mainWindow() const {
    return environment_.mainWindow ? environment_.mainWindow() : nullptr;
}

// Given out as a weak pointer: whoever writes to the view must lock it and cope with its being
// gone.
std::weak_ptr<TWSessionLog::TextLogView> SessionSideWindows::loggerView() { return logger_->controller(); }

bool SessionSideWindows::loggerWindowIsKey() const {
    return logger_->hasWindow() && logger_->window()->isActiveWindow();
}

bool SessionSideWindows::loggerTextViewHasFocus() const {
    return loggerWindowIsKey() && logger_->controller()->textViewHasFocus();
}

void SessionSideWindows::showLoggerFindBar() { logger_->controller()->showFindBar(); }

void SessionSideWindows::showLoggerWindow(bool behindMainWindow) {
    // The one call of window() here that does not ask hasWindow() first.
    SideWindow* window = logger_->window();
    if (behindMainWindow)
        window->orderBehind(mainWindow());
    else
        window->showAndActivate();
}

void SessionSideWindows::showInventoryWindow() {
    // Still set after the window was closed, so showing it again brings back the same window, this
    // time activated rather than behind the main one.
    if (inventory_) {
        inventory_->window()->showAndActivate();
        return;
    }
    inventory_ = std::make_unique<TWInventoryWindowController>(session_, environment_);
    inventory_->window()->orderBehind(mainWindow());
    // A window opened during play shows the current items at once.
    session_.postStatusChanged();
}

void SessionSideWindows::showPlayersWindow() {
    if (players_) {
        players_->window()->showAndActivate();
        return;
    }
    players_ = std::make_unique<TWPlayersWindowController>(session_, environment_);
    players_->window()->orderBehind(mainWindow());
    // Posted last, when the new controller is there to receive it, so that the list need not wait
    // for the next change of state.
    session_.postStatusChanged();
}

void SessionSideWindows::bringSideWindowsToFront() {
    std::vector<SideWindow*> windows;
    // Hidden windows are left out, since activating is meant for those the user has open.
    if (logger_->hasWindow() && logger_->window()->isVisible()) windows.push_back(logger_->window());
    if (inventory_ && inventory_->window()->isVisible()) windows.push_back(inventory_->window());
    if (players_ && players_->window()->isVisible()) windows.push_back(players_->window());
    // Front-most (most recently active) first; each is raised in turn, then the main window.
    std::sort(windows.begin(), windows.end(),
              [](SideWindow* a, SideWindow* b) { return a->activationOrder() > b->activationOrder(); });
    for (SideWindow* window : windows) {
        window->raise();
        window->activateWindow();
    }
}

void SessionSideWindows::closeSideWindows() {
    if (inventory_) inventory_->window()->close();
    if (players_) players_->window()->close();
    // A log window that does not exist is not asked for just to be closed.
    if (logger_->hasWindow()) logger_->window()->close();
}

void SessionSideWindows::inventorySelectionChanged(const std::optional<TWGameState::Inventory::Item>& item) {
    // Before the first showing there is no table to select in, and the item is not kept for later.
    if (inventory_) inventory_->controller()->selectRow(item);
}

void SessionSideWindows::selectPlayerInPlayersWindow(const std::optional<std::string>& name) {
    if (players_) players_->controller()->select(name);
}

void SessionSideWindows::refreshLabelInPlayersWindow(const std::string& name) {
    if (players_) players_->controller()->refreshLabel(name);
}

bool SessionSideWindows::ownsWindow(const void* window) const {
    if (!window) return false;
    // `window` is compared as a bare address and never dereferenced. It must be the address of the
    // window object itself, for a void pointer gets no base-class adjustment.
    if (logger_->hasWindow() && window == static_cast<const void*>(logger_->window())) return true;
    if (inventory_ && window == static_cast<const void*>(inventory_->window())) return true;
    return players_ && window == static_cast<const void*>(players_->window());
}
