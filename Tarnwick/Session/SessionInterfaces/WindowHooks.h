#pragma once
// What a game session needs of its windows: the main window with its game view and typed-line
// text box, and the three side windows (text log, inventory, players). The window subsystem
// implements these; HeadlessSessionWindows stands in where no window exists (tests, tools).
// Every call comes on the main queue unless it says otherwise.

#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Session/SessionInterfaces/MacroContext.h"
#include "Tarnwick/Session/SessionLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class UpdateManager;

// The main window's typed-line text box. Positions are UTF-8 byte offsets into `text()`.
class TypedLineTextBox {
public:
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    virtual ~TypedLineTextBox() = default;
    virtual std::string text() const = 0;
    virtual Range selectedRange() const = 0;
    virtual void setText(const std::string& text) = 0;
    virtual void selectAll() = 0;
    // Replaces `range` (clamped to the text) with `replacement`.
    virtual void replaceRange(Range range, const std::string& replacement) = 0;
};

// The pointer's offset from the player and whether the button is down, for one frame.
struct PointerMovement {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool buttonDown = false;
};

// The play field.
class GameViewHooks {
public:
    virtual ~GameViewHooks() = default;
    // Guards `hoverState()`; the view writes the hover state under it. Taken with a time limit.
    virtual std::timed_mutex& hoverLock() = 0;
    // Read only while holding hoverLock().
    virtual TWGameState::HoverState hoverState() const = 0;
    // The movement the keys or the held button ask for this frame, else the pointer's offset.
    virtual std::optional<PointerMovement> movementForFrame() = 0;
    virtual std::optional<PointerMovement> mouseMovementOffset() = 0;
};

// One key-down event as the application's key monitor hands it over.
struct SessionKeyEvent {
    TWMModifier modifiers;  // device-independent
    std::optional<std::string> charactersIgnoringModifiers;
    // Whether the event is the given keystroke (the macro language's matcher).
    std::function<bool(const TWMKeystroke&)> matches;
};

// The main window controller and the session's side windows, as the session drives them.
class SessionWindows {
public:
    virtual ~SessionWindows() = default;

    // ---- main window ----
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
    virtual std::shared_ptr<GameViewHooks> gameView(bool build) = 0;
    virtual void offerMovieImport(const std::filesystem::path& /*movie*/) {}

    // ---- session log views (made with the windows; held weakly by the log) ----
    virtual std::weak_ptr<TWSessionLog::SidebarView> sidebar() = 0;
    virtual std::weak_ptr<TWSessionLog::TextLogView> loggerView() = 0;

    // ---- side windows ----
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
    virtual void selectPlayerInPlayersWindow(const std::string& name) = 0;

    // Whether `window` is one of this session's four windows.
    virtual bool ownsWindow(const void* window) const = 0;
};

// No windows at all: nothing is shown, the pointer never moves and nothing is hovered.
class HeadlessSessionWindows : public SessionWindows {
public:
    bool showMainWindow() override { return false; }
    bool mainWindowIsKey() const override { return true; }
    void bringMainWindowToFront() override {}
    void setWindowClosable(std::size_t) override {}
    void setMacrosRunning(bool) override {}
    void subscribeToUpdateStatus(UpdateManager&) override {}
    std::shared_ptr<GameViewHooks> gameView(bool) override { return nullptr; }
    std::weak_ptr<TWSessionLog::SidebarView> sidebar() override { return {}; }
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
    void selectPlayerInPlayersWindow(const std::string&) override {}
    bool ownsWindow(const void*) const override { return false; }
};
