#include "Tarnwick/Auxiliary/SideWindow.h"

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QByteArray>
#include <QEvent>

SideWindow::SideWindow(const QString& name, const std::string& frameName, int sessionId, UserDefaults& store)
    : QWidget(nullptr, Qt::Window), frameSaveName_(frameName + "_" + std::to_string(sessionId)), store_(store) {
    setWindowTitle(titleFor(name, sessionId));
    setObjectName(QString::fromStdString(frameSaveName_));
    if (auto saved = store_.stringForKey(frameSaveName_))
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
}

QString SideWindow::titleFor(const QString& name, int sessionId) {
    if (sessionId == 1) return name;
    return name + QStringLiteral(" (#") + QString::number(sessionId) + QStringLiteral(")");
}

void SideWindow::orderBehind(QWidget* mainWindow) {
    if (isVisible() && mainWindow == nullptr) return;
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (mainWindow && mainWindow->isVisible()) mainWindow->raise();
}

void SideWindow::showAndActivate() { makeKeyAndOrderFront(*this); }

void SideWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) saveFrame();
}

void SideWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) saveFrame();
}

void SideWindow::hideEvent(QHideEvent* event) {
    saveFrame();
    QWidget::hideEvent(event);
}

void SideWindow::changeEvent(QEvent* event) {
    static std::uint64_t activations = 0;
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) activationOrder_ = ++activations;
    QWidget::changeEvent(event);
}

void SideWindow::saveFrame() { store_.set(frameSaveName_, saveGeometry().toBase64().toStdString()); }
