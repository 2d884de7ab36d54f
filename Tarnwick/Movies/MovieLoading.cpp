#include "Tarnwick/Movies/MovieLoading.h"

#include "Platform/Dispatch/Dispatch.h"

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
    for (auto& work : waiting)
        queue_->async([queue = queue_, resources, work = std::move(work)] { work(queue, resources); });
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
    queue_->async([queue = queue_, resources = *resources, work = std::move(work)] { work(queue, resources); });
}

void MovieLoading::waitUntilIdle() {
    queue_->syncVoid([] {});
}
