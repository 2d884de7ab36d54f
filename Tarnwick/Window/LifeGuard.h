#pragma once
// Hopping from whatever thread a notification or settings change arrives on to the GUI thread.
//
// Notification and settings observers run on the poster's thread; widgets may only be touched on
// the GUI thread. A widget keeps a LifeGuard and hands its weak side to the hop: the queued block
// runs on the GUI thread and only if the widget still lives then (widgets die on the GUI thread,
// so the check and the use cannot race).

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <utility>

class LifeGuard {
public:
    LifeGuard() = default;
    LifeGuard(const LifeGuard&) = delete;
    LifeGuard& operator=(const LifeGuard&) = delete;
    std::weak_ptr<const void> weak() const { return token_; }
    // Ends every pending hop early (call first thing in a destructor).
    void expire() { token_.reset(); }

private:
    std::shared_ptr<const void> token_ = std::make_shared<int>(0);
};

// Runs `work` later on the GUI thread, unless `guard` has expired by then. Callable from any
// thread; the application object is the only QObject touched off the GUI thread.
template <class Work> void runOnGuiThread(std::weak_ptr<const void> guard, Work work) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [guard = std::move(guard), work = std::move(work)]() mutable {
            if (!guard.expired()) work();
        },
        Qt::QueuedConnection);
}
