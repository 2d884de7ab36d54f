/*
 * Paints a horizontal bar of three coloured segments, with a red marker on top while a movie
 * position is set. The setters return early on an unchanged value; otherwise they store it and go
 * through requestRepaint, which counts the request and queues a paint event. paintEvent then
 * passes the stored values to paintBar, which is static and touches no widget state.
 */
#include "Tarnwick/Window/TWPowerBarView.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

// Qt does not erase the background first, so the three segments must cover the whole widget.
TWPowerBarView::TWPowerBarView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TWPowerBarView::setLevel(PowerBar level) {
    if (level == level_) return;
    level_ = level;
    requestRepaint();
}

void TWPowerBarView::setMovieProgress(std::optional<double> progress) {
    if (progress == movieProgress_) return;
    movieProgress_ = progress;
    requestRepaint();
}

void TWPowerBarView::requestRepaint() {
    ++repaintRequests_;
    update();  // queued: the repaint happens on a later turn of the event loop
}

void TWPowerBarView::paintBar(QPainter& painter, const QRectF& bounds, PowerBar level,
                              std::optional<double> movieProgress) {
    const double w = bounds.width();
    const double available = level.capacity / 255.0;
    // Capacity 204 with health 102 gives available 0.8 and filled 0.4: 40 % green, 40 % grey, 20 %
    // olive. Zero capacity skips the division and leaves the bar olive; health above capacity
    // counts as full.
    const double filled = level.capacity == 0 ? 0.0 : available * std::min(double(level.health) / level.capacity, 1.0);
    const double empty = available - filled;
    const double filledWidth = filled * w;
    const double emptyWidth = empty * w;
    const double restWidth = w - filledWidth - emptyWidth;

    const QColor green = QColor::fromRgbF(0, 136 / 255.0, 0);
    const QColor grey = QColor::fromRgbF(136 / 255.0, 136 / 255.0, 136 / 255.0);
    const QColor olive = QColor::fromRgbF(0.6, 0.6, 0);
    double x = bounds.left();
    painter.fillRect(QRectF(x, bounds.top(), filledWidth, bounds.height()), green);
    x += filledWidth;
    painter.fillRect(QRectF(x, bounds.top(), emptyWidth, bounds.height()), grey);
    x += emptyWidth;
    painter.fillRect(QRectF(x, bounds.top(), restWidth, bounds.height()), olive);

    if (movieProgress && std::isfinite(*movieProgress)) {
        const double markerX = bounds.left() + *movieProgress * w;
        painter.fillRect(QRectF(markerX, bounds.top(), 1, bounds.height()), Qt::red);
    }
}

void TWPowerBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBar(painter, QRectF(rect()), level_, movieProgress_);
}
