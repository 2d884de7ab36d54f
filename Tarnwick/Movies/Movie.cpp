/*
 * Loads one movie file in the background, lets others follow repeated loads, redraws its preview
 * on demand and renames the file on disk. Each load is a fresh operation put into `loader_` and
 * run on the loading queue, and preview requests go through that same queue, so they find the
 * outcome of a load queued before them. `mutex_` guards the path, the current operation and the
 * reload watchers. It is not recursive, so operations are cancelled and watchers called only after
 * it is released.
 */
#include "Tarnwick/Movies/Movie.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

// ---- Movie ----

std::shared_ptr<Movie> Movie::create(std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading) {
    auto movie = std::make_shared<Movie>(Passkey{}, std::move(fileUrl), std::move(loading));
    // This cannot move into the constructor: `weak_from_this()` yields an empty pointer until a
    // `shared_ptr` owns the movie.
    movie->startLoading();
    return movie;
}

Movie::Movie(Passkey, std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading)
    : loading_(std::move(loading)), fileUrl_(std::move(fileUrl)) {}

void Movie::startLoading() {
    // The operation gets only a weak pointer, so a waiting load does not by itself keep the movie
    // alive.
    auto operation = std::make_shared<MovieLoadOperation>(weak_from_this());
    std::shared_ptr<MovieLoadOperation> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(loader_, operation);
    }
    if (old) old->cancel();
    loading_->enqueue([operation](const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources) {
        operation->main(queue, resources);
    });
}

void Movie::reload() {
    // The new operation must be in place before the watchers run, so that one calling `loader()`
    // gets it and not the cancelled one.
    startLoading();
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(reloadWatchers_, [](const ReloadWatcher& watcher) { return watcher.owner.expired(); });
        // Copying the actions lets them run without the lock; an action that calls `loader()` or
        // `whenReloaded()` would otherwise deadlock.
        for (const auto& watcher : reloadWatchers_) actions.push_back(watcher.action);
    }
    for (const auto& action : actions) action();
}

void Movie::whenReloaded(std::weak_ptr<const void> owner, std::function<void()> action) {
    const auto sameOwner = [&](const ReloadWatcher& watcher) {
        // Neither ordering before the other means both share one control block. Unlike comparing
        // locked pointers, this also works once an owner has expired.
        return !watcher.owner.owner_before(owner) && !owner.owner_before(watcher.owner);
    };
    std::lock_guard lock(mutex_);
    std::erase_if(reloadWatchers_,
                  [&](const ReloadWatcher& watcher) { return watcher.owner.expired() || sameOwner(watcher); });
    reloadWatchers_.push_back({std::move(owner), std::move(action)});
}

std::filesystem::path Movie::fileUrl() const {
    std::lock_guard lock(mutex_);
    return fileUrl_;
}

std::shared_ptr<MovieLoadOperation> Movie::loader() const {
    std::lock_guard lock(mutex_);
    return loader_;
}

PixelImage Movie::loadedThumbnail() const {
    auto operation = loader();
    if (!operation->isFinished()) return {};
    const MovieLoadState state = operation->state();
    if (const auto* loaded = state.getIf<MovieLoadState::loaded>()) return loaded->data.thumbnail;
    return {};
}

void Movie::withPreviewImage(std::function<void(PixelImage)> action, std::function<bool()> cancelled) {
    // Calling an empty `std::function` throws, so a missing test becomes one that never cancels.
    if (!cancelled) cancelled = [] { return false; };
    loading_->enqueue([weak = weak_from_this(), action = std::move(action), cancelled = std::move(cancelled)](
                          const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources) {
        const auto movie = weak.lock();
        // The queue is serial: the movie's own load has run by now.
        if (!movie || cancelled() || !movie->loader()->state().is<MovieLoadState::loaded>()) return;
        // The path is read when the job runs, so a rename made while it waited is followed.
        const auto file = movie->fileUrl();
        try {
            action(drawMoviePreview(file, queue, resources, cancelled).picture);
        } catch (const std::exception&) {
            // The file changed since its load: no preview to give.
        }
    });
}

std::string Movie::renamedFileName(const std::string& newName) {
    if (newName.empty()) throw std::invalid_argument("A movie's name cannot be empty.");
    if (newName.find('/') != std::string::npos) throw std::invalid_argument("A movie's name cannot contain \"/\".");
    if (newName.find('\0') != std::string::npos)
        throw std::invalid_argument("A movie's name cannot contain a null character.");
    // The lowered copy serves only the comparison: "a.TWMOV" stays as typed, while "a.v2" becomes
    // "a.v2.twMov". A bare ".twmov" counts as a name without extension and becomes ".twmov.twMov".
    std::string extension = std::filesystem::path(newName).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "." and ".." are no file names; with the extension added they become ordinary ones.
    if (extension == ".twmov" && newName != "." && newName != "..") return newName;
    return newName + ".twMov";
}

void Movie::rename(const std::string& newName) {
    const std::string name = renamedFileName(newName);
    // Held until the end, so that the file on disk and `fileUrl_` change together for other
    // threads.
    std::lock_guard lock(mutex_);
    // Without this, keeping the same name would fail with EEXIST, the file itself being in the
    // way.
    if (name == fileUrl_.filename().string()) return;
    const auto folder = fileUrl_.parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open the folder " + folder.string());
    try {
        renameNoReplace(fd, fileUrl_.filename(), fd, name, "Cannot rename the movie to \"" + name + "\"");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // Reached only after the disk rename succeeded; a throw above leaves the old path.
    fileUrl_ = folder / name;
}

void renameNoReplace(int fromFolder, const std::filesystem::path& from, int toFolder, const std::filesystem::path& to,
                     const std::string& what) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    // File systems that cannot rename without replacing: a hard link refuses an existing name
    // just the same, and the old name is removed once the new one stands.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
            if (::unlinkat(fromFolder, from.c_str(), 0) == 0) return;
            // Saved before the new link is taken back, since that call may overwrite `errno`.
            error = errno;
            ::unlinkat(toFolder, to.c_str(), 0);
        } else {
            error = errno;
        }
    }
    throw std::system_error(error, std::generic_category(), what);
}
