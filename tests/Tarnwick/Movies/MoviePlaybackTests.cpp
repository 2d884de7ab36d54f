// Playback and recording in a real session: the player's states, log lines, pacing and speed keys,
// cancellation; \RECORD against the loopback game server, and playing back what it recorded.

#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Movies/MovieFileManager.h"
#include "Tarnwick/Movies/MovieMobileDefinition.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MovieLoadOperation.h"
#include "Tarnwick/Movies/MovieLoading.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "Tarnwick/Session/GameSessionManager.h"
#include "tests/Tarnwick/Session/SessionTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace sessiontest;
using State = TWGameSession::State;

// Every wait blocks until a signal; the requested times are kept.
class SteppingPacer final : public MoviePlayer::Pacer {
public:
    void wait(std::optional<double> seconds) override {
        std::unique_lock lock(mutex_);
        waits_.push_back(seconds);
        changed_.notify_all();
        changed_.wait(lock, [&] { return signals_ > 0; });
        --signals_;
    }
    void signal() override {
        std::lock_guard lock(mutex_);
        ++signals_;
        changed_.notify_all();
    }
    // Waits until the player has asked for `count` waits in all.
    std::vector<std::optional<double>> waitsOnce(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_.size() >= count; });
        return waits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<double>> waits_;
    int signals_ = 0;
};

// Never waits.
class FreePacer final : public MoviePlayer::Pacer {
public:
    void wait(std::optional<double>) override {}
    void signal() override {}
};

class Sidebar final : public TWSessionLog::SidebarView {
public:
    void append(const std::vector<TWSessionLog::Line>& lines) override {
        for (const auto& line : lines) texts.push_back(line.text);
    }
    void clear() override {}
    bool has(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
    std::vector<std::string> texts;
};

class MoviePlaybackTest : public LiveSessionTest {
protected:
    std::shared_ptr<TWGameSession> makeMovieSession() {
        auto session = makeSession(server);
        statusToken.reset();  // the player thread posts too
        session->log()->setSidebar(sidebar);
        return session;
    }
    std::shared_ptr<MoviePlayer> play(const std::shared_ptr<TWGameSession>& session, const std::filesystem::path& file,
                                      std::shared_ptr<MoviePlayer::Pacer> pacer) {
        auto player = std::make_shared<MoviePlayer>(MoviePlayer::open(file, assets->imageCache(), *center), session,
                                                    MoviePlayer::Options{assets->imageCache(), std::move(pacer)});
        session->movies().setMoviePlayer(player);
        player->start();
        return player;
    }
    // A session on `live` that plays and records into `library` ("\\RECORD ON").
    std::shared_ptr<TWGameSession> startRecording(Loopback::LoopbackServer& live,
                                                  const std::shared_ptr<MovieFileManager>& library) {
        GameSessionEnvironment env = environment(live);
        env.movieRecorder = MoviePlayback::recorder([assets = assets] { return assets->imageCache(); }, library);
        auto session = TWGameSession::create(1, env);
        session->log()->setSidebar(sidebar);
        logIn(session);
        exchange(live, ++frame, 0);
        EXPECT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::active>(); }));
        session->submitTypedLine("\\record on");
        EXPECT_TRUE(mainLoop.runUntil([&] { return session->isRecordingMovie(); }));
        return session;
    }
    // A recording whose header counts `frames` frames and which plays to its end, showing `line`.
    void expectRecordingPlays(const std::filesystem::path& file, std::uint32_t frames, const std::string& line) {
        NotificationCenter quiet;
        MovieFileReader reader(std::make_shared<const std::vector<std::uint8_t>>(MovieFixtures::readFile(file)),
                               false, quiet);
        EXPECT_EQ(reader.header().frameCount, frames);
        auto viewer = makeMovieSession();
        sidebar->texts.clear();
        MoviePlayback::playMovie(viewer, file);
        ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }, std::chrono::seconds(20)))
            << ::testing::PrintToString(sidebar->texts);
        EXPECT_TRUE(sidebar->has(line));
    }
    // A frame with one line from `live`, once the session has answered it.
    void sendLine(Loopback::LoopbackServer& live, const std::string& line) {
        TextSegment segment;
        segment.messages = {line};
        const std::size_t before = live.datagrams().size();
        ASSERT_TRUE(live.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(++frame).segment(segment)));
        ASSERT_TRUE(mainLoop.runUntil([&] { return live.datagrams().size() > before; }));
    }

    // Lets `closed` go, then plays `good` in a new session of the same application (`env`, whose
    // movies are opened one at a time): it plays only once what `closed` was opening has stopped.
    void closeAndPlayInNextSession(std::shared_ptr<TWGameSession> closed, const GameSessionEnvironment& env,
                                   const std::filesystem::path& good) {
        std::weak_ptr<TWGameSession> weak = closed;
        closed.reset();
        ASSERT_TRUE(mainLoop.runUntil([&] { return weak.expired(); })) << "the opening holds the session";
        playInNextSession(env, good);
    }
    // Plays `good` in a new session of `env`'s application, behind whatever its earlier sessions
    // were opening.
    void playInNextSession(const GameSessionEnvironment& env, const std::filesystem::path& good) {
        sidebar->texts.clear();  // what earlier movies said
        auto session = TWGameSession::create(2, env);
        session->log()->setSidebar(sidebar);
        MoviePlayback::playMovie(session, good);
        ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }))
            << ::testing::PrintToString(sidebar->texts);
    }

    // A session whose main window is `window`, its log shown in `sidebar`; `env` keeps the window
    // for sessions made from it later.
    template <class Window>
    std::shared_ptr<TWGameSession> sessionWithWindow(const std::shared_ptr<Window>& window,
                                                     GameSessionEnvironment& env) {
        env.makeMainWindow = [window](TWGameSession&) { return window; };
        auto session = TWGameSession::create(1, env);
        session->log()->setSidebar(sidebar);
        return session;
    }

    Loopback::LoopbackServer server;
    std::shared_ptr<Sidebar> sidebar = std::make_shared<Sidebar>();
    std::uint32_t frame = 0;
};

