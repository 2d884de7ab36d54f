#pragma once
// MovieFileManager: the movie library. It owns the movie folder ("Movies" in the
// application-support folder), lists the movie files in it, imports movies from elsewhere, moves
// movies to the trash and tells observers when its list changes (MovieManagerContentsChanged, on
// the thread of its change queue). It also repairs files whose frame count was never written.
//
// The list is read under a lock from any thread; every change (import, delete) runs in order on
// the serial queue "MoveFileManagerLoad", which does the file work, updates the list and posts the
// change, so observers see the changes in the order they were made. Nothing here waits on the
// caller's thread for a copy or a move.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Movies/Movie.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MovieFileData;
class MovieFileManager;

// The library's list changed: the complete new list.
struct MovieManagerContentsChanged {
    using Sender = MovieFileManager;
    std::vector<std::shared_ptr<Movie>> movies;
};

// A movie file's frame count was written by a repair: a library that lists it loads it again.
struct MovieFileRepaired {
    using Sender = void;
    std::filesystem::path file;
};

class MovieFileManager : public std::enable_shared_from_this<MovieFileManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    struct Options {
        std::filesystem::path directory;             // the movie folder, made ready
        std::shared_ptr<NotificationCenter> center;  // required
        // Moves one file to the trash; throws std::exception on failure. None: deleting fails.
        std::function<void(const std::filesystem::path&)> moveToTrash;
        // Why the folder could not be made ready (none: it was), for folderFailure.
        std::optional<std::string> folderFailure;
    };
    static std::shared_ptr<MovieFileManager> create(Options options);
    MovieFileManager(Passkey, Options options);
    ~MovieFileManager();

    // The application's library over the application's movie folder, posting on `center`. When
    // no folder can be made, the library uses the folder's usual place and keeps the failure in
    // folderFailure: the application builds its library before any window exists, so it posts
    // the failure itself once the first window's sidebar listens.
    static std::shared_ptr<MovieFileManager> createForApplication(std::shared_ptr<NotificationCenter> center);
    // Where the application keeps its movie folder: "Movies" in the application-support folder
    // (not made ready: prepareMovieDirectory does that, and may choose another name).
    static std::filesystem::path usualMovieDirectory();
    // Makes the folder `wanted` ready: creates it when nothing is there; when a file stands there,
    // uses or creates `wanted`_1, _2, ... (skipping files). None when no folder can be made.
    static std::optional<std::filesystem::path> prepareMovieDirectory(const std::filesystem::path& wanted);
    // Whether `file` lies inside `folder`, compared by whole path components after resolving
    // links, "." and "..": "Movies_1/x" is not inside "Movies".
    static bool isInFolder(const std::filesystem::path& file, const std::filesystem::path& folder);

    // Mends a movie whose header's frame count was never written (a recording that was not
    // closed): writes the number of its last frame + 1 into the header. Returns that count and
    // posts MovieFileRepaired on `center`. Any other damage is refused with its own error and the
    // file is left exactly as it was: a header that does not open, a count already written, a
    // damaged frame anywhere, no frame at all. Throws std::system_error when the file cannot be
    // read or written. The search for the frames' ends may have gigabytes to go in a damaged
    // file: once `stop` (when given; asked from the searching thread) answers true, it ends with
    // MovieReadingStopped and the file is left as it was.
    static std::uint32_t repairMovieFrameCount(const std::filesystem::path& file, NotificationCenter& center,
                                               std::function<bool()> stop = {});
    // The count such a repair writes for the movie in `bytes`, read to the end of the data; throws
    // where the repair refuses, and MovieReadingStopped as above.
    static std::uint32_t repairedFrameCount(std::shared_ptr<const MovieFileData> bytes, NotificationCenter& center,
                                            std::function<bool()> stop = {});

    const std::filesystem::path& directory() const { return directory_; }
    const std::optional<std::string>& folderFailure() const { return folderFailure_; }
    // Where the library posts its changes and the problems of its imports and deletions.
    NotificationCenter& center() const { return *center_; }
    const std::shared_ptr<MovieLoading>& loading() const { return loading_; }
    void setMoveToTrash(std::function<void(const std::filesystem::path&)> moveToTrash);

    // The list, listing the folder first if it never was.
    std::vector<std::shared_ptr<Movie>> movies();
    void loadMoviesIfNeeded();
    // Looks at the folder again (change queue): movie files that appeared there (a new recording)
    // join the list, listed files that are gone leave it, and movies whose load failed are
    // loaded again (a recording that was still being written). Posts the change.
    void refresh();

    // Copies (or, with `moveOriginals`, moves) each file into the folder under its own name, or
    // "<base> copy.<ext>", "<base> copy 2.<ext>", ... when that is taken; never replaces a file.
    // A copy appears under its final name only once it is complete. Each file that fails is left
    // out with its error, the others go on. Then the new movies join the list and the change is
    // posted, and `completion` gets the new movies and the errors (change queue).
    using ImportCompletion =
        std::function<void(std::vector<std::shared_ptr<Movie>> imported, std::vector<std::string> errors)>;
    void importMovies(std::vector<std::filesystem::path> files, bool moveOriginals, ImportCompletion completion = {});
    // Imports one movie as importMovies does; `done` gets its error (none: imported) on the main
    // queue, where the import offer that asked for it answers the player.
    void importMovie(const std::filesystem::path& file, bool moveOriginal,
                     std::function<void(std::optional<std::string> error)> done);
    // Moves the movies' files to the trash and drops from the list those that went (a file no
    // longer there counts as gone); each failure is posted as a GlobalSidebarError and its movie
    // stays listed.
    void deleteMovies(const std::vector<std::shared_ptr<Movie>>& movies);
    // Waits until every change asked for so far is done (not from the change queue).
    void waitForChanges();

private:
    // The movie files of the folder, in the order the folder gives them.
    std::vector<std::filesystem::path> movieFiles() const;
    std::vector<std::shared_ptr<Movie>> listFolder() const;
    // The list (listing it first when absent); call with mutex_ held.
    std::vector<std::shared_ptr<Movie>>& listLocked();
    void post(std::vector<std::shared_ptr<Movie>> movies);
    std::shared_ptr<Movie> importOne(const std::filesystem::path& file, bool moveOriginal);

    const std::filesystem::path directory_;
    const std::optional<std::string> folderFailure_;
    const std::shared_ptr<NotificationCenter> center_;
    const std::shared_ptr<MovieLoading> loading_;
    const std::shared_ptr<DispatchQueue> changeQueue_;
    std::mutex mutex_;
    std::optional<std::vector<std::shared_ptr<Movie>>> movies_;
    std::function<void(const std::filesystem::path&)> moveToTrash_;
    NotificationObserverToken repairObservation_;
};
