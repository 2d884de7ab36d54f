/*
 * Passes the window's close event to its controller, which can refuse it or save state before the
 * window goes.
 */
#include "Tarnwick/Window/TWMainWindow.h"

#include "Tarnwick/Window/TWMainWindowController.h"

#include <QCloseEvent>

TWMainWindow::TWMainWindow(TWMainWindowController& controller) : controller_(&controller) {
    setObjectName("MainWindow");
}

void TWMainWindow::closeEvent(QCloseEvent* event) {
    // After detach() there is no controller to ask, so the close is accepted.
    if (controller_ && !controller_->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (controller_) controller_->windowWillClose();
}