TEST_F(MoviePlaybackTest, PlaysToTheEndThroughTheLivePipelineAndReturnsToReady) {
    const auto file = MovieFixtures::recordMovie(folder.path(), 4);
    auto session = makeMovieSession();
    play(session, file, std::make_shared<FreePacer>());
    ASSERT_TRUE(mainLoop.runUntil([&] {
        return sidebar->has("* Playback complete.") && session->state().is<State::ready>();
    })) << ::testing::PrintToString(sidebar->texts)
        << describe(session->state());
    EXPECT_EQ(sidebar->texts.front(), "* Starting movie '" + file.filename().string() + "'...");
    EXPECT_EQ(sidebar->texts[1].rfind("* Recorded ", 0), 0u);
    for (const char* line : {"Line 1", "Line 2", "Line 3", "Line 4"}) EXPECT_TRUE(sidebar->has(line)) << line;
    EXPECT_TRUE(mainLoop.runUntil([&] { return !session->movies().isPlayingMovieNow(); }))
        << "the ready follow-up drops the player";
}

TEST_F(MoviePlaybackTest, SpeedKeysPaceTheFramesAndStepAPausedMovie) {
    const auto file = MovieFixtures::recordMovie(folder.path(), 30);
    auto session = makeMovieSession();
    auto pacer = std::make_shared<SteppingPacer>();
    auto player = play(session, file, pacer);
    pacer->waitsOnce(1);
    // Fast, Zoom and Zoom again (no line); then Fast, Normal, paused and paused (no line). Each key
    // lets one frame through.
    std::size_t count = 1;
    for (bool up : {true, true, true, false, false, false, false}) {
        up ? player->faster() : player->slower();
        pacer->waitsOnce(++count);
    }
    const auto waits = pacer->waitsOnce(count);
    using W = std::optional<double>;
    EXPECT_EQ(waits, (std::vector<W>{MoviePlayer::normal.value, MoviePlayer::fast.value, MoviePlayer::zoom.value,
                                     MoviePlayer::zoom.value, MoviePlayer::fast.value, MoviePlayer::normal.value,
                                     std::nullopt, std::nullopt}));
    EXPECT_EQ(player->speed(), MoviePlayer::paused);

    // Stopping a paused movie wakes it; the player says so and leaves the state to the session.
    session->movies().stopMoviePlayback();
    player->join();
    ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback canceled."); }));
    for (const char* line :
         {"* Movie playback: Fast", "* Movie playback: Zoom", "* Movie playback: Normal", "* Movie playback paused."}) {
        EXPECT_TRUE(sidebar->has(line)) << line;
    }
    EXPECT_EQ(std::count(sidebar->texts.begin(), sidebar->texts.end(), "* Movie playback: Zoom"), 1);
    EXPECT_FALSE(sidebar->has("* Playback complete."));
}

TEST_F(MoviePlaybackTest, ADamagedFrameEndsPlaybackOnTheLastGoodFrame) {
    std::vector<MovieFixtures::Bytes> datagrams;
    for (std::uint32_t n = 1; n <= 3; ++n) datagrams.push_back(MovieFixtures::datagram(n));
    MovieFixtures::Bytes movie = MovieFixtures::minimalMovie(datagrams);
    movie.resize(movie.size() - 3);  // the last frame torn
    MovieFixtures::writeFile(folder.path() / "torn.twmov", movie);
    auto session = makeMovieSession();
    auto player = play(session, folder.path() / "torn.twmov", std::make_shared<FreePacer>());
    player->join();
    mainLoop.loop().runPending();
    const auto last = sidebar->texts.back();
    EXPECT_EQ(last.rfind("* Error while playing movie: ", 0), 0u) << last;
    EXPECT_TRUE(session->state().is<State::active>());
    EXPECT_EQ(session->state().as<State::active>()->gameState.frameNumber(), 2u);
}

// A main window that keeps the repair it is offered, as its alert would until answered.
class RepairOffers final : public HeadlessMainWindow, public NoSideWindows {
public:
    void offerMovieRepair(const std::filesystem::path& movie, std::function<void()> repair) override {
        offeredMovie = movie;
        offered = std::move(repair);
    }
    std::filesystem::path offeredMovie;
    std::function<void()> offered;
};

