#include "Tarnwick/Movies/MoviePlayback.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MovieFileWriter.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <functional>
#include <optional>
#include <string>

namespace {

std::shared_ptr<TWImageCache> sharedImageCache(TWGameSession& session) {
    auto assets = session.environment().resolvedAppSession().assets();
    return assets ? assets->imageCache() : nullptr;
}

// Only a frame count that was never written can be repaired; any other damage is the answer.
void refuseUnlessBlankFrameCount(const std::exception_ptr& problem) {
    try {
        std::rethrow_exception(problem);
    } catch (const MovieError& error) {
        if (!error.is<MovieError::blankFrameCount>()) throw;
    }
}

void startPlayer(const std::shared_ptr<TWGameSession>& session, const std::filesystem::path& file,
                 const std::shared_ptr<TWImageCache>& cache, MoviePlayer::Opening opening);

void offerRepair(const std::shared_ptr<TWGameSession>& session, const std::filesystem::path& file,
                 const std::exception_ptr& problem) {
    std::weak_ptr<TWGameSession> weak = session;
    session->windows().mainWindow().offerMovieRepair(file, [weak, file, problem] {
        auto owner = weak.lock();
        if (!owner) return;
        // The repair searches the whole file for its frames' ends and then opens it again: a blank
        // count followed by gigabytes of holes would freeze the window. It runs as an opening of
        // the movie, off the main queue and in turn with the session's other openings, and stops
        // searching as they do: when another movie is asked for in the session, or the session
        // closes (it is not held meanwhile).
        const auto cache = sharedImageCache(*owner);
        const auto center = owner->environment().notificationCenter;
        auto stopped = owner->movies().beginOpening();
        owner->movies().openingQueue()->async([weak, file, problem, cache, center, stopped] {
            const std::function<bool()> stop = [weak, stopped] { return stopped->load() || weak.expired(); };
            if (stop()) return;
            std::optional<std::string> failure;
            // The opening that shows the repaired file plays is the one that plays it: the file is
            // not read a third time.
            std::shared_ptr<MoviePlayer::Opening> opening;
            try {
                refuseUnlessBlankFrameCount(problem);
                MovieFileManager::repairMovieFrameCount(file, *center, stop);
                opening = std::make_shared<MoviePlayer::Opening>(MoviePlayer::open(file, cache, *center, stop));
            } catch (const MovieReadingStopped&) {
                // Replaced or closed: nothing to say, nothing to play.
                return;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            DispatchQueue::main()->async([weak, file, cache, failure, opening, stopped] {
                auto owner = weak.lock();
                if (!owner) return;
                if (failure) {
                    owner->appendClientMessage("* We couldn't repair the file.: " + *failure);
                    return;
                }
                // A movie asked for since the repair finished plays instead.
                if (stopped->load()) return;
                startPlayer(owner, file, cache, std::move(*opening));
            });
        });
    });
}

// Main queue: the opened movie replaces whatever the session plays.
void startPlayer(const std::shared_ptr<TWGameSession>& session, const std::filesystem::path& file,
                 const std::shared_ptr<TWImageCache>& cache, MoviePlayer::Opening opening) {
    // The old playback ends before the new one drives the session's states.
    if (auto old = session->movies().moviePlayer()) {
        old->cancel();
        old->join();
    }
    std::shared_ptr<MoviePlayer> player;
    try {
        player = std::make_shared<MoviePlayer>(std::move(opening), session, MoviePlayer::Options{cache});
    } catch (const std::exception& error) {
        session->appendClientMessage(std::string("* Something went wrong trying to play the movie file: ") +
                                     error.what());
        return;
    }
    session->movies().setMoviePlayer(player);
    player->start();
    const auto& library = session->environment().movieFolder;
    if (!MovieFileManager::isInFolder(file, library ? *library : MovieFileManager::usualMovieDirectory()))
        session->windows().mainWindow().offerMovieImport(file);
}

}  // namespace

void MoviePlayback::openWhenReady(TWAppSession& appSession, std::weak_ptr<GameSessionManager> manager,
                                  const std::filesystem::path& file, std::function<bool()> terminating) {
    dispatchPreconditionOnMain();
    appSession.whenReady(false, [manager = std::move(manager), file, terminating = std::move(terminating)](
                                    const std::shared_ptr<TWAssets>&) {
        DispatchQueue::main()->async([manager, file, terminating] {
            auto sessions = manager.lock();
            if (!sessions || terminating()) return;
            playMovie(sessions->sessionForOpening(), file);
        });
    });
}

void MoviePlayback::playInSessions(GameSessionManager& manager, const std::vector<std::filesystem::path>& files) {
    const auto sessions = manager.sessionsForOpening(files.size());
    for (std::size_t i = 0; i < files.size() && i < sessions.size(); ++i) playMovie(sessions[i], files[i]);
}

void MoviePlayback::playMovie(const std::shared_ptr<TWGameSession>& session, const std::filesystem::path& file) {
    dispatchPreconditionOnMain();
    auto cache = sharedImageCache(*session);
    if (!cache) {
        session->appendClientMessage(
            "* Something went wrong trying to play the movie file: the data files are not ready");
        return;
    }
    // The file is mapped and its opening frames decoded off the main queue, once: what is read is
    // what plays, and what fails is the damage offered for repair.
    // Opened one at a time, in the order asked, so the last movie asked for in a session is the
    // one that plays there. Nothing in it can block for good (a FIFO or a device is refused before
    // it is read), and an opening whose movie was replaced (another asked for in the session) or
    // closed (the session is gone) stops searching for a frame's end: a damaged file may have
    // gigabytes to search, and would hold up every later opening.
    std::weak_ptr<TWGameSession> weak = session;
    auto stopped = session->movies().beginOpening();
    session->movies().openingQueue()->async([weak, file, cache, stopped] {
        std::shared_ptr<MoviePlayer::Opening> opening;
        std::exception_ptr problem;
        if (auto owner = weak.lock()) {
            // The reader posts its notices on the session's centre; the session itself is not
            // held while the file is read, so that closing it stops the reading.
            const auto center = owner->environment().notificationCenter;
            owner.reset();
            try {
                opening = std::make_shared<MoviePlayer::Opening>(
                    MoviePlayer::open(file, cache, *center, [weak, stopped] { return stopped->load() || weak.expired(); }));
            } catch (...) {
                problem = std::current_exception();
            }
        }
        DispatchQueue::main()->async([weak, file, cache, opening, problem] {
            auto owner = weak.lock();
            if (!owner) return;
            // Whatever kept the movie from loading (a missing file, one that is no regular file,
            // damage) is offered for repair; the repair itself refuses all but a blank count.
            if (problem) {
                try {
                    std::rethrow_exception(problem);
                } catch (const MovieReadingStopped&) {
                    // Replaced by a later movie, which plays instead.
                    return;
                } catch (...) {}
                offerRepair(owner, file, problem);
            } else if (opening) {
                startPlayer(owner, file, cache, std::move(*opening));
            }
        });
    });
}

void MoviePlayback::showOpenMoviePanel(const std::shared_ptr<TWGameSession>& session,
                                       std::weak_ptr<GameSessionManager> manager) {
    dispatchPreconditionOnMain();
    std::weak_ptr<TWGameSession> weak = session;
    session->windows().mainWindow().chooseMovieFile([weak, manager](std::optional<std::filesystem::path> file) {
        auto owner = weak.lock();
        if (!owner) return;
        if (!file) {
            owner->appendClientMessage("* Couldn't get selected file URL.");
            return;
        }
        auto target = owner;
        if (auto sessions = manager.lock()) target = sessions->sessionForOpening();
        playMovie(target, *file);
    });
}

MoviePlayback::Recorder MoviePlayback::recorder(std::function<std::shared_ptr<TWImageCache>()> imageCache,
                                                std::shared_ptr<MovieFileManager> library) {
    return [imageCache = std::move(imageCache), library = std::move(library)](
               const TWGameState& state, TWConnectionProtocol& connection) -> std::shared_ptr<MovieWriterPort> {
        auto cache = imageCache ? imageCache() : nullptr;
        if (!cache) throw std::runtime_error("The data files are not ready");
        const auto now = std::chrono::system_clock::now();
        auto writer = MovieFileWriter::create(library->directory(), now);
        // An open movie list shows the recording as soon as it is complete, as it shows an import.
        writer->whenFinished([weak = std::weak_ptr<MovieFileManager>(library)](const std::filesystem::path&) {
            if (auto owner = weak.lock()) owner->refresh();
        });
        try {
            writer->writeHeader(connection.protocolVersion(), now);
            writer->writeGameStateFrame(connection.reliableStreamData());
            writer->writeMobileListFrames(state, MovieFileWriter::halfHeightFrom(cache));
            writer->writeStaticImagesFrame(state.statics());
        } catch (...) {
            // A recording that could not start (a full disk) leaves no file behind: an empty or
            // half-opened one would only be listed as a damaged movie.
            writer->discard();
            throw;
        }
        return writer;
    };
}
