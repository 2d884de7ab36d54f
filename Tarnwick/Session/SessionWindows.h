#pragma once
// The windows of one game session: its main window and its side windows (text log, inventory,
// players), reached through the ports the window subsystems implement, and shown as the session's
// state allows: the side windows only while a character is logged in. Main queue only, except
// what the ports allow on any thread.

#include "Tarnwick/Session/SessionInterfaces/MainWindowPort.h"
#include "Tarnwick/Session/SessionInterfaces/SideWindowsPort.h"
#include "Tarnwick/Session/SessionViews/WindowsSessionView.h"

#include <memory>
#include <string>

class SessionWindows {
public:
    // Null ports stand in as a headless main window and no side windows. The session owns its
    // windows and outlives them.
    SessionWindows(WindowsSessionView& session, std::shared_ptr<MainWindowPort> mainWindow,
                   std::shared_ptr<SideWindowsPort> sideWindows);
    SessionWindows(const SessionWindows&) = delete;
    SessionWindows& operator=(const SessionWindows&) = delete;

    MainWindowPort& mainWindow() const { return *mainWindow_; }
    SideWindowsPort& sideWindows() const { return *sideWindows_; }

    // True when the main window already was the application's main window.
    bool showMainWindow();
    // While logged in: the text-log window (or its find bar when it is key).
    void showLoggerWindow(bool behindMainWindow);
    // While logged in: the inventory window (or the text log's find bar when its text has focus).
    void showInventoryWindow();
    void showPlayersWindow();
    // The shown side windows while logged in, then the main window in front.
    void bringWindowsToFront();
    // The side windows at log-in: made or shown again behind the main window, which stays in front.
    void showWindowsAtLogIn();
    // Closes the side windows, ends the movie opening under way and takes the session off its
    // manager's list.
    void mainWindowWillClose();
    void showPlayerInPlayersWindow(const std::string& name) { sideWindows_->selectPlayerInPlayersWindow(name); }
    void refreshLabelInPlayersWindow(const std::string& name) { sideWindows_->refreshLabelInPlayersWindow(name); }

private:
    bool loggedIn() const;

    WindowsSessionView& session_;
    const std::shared_ptr<MainWindowPort> mainWindow_;
    const std::shared_ptr<SideWindowsPort> sideWindows_;
};
