#include "Tarnwick/Login/KeychainQueue.h"

std::shared_ptr<DispatchQueue> keychainQueue() {
    static const std::shared_ptr<DispatchQueue> queue =
        DispatchQueue::create("KeychainQueue", DispatchQueue::Attributes::serial, QualityOfService::userInitiated);
    return queue;
}