// Playing a damaged movie offers a repair whatever the damage; accepting it mends only a frame
// count that was never written, and any other damage is reported with the file left as it was.
TEST_F(MoviePlaybackTest, AcceptedRepairMendsOnlyABlankCountAndLeavesOtherDamageAlone) {
    using MovieFixtures::Bytes;
    const auto recorded = MovieFixtures::readFile(MovieFixtures::recordMovie(folder.path(), 3));
    Bytes blank = recorded;
    std::fill(blank.begin() + 8, blank.begin() + 12, 0);
    Bytes torn = blank;
    torn.insert(torn.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    Bytes badOpening = MovieFixtures::header(3);
    const Bytes badStatics = MovieFixtures::frame(0, 0, 0x0008, MovieFixtures::staticImagesBody({}, 0));
    badOpening.insert(badOpening.end(), badStatics.begin(), badStatics.end());
    struct Case {
        const char* name;
        Bytes bytes;
        std::string line;  // the log's answer to the repair
        Bytes after;
    };
    const std::vector<Case> cases = {
        {"blank count", blank, "* Starting movie 'damaged.twmov'...", recorded},
        {"blank count and a torn last frame", torn, "* We couldn't repair the file.: insufficentData(short: 3)", torn},
        {"a counted movie with a damaged opening frame", badOpening,
         "* We couldn't repair the file.: unexpectedSituation(message: Static image block did not end with expected "
         "sentinel.)",
         badOpening},
        {"not a movie", Bytes(30, 7), "* We couldn't repair the file.: missingFrameBoundary(offset: 4)", Bytes(30, 7)},
    };
    auto window = std::make_shared<RepairOffers>();
    GameSessionEnvironment env = environment(server);
    auto session = sessionWithWindow(window, env);
    const auto file = folder.path() / "damaged.twmov";
    for (const auto& c : cases) {
        MovieFixtures::writeFile(file, c.bytes);
        window->offered = nullptr;
        sidebar->texts.clear();
        MoviePlayback::playMovie(session, file);
        ASSERT_TRUE(mainLoop.runUntil([&] { return window->offered != nullptr; })) << c.name << ": no repair offered";
        EXPECT_FALSE(session->movies().isPlayingMovieNow()) << c.name;
        window->offered();
        EXPECT_TRUE(mainLoop.runUntil([&] { return sidebar->has(c.line); }))
            << c.name << "\n"
            << ::testing::PrintToString(sidebar->texts);
        EXPECT_EQ(MovieFixtures::readFile(file), c.after) << c.name;
        session->movies().stopMoviePlayback();
        ASSERT_TRUE(mainLoop.runUntil([&] { return !session->movies().isPlayingMovieNow(); }));
    }
}

TEST_F(MoviePlaybackTest, ClosingTheSessionJoinsThePlayer) {
    const auto file = MovieFixtures::recordMovie(folder.path(), 10);
    auto session = makeMovieSession();
    auto pacer = std::make_shared<SteppingPacer>();
    std::weak_ptr<MoviePlayer> weakPlayer = play(session, file, pacer);
    pacer->waitsOnce(1);
    session.reset();  // the session owned the player: it is cancelled and joined, not left running
    EXPECT_TRUE(weakPlayer.expired());
}

// A main window that holds the playback thread inside a frame's step, where the thread holds
// the session, until the test lets it go on.
class StepGate final : public HeadlessMainWindow, public NoSideWindows {
public:
    void showMovieProgress(double) override {
        std::unique_lock lock(mutex_);
        if (released_) return;
        inStep_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    bool waitInStep() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return inStep_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inStep_ = false;
    bool released_ = false;
};

// The window closes in the middle of a movie: everyone else lets go of the session while the
// playback thread holds it for a frame. The thread's reference is then the last one; the session
// and its player must still go away on the main queue, never under the running thread (which
// ASan would catch using the freed player).
TEST_F(MoviePlaybackTest, ASessionLetGoMidFrameEndsOnTheMainQueueNotUnderItsPlayer) {
    const auto file = MovieFixtures::recordMovie(folder.path(), 6);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto gate = std::make_shared<StepGate>();
        GameSessionEnvironment env = environment(server);
        env.makeMainWindow = [gate](TWGameSession&) { return gate; };
        env.makeSideWindows = [gate](TWGameSession&) { return gate; };
        auto session = TWGameSession::create(1, env);
        std::weak_ptr<MoviePlayer> player = play(session, file, std::make_shared<FreePacer>());
        ASSERT_TRUE(gate->waitInStep());
        mainLoop.loop().runPending();  // nothing queued keeps the session
        std::weak_ptr<TWGameSession> weak = session;
        session.reset();
        ASSERT_FALSE(weak.expired()) << "the playback thread holds the session";
        gate->release();
        ASSERT_TRUE(mainLoop.runUntil([&] { return player.expired(); }));
    }
}

// The import offers a main window stands: one a file, as the main window keeps them.
class ImportOffers final : public HeadlessMainWindow, public NoSideWindows {
public:
    void offerMovieImport(const std::filesystem::path& movie) override { offered.insert(movie); }
    std::set<std::filesystem::path> offered;
};

// The same movie handed over many times in quick succession while a session is in play, as a file
// manager does: each hand-over asks the session manager where to open it. The first makes a new
// session; the next one takes over its movie, and the session is back to ready only on a later
// turn. The hand-overs queued before that turn must take that session too: one new window in all,
// with one offer to import the file.
TEST_F(MoviePlaybackTest, ABurstOfOpeningsOfOneFileEndsInOneWindowWithOneOffer) {
    const auto file = MovieFixtures::recordMovie(folder.path(), 100);  // about 20 s at its own pace
    Loopback::LoopbackServer live(serverOptions);
    GameSessionEnvironment env = environment(live);
    std::vector<std::shared_ptr<ImportOffers>> windows;
    env.makeMainWindow = [&windows](TWGameSession&) { return windows.emplace_back(std::make_shared<ImportOffers>()); };
    env.makeSideWindows = [](TWGameSession&) { return std::make_shared<ImportOffers>(); };
    env.movieFolder = folder.path() / "library";
    auto manager = GameSessionManager::create(env);
    auto inPlay = manager->newSession();
    logIn(inPlay);
    ASSERT_TRUE(inPlay->state().is<State::loginSucceeded>());

    const auto handOver = [&] { MoviePlayback::playMovie(manager->sessionForOpening(), file); };
    handOver();
    ASSERT_EQ(manager->sessionList().size(), 2u);
    const auto moviePlays = [&] {
        const auto& sessions = manager->sessionList();
        return std::all_of(sessions.begin() + 1, sessions.end(),
                           [](const auto& session) { return session->movies().isPlayingMovieNow(); });
    };
    ASSERT_TRUE(mainLoop.runUntil(moviePlays));
    // The rest of the burst, a turn each, all queued before the first of them runs.
    bool burstDone = false;
    for (int i = 1; i < 100; ++i) DispatchQueue::main()->async(handOver);
    DispatchQueue::main()->async([&] { burstDone = true; });
    ASSERT_TRUE(mainLoop.runUntil([&] { return burstDone && moviePlays(); }));

    EXPECT_EQ(manager->sessionList().size(), 2u) << "new windows for one file";
    EXPECT_EQ(windows.size(), 2u);
    std::size_t offering = 0;
    for (const auto& window : windows) {
        if (window->offered.empty()) continue;
        ++offering;
        EXPECT_EQ(window->offered, std::set<std::filesystem::path>{file});
    }
    EXPECT_EQ(offering, 1u);

    // The openings that were replaced end before the test does: each session's queue of openings
    // is passed, and then what they left on the main queue.
    const auto& sessions = manager->sessionList();
    std::size_t settled = 0;
    for (auto it = sessions.begin() + 1; it != sessions.end(); ++it)
        (*it)->movies().openingQueue()->async([&] { DispatchQueue::main()->async([&] { ++settled; }); });
    EXPECT_TRUE(mainLoop.runUntil([&] { return settled == sessions.size() - 1; }));
    manager->endForQuit();
}

// A large movie must not freeze the window: playing maps the file and decodes its opening frames
// off the main queue, once, the player playing what was opened. A file that is no regular file
// (a FIFO named like a movie) is refused at once and offered for repair like any movie that cannot
// be loaded; it holds up no later movie, and the repair, refused, says why.
TEST_F(MoviePlaybackTest, PlayingOpensTheFileOnceOffTheMainQueueAndRefusesWhatIsNoFile) {
    using MovieFixtures::Bytes;
    // Two placed mobiles in one slot: the reader's notice about it is posted on the thread that
    // decodes the opening.
    MovieMobileDefinition first;
    first.slot = 5;
    first.name = "A";
    first.descType = 2;
    first.position = FrameMobilePosition{0, 0, 0, 0};
    MovieMobileDefinition second = first;
    second.name = "B";
    Bytes mobiles = first.encode(0);
    const Bytes more = second.encode(0);
    mobiles.insert(mobiles.end(), more.begin(), more.end());
    mobiles.insert(mobiles.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    Bytes movie = MovieFixtures::header(6);
    const auto append = [&](const Bytes& bytes) { movie.insert(movie.end(), bytes.begin(), bytes.end()); };
    append(MovieFixtures::frame(0, 0, 0x0004, MovieFixtures::emptyGameStateBody()));
    append(MovieFixtures::frame(1, 0, 0x0002, mobiles));
    append(MovieFixtures::frame(2, 0, 0x0008, MovieFixtures::staticImagesBody({})));
    for (std::uint32_t n = 3; n < 6; ++n) {
        const Bytes d = MovieFixtures::datagram(n);
        append(MovieFixtures::frame(n, static_cast<std::uint16_t>(d.size() - 2), 0, Bytes(d.begin() + 2, d.end())));
    }
    const auto file = folder.path() / "large.twmov";
    MovieFixtures::writeFile(file, movie);
    const auto fifo = folder.path() / "x.twmov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch, file.c_str(), IN_OPEN);
    std::mutex mutex;
    std::vector<std::thread::id> noticeThreads;
    auto token = center->observe<GlobalSidebarError>([&](const GlobalSidebarError&) {
        std::lock_guard lock(mutex);
        noticeThreads.push_back(std::this_thread::get_id());
    });
    auto window = std::make_shared<RepairOffers>();
    GameSessionEnvironment env = environment(server);
    auto session = sessionWithWindow(window, env);
    MoviePlayback::playMovie(session, fifo);
    MoviePlayback::playMovie(session, file);
    ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }))
        << ::testing::PrintToString(sidebar->texts);
    ASSERT_TRUE(window->offered) << "no repair offered for the FIFO";
    EXPECT_EQ(window->offeredMovie, fifo);
    window->offered();
    EXPECT_TRUE(mainLoop.runUntil([&] {
        return sidebar->has("* We couldn't repair the file.: 'x.twmov' is not a movie file: it is not a regular file");
    })) << ::testing::PrintToString(sidebar->texts);
    EXPECT_FALSE(std::any_of(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
        return text.starts_with("* Something went wrong trying to play the movie file");
    })) << ::testing::PrintToString(sidebar->texts);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(noticeThreads.empty());
        for (const auto& thread : noticeThreads) EXPECT_NE(thread, std::this_thread::get_id()) << "decoded on the main queue";
    }
    int openings = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            ++openings;
    ::close(watch);
    EXPECT_EQ(openings, 1) << "the file was opened again";
}

