#include "Platform/Core/FreedMemory.h"

#include "Platform/Core/NeverDestroyed.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

FreedMemoryReturner::FreedMemoryReturner(std::function<void()> trim, DispatchDuration interval,
                                         std::shared_ptr<DispatchQueue> queue)
    : trim_(std::move(trim)), interval_(interval), queue_(std::move(queue)) {}

void FreedMemoryReturner::request() {
    std::lock_guard lock(mutex_);
    if (pending_) return;
    pending_ = true;
    const auto now = std::chrono::steady_clock::now();
    auto run = [self = shared_from_this()] { self->run(); };
    if (!lastTrim_ || now - *lastTrim_ >= interval_)
        queue_->async(std::move(run));
    else
        queue_->asyncAfter(*lastTrim_ + interval_ - now, std::move(run));
}

void FreedMemoryReturner::run() {
    {
        // From here on an ask is answered by the next trim, an interval after this one starts:
        // what is freed while this one walks the arenas may lie in one it has passed.
        std::lock_guard lock(mutex_);
        pending_ = false;
        lastTrim_ = std::chrono::steady_clock::now();
    }
    trim_();
}

void returnFreedMemory() {
#ifdef __GLIBC__
    // The allocator is the process's own, so is the one returner that paces its trims.
    static NeverDestroyed<std::shared_ptr<FreedMemoryReturner>> returner(std::make_shared<FreedMemoryReturner>(
        [] { malloc_trim(0); }, kFreedMemoryInterval, DispatchQueue::global(QualityOfService::background)));
    (*returner)->request();
#endif
}
