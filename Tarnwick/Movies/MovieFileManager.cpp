/*
 * Keeps the list of movies found in one folder and carries out imports, deletions, refreshes and
 * reloads after a repair. These changes run as blocks on changeQueue_, each holding the manager
 * alive until it is done. The list, movies_, is read from the folder on first need and guarded by
 * mutex_, as is the function that moves files to the trash. Import, delete and refresh alter the
 * list under the lock, copy it, and post the copy once the lock is released. Frame count repair
 * works on a file alone and reaches the list only through the event it posts.
 */
#include "Tarnwick/Movies/MovieFileManager.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Movies/MovieFileReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace {

// The suffix is stored in capitals and each character of the name is raised to match, so
// "clip.twmov" and "clip.TwMov" both pass while "clip.twmov.part" does not.
bool isMovieFileName(const std::string& name) {
    static constexpr std::string_view suffix = ".TWMOV";
    // Without this check a name shorter than the suffix would make the iterator below point before
    // its start.
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); });
}

// An open folder, closed when it goes.
class FolderHandle {
public:
    explicit FolderHandle(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // A throw here means the destructor never runs, so it only ever closes a descriptor that
        // was really opened.
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot open the folder " + folder.string());
    }
    ~FolderHandle() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// "x.twmov", then "x copy.twmov", "x copy 2.twmov", ...
std::string candidateName(const std::filesystem::path& name, int attempt) {
    if (attempt == 0) return name.string();
    const std::string base = name.stem().string();
    const std::string extension = name.extension().string();
    if (attempt == 1) return base + " copy" + extension;
    return base + " copy " + std::to_string(attempt) + extension;
}

// Bounds both searches for an unused name: that of a file within the movie folder and that of the
// movie folder itself.
constexpr int kMaximumNameAttempts = 10000;

// Gives the file at `from` (relative to `fromFolder`) the first free candidate name in the
// folder `to`; returns that name. Rethrows what is not a taken name.
std::string moveToFreeName(int fromFolder, const std::filesystem::path& from, int to,
                           const std::filesystem::path& wanted) {
    // Tries the plain name first, then " copy", then " copy 2" up to " copy 9999".
    for (int attempt = 0; attempt < kMaximumNameAttempts; ++attempt) {
        const std::string name = candidateName(wanted, attempt);
        try {
            renameNoReplace(fromFolder, from, to, name, "Cannot add \"" + name + "\" to the movie folder");
            return name;
        } catch (const std::system_error& error) {
            // Only a taken name leads to the next candidate. Other errors leave at once, among
            // them cross_device_link, which importOne waits for to switch to copying.
            if (error.code() != std::errc::file_exists) throw;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "No free name for \"" + wanted.string() + "\" in the movie folder");
}

}  // namespace

// The observer needs a weak pointer to the manager, which exists only once a shared_ptr owns it,
// so observing starts here and not in the constructor.
std::shared_ptr<MovieFileManager> MovieFileManager::create(Options options) {
    auto manager = std::make_shared<MovieFileManager>(Passkey{}, std::move(options));
    std::weak_ptr<MovieFileManager> weak = manager;
    // The manager stores this observation; a strong pointer captured in it would keep the manager
    // alive for good.
    manager->repairObservation_ = manager->center_->observe<MovieFileRepaired>([weak](const MovieFileRepaired& event) {
        auto self = weak.lock();
        if (!self) return;
        self->changeQueue_->async([self, file = event.file] {
            std::vector<std::shared_ptr<Movie>> movies;
            {
                // The list is copied so that the file checks and reloads below run without the
                // lock. If nothing has been listed yet, there is nothing to reload.
                std::lock_guard lock(self->mutex_);
                if (self->movies_) movies = *self->movies_;
            }
            for (const auto& movie : movies) {
                std::error_code ignored;
                // Compares the files themselves and not the spelling of their paths, so a link or
                // a relative path still matches. A failed comparison yields false and the movie is
                // passed over.
                if (std::filesystem::equivalent(movie->fileUrl(), file, ignored)) movie->reload();
            }
        });
    });
    return manager;
}

MovieFileManager::MovieFileManager(Passkey, Options options)
    : directory_(std::move(options.directory)),
      folderFailure_(std::move(options.folderFailure)),
      center_(std::move(options.center)),
      loading_(std::make_shared<MovieLoading>()),
      changeQueue_(DispatchQueue::create("MoveFileManagerLoad")),
      moveToTrash_(std::move(options.moveToTrash)) {
    if (!center_) fatalError("A movie library needs a notification centre");
}

MovieFileManager::~MovieFileManager() = default;

std::filesystem::path MovieFileManager::usualMovieDirectory() { return applicationSupportFileURL("Movies"); }

std::shared_ptr<MovieFileManager> MovieFileManager::createForApplication(std::shared_ptr<NotificationCenter> center) {
    const auto wanted = usualMovieDirectory();
    const auto folder = prepareMovieDirectory(wanted);
    std::optional<std::string> failure;
    if (!folder) {
        // Recordings then fail with their own error, and the list stays empty.
        failure = "Something went very wrong trying to generate a movie directory";
        Logger("movies.library").error(*failure, {{"folder", wanted.string()}});
    }
    // The manager is made even without a folder: it then points at the wanted path and carries the
    // failure text along.
    return create(Options{folder.value_or(wanted), std::move(center), nullptr, std::move(failure)});
}

// Returns the first candidate that is a folder or can be made one: "Movies", then "Movies_1",
// "Movies_2" and so on, each beside the wanted one. A name is passed over only when something
// other than a folder has it; any other failure to create it ends the search with no result.
std::optional<std::filesystem::path> MovieFileManager::prepareMovieDirectory(const std::filesystem::path& wanted) {
    for (int n = 0; n < kMaximumNameAttempts; ++n) {
        const auto candidate =
            n == 0 ? wanted : wanted.parent_path() / (wanted.filename().string() + "_" + std::to_string(n));
        std::error_code error;
        const auto status = std::filesystem::status(candidate, error);
        if (std::filesystem::is_directory(status)) return candidate;
        if (std::filesystem::exists(status)) continue;  // a file: the next name
        std::filesystem::create_directories(candidate, error);
        if (!error) return candidate;
        if (std::filesystem::is_directory(candidate, error)) return candidate;  // made meanwhile
        return std::nullopt;
    }
    return std::nullopt;
}

// Compares whole path components after links and ".." are resolved, so "/m/Movies2/x.twmov" is not
// taken to be in "/m/Movies" although the text begins alike. The file need not exist. A path that
// cannot be resolved counts as outside.
bool MovieFileManager::isInFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const auto resolvedFolder = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    const auto resolvedFile = std::filesystem::weakly_canonical(file, error);
    if (error) return false;
    auto inner = resolvedFile.begin();
    for (auto outer = resolvedFolder.begin(); outer != resolvedFolder.end(); ++outer, ++inner) {
        if (outer->empty()) continue;  // a trailing separator
        if (inner == resolvedFile.end() || *inner != *outer) return false;
    }
    // Something below the folder, not the folder itself.
    return inner != resolvedFile.end() && !inner->empty();
}

