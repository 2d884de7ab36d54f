#pragma once
// What the menu bars show, built from the application's sessions and settings: the state every
// item is validated against (what the window's session shows, the settings the rules read), the
// label names, and the settings that show or hide items. The application hands it, with the
// command runner, to every menu bar it makes.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/AppMenuBar.h"
#include "Tarnwick/App/MenuCommands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class GameSessionManager;
class QWidget;
class TWGameSession;

class MenuState {
public:
    // `sessions` is the application's manager, read at each use (none before the start-up made
    // it); both outlive this.
    MenuState(UserDefaults& defaults, const std::shared_ptr<GameSessionManager>& sessions);

    // The item's state for the session of `window`. Main thread.
    MenuItemState validate(MenuCommand command, QWidget* window, const std::optional<std::string>& identifier) const;
    // The settings and facts of the application the rules read.
    MenuSettings settings() const;
    static MenuSessionView sessionView(const TWGameSession& session);
    std::shared_ptr<TWGameSession> sessionOfWindow(QWidget* window) const;
    // The label names of the first active session that has labels.
    std::vector<std::string> labelNames() const;
    MenuVisibility visibility() const;

    // A menu bar's handler on this state; `run` runs a chosen command.
    AppMenuBar::Handler handler(
        std::function<void(MenuCommand, QWidget* window, const std::optional<std::string>& identifier)> run) const;

private:
    UserDefaults& defaults_;
    const std::shared_ptr<GameSessionManager>& sessions_;
};
