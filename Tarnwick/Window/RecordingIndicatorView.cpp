#include "Tarnwick/Window/RecordingIndicatorView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>

RecordingIndicatorView::RecordingIndicatorView(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    // The dot fades from full to a tenth over a second, then jumps back, for as long as the marker
    // shows: a hidden marker wakes nobody.
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(100);
    connect(blinkTimer_, &QTimer::timeout, this, [this] {
        dotOpacity_ -= 0.09;
        if (dotOpacity_ < 0.1) dotOpacity_ = 1.0;
        update();
    });
}

bool RecordingIndicatorView::isBlinking() const { return blinkTimer_->isActive(); }

void RecordingIndicatorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dotOpacity_ = 1.0;
    blinkTimer_->start();
}

void RecordingIndicatorView::hideEvent(QHideEvent* event) {
    blinkTimer_->stop();
    QWidget::hideEvent(event);
}

QSize RecordingIndicatorView::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(QStringLiteral("REC"));
    return {5 + 10 + 3 + textWidth + 3, std::max(16, fontMetrics().height() + 1)};
}

void RecordingIndicatorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
    painter.setOpacity(dotOpacity_);
    painter.setBrush(Qt::red);
    painter.drawRoundedRect(QRectF(5, (height() - 10) / 2.0, 10, 10), 5, 5);
    painter.setOpacity(1.0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(18, 0, width() - 21, height() - 1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REC"));
}

// The marker is a button for the left click: its press is the marker's own, since one let
// through would reach the play field beneath, which walks on a press and would never see the
// release that comes here. A press of another button is not the marker's: it goes on to the field
// beneath, whose click macros take it as anywhere else on the field.
void RecordingIndicatorView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void RecordingIndicatorView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (rect().contains(event->position().toPoint())) emit recordMovieRequested();
}
