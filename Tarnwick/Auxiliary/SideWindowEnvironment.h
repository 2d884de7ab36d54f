#pragma once
// SideWindowEnvironment: what a session's side windows (text log, inventory, players) take from
// outside: the settings store is required, every other member has its default.

#include <QWidget>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

class UserDefaults;

struct SideWindowEnvironment {
    UserDefaults* store = nullptr;                               // required
    std::function<std::chrono::system_clock::time_point()> now;  // none: the system clock
    // The session's main window and its command line (the typed-line text box), when they exist.
    std::function<QWidget*()> mainWindow;
    std::function<QWidget*()> commandLine;
    // The most lines the text-log window shows; none: TWLoggerViewController::maximumShownLineCount.
    std::optional<std::size_t> textLogLineLimit;

    UserDefaults& resolvedStore() const;
    std::chrono::system_clock::time_point currentTime() const;
};
