/*
 * Runs movie loads one at a time on a serial queue and keeps a process-wide count of those
 * running. Work handed in before the preview resources exist waits in a list, which setting the
 * resources moves onto the queue. Each load then passes through one gate that counts it in and
 * out, or drops it once the process has begun to exit.
 */
#include "Tarnwick/Movies/MovieLoading.h"

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Dispatch/Dispatch.h"

#include <condition_variable>

namespace {
// The loads running in the whole process, and whether the process is exiting. Never destroyed: a
// load that runs past the wait at exit still reports here while static objects are torn down.
struct LoadCensus {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool finished = false;
};

LoadCensus& census() {
    static NeverDestroyed<LoadCensus> instance;
    return *instance;
}
}  // namespace

MovieLoading::MovieLoading()
    : queue_(DispatchQueue::create("MovieLoadingQueue", DispatchQueue::Attributes::serial,
                                   QualityOfService::userInitiated)) {}

void MovieLoading::setPreviewResources(MoviePreviewResources resources) {
    std::vector<Work> waiting;
    {
        std::lock_guard lock(mutex_);
        resources_ = resources;
        waiting.swap(waiting_);
    }
    // The works are queued after the lock is released. Each block holds its own copy of the queue
    // pointer and the resources, so it needs nothing from this object when it runs.
    for (auto& work : waiting)
        queue_->async([queue = queue_, resources, work = std::move(work)] { run(queue, resources, work); });
}

void MovieLoading::enqueue(Work work) {
    std::optional<MoviePreviewResources> resources;
    {
        std::lock_guard lock(mutex_);
        if (!resources_) {
            waiting_.push_back(std::move(work));
            return;
        }
        resources = resources_;
    }
    queue_->async([queue = queue_, resources = *resources, work = std::move(work)] { run(queue, resources, work); });
}

void MovieLoading::waitUntilIdle() {
    queue_->syncVoid([] {});
}

void MovieLoading::run(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources,
                       const Work& work) {
    auto& loads = census();
    {
        // The check and the count share one lock with finishAll, so a load is either counted
        // before the exit begins or dropped.
        std::lock_guard lock(loads.mutex);
        if (loads.finished) return;
        ++loads.running;
    }
    // Counts the load out in a destructor, so a work that throws is still counted out and
    // finishAll does not wait for it in vain.
    struct Ended {
        LoadCensus& loads;
        ~Ended() {
            std::lock_guard lock(loads.mutex);
            --loads.running;
            loads.changed.notify_all();
        }
    } ended{loads};
    work(queue, resources);
}

bool MovieLoading::finishAll(std::chrono::milliseconds timeout) {
    auto& loads = census();
    std::unique_lock lock(loads.mutex);
    loads.finished = true;
    return loads.changed.wait_for(lock, timeout, [&] { return loads.running == 0; });
}
