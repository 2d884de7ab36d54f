#pragma once
// A session's three side windows as the session drives them: the text log (made with the
// session, so that its file is written from the first log-in whether the window is ever shown or
// not), and the inventory and players windows, made the first time they are shown, placed behind
// the main window and kept for the session's life. Closing them only hides them. Main queue only.

#ifndef Q_MOC_RUN
#include "Tarnwick/Auxiliary/TWInventoryWindowController.h"
#include "Tarnwick/Auxiliary/TWLoggerWindowController.h"
#include "Tarnwick/Auxiliary/TWPlayersWindowController.h"
#include "Tarnwick/Session/SessionInterfaces/SideWindowsPort.h"
#endif

#include <functional>
#include <memory>

class TWGameSession;

class SessionSideWindows final : public SideWindowsPort {
public:
    SessionSideWindows(TWGameSession& session, SideWindowEnvironment environment);
    ~SessionSideWindows() override;

    // For GameSessionEnvironment::makeSideWindows: the main window and its command line are found
    // through the session's main window when the environment names none.
    static std::function<std::shared_ptr<SideWindowsPort>(TWGameSession&)> factory(
        SideWindowEnvironment environment = {});

    TWLoggerWindowController& logger() { return *logger_; }
    TWInventoryWindowController* inventory() const { return inventory_.get(); }
    TWPlayersWindowController* players() const { return players_.get(); }

    // ---- SideWindowsPort ----
    std::weak_ptr<TWSessionLog::TextLogView> loggerView() override;
    bool loggerWindowIsKey() const override;
    bool loggerTextViewHasFocus() const override;
    void showLoggerFindBar() override;
    void showLoggerWindow(bool behindMainWindow) override;
    void showInventoryWindow() override;
    void showPlayersWindow() override;
    void bringSideWindowsToFront() override;
    void closeSideWindows() override;
    void inventorySelectionChanged(const std::optional<TWGameState::Inventory::Item>& item) override;
    void selectPlayerInPlayersWindow(const std::string& name) override;
    bool ownsWindow(const void* window) const override;

private:
    QWidget* mainWindow() const;

    TWGameSession& session_;
    SideWindowEnvironment environment_;
    std::unique_ptr<TWLoggerWindowController> logger_;
    std::unique_ptr<TWInventoryWindowController> inventory_;
    std::unique_ptr<TWPlayersWindowController> players_;
};
