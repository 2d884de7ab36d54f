#pragma once
// Movie: one movie file of the library, and its loading. A movie starts loading as soon as it is
// made: on the library's loading queue (never on the caller's thread) the file is read, its
// opening frames give the movie's first game state, and that state drawn by the software renderer
// becomes the preview picture. The outcome is a MovieLoadState: loaded with the movie's date,
// length, protagonist and preview, or an error (a damaged file).
//
// A movie is shared between the library's list, the list window and the loading queue; its file
// can be renamed in place, and a repaired file is loaded again (a new MovieLoadOperation).

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Movies/MovieHeader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class DispatchQueue;
class TWImageCache;
class TWNametagCache;
class TWSpeechBubbleFactory;

struct MovieData {
    std::chrono::system_clock::time_point recordedDate;
    double duration = 0;  // seconds at the normal playing speed
    std::string characterName;
    PixelImage previewImage;  // kPreviewWidth x kPreviewHeight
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

// What drawing a preview needs of the shared assets.
struct MoviePreviewResources {
    std::shared_ptr<TWImageCache> imageCache;
    std::shared_ptr<TWNametagCache> nametagCache;                // null: the renderer makes its own
    std::shared_ptr<const TWSpeechBubbleFactory> bubbleFactory;  // null: no bubbles
};

// The loading queue of one library: a serial queue "MovieLoadingQueue". Loads that are handed in
// before the preview resources exist (the data files are still being checked) wait for them.
class MovieLoading {
public:
    using Work = std::function<void(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources&)>;
    MovieLoading();
    void setPreviewResources(MoviePreviewResources resources);
    bool hasPreviewResources() const;
    void enqueue(Work work);
    // Waits until every load handed in so far has run (not from the loading queue).
    void waitUntilIdle();

private:
    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::optional<MoviePreviewResources> resources_;
    std::vector<Work> waiting_;
};

class Movie;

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

class Movie : public std::enable_shared_from_this<Movie> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr int kPreviewWidth = 547;
    static constexpr int kPreviewHeight = 540;
    static constexpr const char* kLoadErrorName = "Load Error";

    // Makes the movie and hands its load to `loading`.
    static std::shared_ptr<Movie> create(std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading);
    Movie(Passkey, std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading);

    std::filesystem::path fileUrl() const;
    std::string fileName() const { return fileUrl().filename().string(); }
    // The current load (a repair starts a new one).
    std::shared_ptr<MovieLoadOperation> loader() const;

    // The preview once loading succeeded; the null image otherwise.
    PixelImage loadedPreviewImage() const;

    // Renames the file inside its folder. `newName` must be one path component (no "/", not
    // empty); it gains the extension ".twMov" unless it already ends in ".twmov" in any case. An
    // existing file of that name is never replaced. Throws std::system_error or
    // std::invalid_argument; on failure nothing changes. The load is not repeated.
    void rename(const std::string& newName);
    // The file name a rename to `newName` gives; throws std::invalid_argument for a name that is
    // not one path component.
    static std::string renamedFileName(const std::string& newName);

    // Loads the file again with a new operation (after a repair); the old one is cancelled.
    void reload();

private:
    void startLoading();

    const std::shared_ptr<MovieLoading> loading_;
    mutable std::mutex mutex_;
    std::filesystem::path fileUrl_;
    std::shared_ptr<MovieLoadOperation> loader_;
};

// Moves `from` to `to` unless something exists at `to` (then EEXIST), atomically: no other movie
// is ever overwritten, even by a file that appears meanwhile. Both are names relative to the open
// folders (or absolute paths with AT_FDCWD). Throws std::system_error with `what` as its text.
void renameNoReplace(int fromFolder, const std::filesystem::path& from, int toFolder, const std::filesystem::path& to,
                     const std::string& what);