using MovieFixtures::endlessMovie;

// Closing or replacing a movie ends the reading of its file at once, however far its next frame
// lies: a player that is cancelled, an opening whose session asked for another movie, an opening
// whose session closed (the openings of the application's sessions wait on one another).
TEST_F(MoviePlaybackTest, ClosingOrReplacingAMovieEndsTheSearchForItsNextFrame) {
    const auto good = MovieFixtures::recordMovie(folder.path(), 2);
    {
        SCOPED_TRACE("playing");
        auto session = makeMovieSession();
        std::weak_ptr<MoviePlayer> player = play(session, endlessMovie(folder.path(), "playing.twmov", 2),
                                                 std::make_shared<FreePacer>());
        ASSERT_TRUE(mainLoop.runUntil([&] {
            const auto state = session->state();
            const auto* active = state.as<State::active>();
            return active && active->gameState.frameNumber() >= 3;
        }));
        // Letting the session go cancels the player and joins its thread (on the main queue, once
        // a frame's step that holds the session is over).
        session.reset();
        EXPECT_TRUE(mainLoop.runUntil([&] { return player.expired(); }));
    }
    {
        SCOPED_TRACE("replaced while opening");
        auto window = std::make_shared<RepairOffers>();
        GameSessionEnvironment env = environment(server);
        auto session = sessionWithWindow(window, env);
        MoviePlayback::playMovie(session, endlessMovie(folder.path(), "opening.twmov", 0));
        MoviePlayback::playMovie(session, good);
        ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }))
            << ::testing::PrintToString(sidebar->texts);
        EXPECT_FALSE(sidebar->has("* Starting movie 'opening.twmov'...")) << ::testing::PrintToString(sidebar->texts);
        EXPECT_FALSE(window->offered) << "the replaced movie is no damage";
    }
    {
        SCOPED_TRACE("closed while opening");
        // Two sessions of one application, whose movies are opened one at a time.
        GameSessionEnvironment env = environment(server);
        env.movieOpeningQueue = DispatchQueue::create("MovieOpening");
        auto closed = TWGameSession::create(1, env);
        MoviePlayback::playMovie(closed, endlessMovie(folder.path(), "closed.twmov", 0));
        ASSERT_NO_FATAL_FAILURE(closeAndPlayInNextSession(std::move(closed), env, good));
    }
    {
        SCOPED_TRACE("its window closed while opening, the session still held");
        GameSessionEnvironment env = environment(server);
        env.movieOpeningQueue = DispatchQueue::create("MovieOpening");
        auto manager = GameSessionManager::create(env);
        auto held = manager->newSession();
        MoviePlayback::playMovie(held, endlessMovie(folder.path(), "held.twmov", 0));
        held->windows().mainWindowWillClose();
        ASSERT_NO_FATAL_FAILURE(playInNextSession(env, good));
    }
}

