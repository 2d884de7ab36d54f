/*
 * Builds the inventory window around the controller's view, and takes both apart in an order that
 * keeps the controller alive until the window is gone.
 */
#include "Tarnwick/Auxiliary/TWInventoryWindowController.h"

#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <QVBoxLayout>

// ---- window ----

TWInventoryWindowController::TWInventoryWindowController(TWGameSession& session, SideWindowEnvironment environment)
    : controller_(std::make_shared<TWInventoryViewController>(session, environment)) {
    controller_->start();
    auto* window = new SideWindow(QStringLiteral("Inventory"), "TWInventoryWindow", session.sessionId(),
                                  environment.resolvedStore());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_->view());
    // Qt sets WA_Resized once a widget has an explicit size, so this default never overrides one
    // set during construction.
    if (!window->testAttribute(Qt::WA_Resized)) window->resize(260, 360);
    window_ = window;
}

TWInventoryWindowController::~TWInventoryWindowController() {
    // The view goes with the window; the controller must not reach it afterwards.
    auto controller = std::move(controller_);
    // Deletes nothing if the window is already gone.
    delete window_.data();
}
