#pragma once
// SideWindowsPort: what a game session needs of its three side windows (text log, inventory,
// players). The side-window subsystem implements it; NoSideWindows stands in where none exist.
// Main queue only.

#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Session/TWSessionLog.h"

#include <memory>
#include <optional>
#include <string>

class SideWindowsPort {
public:
    virtual ~SideWindowsPort() = default;

    // The text-log view (made with the windows; held weakly by the session log).
    virtual std::weak_ptr<TWSessionLog::TextLogView> loggerView() = 0;
    virtual bool loggerWindowIsKey() const = 0;
    virtual bool loggerTextViewHasFocus() const = 0;
    virtual void showLoggerFindBar() = 0;
    virtual void showLoggerWindow(bool behindMainWindow) = 0;
    // The inventory and players windows are made on first showing, behind the main window.
    virtual void showInventoryWindow() = 0;
    virtual void showPlayersWindow() = 0;
    // The visible side windows made key and ordered front, front-most first.
    virtual void bringSideWindowsToFront() = 0;
    virtual void closeSideWindows() = 0;
    virtual void inventorySelectionChanged(const std::optional<TWGameState::Inventory::Item>& item) = 0;
    // The session's selected player (or no player) changed.
    virtual void selectPlayerInPlayersWindow(const std::optional<std::string>& name) = 0;
    // A player's label changed: the players window shows the name's new colour or grouping.
    virtual void refreshLabelInPlayersWindow(const std::string& name) = 0;
    // Whether `window` is one of the side windows.
    virtual bool ownsWindow(const void* window) const = 0;
};

class NoSideWindows : public SideWindowsPort {
public:
    std::weak_ptr<TWSessionLog::TextLogView> loggerView() override { return {}; }
    bool loggerWindowIsKey() const override { return false; }
    bool loggerTextViewHasFocus() const override { return false; }
    void showLoggerFindBar() override {}
    void showLoggerWindow(bool) override {}
    void showInventoryWindow() override {}
    void showPlayersWindow() override {}
    void bringSideWindowsToFront() override {}
    void closeSideWindows() override {}
    void inventorySelectionChanged(const std::optional<TWGameState::Inventory::Item>&) override {}
    void selectPlayerInPlayersWindow(const std::optional<std::string>&) override {}
    void refreshLabelInPlayersWindow(const std::string&) override {}
    bool ownsWindow(const void*) const override { return false; }
};
