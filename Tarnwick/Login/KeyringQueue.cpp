/*
 * Hands every caller the same serial queue, made on the first call.
 */
#include "Tarnwick/Login/KeyringQueue.h"

std::shared_ptr<DispatchQueue> keyringQueue() {
    static const std::shared_ptr<DispatchQueue> queue =
        DispatchQueue::create("KeychainQueue", DispatchQueue::Attributes::serial, QualityOfService::userInitiated);
    return queue;
}
