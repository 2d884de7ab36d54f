/*
 * Restores a window's geometry from the settings on construction, then watches the window through
 * an event filter and writes later changes back. The filter is installed last, so events delivered
 * during the restore itself trigger no save. With a delay, the filter only starts a timer whose
 * timeout calls save(); without one, it calls save() directly.
 */
#include "Tarnwick/Window/SavedWindowFrame.h"

#include "Platform/UserDefaults/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

SavedWindowFrame::SavedWindowFrame(QWidget& window, UserDefaults& store, std::string name,
                                   std::chrono::milliseconds saveDelay)
    : QObject(&window), window_(window), store_(store), name_(std::move(name)) {
    // Qt's restore moves a frame that lies off every screen back onto the nearest one.
    if (auto saved = store_.stringForKey(name_))
        restored_ = window_.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
    if (saveDelay.count() > 0) {
        delayedSave_ = new QTimer(this);
        delayedSave_->setSingleShot(true);
        delayedSave_->setInterval(saveDelay);
        connect(delayedSave_, &QTimer::timeout, this, [this] { save(); });
        if (auto* application = QCoreApplication::instance())
            connect(application, &QCoreApplication::aboutToQuit, this, [this] {
                // Once the event loop has ended the timer can no longer fire, so a pending change
                // is written here.
                if (delayedSave_->isActive()) save();
            });
    }
    window_.installEventFilter(this);
}

void SavedWindowFrame::save() {
    if (delayedSave_) delayedSave_->stop();
    store_.set(name_, window_.saveGeometry().toBase64().toStdString());
}

bool SavedWindowFrame::eventFilter(QObject* watched, QEvent* event) {
    // Only frames the player sees are worth keeping (a hidden window's size is still unsettled).
    if (watched == &window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        window_.isVisible()) {
        // Starting a running timer restarts it: with a 500 ms delay, moves at 0, 200 and 400 ms
        // give one save at 900 ms.
        if (delayedSave_)
            delayedSave_->start();
        else
            save();
    }
    return false;
}
