/*
 * Plays a recorded movie into a game session. open() turns the file into a reader and a first game
 * state, the constructor takes both over, and start() runs the playback loop on its own thread.
 * For each frame the loop derives the next state from the previous one, publishes and delivers it,
 * then waits on the pacer. Other threads steer it through the speed, guarded by controlQueue_, and
 * the atomic cancel flag; each change is followed by a pacer signal, so a waiting loop notices it.
 * The session is held weakly and locked anew for each frame.
 */
#include "Tarnwick/Movies/MoviePlayer.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "Tarnwick/Session/FramePipeline.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <ctime>

namespace {

// The semaphore counts, so a signal sent while the playback thread is still working on a frame is
// not lost: the next wait returns at once.
class SemaphorePacer final : public MoviePlayer::Pacer {
public:
    void wait(std::optional<double> seconds) override {
        if (!seconds) {
            semaphore_.wait();
            return;
        }
        // The deadline is on the steady clock, so a change of the system's wall clock neither
        // shortens nor stretches a frame.
        semaphore_.waitUntil(
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*seconds)));
    }
    void signal() override { semaphore_.signal(); }

private:
    DispatchSemaphore semaphore_{0};
};

// "Dec 14, 2026 at 11:45:03 AM GMT" in local time.
std::string recordingDate(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%b %e, %Y at %l:%M:%S %p %Z", &local);
    std::string result = text;
    // %e and %l pad one-digit numbers with a space, so "Dec  4, 2026 at  9:05:03 AM" becomes "Dec
    // 4, 2026 at 9:05:03 AM". The search starts over after each erased space, until no double
    // space is left.
    for (std::size_t at; (at = result.find("  ")) != std::string::npos;) result.erase(at, 1);
    return result;
}

}  // namespace

// The comparisons are exact, which works because changeSpeed() assigns nothing but the named
// constants. Another value reads as its number of seconds.
std::string describe(const MoviePlayer::Speed& speed) {
    if (speed == MoviePlayer::paused) return "paused";
    if (speed == MoviePlayer::normal) return "Normal";
    if (speed == MoviePlayer::fast) return "Fast";
    if (speed == MoviePlayer::zoom) return "Zoom";
    return std::to_string(speed.value);
}

MoviePlayer::Opening MoviePlayer::open(const std::filesystem::path& file,
                                       const std::shared_ptr<TWImageCache>& imageCache, NotificationCenter& center,
                                       std::function<bool()> stop) {
    if (!imageCache) throw std::runtime_error("The data files are not ready");
    auto reader = std::make_unique<MovieFileReader>(MovieFileReader::readFile(file), false, center);
    // Set before the opening frames are decoded, so that the caller can give up during that work.
    // The constructor later replaces this condition with the player's own cancel flag.
    reader->stopWhen(std::move(stop));
    ImageCacheItemDefinitions definitions(imageCache);
    TWGameState initial = reader->readInitialGameState(definitions);
    return Opening{file.filename().string(), std::move(reader), std::move(initial)};
}

// pacer_ is initialised from options_, not from the moved-out parameter, so options_ must stay
// declared before pacer_.
MoviePlayer::MoviePlayer(Opening opening, std::weak_ptr<TWGameSession> session, Options options)
    : opening_(std::move(opening)),
      session_(std::move(session)),
      options_(std::move(options)),
      pacer_(options_.pacer ? options_.pacer : std::make_shared<SemaphorePacer>()),
      controlQueue_(DispatchQueue::create("MoviePlayer", DispatchQueue::Attributes::concurrent)) {
    if (!options_.imageCache) throw std::runtime_error("The data files are not ready");
    if (!opening_.reader) throw std::invalid_argument("A movie player needs an opened movie");
    // Capturing this is sound because the player owns the reader and can be neither copied nor
    // moved.
    opening_.reader->stopWhen([this] { return isCancelled(); });
}

MoviePlayer::~MoviePlayer() {
    // Cancelling comes first: a paused playback waits without a deadline, and the join below would
    // never return.
    cancel();
    if (!thread_.joinable()) return;
    // The playback thread holds no reference to the player, and the session that owns it is
    // destroyed on the main queue: the player never goes away under its own thread.
    if (thread_.get_id() == std::this_thread::get_id()) fatalError("A movie player freed by its own playback thread");
    thread_.join();
}

void MoviePlayer::start() {
    // A thread that has finished but was not joined is still joinable, so a second start is fatal
    // even after the movie has ended.
    if (thread_.joinable()) fatalError("A movie player started twice");
    thread_ = std::thread([this] { runPlayback(); });
}

void MoviePlayer::join() {
    // Called from the playback thread this returns at once, since a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MoviePlayer::cancel() {
    // The flag is set before the signal, so the thread that wakes already sees it.
    cancelled_.store(true);
    pacer_->signal();
}

MoviePlayer::Speed MoviePlayer::speed() const {
    return controlQueue_->sync([this] { return speed_; });
}

void MoviePlayer::faster() { changeSpeed(true); }
void MoviePlayer::slower() { changeSpeed(false); }

