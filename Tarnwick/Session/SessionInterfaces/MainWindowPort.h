#pragma once
// MainWindowPort: what a game session needs of its main window (the window, its game view and its
// sidebar). The window subsystem implements it; HeadlessMainWindow stands in where no window
// exists (tests, tools). Main queue unless a call says otherwise.

#include "Tarnwick/Session/SessionInterfaces/GameViewPort.h"
#include "Tarnwick/Session/TWSessionLog.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class UpdateManager;

class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;

    // True when it already is the application's main window (nothing else happens); otherwise
    // shows it and answers false.
    virtual bool showMainWindow() = 0;
    virtual bool mainWindowIsKey() const = 0;
    virtual void bringMainWindowToFront() = 0;
    // The number of open sessions: a lone main window has no close button. Any queue.
    virtual void setWindowClosable(std::size_t sessionCount) = 0;
    virtual void setMacrosRunning(bool running) = 0;
    // Shows the progress of a new data-file check.
    virtual void subscribeToUpdateStatus(UpdateManager& manager) = 0;
    // The game view; none while the play views are not built and `build` is false. Any queue.
    virtual std::shared_ptr<GameViewPort> gameView(bool build) = 0;
    // A movie's playback progress, 0 to 1. Any queue.
    virtual void showMovieProgress(double /*progress*/) {}
    // Offers to bring a movie played from elsewhere into the movie library.
    virtual void offerMovieImport(const std::filesystem::path& /*movie*/) {}
    // Tells the player the movie file `movie` is damaged and offers to repair it: `repair` runs
    // when they accept. One offer stands at a time: offers that come meanwhile wait their turn,
    // and one for a file already offered or waiting is dropped. No window: nothing is offered.
    virtual void offerMovieRepair(const std::filesystem::path& /*movie*/, std::function<void()> /*repair*/) {}
    // Asks for one movie file (".twmov") on the main window; `chosen` gets the file, or nothing
    // when the panel gave none. Not called when the player cancels. No window: nothing is asked.
    virtual void chooseMovieFile(std::function<void(std::optional<std::filesystem::path>)> /*chosen*/) {}
    // The system's alert sound.
    virtual void beep() {}
    // The sidebar log view (made with the window; held weakly by the session log).
    virtual std::weak_ptr<TWSessionLog::SidebarView> sidebar() = 0;
    // Whether `window` is the main window.
    virtual bool ownsWindow(const void* window) const = 0;
};

// No window: nothing is shown, the pointer never moves and nothing is hovered.
class HeadlessMainWindow : public MainWindowPort {
public:
    bool showMainWindow() override { return false; }
    bool mainWindowIsKey() const override { return true; }
    void bringMainWindowToFront() override {}
    void setWindowClosable(std::size_t) override {}
    void setMacrosRunning(bool) override {}
    void subscribeToUpdateStatus(UpdateManager&) override {}
    std::shared_ptr<GameViewPort> gameView(bool) override { return nullptr; }
    std::weak_ptr<TWSessionLog::SidebarView> sidebar() override { return {}; }
    bool ownsWindow(const void*) const override { return false; }
};
