#pragma once
// TWPlayersWindowController: the session's players window (TWPlayersViewController.h says what it
// shows and how it follows the session), with the "Arrange By" menu over the list; the
// arrangement chosen is kept per session number.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Auxiliary/ArrangementMenuViewController.h"
#include "Tarnwick/Auxiliary/PlayerArrangement.h"
#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"
#include "Tarnwick/Auxiliary/TWPlayersViewController.h"

#include <QPointer>

#include <memory>

class TWGameSession;

class TWPlayersWindowController {
public:
    TWPlayersWindowController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWPlayersWindowController();
    const std::shared_ptr<TWPlayersViewController>& controller() const { return controller_; }
    SideWindow* window() const { return window_; }
    ArrangementMenuViewController* arrangementMenu() const { return menu_; }

    static Arrangement loadArrangement(const UserDefaults& store, int sessionId);
    static void saveArrangement(UserDefaults& store, int sessionId, const Arrangement& arrangement);

private:
    std::shared_ptr<TWPlayersViewController> controller_;
    QPointer<SideWindow> window_;
    QPointer<ArrangementMenuViewController> menu_;
};
