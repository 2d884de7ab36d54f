#pragma once
// The session's inventory window: a table of the logged-in character's items with a footer that
// counts items and free slots. It follows the session's state notifications, builds its rows for
// every frame off the main thread (from a snapshot of the items and hot keys; a build that a newer
// one overtook is dropped) and replaces the table only when a shown row changed. A double click
// equips, unequips or uses an item; a digit pressed right after clicking a row ties that hot key
// to it, space or Delete unties it; Command (Ctrl) and a digit in the main window equips the
// item of that hot key. The selection follows the session's selected item both ways.

#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Auxiliary/TWInventoryViewController.h"

#include <QPointer>

#include <memory>

class TWGameSession;

class TWInventoryWindowController {
public:
    TWInventoryWindowController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWInventoryWindowController();
    const std::shared_ptr<TWInventoryViewController>& controller() const { return controller_; }
    SideWindow* window() const { return window_; }

private:
    std::shared_ptr<TWInventoryViewController> controller_;
    QPointer<SideWindow> window_;
};
