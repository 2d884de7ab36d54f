// Playback and recording in a real session: the player's states, log lines, pacing and speed keys,
// cancellation; \RECORD against the loopback game server, and playing back what it recorded.

#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MoviePlayback.h"
#include "Tarnwick/Movies/MoviePlayer.h"
#include "tests/Tarnwick/Session/SessionTestSupport.h"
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
    Loopback::LoopbackServer server;
    std::shared_ptr<Sidebar> sidebar = std::make_shared<Sidebar>();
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
    GameSessionEnvironment env = environment(live);
    env.movieRecorder = MoviePlayback::recorder([assets = assets] { return assets->imageCache(); }, movies);
    auto session = TWGameSession::create(1, env);
    session->log()->setSidebar(sidebar);
    logIn(session);
    std::uint32_t frame = 0;
    exchange(live, ++frame, 0);
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::active>(); }));
    session->submitTypedLine("\\record on");
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->isRecordingMovie(); }));
    for (int i = 0; i < 3; ++i) {
        TextSegment segment;
        segment.messages = {"Recorded line " + std::to_string(i)};
        const std::size_t before = live.datagrams().size();
        ASSERT_TRUE(live.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(++frame).segment(segment)));
        ASSERT_TRUE(mainLoop.runUntil([&] { return live.datagrams().size() > before; }));
    }
    mainLoop.loop().runPending();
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

}  // namespace
