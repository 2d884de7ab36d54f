#pragma once
// What a menu command may reach of the application: its sessions, the session of the window a
// command was chosen in, the settings, the notification centre, and the windows the application
// keeps. The application delegate provides it; the commands' rows (MenuCommands.cpp) know
// nothing else of it.

#include <memory>

class GameSessionManager;
class NotificationCenter;
class PreferencesWindows;
class QWidget;
class TWGameSession;
class UserDefaults;

class MenuCommandContext {
public:
    // The application's sessions; none before the start-up made them.
    virtual GameSessionManager* sessions() const = 0;
    // The session of `window`; none when it belongs to none or its session has ended.
    virtual std::shared_ptr<TWGameSession> sessionOfWindow(QWidget* window) const = 0;
    virtual UserDefaults& settings() const = 0;
    virtual NotificationCenter& notificationCenter() const = 0;
    // The preferences window, the image debug window and the transfer wizard.
    virtual PreferencesWindows& preferencesWindows() = 0;
    // Loads the movie library if needed and shows its window.
    virtual void showMovieList() = 0;
    // Shows the composer (a debugging window).
    virtual void showComposer() = 0;

protected:
    ~MenuCommandContext() = default;
};
