/*
 * A Qt main window holding a non-owning pointer to its controller.
 */
#pragma once

#include <QMainWindow>

class QCloseEvent;
class TWMainWindowController;

// The window itself; closing asks its controller.
class TWMainWindow : public QMainWindow {
public:
    explicit TWMainWindow(TWMainWindowController& controller);
    // The controller's destructor calls this first, because deleteLater() lets the window outlive
    // it.
    void detach() { controller_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TWMainWindowController* controller_;
};
