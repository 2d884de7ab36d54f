#include "Tarnwick/Window/MenuBarKeys.h"

#include <QActionEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

class MenuBarKeys final : public QObject {
public:
    explicit MenuBarKeys(QMenuBar* bar) : QObject(bar), bar_(bar), barObject_(bar) {
        for (QAction* action : bar->actions()) watch(action);
        bar->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (now == barObject_ && old && old != barObject_ && old->window() == bar_->window()) previous_ = old;
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == barObject_ && event->type() == QEvent::ActionAdded) {
            watch(static_cast<QActionEvent*>(event)->action());
        } else if (watched != barObject_ && event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape in one of the bar's own menus (a submenu's goes back to its menu): the menu
            // closes and hands the bar its keyboard mode; look once that has run its course.
            QMetaObject::invokeMethod(this, [this] { giveKeysBack(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QAction* action) {
        if (auto* menu = action ? action->menu<QMenu*>() : nullptr) menu->installEventFilter(this);
    }

    void giveKeysBack() {
        if (!bar_->hasFocus() || QApplication::activePopupWidget()) return;
        // The bar leaves its keyboard mode when it loses the focus.
        if (previous_ && previous_->isVisible() && previous_->isEnabled())
            previous_->setFocus(Qt::MenuBarFocusReason);
        else
            bar_->clearFocus();
    }

    // This object is the bar's child and goes with it; the bar's events while it is being
    // destroyed are told apart by its address only.
    QMenuBar* const bar_;
    const QObject* const barObject_;
    QPointer<QWidget> previous_;
};

}  // namespace

void giveKeysBackWhenMenusClose(QMenuBar* bar) {
    if (bar) new MenuBarKeys(bar);
}
