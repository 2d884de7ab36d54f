#pragma once
// RecordingIndicatorView: the blinking "REC" marker over the play field while recording. A left
// click on it is its own: it takes the press as well as the release, so the field beneath never
// starts a walk from it. Presses of the other buttons go on to the field and its click macros.

#include <QWidget>

class QTimer;

class RecordingIndicatorView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingIndicatorView(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Whether the dot's blink timer runs (only while the marker shows), and the dot's opacity now.
    bool isBlinking() const;
    double dotOpacity() const { return dotOpacity_; }

signals:
    // The marker was clicked: the application's record command toggles recording.
    void recordMovieRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* blinkTimer_ = nullptr;
    double dotOpacity_ = 1.0;
};
