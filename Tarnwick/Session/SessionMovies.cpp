#include "Tarnwick/Session/SessionMovies.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "Tarnwick/Session/GameSessionEnvironment.h"
#include "Tarnwick/Session/SessionWindows.h"

using State = GameSessionState;

namespace {

constexpr const char* kNothingRecorded = "* Nothing was recorded, so no movie was saved.";
constexpr const char* kFinishFailed = "* Something went wrong while finalizing the movie file.: ";

}  // namespace

// ---- playback ----

std::shared_ptr<MoviePlayerPort> SessionMovies::moviePlayer() const {
    std::lock_guard lock(mutex_);
    return moviePlayer_;
}

bool SessionMovies::isPlayingMovieNow() const {
    std::lock_guard lock(mutex_);
    return moviePlayer_ != nullptr;
}

bool SessionMovies::playsOrStopsMovie() const {
    std::lock_guard lock(mutex_);
    return moviePlayer_ != nullptr || stopsUnderWay_ > 0;
}

void SessionMovies::setMoviePlayer(std::shared_ptr<MoviePlayerPort> player) {
    std::lock_guard lock(mutex_);
    moviePlayer_ = std::move(player);
}

void SessionMovies::stopMoviePlayback(const MoviePlayerPort* onlyIfPlaying) {
    std::shared_ptr<MoviePlayerPort> player;
    {
        std::lock_guard lock(mutex_);
        if (onlyIfPlaying && moviePlayer_.get() != onlyIfPlaying) return;
        player = std::move(moviePlayer_);
        if (player) ++stopsUnderWay_;
    }
    if (!player) return;
    // The player is gone before the session turns ready: whoever looks at the ready state (the
    // main window choosing its pane, the menus) sees a session that plays nothing. Its thread
    // has ended by then, so no frame of it follows the ready state.
    player->cancel();
    player->join();
    player.reset();
    // Until then the session is neither free nor playing, yet it is the one a movie opened
    // meanwhile takes: a burst of openings of one file stays in this one window. The session
    // owns its movies: while it is there, so is this.
    DispatchQueue::main()->async([this, weak = session_.weakMoviesView()] {
        auto session = weak.lock();
        if (!session) return;
        session->setState(State{State::ready{}});
        std::lock_guard lock(mutex_);
        --stopsUnderWay_;
    });
}

// ---- opening ----

std::shared_ptr<DispatchQueue> SessionMovies::openingQueue() {
    if (const auto& shared = session_.environment().movieOpeningQueue) return shared;
    std::lock_guard lock(mutex_);
    if (!ownOpeningQueue_)
        ownOpeningQueue_ = DispatchQueue::create("MovieOpening", DispatchQueue::Attributes::serial);
    return ownOpeningQueue_;
}

std::shared_ptr<std::atomic<bool>> SessionMovies::beginOpening() {
    dispatchPreconditionOnMain();
    if (openingStop_) openingStop_->store(true);
    openingStop_ = std::make_shared<std::atomic<bool>>(false);
    return openingStop_;
}

void SessionMovies::endOpening() {
    dispatchPreconditionOnMain();
    if (openingStop_) openingStop_->store(true);
}

// ---- recording ----

bool SessionMovies::isRecordingMovie() const {
    std::lock_guard lock(mutex_);
    return movieWriter_ != nullptr;
}

void SessionMovies::setMovieWriter(std::shared_ptr<MovieWriterPort> writer) {
    std::lock_guard lock(mutex_);
    movieWriter_ = std::move(writer);
}

