#pragma once
// MovieLoading: the queue a movie library loads its movies on (Movie.h).

#include "Tarnwick/RenderBackends/RenderContextRegistry.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DispatchQueue;

// What drawing a preview needs: the renderers (a preview is a still of the software renderer)
// and what they draw with, of the shared assets.
struct MoviePreviewResources {
    std::shared_ptr<const RenderContextRegistry> renderers;  // required
    RenderBackendResources drawing;
};

// The loading queue of one library: a serial queue "MovieLoadingQueue". Loads that are handed in
// before the preview resources exist (the data files are still being checked) wait for them.
class MovieLoading {
public:
    using Work = std::function<void(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources&)>;
    MovieLoading();
    void setPreviewResources(MoviePreviewResources resources);
    void enqueue(Work work);
    // Waits until every load handed in so far has run (not from the loading queue).
    void waitUntilIdle();

    // For the process's exit, once the windows have gone: loads of every library that have not
    // started are dropped from now on (their movies are never finished), and the loads running
    // now are waited for, up to `timeout`. A load draws with tables that static destruction
    // takes down, so none may still run after main. False when the time ran out.
    static bool finishAll(std::chrono::milliseconds timeout);

private:
    static void run(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources,
                    const Work& work);

    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::optional<MoviePreviewResources> resources_;
    std::vector<Work> waiting_;
};
