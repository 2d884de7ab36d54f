#pragma once
// MovieLoading: the queue a movie library loads its movies on (Movie.h).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DispatchQueue;
class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;
class UserDefaults;

// What drawing a preview needs of the shared assets.
struct MoviePreviewResources {
    std::shared_ptr<TWImageCache> imageCache;
    std::shared_ptr<TWNametagCache> nametagCache;                // null: the renderer makes its own
    std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;  // null: no bubbles
    UserDefaults* defaults = nullptr;                            // required: the settings previews are drawn with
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
