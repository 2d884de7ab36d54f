#include "Tarnwick/Movies/Movie.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/CairoRenderContext.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

// ---- MovieLoading ----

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

bool MovieLoading::hasPreviewResources() const {
    std::lock_guard lock(mutex_);
    return resources_.has_value();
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

// ---- MovieLoadOperation ----

namespace {

MovieLoadState loadError(const MovieError& error) {
    return {MovieLoadState::error{error.what(), error.is<MovieError::blankFrameCount>()}};
}
MovieLoadState loadError(const std::exception& error) { return {MovieLoadState::error{error.what(), false}}; }

// The first game frame drawn as the game view draws it, without labels or a selection.
PixelImage drawPreview(const TWGameState& state, const std::shared_ptr<DispatchQueue>& queue,
                       const MoviePreviewResources& resources) {
    CairoRenderContext::Options options;
    options.imageCache = resources.imageCache;
    options.nametagCache = resources.nametagCache;
    options.bubbleFactory = resources.bubbleFactory;
    auto renderer = CairoRenderContext::create(Movie::kPreviewWidth, Movie::kPreviewHeight, queue, options);
    renderer->render(state, std::nullopt, std::make_shared<MovieLabelConfiguration>());
    Canvas picture(Movie::kPreviewWidth, Movie::kPreviewHeight, CanvasFormat::rgba);
    renderer->draw(picture);
    return picture.makePixelImage();
}

}  // namespace

MovieLoadOperation::MovieLoadOperation(std::weak_ptr<Movie> target) : target_(std::move(target)) {}

void MovieLoadOperation::main(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources) {
    const MovieLoadState cancelledState = loadError(MovieError(MovieError::general{"Loading cancelled."}));
    auto movie = target_.lock();
    if (!movie || cancelled()) return finish(cancelledState, std::nullopt, Movie::kLoadErrorName);
    std::optional<MovieHeader> header;
    std::string characterName;
    try {
        // Notices about the file (unusual records) are not for the sidebar while a list loads.
        NotificationCenter quiet;
        MovieFileReader reader(MovieFileReader::readFile(movie->fileUrl()), false, quiet);
        movie.reset();
        ImageCacheItemDefinitions definitions(resources.imageCache);
        const TWGameState initialState = reader.readInitialGameState(definitions);
        header = reader.header();
        characterName = initialState.playerMobileName();
        if (cancelled()) return finish(cancelledState, std::nullopt, Movie::kLoadErrorName);
        PixelImage preview = drawPreview(initialState, queue, resources);
        if (preview.isNull())
            return finish(loadError(MovieError(MovieError::general{"Failed to generate preview image."})), std::nullopt,
                          Movie::kLoadErrorName);
        if (cancelled()) return finish(cancelledState, std::nullopt, Movie::kLoadErrorName);
        MovieData data;
        data.recordedDate = header->startDate();
        data.duration = header->frameCount * MoviePlayer::normal.value;
        data.characterName = characterName;
        data.previewImage = std::move(preview);
        finish({MovieLoadState::loaded{std::move(data)}}, header, characterName);
    } catch (const MovieError& error) {
        finish(loadError(error), std::nullopt, Movie::kLoadErrorName);
    } catch (const std::exception& error) {
        finish(loadError(error), std::nullopt, Movie::kLoadErrorName);
    }
}

void MovieLoadOperation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool MovieLoadOperation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void MovieLoadOperation::finish(MovieLoadState state, std::optional<MovieHeader> header, std::string characterName) {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
        if (header) header_ = *header;
        characterName_ = std::move(characterName);
        finished_ = true;
        actions.swap(finishActions_);
    }
    finishedChanged_.notify_all();
    for (auto& action : actions) action();
}

bool MovieLoadOperation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

MovieLoadState MovieLoadOperation::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

MovieHeader MovieLoadOperation::header() const {
    std::lock_guard lock(mutex_);
    return header_;
}

std::string MovieLoadOperation::characterName() const {
    std::lock_guard lock(mutex_);
    return characterName_;
}

void MovieLoadOperation::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [&] { return finished_; });
}

void MovieLoadOperation::whenFinished(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            finishActions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

// ---- Movie ----

std::shared_ptr<Movie> Movie::create(std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading) {
    auto movie = std::make_shared<Movie>(Passkey{}, std::move(fileUrl), std::move(loading));
    movie->startLoading();
    return movie;
}

Movie::Movie(Passkey, std::filesystem::path fileUrl, std::shared_ptr<MovieLoading> loading)
    : loading_(std::move(loading)), fileUrl_(std::move(fileUrl)) {}

void Movie::startLoading() {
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

void Movie::reload() { startLoading(); }

std::filesystem::path Movie::fileUrl() const {
    std::lock_guard lock(mutex_);
    return fileUrl_;
}

std::shared_ptr<MovieLoadOperation> Movie::loader() const {
    std::lock_guard lock(mutex_);
    return loader_;
}

PixelImage Movie::loadedPreviewImage() const {
    auto operation = loader();
    if (!operation->isFinished()) return {};
    const MovieLoadState state = operation->state();
    if (const auto* loaded = state.getIf<MovieLoadState::loaded>()) return loaded->data.previewImage;
    return {};
}

std::string Movie::renamedFileName(const std::string& newName) {
    if (newName.empty()) throw std::invalid_argument("A movie's name cannot be empty.");
    if (newName.find('/') != std::string::npos) throw std::invalid_argument("A movie's name cannot contain \"/\".");
    if (newName.find('\0') != std::string::npos)
        throw std::invalid_argument("A movie's name cannot contain a null character.");
    std::string extension = std::filesystem::path(newName).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "." and ".." are no file names; with the extension added they become ordinary ones.
    if (extension == ".twmov" && newName != "." && newName != "..") return newName;
    return newName + ".twMov";
}

void Movie::rename(const std::string& newName) {
    const std::string name = renamedFileName(newName);
    std::lock_guard lock(mutex_);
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
            error = errno;
            ::unlinkat(toFolder, to.c_str(), 0);
        } else {
            error = errno;
        }
    }
    throw std::system_error(error, std::generic_category(), what);
}
