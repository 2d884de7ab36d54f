#include "Tarnwick/App/QtMainExecutor.h"

#include "Platform/Core/FatalError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

QtMainExecutor::QtMainExecutor() : receiver_(std::make_unique<QObject>()) {
    if (!QCoreApplication::instance()) fatalError("QtMainExecutor needs a QApplication");
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        fatalError("QtMainExecutor must be made on the GUI thread");
}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(DispatchWork work) {
    // A queued call on an object of the GUI thread runs there from its event loop; calls posted
    // from one thread keep their order.
    QMetaObject::invokeMethod(
        receiver_.get(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const { return QThread::currentThread() == receiver_->thread(); }

std::shared_ptr<QtMainExecutor> QtMainExecutor::install() {
    auto executor = std::make_shared<QtMainExecutor>();
    DispatchQueue::setMainExecutor(executor);
    return executor;
}
