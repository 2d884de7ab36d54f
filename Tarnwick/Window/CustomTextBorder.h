#pragma once
// CustomTextBorder: the frame behind the typed-line box, grey while macros run.

#include "Tarnwick/Window/LifeGuard.h"

#include <QWidget>

#include <atomic>

class CustomTextBorder : public QWidget {
    Q_OBJECT
public:
    explicit CustomTextBorder(QWidget* parent = nullptr);
    ~CustomTextBorder() override;

    bool macrosRunning() const { return macrosRunning_; }
    // Main thread: stores the value and repaints.
    void setMacrosRunning(bool running);
    // Any thread: when the value differs from the last one passed, sets it on the GUI thread.
    void updateMacrosRunning(bool running);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool macrosRunning_ = false;
    std::atomic<bool> requested_{false};
    LifeGuard guard_;
};