// Reads the movie through to its end and derives the count from the last frame's number: a last
// frameIndex of 41 gives 42. Throws, and so gives no count, if the count is already there, a frame
// cannot be read, a number is out of range or there are no frames.
std::uint32_t MovieFileManager::repairedFrameCount(std::shared_ptr<const MovieFileData> bytes,
                                                   NotificationCenter& center, std::function<bool()> stop) {
    MovieFileReader reader(std::move(bytes), true, center);
    reader.stopWhen(std::move(stop));
    // Only a count that was never written is mended: a written count is the recorder's own.
    if (reader.header().frameCount != 0)
        throw MovieError(MovieError::general{"The movie's frame count is already written."});
    std::optional<std::uint32_t> last;
    while (auto frame = reader.readFrame()) {
        // A damaged frame arrives as a value and not as an exception; it is thrown here so that no
        // count is made from the frames before it.
        if (const auto* error = frame->getIf<MovieFrame::error>()) error->rethrow();
        // Each frame replaces the number of the one before. Whether a frame kind has a frameIndex
        // is settled at compile time, and one without it yields 0.
        last = std::visit(
            [](const auto& read) -> std::uint32_t {
                if constexpr (requires { read.frameIndex; }) return read.frameIndex;
                return 0;
            },
            frame->value);
        // The recorder numbers frames from a signed 32-bit counter: a larger number is a negative
        // one, which no count can follow.
        if (*last > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            throw MovieError(
                MovieError::general{"Negative frame number " + std::to_string(static_cast<std::int32_t>(*last)) + "."});
    }
    // A file with nothing after its header has nothing to play, whatever its count.
    if (!last) throw MovieError(MovieError::general{"The movie holds no frame."});
    // Cannot overflow: the check in the loop caps the number at 2147483647, and one more still
    // fits in 32 unsigned bits.
    return *last + 1;
}

// The whole movie is read before the file is opened for writing, so a movie whose count cannot be
// worked out is left untouched. Only the four bytes at offset 8 are overwritten; the file's length
// and its other bytes stay as they are.
std::uint32_t MovieFileManager::repairMovieFrameCount(const std::filesystem::path& file, NotificationCenter& center,
                                                      std::function<bool()> stop) {
    const std::uint32_t count = repairedFrameCount(MovieFileReader::readFile(file), center, std::move(stop));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    // Highest byte first, whatever the machine's own order: a count of 300 is written as 00 00 01
    // 2C.
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    const bool written = ::pwrite(fd, value, sizeof value, 8) == static_cast<ssize_t>(sizeof value);
    // Kept because close() may change errno before the failure of the write is reported.
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        throw std::system_error(written ? errno : saved, std::generic_category(), "Cannot write " + file.string());
    // Posted only after the file is written and closed, since a manager observing it reloads the
    // movie from disk.
    center.postEvent(MovieFileRepaired{file});
    return count;
}

void MovieFileManager::setMoveToTrash(std::function<void(const std::filesystem::path&)> moveToTrash) {
    // deleteMovies copies this function under the same lock, so a deletion that has already taken
    // its copy goes on with the old one.
    std::lock_guard lock(mutex_);
    moveToTrash_ = std::move(moveToTrash);
}

// A folder that cannot be opened gives an empty list, and an error partway keeps what was found so
// far. The files come in the order the file system hands them out, unsorted.
std::vector<std::filesystem::path> MovieFileManager::movieFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory_, error);
    if (error) return files;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (!isMovieFileName(it->path().filename().string())) continue;
        std::error_code statusError;
        const auto status = std::filesystem::status(it->path(), statusError);
        // The status follows links: a link to a movie is listed, while a dangling link or a folder
        // with a movie's name is not.
        if (statusError || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) continue;
        files.push_back(it->path());
    }
    return files;
}