// Unless told within ten seconds that the main queue ran a block, puts a sentinel with an empty
// frame after it every 16 MiB into the holes of `file`: a search for a frame's end that holds the
// main queue then soon finds one and fails there, and the test fails instead of waiting minutes
// for the search to reach the end of the holes. (Cutting the file short would not end the search:
// a page gone from under the mapping reads as zeros.)
class FreezeBreaker {
public:
    explicit FreezeBreaker(std::filesystem::path file)
        : thread_([this, file = std::move(file)] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answered_; })) return;
              frozen_ = true;
              const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
              const std::uint8_t sentinel[4] = {0xDE, 0xAD, 0xBE, 0xEF};
              const auto size = static_cast<off_t>(std::filesystem::file_size(file));
              for (off_t at = 16 << 20; at < size; at += 16 << 20) ::pwrite(fd, sentinel, sizeof sentinel, at);
              ::close(fd);
          }) {}
    ~FreezeBreaker() {
        mainQueueAnswered();
        thread_.join();
    }
    void mainQueueAnswered() {
        std::lock_guard lock(mutex_);
        answered_ = true;
        changed_.notify_all();
    }
    bool frozen() {
        std::lock_guard lock(mutex_);
        return frozen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool frozen_ = false;
    std::thread thread_;
};

// The frame count a movie's header holds (0: never written), read without the file's holes.
std::uint32_t headerFrameCount(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char bytes[12] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return std::uint32_t(bytes[8]) << 24 | std::uint32_t(bytes[9]) << 16 | std::uint32_t(bytes[10]) << 8 | bytes[11];
}

