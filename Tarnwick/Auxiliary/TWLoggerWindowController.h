#pragma once
// The session's text-log window (TWLoggerViewController.h says what it shows and writes), made
// on demand. Main queue.

#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"
#include "Tarnwick/Auxiliary/TWLoggerViewController.h"

#include <QPointer>

#include <memory>

class TWGameSession;

class TWLoggerWindowController {
public:
    TWLoggerWindowController(TWGameSession& session, std::shared_ptr<TWLoggerViewController> controller,
                             SideWindowEnvironment environment);
    ~TWLoggerWindowController();

    const std::shared_ptr<TWLoggerViewController>& controller() const { return controller_; }
    // The window, made on first use around the controller's view.
    SideWindow* window();
    bool hasWindow() const { return window_ != nullptr; }

private:
    TWGameSession& session_;
    std::shared_ptr<TWLoggerViewController> controller_;
    const SideWindowEnvironment environment_;
    QPointer<SideWindow> window_;
};
