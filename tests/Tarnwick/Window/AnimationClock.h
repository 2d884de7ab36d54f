#pragma once
// Qt's animations on a test clock, for the widget tests of animated views.

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QVariantAnimation>

// Qt's animations on a test clock: their time moves only when the test moves it. An endless
// animation keeps Qt's animation timer from going idle, which would restart its reckoning.
class AnimationClock final : public QAnimationDriver {
public:
    AnimationClock() {
        install();
        keepAlive_.setDuration(1000);
        keepAlive_.setLoopCount(-1);
        keepAlive_.setStartValue(0);
        keepAlive_.setEndValue(1);
        keepAlive_.start();
    }
    ~AnimationClock() override {
        keepAlive_.stop();
        uninstall();
    }
    qint64 elapsed() const override { return now_; }
    // Lets the animations started so far join in, moves the clock on, and lays the views out.
    void pass(int milliseconds) {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        advance();
        now_ += milliseconds;
        advance();
        // A size change travels up the bar one posted layout request at a time.
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

private:
    qint64 now_ = 0;
    QVariantAnimation keepAlive_;
};
