#pragma once
// The main queue on Qt's event loop: blocks are posted to an object living in the GUI thread and
// run there, in posting order, as queued calls.

#include "Platform/Dispatch/Dispatch.h"

#include <memory>

class QObject;

class QtMainExecutor final : public MainExecutor {
public:
    // Made on the GUI thread once the QApplication exists.
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(DispatchWork work) override;
    bool isMainThread() const override;

    // Makes one and installs it as the main queue's executor.
    static std::shared_ptr<QtMainExecutor> install();

private:
    std::unique_ptr<QObject> receiver_;
};
