#include "Tarnwick/Session/SessionWindows.h"

#include "Platform/Dispatch/Dispatch.h"

using State = GameSessionState;

namespace {
template <class Port, class Standin> std::shared_ptr<Port> orStandin(std::shared_ptr<Port> port) {
    return port ? std::move(port) : std::make_shared<Standin>();
}
}  // namespace

SessionWindows::SessionWindows(WindowsSessionView& session, std::shared_ptr<MainWindowPort> mainWindow,
                               std::shared_ptr<SideWindowsPort> sideWindows)
    : session_(session),
      mainWindow_(orStandin<MainWindowPort, HeadlessMainWindow>(std::move(mainWindow))),
      sideWindows_(orStandin<SideWindowsPort, NoSideWindows>(std::move(sideWindows))) {}

bool SessionWindows::loggedIn() const {
    const State current = session_.state();
    return current.is<State::loginSucceeded>() || current.is<State::active>();
}

bool SessionWindows::showMainWindow() {
    dispatchPreconditionOnMain();
    return mainWindow_->showMainWindow();
}

void SessionWindows::showLoggerWindow(bool behindMainWindow) {
    dispatchPreconditionOnMain();
    if (!loggedIn()) return;
    if (sideWindows_->loggerWindowIsKey()) {
        sideWindows_->showLoggerFindBar();
    } else {
        sideWindows_->showLoggerWindow(behindMainWindow);
    }
}

void SessionWindows::showInventoryWindow() {
    dispatchPreconditionOnMain();
    if (!loggedIn()) return;
    if (sideWindows_->loggerTextViewHasFocus()) {
        sideWindows_->showLoggerFindBar();
    } else {
        sideWindows_->showInventoryWindow();
    }
}

void SessionWindows::showPlayersWindow() {
    dispatchPreconditionOnMain();
    if (!loggedIn()) return;
    sideWindows_->showPlayersWindow();
}

void SessionWindows::bringWindowsToFront() {
    dispatchPreconditionOnMain();
    if (loggedIn()) sideWindows_->bringSideWindowsToFront();
    mainWindow_->bringMainWindowToFront();
}

void SessionWindows::showWindowsAtLogIn() {
    showInventoryWindow();
    showLoggerWindow(true);
    showPlayersWindow();
    // Side windows shown again by a later log-in ask to become key; the window system grants that
    // only after this turn, so the main window is brought forward whatever it seems to be now, and
    // stays the one that takes the keyboard.
    mainWindow_->bringMainWindowToFront();
}

void SessionWindows::mainWindowWillClose() {
    dispatchPreconditionOnMain();
    sideWindows_->closeSideWindows();
    // A movie still being opened or repaired here would search its file on, holding up every later
    // opening of the application, for a window no one sees.
    session_.endMovieOpening();
    session_.leaveSessionRoster();
}
