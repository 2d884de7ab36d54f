// Playback and recording in a real session: the player's states, log lines, pacing and speed keys,
// cancellation; \RECORD against the loopback game server, and playing back what it recorded.

#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "tests/Tarnwick/Session/SessionTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"

#include <condition_variable>
#include <mutex>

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
        auto player = std::make_shared<MoviePlayer>(
            file, session, MoviePlayer::Options{assets->imageCache(), nullptr, std::move(pacer)});
        session->movies().setMoviePlayer(player);
        player->start();
        return player;
    }
    // A session on `live` that plays and records into `movies` ("\\RECORD ON").
    std::shared_ptr<TWGameSession> startRecording(Loopback::LoopbackServer& live, const std::filesystem::path& movies) {
        GameSessionEnvironment env = environment(live);
        env.movieRecorder = MoviePlayback::recorder([assets = assets] { return assets->imageCache(); }, movies);
        auto session = TWGameSession::create(1, env);
        session->log()->setSidebar(sidebar);
        logIn(session);
        exchange(live, ++frame, 0);
        EXPECT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::active>(); }));
        session->submitTypedLine("\\record on");
        EXPECT_TRUE(mainLoop.runUntil([&] { return session->isRecordingMovie(); }));
        return session;
    }
    // A frame with one line from `live`, once the session has answered it.
    void sendLine(Loopback::LoopbackServer& live, const std::string& line) {
        TextSegment segment;
        segment.messages = {line};
        const std::size_t before = live.datagrams().size();
        ASSERT_TRUE(live.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(++frame).segment(segment)));
        ASSERT_TRUE(mainLoop.runUntil([&] { return live.datagrams().size() > before; }));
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
    void offerMovieRepair(std::function<void()> repair) override { offered = std::move(repair); }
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
    env.makeMainWindow = [window](TWGameSession&) { return window; };
    auto session = TWGameSession::create(1, env);
    session->log()->setSidebar(sidebar);
    const auto file = folder.path() / "damaged.twmov";
    for (const auto& c : cases) {
        MovieFixtures::writeFile(file, c.bytes);
        window->offered = nullptr;
        sidebar->texts.clear();
        MoviePlayback::playMovie(session, file);
        ASSERT_TRUE(window->offered) << c.name << ": no repair offered";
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

TEST_F(MoviePlaybackTest, RecordsALiveSessionAndPlaysItBack) {
    serverOptions.characters = {{"Bob", "secret"}};
    Loopback::LoopbackServer live(serverOptions);
    const auto movies = folder.path() / "Movies";
    auto session = startRecording(live, movies);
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

// A full disk stops the recording at the first frame that cannot be written, with one message;
// the file keeps its frame count and plays.
TEST_F(MoviePlaybackTest, ARecordingThatRunsOutOfDiskStopsOnceAndStillPlays) {
    serverOptions.characters = {{"Bob", "secret"}};
    Loopback::LoopbackServer live(serverOptions);
    const auto movies = folder.path() / "Movies";
    auto session = startRecording(live, movies);
    ASSERT_TRUE(session->isRecordingMovie());
    ASSERT_NO_FATAL_FAILURE(sendLine(live, "Recorded line"));
    waitForFrame(session, frame);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(movies)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    {
        FileSizeLimit full(std::filesystem::file_size(files[0]));  // what is written fits, no more
        for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(sendLine(live, "Unrecorded line " + std::to_string(i)));
        waitForFrame(session, frame);
    }
    EXPECT_FALSE(session->isRecordingMovie());
    const auto failures = std::count_if(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
        return text.starts_with("* Something went wrong writing to the movie file.: ");
    });
    EXPECT_EQ(failures, 1) << ::testing::PrintToString(sidebar->texts);
    EXPECT_TRUE(std::any_of(sidebar->texts.begin(), sidebar->texts.end(), [](const std::string& text) {
        return text.ends_with("The recording has stopped.");
    })) << ::testing::PrintToString(sidebar->texts);

    NotificationCenter quiet;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(MovieFixtures::readFile(files[0]));
    MovieFileReader reader(bytes, false, quiet);
    EXPECT_EQ(reader.header().frameCount, 2u + 1u);  // game state, static images, the first datagram
    auto viewer = makeMovieSession();
    sidebar->texts.clear();
    MoviePlayback::playMovie(viewer, files[0]);
    ASSERT_TRUE(mainLoop.runUntil([&] { return sidebar->has("* Playback complete."); }, std::chrono::seconds(20)))
        << ::testing::PrintToString(sidebar->texts);
    EXPECT_TRUE(sidebar->has("Recorded line"));
    EXPECT_FALSE(sidebar->has("Unrecorded line 0"));
}

}  // namespace
