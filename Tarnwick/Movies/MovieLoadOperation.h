#pragma once
// MovieLoadOperation: one load of a movie file (Movie.h says what it reads), and what it ends in.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Movies/MovieHeader.h"
#include "Tarnwick/Movies/MovieLoading.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class DispatchQueue;

struct MovieData {
    std::chrono::system_clock::time_point recordedDate;
    double duration = 0;  // seconds at the normal playing speed
    std::string characterName;
    // The preview scaled down to fit a Movie::kThumbnailSide square: what the list shows. The
    // full preview is drawn again when it is wanted (Movie::withPreviewImage), so a library of
    // thousands of movies keeps only these small pictures.
    PixelImage thumbnail;
};

struct MovieLoadState {
    struct loading {};
    struct loaded {
        MovieData data;
    };
    struct error {
        std::string description;
        // The header's frame count was never written: a repair can mend the file.
        bool blankFrameCount = false;
    };
    std::variant<loading, loaded, error> value;

    template <class C> bool is() const noexcept { return std::holds_alternative<C>(value); }
    template <class C> const C* getIf() const noexcept { return std::get_if<C>(&value); }
};

class Movie;

// What a load reads of a movie file and draws of it: its header, protagonist and the full
// preview. Throws MovieError (or another std::exception) for a file that cannot be loaded.
struct MoviePreview {
    MovieHeader header;
    std::string characterName;
    PixelImage picture;  // kPreviewWidth x kPreviewHeight
};
MoviePreview drawMoviePreview(const std::filesystem::path& file, const std::shared_ptr<DispatchQueue>& queue,
                              const MoviePreviewResources& resources, const std::function<bool()>& cancelled);

// One load of one movie file. Runs once, on the loading queue; the answers are safe from any
// thread.
class MovieLoadOperation {
public:
    explicit MovieLoadOperation(std::weak_ptr<Movie> target);

    // The load itself (loading queue).
    void main(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources);
    // A load not yet run, or between two of its steps, ends with the error "Loading cancelled.".
    void cancel();

    bool isFinished() const;
    MovieLoadState state() const;
    // The file's header once its opening frames were read; all numbers 0 while loading and for a
    // damaged file.
    MovieHeader header() const;
    // The protagonist; empty while loading, "Load Error" for a damaged file.
    std::string characterName() const;
    void waitUntilFinished() const;
    // Runs `action` at once (on the calling thread) when the load has finished, else once it
    // finishes (on the loading queue).
    void whenFinished(std::function<void()> action);

private:
    bool cancelled() const;
    void finish(MovieLoadState state, std::optional<MovieHeader> header, std::string characterName);

    const std::weak_ptr<Movie> target_;
    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
    bool cancelled_ = false;
    bool finished_ = false;
    MovieLoadState state_{MovieLoadState::loading{}};
    MovieHeader header_;
    std::string characterName_;
    std::vector<std::function<void()>> finishActions_;
};
