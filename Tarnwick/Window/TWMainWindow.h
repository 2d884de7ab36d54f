#pragma once

#include <QMainWindow>

class QCloseEvent;
class QMoveEvent;
class QResizeEvent;
class TWMainWindowController;

// The window itself; closing asks its controller.
class TWMainWindow : public QMainWindow {
public:
    explicit TWMainWindow(TWMainWindowController& controller);
    void detach() { controller_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TWMainWindowController* controller_;
};