// A repair searches the whole file for its frames' ends: a count never written followed by
// gigabytes of holes must leave the window answering while the search runs. It ends as an opening
// does, when another movie is asked for in the session or the session closes, and then neither
// writes the count, nor plays, nor reports a failed repair.
TEST_F(MoviePlaybackTest, ARepairSearchesOffTheMainQueueAndEndsWhenReplacedOrClosed) {
    const auto good = MovieFixtures::recordMovie(folder.path(), 2);
    // Plays a blank-count movie of endless holes in `session`, accepts the repair offered as the
    // alert does (on the main queue), and expects the main queue to answer meanwhile.
    const auto acceptRepair = [&](const std::shared_ptr<TWGameSession>& session, RepairOffers& window,
                                  const std::filesystem::path& file) {
        MoviePlayback::playMovie(session, file);
        ASSERT_TRUE(mainLoop.runUntil([&] { return window.offered != nullptr; })) << "no repair offered";
        FreezeBreaker breaker(file);
        window.offered();
        bool answered = false;
        DispatchQueue::main()->async([&] {
            answered = true;
            breaker.mainQueueAnswered();
        });
        ASSERT_TRUE(mainLoop.runUntil([&] { return answered; }));
        ASSERT_FALSE(breaker.frozen()) << "the repair searched the file on the main queue";
    };
    const auto repairSaidNothing = [&](const std::string& name) {
        EXPECT_FALSE(sidebar->has("* Starting movie '" + name + "'...")) << ::testing::PrintToString(sidebar->texts);
        EXPECT_FALSE(std::any_of(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
            return text.starts_with("* We couldn't repair the file.");
        })) << ::testing::PrintToString(sidebar->texts);
    };
    {
        SCOPED_TRACE("replaced while searching");
        auto window = std::make_shared<RepairOffers>();
        GameSessionEnvironment env = environment(server);
        auto session = sessionWithWindow(window, env);
        const auto file = endlessMovie(folder.path(), "replaced.twmov", 0, 0);
        ASSERT_NO_FATAL_FAILURE(acceptRepair(session, *window, file));
        // The session's openings run one at a time: the next movie plays once the search ended.
        MoviePlayback::playMovie(session, good);
        ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }))
            << ::testing::PrintToString(sidebar->texts);
        repairSaidNothing("replaced.twmov");
        EXPECT_EQ(headerFrameCount(file), 0u);
    }
    {
        SCOPED_TRACE("closed while searching");
        sidebar->texts.clear();
        // Two sessions of one application, whose movies are opened one at a time.
        auto window = std::make_shared<RepairOffers>();
        GameSessionEnvironment env = environment(server);
        env.movieOpeningQueue = DispatchQueue::create("MovieOpening");
        auto closed = sessionWithWindow(window, env);
        const auto file = endlessMovie(folder.path(), "closed.twmov", 0, 0);
        ASSERT_NO_FATAL_FAILURE(acceptRepair(closed, *window, file));
        ASSERT_NO_FATAL_FAILURE(closeAndPlayInNextSession(std::move(closed), env, good));
        repairSaidNothing("closed.twmov");
        EXPECT_EQ(headerFrameCount(file), 0u);
    }
}

// A library's load of such a file ends as soon as it is cancelled (the movie left the list, the
// application quits and waits for its loads), not once the file was searched to its end.
TEST_F(MoviePlaybackTest, ACancelledLibraryLoadEndsTheSearchForAFramesEnd) {
    const auto file = endlessMovie(folder.path(), "listed.twmov", 0);
    MoviePreviewResources resources;
    resources.renderers = RenderContextRegistry::makeBuiltIn({});
    resources.drawing.imageCache = assets->imageCache();
    resources.drawing.defaults = &defaults;
    int asked = 0;
    try {
        drawMoviePreview(file, DispatchQueue::create("test"), resources, [&] { return ++asked > 4; });
        ADD_FAILURE() << "a preview of a damaged file";
    } catch (const MovieError& error) {
        EXPECT_EQ(std::string(error.what()), "general(message: Loading cancelled.)");
    }
    EXPECT_EQ(asked, 5);
}

