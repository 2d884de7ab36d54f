/*
 * Creates the text-log window on first request and hosts the shared controller's view in it, so
 * lines can be logged before any window exists.
 */
#include "Tarnwick/Auxiliary/TWLoggerWindowController.h"

#include "Tarnwick/Session/TWGameSession.h"

#include <QVBoxLayout>

TWLoggerWindowController::TWLoggerWindowController(TWGameSession& session,
                                                   std::shared_ptr<TWLoggerViewController> controller,
                                                   SideWindowEnvironment environment)
    : session_(session), controller_(std::move(controller)), environment_(std::move(environment)) {}

TWLoggerWindowController::~TWLoggerWindowController() { delete window_.data(); }

SideWindow* TWLoggerWindowController::window() {
    // The QPointer turns null when the window is destroyed elsewhere; the next call then builds a
    // new window, and view() a new view if the old one died with it.
    if (window_) return window_;
    auto* window = new SideWindow(QStringLiteral("Text Log"), "TWLoggerWindow", session_.sessionId(),
                                  environment_.resolvedStore());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_->view());
    if (!window->testAttribute(Qt::WA_Resized)) window->resize(520, 420);
    window_ = window;
    return window;
}
