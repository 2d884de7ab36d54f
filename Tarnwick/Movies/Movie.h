#pragma once
// Movie: one movie file of the library, and its loading. A movie starts loading as soon as it is
// made: on the library's loading queue (never on the caller's thread) the file is read, its
// opening frames give the movie's first game state, and that state drawn by the software renderer
// becomes the preview picture. The outcome is a MovieLoadState: loaded with the movie's date,
// length, protagonist and the preview scaled down to a thumbnail, or an error (a damaged file).
// The full preview is not kept: withPreviewImage draws it again for the few that want it.
//
// A movie is shared between the library's list, the list window and the loading queue; its file
// can be renamed in place, and a repaired file is loaded again (a new MovieLoadOperation).

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Movies/MovieHeader.h"
#include "Tarnwick/Movies/MovieLoadOperation.h"
#include "Tarnwick/Movies/MovieLoading.h"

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

class Movie : public std::enable_shared_from_this<Movie> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr int kPreviewWidth = 547;
    static constexpr int kPreviewHeight = 540;
    // The thumbnail's bounding square: 64 x 63 pixels of 4 bytes, about 16 KB a movie.
    static constexpr int kThumbnailSide = 64;
    static constexpr const char* kLoadErrorName = "Load Error";

    // Makes the movie and hands its load to `loading`.
    static std::shared_ptr<Movie> create(std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading);
    Movie(Passkey, std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading);

    std::filesystem::path fileUrl() const;
    std::string fileName() const { return fileUrl().filename().string(); }
    // The current load (a repair starts a new one).
    std::shared_ptr<MovieLoadOperation> loader() const;

    // The thumbnail once loading succeeded; the null image otherwise.
    PixelImage loadedThumbnail() const;
    // Draws the full preview again on the loading queue, after the current load, and hands it to
    // `action` there; nothing happens for a movie that cannot be loaded, nor once `cancelled`
    // says the picture is no longer wanted.
    void withPreviewImage(std::function<void(PixelImage)> action, std::function<bool()> cancelled = {});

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
    // Calls `action` each time reload() has put a new load in place of the current one (on the
    // thread that reloads), for as long as `owner` lives. One action per owner: a later one for
    // the same owner replaces the earlier. Whoever shows a movie's load watches the new one from
    // then on, since the load it watched may have ended long ago.
    void whenReloaded(std::weak_ptr<const void> owner, std::function<void()> action);

private:
    void startLoading();

    const std::shared_ptr<MovieLoading> loading_;
    mutable std::mutex mutex_;
    std::filesystem::path fileUrl_;
    std::shared_ptr<MovieLoadOperation> loader_;
    struct ReloadWatcher {
        std::weak_ptr<const void> owner;
        std::function<void()> action;
    };
    std::vector<ReloadWatcher> reloadWatchers_;
};

// Moves `from` to `to` unless something exists at `to` (then EEXIST), atomically: no other movie
// is ever overwritten, even by a file that appears meanwhile. Both are names relative to the open
// folders (or absolute paths with AT_FDCWD). Throws std::system_error with `what` as its text.
void renameNoReplace(int fromFolder, const std::filesystem::path& from, int toFolder, const std::filesystem::path& to,
                     const std::string& what);
