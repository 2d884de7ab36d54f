#pragma once
// One of the three power bars (health, balance, spirit): coloured segments for the level, the
// part still available and the part beyond the capacity, plus a marker at the playing position
// while a movie plays. Repaints only when a value changes.

#include "TWProtocolLib/UdpFrame.h"

#include <QWidget>

#include <optional>

class QPainter;

class TWPowerBarView : public QWidget {
    Q_OBJECT
public:
    explicit TWPowerBarView(QWidget* parent = nullptr);

    PowerBar level() const { return level_; }
    // Main thread. Schedules one repaint when the value differs.
    void setLevel(PowerBar level);
    std::optional<double> movieProgress() const { return movieProgress_; }
    // A fraction 0 … 1 of the movie played; none outside playback.
    void setMovieProgress(std::optional<double> progress);

    // How many repaints were asked for (to check that equal values cost nothing).
    int repaintRequests() const { return repaintRequests_; }

    // The bar's picture in `bounds`.
    static void paintBar(QPainter& painter, const QRectF& bounds, PowerBar level, std::optional<double> movieProgress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void requestRepaint();

    PowerBar level_ = PowerBar::full();
    std::optional<double> movieProgress_;
    int repaintRequests_ = 0;
};