void MoviePlayer::changeSpeed(bool up) {
    // The barrier keeps the step from overlapping with the reads in speed(). The block returns the
    // log line instead of logging it, so the session is not called while the control queue is
    // held.
    std::optional<std::string> line = controlQueue_->syncBarrier([&]() -> std::optional<std::string> {
        const Speed before = speed_;
        if (up) {
            if (speed_ == paused)
                speed_ = normal;
            else if (speed_ == normal)
                speed_ = fast;
            else if (speed_ == fast)
                speed_ = zoom;
        } else {
            if (speed_ == zoom)
                speed_ = fast;
            else if (speed_ == fast)
                speed_ = normal;
            else if (speed_ == normal)
                speed_ = paused;
        }
        // Already at the end of the scale (faster at zoom, slower at paused): no line is logged.
        if (speed_ == before) return std::nullopt;
        if (speed_ == paused) return std::string("* Movie playback paused.");
        return "* Movie playback: " + describe(speed_);
    });
    if (line) log(*line);
    // Signalled even when the speed did not change; this is what steps a paused movie, as slower()
    // at paused still lets one frame through.
    pacer_->signal();
}

void MoviePlayer::waitForNextFrame() {
    const Speed current = speed();
    // paused must become "no deadline" here: its value of -1 taken as seconds would give a
    // deadline in the past, and a paused movie would run without any wait. A speed change during
    // the wait ends it early, and the new speed counts from the next wait on.
    pacer_->wait(current == paused ? std::nullopt : std::optional<double>(current.value));
}

void MoviePlayer::log(const std::string& text) const {
    if (auto session = session_.lock()) session->appendClientMessage(text);
}

void MoviePlayer::runPlayback() {
    using State = TWGameSession::State;
    MovieFileReader& reader = *opening_.reader;
    const TWGameState& initial = opening_.initial;
    const std::string name = initial.playerMobileName();
    const auto labels = std::make_shared<MovieLabelConfiguration>();
    // This delegate also serves as the playback's identity: the loop compares the session's active
    // delegate with it to see whether the session still shows this movie.
    auto delegate = std::make_shared<MovieGameplayDelegate>();
    auto connection = std::make_shared<MovieConnection>();
    auto macroContext = std::make_shared<NoMacroContext>();
    {
        auto session = session_.lock();
        if (!session || isCancelled()) return;
        session->publishState(State{
            State::loggingIn{name, std::make_shared<MovieGameplayDelegate>(), std::make_shared<MovieConnection>()}});
        session->setState(State{State::loginSucceeded{name, std::make_shared<MovieGameplayDelegate>(),
                                                      std::make_shared<MovieConnection>()}});
        session->appendClientMessage("* Starting movie '" + opening_.fileName + "'...");
        session->appendClientMessage("* Recorded " + recordingDate(reader.header().startDate()));
        session->publishState(State{State::active{initial, delegate, macroContext, connection, labels}});
        // The first state does not pass through the pipeline, so its speech bubbles are added to
        // the log here.
        if (session->log()) session->log()->appendSpeechBubbles(initial, *labels);
    }
    waitForNextFrame();

    const FramePipeline pipeline(options_.imageCache);
    const FramePipeline::Output output{FramePipeline::ThinkSounds::oncePerFrame, false};
    TWGameState previous = initial;
    while (true) {
        std::optional<MovieFrame> frame = reader.readFrame();
        // The end of the movie and a cancellation both leave the loop here; the code after it
        // tells them apart by the flag.
        if (!frame || isCancelled()) break;
        if (const auto* error = frame->getIf<MovieFrame::error>()) {
            log("* Error while playing movie: " + error->description);
            return;
        }
        const auto* game = frame->getIf<MovieFrame::gameFrame>();
        if (!game) {
            log("* Unexpected non-packet frame in movie file.");
            return;
        }
        auto session = session_.lock();
        if (!session) return;
        const State current = session->state();
        const auto* active = current.as<State::active>();
        // Another log-in or movie took the session over.
        if (!active || active->delegate != delegate) return;
        session->windows().mainWindow().showMovieProgress(game->progress);
        std::optional<TWGameState> next;
        try {
            // Each state builds on the one before, so frames must be handled in order and none
            // skipped. Labels and hover state are taken from the session as it is now.
            next.emplace(pipeline.nextState(previous, game->udpPacket, game->reliableStream, {}, active->labels,
                                            session->currentHoverState()));
        } catch (const std::exception& error) {
            session->appendClientMessage(std::string("* Error while handling movie frame: ") + error.what());
            return;
        }
        session->publishState(
            State{State::active{*next, active->delegate, active->macroContext, active->connection, active->labels}});
        FramePipeline::deliver(*session, *next, *active->labels, output);
        // Released before the wait: otherwise a paused movie would keep its session alive for as
        // long as it stays paused.
        session.reset();
        waitForNextFrame();
        // Moved only now, after publishing and delivering have used the state.
        previous = std::move(*next);
    }
    auto session = session_.lock();
    if (!session) return;
    if (auto sound = session->environment().soundClient()) sound->endSession(session->sessionId());
    if (isCancelled()) {
        session->appendClientMessage("* Playback canceled.");
        return;
    }
    session->appendClientMessage("* Playback complete.");
    // Only this playback ends: a movie started in the session meanwhile plays on.
    DispatchQueue::main()->async([weak = session_, ended = static_cast<const MoviePlayerPort*>(this)] {
        if (auto owner = weak.lock()) owner->movies().stopMoviePlayback(ended);
    });
}