// Makes a new Movie for each file on every call, all sharing loading_. To keep the Movie objects
// already handed out, the list must be edited instead of read again, as refresh() does.
std::vector<std::shared_ptr<Movie>> MovieFileManager::listFolder() const {
    std::vector<std::shared_ptr<Movie>> movies;
    for (auto& file : movieFiles()) movies.push_back(Movie::create(std::move(file), loading_));
    return movies;
}

// The caller must hold mutex_ and use the reference only while holding it. A folder found empty
// counts as listed and is not read again here.
std::vector<std::shared_ptr<Movie>>& MovieFileManager::listLocked() {
    if (!movies_) movies_ = listFolder();
    return *movies_;
}

// Returns a copy, which later imports and deletions do not change; the Movie objects in it are
// shared with the list.
std::vector<std::shared_ptr<Movie>> MovieFileManager::movies() {
    std::lock_guard lock(mutex_);
    return listLocked();
}

void MovieFileManager::loadMoviesIfNeeded() {
    std::lock_guard lock(mutex_);
    listLocked();
}

// Called without mutex_ held, so that an observer run from within postEvent can call movies()
// without waiting on a lock its own thread has.
void MovieFileManager::post(std::vector<std::shared_ptr<Movie>> movies) {
    center_->postEvent(MovieManagerContentsChanged{std::move(movies)}, shared_from_this());
}

