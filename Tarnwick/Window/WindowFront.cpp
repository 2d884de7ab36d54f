/*
 * Brings one window forward or hides them all, through Qt's widget calls.
 */
#include "Tarnwick/Window/WindowFront.h"

#include <QApplication>
#include <QWidget>

void makeKeyAndOrderFront(QWidget& window) {
    // Only the minimized bit is cleared; the other state bits stay set.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void orderOutAllWindows() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->hide();
}