TEST_F(MoviePlaybackTest, RecordsALiveSessionAndPlaysItBack) {
    serverOptions.characters = {{"Bob", "secret"}};
    Loopback::LoopbackServer live(serverOptions);
    const auto movies = folder.path() / "Movies";
    std::filesystem::create_directories(movies);
    // The library as an open movie list shows it: listed, and followed through its changes.
    auto library = MovieFileManager::create(MovieFileManager::Options{movies, center, nullptr});
    ASSERT_TRUE(library->movies().empty());
    std::mutex listMutex;
    std::vector<std::string> listed;
    auto listToken =
        center->observe<MovieManagerContentsChanged>(library, [&](const MovieManagerContentsChanged& change) {
            std::lock_guard lock(listMutex);
            listed.clear();
            for (const auto& movie : change.movies) listed.push_back(movie->fileUrl().filename().string());
        });
    auto session = startRecording(live, library);
    ASSERT_TRUE(session->isRecordingMovie());
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(sendLine(live, "Recorded line " + std::to_string(i)));
    // The recorder takes each packet on the main queue, after its answer has gone out.
    waitForFrame(session, frame);
    session->submitTypedLine("\\record off");
    ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Recording stopped."); }));
    EXPECT_TRUE(sidebar->has("* Recording started."));

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(movies)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // The finished recording reached the open list at once, as an import does.
    library->waitForChanges();
    {
        std::lock_guard lock(listMutex);
        EXPECT_EQ(listed, std::vector<std::string>{files[0].filename().string()});
    }
    NotificationCenter quiet;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(MovieFixtures::readFile(files[0]));
    MovieFileReader reader(bytes, false, quiet);
    EXPECT_EQ(reader.header().frameCount, 2u + 3u);  // game state, static images, three datagrams
    EXPECT_EQ(reader.header().recorderVersion, kProtocol);

    auto viewer = makeMovieSession();
    sidebar->texts.clear();
    MoviePlayback::playMovie(viewer, files[0]);
    ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }, std::chrono::seconds(20)));
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(sidebar->has("Recorded line " + std::to_string(i))) << i;
}

// A movie plays from its first recorded datagram: a recording that got none, however it ends
// (\RECORD OFF, the connection's end, the application's quit), leaves no file (the opening frames
// alone would be listed as a damaged movie that no repair mends) and says so in the session log.
// One datagram is enough for a movie that plays.
TEST_F(MoviePlaybackTest, OnlyARecordingWithADatagramLeavesAMovie) {
    serverOptions.characters = {{"Bob", "secret"}};
    const std::string nothingRecorded = "* Nothing was recorded, so no movie was saved.";
    struct Case {
        const char* name;
        int datagrams;
        std::function<void(TWGameSession&, Loopback::LoopbackServer&)> end;
    };
    const auto recordOff = [&](TWGameSession& session, Loopback::LoopbackServer&) {
        session.submitTypedLine("\\record off");
        ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Recording stopped."); }));
    };
    const auto connectionEnds = [&](TWGameSession& session, Loopback::LoopbackServer& live) {
        ASSERT_TRUE(live.closeConnection());
        ASSERT_TRUE(mainLoop.runUntil([&] { return !session.isRecordingMovie(); }));
    };
    // What the session manager does to every session at quit.
    const auto quit = [](TWGameSession& session, Loopback::LoopbackServer&) { session.stopMovieRecording(); };
    const std::vector<Case> cases = {
        {"\\record off, nothing received", 0, recordOff},
        {"the connection ends, nothing received", 0, connectionEnds},
        {"quit, nothing received", 0, quit},
        {"\\record off after one datagram", 1, recordOff},
        {"the connection ends after one datagram", 1, connectionEnds},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sidebar->texts.clear();
        responses.clear();  // each case logs in afresh
        Loopback::LoopbackServer live(serverOptions);
        const auto movies = folder.path() / ("Movies " + std::to_string(index++));
        std::filesystem::create_directories(movies);
        auto library = MovieFileManager::create(MovieFileManager::Options{movies, center, nullptr});
        auto session = startRecording(live, library);
        ASSERT_TRUE(session->isRecordingMovie());
        ASSERT_FALSE(std::filesystem::is_empty(movies)) << "the recording writes as it goes";
        const auto recording = std::filesystem::directory_iterator(movies)->path();
        const auto opened = std::filesystem::file_size(recording);  // the header and the opening frames
        for (int i = 0; i < c.datagrams; ++i) {
            ASSERT_NO_FATAL_FAILURE(sendLine(live, "Recorded line"));
            // The recorder writes the frame on the main queue a moment after the state has moved on.
            ASSERT_TRUE(mainLoop.runUntil([&] { return std::filesystem::file_size(recording) > opened; }));
        }
        ASSERT_NO_FATAL_FAILURE(c.end(*session, live));
        ASSERT_TRUE(mainLoop.runUntil([&] { return !session->isRecordingMovie(); }));

        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(movies)) files.push_back(entry.path());
        if (c.datagrams == 0) {
            EXPECT_TRUE(files.empty()) << files.at(0) << " is left";
            EXPECT_TRUE(mainLoop.runUntil([&] { return sidebar->has(nothingRecorded); }))
                << ::testing::PrintToString(sidebar->texts);
            const auto said = std::find(sidebar->texts.begin(), sidebar->texts.end(), nothingRecorded);
            // Only \\RECORD OFF says that it stopped; the reason comes after that.
            const auto stopped = std::find(sidebar->texts.begin(), sidebar->texts.end(), "* Recording stopped.");
            if (stopped != sidebar->texts.end()) EXPECT_LT(stopped, said);
            library->waitForChanges();
            EXPECT_TRUE(library->movies().empty());
            continue;
        }
        EXPECT_FALSE(sidebar->has(nothingRecorded));
        ASSERT_EQ(files.size(), 1u);
        // The game state, the static images and the datagram.
        ASSERT_NO_FATAL_FAILURE(expectRecordingPlays(files[0], 2 + 1, "Recorded line"));
    }
}

