/*
 * Loads the list entry of one movie: header, character name, length and a thumbnail of the first
 * game frame. main() does the work on the caller's thread and hands its result or error to
 * finish(), which publishes it under the mutex, wakes waiters and runs the stored actions.
 * cancel() just sets a flag that the work polls, so a cancelled load still ends through finish(),
 * as an error.
 */
#include "Tarnwick/Movies/MovieLoadOperation.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Movies/Movie.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Render/Software/Canvas.h"

#include <algorithm>
#include <cmath>

// ---- MovieLoadOperation ----

namespace {

// A blank frame count is flagged apart from the message, so that the state's reader can tell it
// from other failures without parsing text.
MovieLoadState loadError(const MovieError& error) {
    return {MovieLoadState::error{error.what(), error.is<MovieError::blankFrameCount>()}};
}
MovieLoadState loadError(const std::exception& error) { return {MovieLoadState::error{error.what(), false}}; }

// The first game frame drawn as the game view draws it, without labels or a selection: a still of
// the software renderer, on the loading queue.
PixelImage drawPreview(const TWGameState& state, const std::shared_ptr<DispatchQueue>& queue,
                       const MoviePreviewResources& resources) {
    if (!resources.renderers) return {};
    return resources.renderers->drawStill(RenderContextRegistry::softwareName, state,
                                          std::make_shared<MovieLabelConfiguration>(), Movie::kPreviewWidth,
                                          Movie::kPreviewHeight, resources.drawing, queue);
}

// The preview scaled to fit the list's square, its aspect kept.
PixelImage thumbnailOf(const PixelImage& preview) {
    // The smaller ratio wins, so both sides fit. If the square's side were 100, a 400 by 200
    // preview would scale by 0.25 to 100 by 50.
    const double scale =
        std::min(double(Movie::kThumbnailSide) / preview.width(), double(Movie::kThumbnailSide) / preview.height());
    // A very narrow preview could round to 0, and the canvas needs at least one pixel each way.
    const int width = std::max(1, static_cast<int>(std::lround(preview.width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(preview.height() * scale)));
    Canvas picture(width, height, CanvasFormat::rgba);
    picture.setInterpolationQuality(InterpolationQuality::high);
    picture.drawImage(CanvasImage(preview), CanvasRect{0, 0, double(width), double(height)});
    return picture.makePixelImage();
}

}  // namespace

// Cancellation is polled during reading and on both sides of the drawing, the long steps. It
// surfaces as a MovieError, so callers need no separate path for it.
MoviePreview drawMoviePreview(const std::filesystem::path& file, const std::shared_ptr<DispatchQueue>& queue,
                              const MoviePreviewResources& resources, const std::function<bool()>& cancelled) {
    const auto stopIfCancelled = [&] {
        if (cancelled()) throw MovieError(MovieError::general{"Loading cancelled."});
    };
    // Notices about the file (unusual records) are not for the sidebar while a list loads.
    NotificationCenter quiet;
    MovieFileReader reader(MovieFileReader::readFile(file), false, quiet);
    // A cancelled load also ends a long search for a frame's end (a damaged file in the folder).
    reader.stopWhen(cancelled);
    ImageCacheItemDefinitions definitions(resources.drawing.imageCache);
    const TWGameState initialState = [&] {
        try {
            return reader.readInitialGameState(definitions);
        } catch (const MovieReadingStopped&) {
            // Gives a stopped search the same error as stopIfCancelled(), wherever the
            // cancellation was noticed.
            throw MovieError(MovieError::general{"Loading cancelled."});
        }
    }();
    MoviePreview preview;
    preview.header = reader.header();
    preview.characterName = initialState.playerMobileName();
    stopIfCancelled();
    preview.picture = drawPreview(initialState, queue, resources);
    if (preview.picture.isNull()) throw MovieError(MovieError::general{"Failed to generate preview image."});
    // Catches a cancellation that arrived while the picture was being drawn, before the preview is
    // returned as a success.
    stopIfCancelled();
    return preview;
}

MovieLoadOperation::MovieLoadOperation(std::weak_ptr<Movie> target) : target_(std::move(target)) {}

void MovieLoadOperation::main(const std::shared_ptr<DispatchQueue>& queue, const MoviePreviewResources& resources) {
    std::filesystem::path file;
    // The movie is locked just long enough to copy its path, so loading does not keep it alive. If
    // it is already gone, the path stays empty and the load ends as cancelled.
    if (auto movie = target_.lock()) file = movie->fileUrl();
    try {
        if (file.empty() || cancelled()) throw MovieError(MovieError::general{"Loading cancelled."});
        MoviePreview preview = drawMoviePreview(file, queue, resources, [this] { return cancelled(); });
        MovieData data;
        data.recordedDate = preview.header.startDate();
        // The length comes from the header's count, so the frames after the first datagram need
        // not be read.
        data.duration = preview.header.frameCount * MoviePlayer::normal.value;
        data.characterName = preview.characterName;
        data.thumbnail = thumbnailOf(preview.picture);
        finish({MovieLoadState::loaded{std::move(data)}}, preview.header, preview.characterName);
    } catch (const MovieError& error) {
        // This handler keeps the MovieError type, which selects the loadError() overload that can
        // set the blank-count flag.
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
    // The actions are moved out under the lock and run after it is released, so they can call
    // state() or header() without deadlocking.
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
        // A failed load passes no header, which leaves header_ as it was.
        if (header) header_ = *header;
        characterName_ = std::move(characterName);
        // Set under the same lock as the results, so whoever sees finished_ as true also sees
        // them.
        finished_ = true;
        actions.swap(finishActions_);
    }
    // Waiters are woken before the actions run, so a return from waitUntilFinished() does not mean
    // that the actions are done.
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

// Returns at once if the load has already finished. Otherwise main() must run on another thread,
// or this blocks for good.
void MovieLoadOperation::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [&] { return finished_; });
}

// The test and the push share one lock with the swap in finish(), so an action cannot slip between
// them and be lost. It runs on the thread that finishes the load, or right here on the caller's
// thread when the load is already over.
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
