/*
 * Paints a plain background whose colour follows a running flag, which other threads change
 * through a queued hop to the GUI thread.
 */
#include "Tarnwick/Window/CustomTextBorder.h"

#include <QPainter>
#include <QPalette>

CustomTextBorder::CustomTextBorder(QWidget* parent) : QWidget(parent) {}

CustomTextBorder::~CustomTextBorder() { guard_.expire(); }

void CustomTextBorder::setMacrosRunning(bool running) {
    macrosRunning_ = running;
    requested_ = running;
    update();
}

void CustomTextBorder::updateMacrosRunning(bool running) {
    // The atomic exchange lets a repeated equal value return without queueing another hop.
    if (requested_.exchange(running) == running) return;
    runOnGuiThread(guard_.weak(), [this, running] { setMacrosRunning(running); });
}

void CustomTextBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), macrosRunning_ ? QColor(Qt::gray) : pal.color(QPalette::Base));
}
