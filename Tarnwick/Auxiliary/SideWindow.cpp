/*
 * A session side window that saves its frame whenever it is hidden, and numbers its activations so
 * that windows can be ordered by recency.
 */
#include "Tarnwick/Auxiliary/SideWindow.h"

#include "Tarnwick/Window/SavedWindowFrame.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QEvent>

SideWindow::SideWindow(const QString& name, const std::string& frameName, int sessionId, UserDefaults& store)
    : QWidget(nullptr, Qt::Window),
      frame_(new SavedWindowFrame(*this, store, frameName + "_" + std::to_string(sessionId))) {
    setWindowTitle(titleFor(name, sessionId));
    setObjectName(QString::fromStdString(frame_->name()));
}

const std::string& SideWindow::frameSaveName() const { return frame_->name(); }

QString SideWindow::titleFor(const QString& name, int sessionId) {
    if (sessionId == 1) return name;
    return name + QStringLiteral(" (#") + QString::number(sessionId) + QStringLiteral(")");
}

void SideWindow::orderBehind(QWidget* mainWindow) {
    // Already visible with nothing to go behind: there is nothing to do.
    if (isVisible() && mainWindow == nullptr) return;
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    // Set only around show(), so that a later showAndActivate() is not affected.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (mainWindow && mainWindow->isVisible()) mainWindow->raise();
}

void SideWindow::showAndActivate() { makeKeyAndOrderFront(*this); }

void SideWindow::hideEvent(QHideEvent* event) {
    frame_->save();
    QWidget::hideEvent(event);
}

void SideWindow::changeEvent(QEvent* event) {
    // One counter for all side windows, which makes their numbers comparable; a window never
    // activated keeps 0.
    static std::uint64_t activations = 0;
    // The event also comes when the window loses activation, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) activationOrder_ = ++activations;
    QWidget::changeEvent(event);
}
