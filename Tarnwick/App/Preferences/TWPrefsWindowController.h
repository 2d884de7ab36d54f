#pragma once
// The preferences window: a toolbar over one of four panes (general, passwords, advanced, debug).
// Each switch makes a fresh pane, so a pane always shows the store's current values; the debug
// item exists only when "DebugEnabled" is on.

#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QWidget>

class QAction;
class QToolBar;
class QVBoxLayout;

class TWPrefsWindowController : public QWidget {
    Q_OBJECT
public:
    enum class Pane { general, passwordManager, advanced, debug, nothing };

    explicit TWPrefsWindowController(PreferencesServices services, QWidget* parent = nullptr);

    Pane state() const { return state_; }
    QWidget* paneWidget() const { return pane_; }
    // How many panes were made so far (a pane shown again is not made again).
    int panesMade() const { return panesMade_; }

    void showPane(Pane pane);
    void selectGeneral() { showPane(Pane::general); }
    void selectDebug() { showPane(Pane::debug); }

    // Brings the window to the front.
    void showWindow();

    QToolBar* toolbar = nullptr;
    QAction* generalToolbarItem = nullptr;
    QAction* passwordsToolbarItem = nullptr;
    QAction* advancedToolbarItem = nullptr;
    QAction* debugToolbarItem = nullptr;

protected:
    // A pane whose content grows or shrinks (a description shown or hidden) refits the window.
    bool event(QEvent* event) override;

private:
    // The window's height for its pane at the current width, in both directions: the layout only
    // ever grows a window to its minimum.
    void fitToPane();

    PreferencesServices services_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* pane_ = nullptr;
    Pane state_ = Pane::nothing;
    int panesMade_ = 0;
};
