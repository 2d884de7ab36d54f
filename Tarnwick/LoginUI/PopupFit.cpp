/*
 * Enlarges a popup when its contents need more room and never makes it smaller. An event filter
 * lets the popup handle its layout request first, then measures and resizes it.
 */
#include "Tarnwick/LoginUI/PopupFit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace {

void growToFit(QWidget* popup) {
    if (QLayout* layout = popup->layout()) layout->activate();
    const QSize hint = popup->sizeHint();
    const int width = std::max(popup->width(), hint.width());
    // The height is asked for the final width, since wrapped text depends on it: a popup 300 wide
    // with a hint of 240 is measured at 300.
    const int wanted = popup->hasHeightForWidth() ? popup->heightForWidth(width) : hint.height();
    const int height = std::max({popup->height(), wanted, popup->minimumSizeHint().height()});
    if (width != popup->width() || height != popup->height()) popup->resize(width, height);
}

class PopupFitter final : public QObject {
public:
    explicit PopupFitter(QWidget* popup) : QObject(popup), popup_(popup) { popup->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // After the layout has handled the request, so the new contents are measured.
        if (watched == popup_ && event->type() == QEvent::LayoutRequest) {
            // With the filter still installed, sendEvent would come straight back here without
            // end. Returning true afterwards keeps the popup from getting the same event twice.
            popup_->removeEventFilter(this);
            QCoreApplication::sendEvent(popup_, event);
            popup_->installEventFilter(this);
            growToFit(popup_);
            return true;
        }
        return false;
    }

private:
    QWidget* popup_;
};

}  // namespace

void keepPopupFitted(QWidget* popup) {
    if (!popup) return;
    // The popup is the fitter's parent and deletes it.
    new PopupFitter(popup);
    growToFit(popup);
}