LocalCommandActionResult SessionMovies::startMovieRecording() {
    dispatchPreconditionOnMain();
    const State current = session_.state();
    const auto* active = current.as<State::active>();
    if (!active || !active->connection || isPlayingMovieNow()) {
        session_.windows().mainWindow().beep();
        return LocalCommandActionResult::failure("");
    }
    const auto& recorder = session_.environment().movieRecorder;
    if (!recorder) return LocalCommandProcessorHost::movieRecordingNotAvailable();
    try {
        setMovieWriter(recorder(active->gameState, *active->connection));
    } catch (const std::exception& error) {
        return LocalCommandActionResult::failure(std::string("* Something went wrong creating the movie file.: ") +
                                                 error.what());
    }
    session_.send("/be-who", true);
    return LocalCommandActionResult::success();
}

LocalCommandActionResult SessionMovies::stopMovieRecording() {
    dispatchPreconditionOnMain();
    std::shared_ptr<MovieWriterPort> writer;
    {
        std::lock_guard lock(mutex_);
        writer = std::move(movieWriter_);
    }
    if (auto failed = finishMovieFile(writer)) return LocalCommandActionResult::failure(std::move(*failed));
    return LocalCommandActionResult::success();
}

void SessionMovies::toggleMovieRecording() {
    dispatchPreconditionOnMain();
    if (const auto& processor = session_.localCommandProcessor())
        processor->process(isRecordingMovie() ? "\\record off" : "\\record on");
}

std::optional<std::string> SessionMovies::finishMovieFile(const std::shared_ptr<MovieWriterPort>& writer) {
    if (!writer) return std::nullopt;
    const bool recordedNothing = writer->recordedNothing();
    try {
        writer->finish();
    } catch (const std::exception& error) {
        return kFinishFailed + std::string(error.what());
    }
    // However the recording ended (\RECORD OFF, the session's end, a failed first write), the
    // user learns why the movie folder holds no new movie.
    if (recordedNothing) session_.appendClientMessage(kNothingRecorded);
    return std::nullopt;
}

void SessionMovies::recordReceivedPacket(std::vector<std::uint8_t> datagram) {
    // The session owns its movies: while it is there, so is this.
    DispatchQueue::main()->async([this, weak = session_.weakMoviesView(), datagram = std::move(datagram)] {
        auto session = weak.lock();
        if (!session) return;
        SessionMovies& self = *this;
        std::shared_ptr<MovieWriterPort> writer;
        {
            std::lock_guard lock(self.mutex_);
            writer = self.movieWriter_;
        }
        if (!writer) return;
        try {
            writer->writePacketFrame(datagram);
        } catch (const std::exception& error) {
            // The recording ends at its first failed write (a full disk fails every later one
            // too): the file is finished as far as it was written, and the player told once.
            {
                std::lock_guard lock(self.mutex_);
                if (self.movieWriter_ != writer) return;  // stopped meanwhile
                self.movieWriter_.reset();
            }
            session->appendClientMessage(std::string("* Something went wrong writing to the movie file.: ") +
                                         error.what() + ". The recording has stopped.");
            if (auto failed = self.finishMovieFile(writer)) session->appendClientMessage(*failed);
        }
    });
}

void SessionMovies::sessionBecameReady() {
    std::weak_ptr<MoviePlayerPort> endedPlayer;
    std::weak_ptr<MovieWriterPort> endedWriter;
    {
        std::lock_guard lock(mutex_);
        endedPlayer = moviePlayer_;
        endedWriter = movieWriter_;
    }
    DispatchQueue::main()->async([this, weak = session_.weakMoviesView(), endedPlayer, endedWriter] {
        auto session = weak.lock();
        if (!session || !session->state().is<State::ready>()) return;
        SessionMovies& self = *this;
        std::shared_ptr<MoviePlayerPort> player;
        std::shared_ptr<MovieWriterPort> writer;
        {
            std::lock_guard lock(self.mutex_);
            if (self.moviePlayer_ && self.moviePlayer_ == endedPlayer.lock()) player = std::move(self.moviePlayer_);
            if (self.movieWriter_ && self.movieWriter_ == endedWriter.lock()) writer = std::move(self.movieWriter_);
        }
        if (auto failed = self.finishMovieFile(writer)) session->appendClientMessage(*failed);
    });
}
