#include "Tarnwick/Window/WindowFront.h"

#include <QWidget>

void makeKeyAndOrderFront(QWidget& window) {
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}
