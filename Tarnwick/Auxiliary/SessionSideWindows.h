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

class MainWindowPort;
class TWGameSession;
struct MainWindowEnvironment;

class SessionSideWindows final : public SideWindowsPort {
public:
    SessionSideWindows(TWGameSession& session, SideWindowEnvironment environment);
    ~SessionSideWindows() override;

    // For GameSessionEnvironment::makeSideWindows. Without a main window in the environment the
    // side windows are placed on their own.
    static std::function<std::shared_ptr<SideWindowsPort>(TWGameSession&)> factory(
        SideWindowEnvironment environment = {});

    // The application's pair of factories: the main window controller, and side windows placed by
    // that controller's window and its command line. The session makes its main window and then its
    // side windows, one after the other on the main queue; the controller is handed from the first
    // factory to the second as such.
    struct WindowFactories {
        std::function<std::shared_ptr<MainWindowPort>(TWGameSession&)> makeMainWindow;
        std::function<std::shared_ptr<SideWindowsPort>(TWGameSession&)> makeSideWindows;
    };
    static WindowFactories withMainWindow(MainWindowEnvironment mainWindow, SideWindowEnvironment environment = {});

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
    void selectPlayerInPlayersWindow(const std::optional<std::string>& name) override;
    void refreshLabelInPlayersWindow(const std::string& name) override;
    bool ownsWindow(const void* window) const override;

private:
    QWidget* mainWindow() const;

    TWGameSession& session_;
    SideWindowEnvironment environment_;
    std::unique_ptr<TWLoggerWindowController> logger_;
    std::unique_ptr<TWInventoryWindowController> inventory_;
    std::unique_ptr<TWPlayersWindowController> players_;
};
