/*
 * Builds a window with a toolbar above a single pane and swaps that pane when a toolbar item is
 * triggered. The constructor makes the items and then opens the general pane through showPane, the
 * same path the toolbar and the header's select methods take. showPane replaces pane_ and state_
 * together, so state_ names the pane on display. Later layout requests arrive in event, which has
 * fitToPane correct the height.
 */
#include "Tarnwick/App/Preferences/TWPrefsWindowController.h"

#include "Tarnwick/App/Preferences/TWAdvancedPrefsViewController.h"
#include "Tarnwick/App/Preferences/TWDebugPrefsViewController.h"
#include "Tarnwick/App/Preferences/TWPasswordManagerViewController.h"
#include "Tarnwick/App/Preferences/TWPrefsViewController.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QAction>
#include <QEvent>
#include <QActionGroup>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

TWPrefsWindowController::TWPrefsWindowController(PreferencesServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    setWindowTitle(tr("Preferences"));
    setObjectName(QStringLiteral("TWPrefsWindow"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    toolbar = new QToolBar;
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    layout_->addWidget(toolbar);

    // An action group is exclusive by default, so checking one item unchecks the one before;
    // showPane relies on this and only ever checks.
    auto* group = new QActionGroup(this);
    auto addItem = [&](const char* icon, const QString& title, Pane pane) {
        QAction* action = toolbar->addAction(QIcon::fromTheme(QString::fromUtf8(icon)), title);
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, pane] { showPane(pane); });
        return action;
    };
    generalToolbarItem = addItem("preferences-system", tr("General"), Pane::general);
    passwordsToolbarItem = addItem("dialog-password", tr("Passwords"), Pane::passwordManager);
    advancedToolbarItem = addItem("preferences-other", tr("Advanced"), Pane::advanced);
    // Read once, here: turning the setting on later adds no item to this window. Without it
    // debugToolbarItem stays null, which is why showPane tests the item before checking it.
    if (AppDefaults(services_.store()).debugEnabled.get()) {
        debugToolbarItem = addItem("applications-debugging", tr("Debug"), Pane::debug);
    }
    showPane(Pane::general);
}

void TWPrefsWindowController::showPane(Pane pane) {
    // state_ starts as nothing, so the constructor's request for the general pane gets past this
    // test.
    if (pane == state_ || pane == Pane::nothing) return;
    QWidget* next = nullptr;
    UserDefaults& store = services_.store();
    switch (pane) {
    case Pane::general: next = new TWPrefsViewController(services_); break;
    case Pane::passwordManager: next = new TWPasswordManagerViewController(services_); break;
    case Pane::advanced: next = new TWAdvancedPrefsViewController(store); break;
    case Pane::debug: next = new TWDebugPrefsViewController(store); break;
    case Pane::nothing: return;
    }
    ++panesMade_;
    if (pane_) {
        // Hiding first lets a pane save what it holds (the advanced pane's text fields).
        pane_->hide();
        layout_->removeWidget(pane_);
        // Deletion waits for the event loop, so a switch started from the old pane's own code does
        // not destroy it while that code still runs.
        pane_->deleteLater();
    }
    pane_ = next;
    layout_->addWidget(pane_, 1);
    pane_->show();
    adjustSize();
    state_ = pane;
    QAction* item = pane == Pane::general           ? generalToolbarItem
                    : pane == Pane::passwordManager ? passwordsToolbarItem
                    : pane == Pane::advanced        ? advancedToolbarItem
                                                    : debugToolbarItem;
    if (item) item->setChecked(true);
}

bool TWPrefsWindowController::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && isVisible()) fitToPane();
    return handled;
}

void TWPrefsWindowController::fitToPane() {
    // Wrapped text needs more height as the width shrinks, so the plain size hint serves only when
    // nothing in the layout depends on width. At width 400, a pane needing 520 in a window 600
    // high gives a resize to 400 by 520.
    const int height = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width()) : sizeHint().height();
    if (height > 0 && height != this->height()) resize(width(), height);
}

void TWPrefsWindowController::showWindow() {
    makeKeyAndOrderFront(*this);
}