// A recording that cannot start on a full disk says so and leaves no file in the Movies folder,
// where it would be listed as a damaged movie. A first write that fails at once (nothing fits)
// and one cut off in the opening frames (the header fits) both take their file with them.
TEST_F(MoviePlaybackTest, ARecordingThatCannotStartLeavesNoFile) {
    serverOptions.characters = {{"Bob", "secret"}};
    Loopback::LoopbackServer live(serverOptions);
    const auto movies = folder.path() / "Movies";
    std::filesystem::create_directories(movies);
    GameSessionEnvironment env = environment(live);
    env.movieRecorder = MoviePlayback::recorder([assets = assets] { return assets->imageCache(); },
                                                MovieFileManager::create(MovieFileManager::Options{movies, center, nullptr}));
    auto session = TWGameSession::create(1, env);
    session->log()->setSidebar(sidebar);
    logIn(session);
    exchange(live, ++frame, 0);
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::active>(); }));
    const auto failed = [&] {
        return std::count_if(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
            return text.starts_with("* Something went wrong creating the movie file.: ");
        });
    };
    for (rlim_t room : {0, 30}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        const auto before = failed();
        {
            FileSizeLimit full(room);
            session->submitTypedLine("\\record on");
            EXPECT_TRUE(mainLoop.runUntil([&] { return failed() > before; })) << ::testing::PrintToString(sidebar->texts);
        }
        EXPECT_FALSE(session->isRecordingMovie());
        EXPECT_TRUE(std::filesystem::is_empty(movies)) << std::filesystem::directory_iterator(movies)->path();
    }
}

// A full disk stops the recording at the first frame that cannot be written, with one message;
// the file keeps its frame count and plays.
TEST_F(MoviePlaybackTest, ARecordingThatRunsOutOfDiskStopsOnceAndStillPlays) {
    serverOptions.characters = {{"Bob", "secret"}};
    Loopback::LoopbackServer live(serverOptions);
    const auto movies = folder.path() / "Movies";
    std::filesystem::create_directories(movies);
    auto session = startRecording(live, MovieFileManager::create(MovieFileManager::Options{movies, center, nullptr}));
    ASSERT_TRUE(session->isRecordingMovie());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(movies)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const auto opened = std::filesystem::file_size(files[0]);  // the header and the opening frames
    ASSERT_NO_FATAL_FAILURE(sendLine(live, "Recorded line"));
    waitForFrame(session, frame);
    // The recorder writes the frame on the main queue a moment after the state has moved on.
    ASSERT_TRUE(mainLoop.runUntil([&] { return std::filesystem::file_size(files[0]) > opened; }))
        << "the first datagram never reached the file";
    {
        FileSizeLimit full(std::filesystem::file_size(files[0]));  // what is written fits, no more
        for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(sendLine(live, "Unrecorded line " + std::to_string(i)));
        waitForFrame(session, frame);
        // The first write that does not fit ends the recording. The live session's lines reach the
        // sidebar on later turns of the main queue: wait for the last of them too, so that none
        // arrives after the sidebar is cleared for the playback below.
        EXPECT_TRUE(mainLoop.runUntil([&] {
            return !session->isRecordingMovie() && sidebar->has("Unrecorded line 2") &&
                   std::any_of(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
                       return text.ends_with("The recording has stopped.");
                   });
        })) << ::testing::PrintToString(sidebar->texts);
    }
    const auto failures = std::count_if(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
        return text.starts_with("* Something went wrong writing to the movie file.: ");
    });
    EXPECT_EQ(failures, 1) << ::testing::PrintToString(sidebar->texts);
    EXPECT_TRUE(std::any_of(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
        return text.ends_with("The recording has stopped.");
    })) << ::testing::PrintToString(sidebar->texts);

    // The game state, the static images and the first datagram.
    ASSERT_NO_FATAL_FAILURE(expectRecordingPlays(files[0], 2 + 1, "Recorded line"));
    EXPECT_FALSE(sidebar->has("Unrecorded line 0"));
}

// At exit the running load is waited for and nothing later starts: a preview drawn while static
// objects are torn down read the freed type setters. In a child process, as the stop is for good.
TEST(MovieLoadingTest, FinishingForExitWaitsForTheRunningLoadAndStartsNoOther) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MovieLoading loading;
            loading.setPreviewResources({});
            std::promise<void> started;
            std::promise<void> gate;
            auto opened = gate.get_future().share();
            std::atomic<bool> firstDone{false};
            std::atomic<int> laterRan{0};
            loading.enqueue([&](const auto&, const auto&) {
                started.set_value();
                opened.wait();
                firstDone = true;
            });
            loading.enqueue([&](const auto&, const auto&) { ++laterRan; });
            started.get_future().wait();
            // The first load is held at its gate, so this wait runs out, whatever the machine.
            const bool whileRunning = MovieLoading::finishAll(std::chrono::milliseconds(50));
            gate.set_value();
            const bool afterwards = MovieLoading::finishAll(std::chrono::seconds(60));
            const bool waited = firstDone;
            loading.enqueue([&](const auto&, const auto&) { ++laterRan; });
            loading.waitUntilIdle();
            std::fprintf(stderr, "whileRunning=%d afterwards=%d waited=%d laterRan=%d\n", whileRunning, afterwards,
                         waited, laterRan.load());
            std::_Exit(!whileRunning && afterwards && waited && laterRan == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "whileRunning=0 afterwards=1 waited=1 laterRan=0");
}

}  // namespace
