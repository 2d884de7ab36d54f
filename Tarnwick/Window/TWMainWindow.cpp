#include "Tarnwick/Window/TWMainWindow.h"

#include "Tarnwick/Window/TWMainWindowController.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>

TWMainWindow::TWMainWindow(TWMainWindowController& controller) : controller_(&controller) {
    setObjectName("MainWindow");
}

void TWMainWindow::closeEvent(QCloseEvent* event) {
    if (controller_ && !controller_->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (controller_) controller_->windowWillClose();
}

void TWMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (controller_) controller_->windowFrameChanged();
}

void TWMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (controller_) controller_->windowFrameChanged();
}