// Brings one file into the folder under a free name and returns its Movie, leaving the list to the
// caller. A move is first tried as a rename, which copies no data; a copy, or a move from another
// file system, goes through a temporary file.
std::shared_ptr<Movie> MovieFileManager::importOne(const std::filesystem::path& file, bool moveOriginal) {
    const auto name = file.filename();
    // A path such as "/a/b/" has an empty file name, and "." or ".." name folders, so none of them
    // can give the movie its name.
    if (name.empty() || name == "." || name == "..")
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Not a file");
    FolderHandle folder(directory_);
    if (moveOriginal) {
        try {
            // AT_FDCWD makes the source an ordinary path, while the new name is taken relative to
            // the opened folder.
            return Movie::create(directory_ / moveToFreeName(AT_FDCWD, file, folder.fd(), name), loading_);
        } catch (const std::system_error& error) {
            // Another file system: copied below, then the original is removed.
            if (error.code() != std::errc::cross_device_link) throw;
        }
    }
    // The copy is written under a name the list never shows, and takes its real name only whole.
    std::string temporary = (directory_ / ".import-XXXXXX").string();
    // Creates the file and replaces the Xs in place, so the name is reserved. It lies in the movie
    // folder itself, so the final rename does not have to cross file systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot write into the movie folder");
    ::close(fd);
    std::string finalName;
    try {
        // Overwriting has to be allowed because mkostemp has already created the empty target.
        std::filesystem::copy_file(file, temporary, std::filesystem::copy_options::overwrite_existing);
        finalName = moveToFreeName(AT_FDCWD, temporary, folder.fd(), name);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    auto movie = Movie::create(directory_ / finalName, loading_);
    if (moveOriginal) {
        std::error_code error;
        // Comes last: the original goes only once the full copy has its final name, so a failure
        // before this leaves it in place.
        std::filesystem::remove(file, error);
        if (error) {
            // The copy is real and stays listed; only the move is incomplete.
            center_->postEvent(GlobalSidebarError{"The movie file '" + name.string() +
                                                      "' was copied into the movie library, but the original could "
                                                      "not be removed: " +
                                                      error.message(),
                                                  std::nullopt});
        }
    }
    return movie;
}

// Wraps importMovies for a single file, which can give one error at the most; done gets no value
// on success. It is called without a check, so it must not be empty.
void MovieFileManager::importMovie(const std::filesystem::path& file, bool moveOriginal,
                                   std::function<void(std::optional<std::string> error)> done) {
    importMovies({file}, moveOriginal, [done = std::move(done)](auto, std::vector<std::string> errors) {
        std::optional<std::string> error;
        if (!errors.empty()) error = std::move(errors.front());
        // The completion runs on changeQueue_, so the result is handed over to the main queue
        // here.
        DispatchQueue::main()->async([done, error] { done(error); });
    });
}

void MovieFileManager::importMovies(std::vector<std::filesystem::path> files, bool moveOriginals,
                                    ImportCompletion completion) {
    changeQueue_->async([self = shared_from_this(), files = std::move(files), moveOriginals,
                         completion = std::move(completion)] {
        std::vector<std::shared_ptr<Movie>> imported;
        std::vector<std::string> errors;
        for (const auto& file : files) {
            // Each file is tried on its own: one that fails adds a message and the rest are still
            // imported.
            try {
                imported.push_back(self->importOne(file, moveOriginals));
            } catch (const std::exception& error) {
                errors.push_back("Couldn't import the movie file '" + file.filename().string() + "': " + error.what());
            }
        }
        std::vector<std::shared_ptr<Movie>> list;
        {
            std::lock_guard lock(self->mutex_);
            // A list already read gets the new movies at its end. Otherwise the folder is read
            // now, and the imported files are already in it.
            if (self->movies_)
                self->movies_->insert(self->movies_->end(), imported.begin(), imported.end());
            else
                self->movies_ = self->listFolder();
            list = *self->movies_;
        }
        // Posted even when every file failed, and before the completion is called.
        self->post(std::move(list));
        if (completion) completion(std::move(imported), std::move(errors));
    });
}

// Moves each file to the trash and drops from the list only those that went or were already gone.
// A movie whose file could not be moved stays listed and is reported by an event of its own.
void MovieFileManager::deleteMovies(const std::vector<std::shared_ptr<Movie>>& movies) {
    changeQueue_->async([self = shared_from_this(), movies] {
        std::function<void(const std::filesystem::path&)> moveToTrash;
        {
            std::lock_guard lock(self->mutex_);
            // Copied so that the files are moved without the lock held, and movies() need not wait
            // for the trash.
            moveToTrash = self->moveToTrash_;
        }
        std::vector<std::shared_ptr<Movie>> gone;
        for (const auto& movie : movies) {
            const auto file = movie->fileUrl();
            try {
                // A file that has already left the folder (a drag moved it into the trash) only
                // leaves the list.
                std::error_code missing;
                // For a file that is simply gone, exists() returns false and leaves the error code
                // clear. A set code means the check itself failed, so the file may still be there
                // and the move is tried.
                if (std::filesystem::exists(file, missing) || missing) {
                    // Caught below like a failed move, so without a trash function the file and
                    // its list entry both stay.
                    if (!moveToTrash) throw std::runtime_error("There is no trash to move it to.");
                    moveToTrash(file);
                }
                gone.push_back(movie);
                // Loading is stopped only after the file has gone, so a movie that could not be
                // moved goes on loading.
                movie->loader()->cancel();
            } catch (const std::exception& error) {
                self->center_->postEvent(GlobalSidebarError{
                    "Couldn't move the movie file '" + file.filename().string() + "' to the trash: " + error.what(),
                    std::nullopt});
            }
        }
        std::vector<std::shared_ptr<Movie>> list;
        {
            std::lock_guard lock(self->mutex_);
            auto& current = self->listLocked();
            // Matches by object and not by path, so another Movie made for the same path would
            // stay.
            std::erase_if(current, [&](const std::shared_ptr<Movie>& movie) {
                return std::find(gone.begin(), gone.end(), movie) != gone.end();
            });
            list = current;
        }
        self->post(std::move(list));
    });
}

// Brings the list in line with the folder while keeping the Movie objects of files still there,
// then gives failed movies another try.
void MovieFileManager::refresh() {
    changeQueue_->async([self = shared_from_this()] {
        const auto files = self->movieFiles();
        std::vector<std::shared_ptr<Movie>> list;
        {
            std::lock_guard lock(self->mutex_);
            if (self->movies_) {
                auto& current = *self->movies_;
                // First drops the movies whose files are gone, then appends the new files, so the
                // remaining movies keep their order.
                std::erase_if(current, [&](const std::shared_ptr<Movie>& movie) {
                    return std::find(files.begin(), files.end(), movie->fileUrl()) == files.end();
                });
                for (const auto& file : files) {
                    const bool listed = std::any_of(current.begin(), current.end(),
                                                    [&](const auto& movie) { return movie->fileUrl() == file; });
                    if (!listed) current.push_back(Movie::create(file, self->loading_));
                }
            } else {
                self->movies_ = self->listFolder();
            }
            list = *self->movies_;
        }
        for (const auto& movie : list) {
            const auto loader = movie->loader();
            // Movies still loading or loaded well are left alone; only those that ended in an
            // error start again, for instance after the file was replaced.
            if (loader->isFinished() && loader->state().is<MovieLoadState::error>()) movie->reload();
        }
        self->post(std::move(list));
    });
}

// Runs an empty block on changeQueue_ and waits for it, so that the changes queued before it are
// done on return.
void MovieFileManager::waitForChanges() {
    changeQueue_->syncVoid([] {});
}
