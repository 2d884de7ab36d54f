// The players window's requests in a live session with its side windows, over real sockets to the
// loopback game server, frame by frame as the server sends them: what the server hears of them,
// with the player's own requests beside them, while the server holds back its acknowledgements
// and once it takes commands again.

// Project headers first: Qt's `emit` keyword macro must not precede the logging header.
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Auxiliary/TWPlayersViewController.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Session/SessionInterfaces/MovieWriterPort.h"
#include "tests/Tarnwick/Auxiliary/LiveSideWindowsSetting.h"
#include "tests/support/DemoServer/DemoWorld.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using State = TWGameSession::State;

// A recording that keeps nothing: what is tested is the request a recording's start sends.
class DiscardingMovieWriter final : public MovieWriterPort {
public:
    void writePacketFrame(const std::vector<std::uint8_t>&) override {}
    void finish() override {}
};

class PlayersWindowLiveTest : public ::testing::Test, protected LiveSideWindowsSetting {
protected:
    static constexpr std::chrono::seconds patience{120};

    void SetUp() override {
        appSession.setAssets(assets);
        UpdateManagerTesting::set(*updateManager, UpdateManager::State{UpdateManager::State::ready{assets}});
    }
    void TearDown() override {
        // The connection, and its I/O thread with it, ends before the test does.
        session.reset();
        EXPECT_TRUE(processEventsUntil([] { return TWConnection::waitForIoThreads(0ms); }, patience));
    }

    GameSessionEnvironment environment() {
        GameSessionEnvironment env = LiveSideWindowsSetting::environment(
            server, std::make_shared<CharacterDb>(folder.path() / "CharacterDb.sqlite"));
        env.movieRecorder = [](const TWGameState&, TWConnectionProtocol&) {
            return std::make_shared<DiscardingMovieWriter>();
        };
        return env;
    }

    // Runs the main queue until all that was queued on it so far has run.
    static bool settle() {
        auto ran = std::make_shared<bool>(false);
        DispatchQueue::main()->async([ran] { *ran = true; });
        return processEventsUntil([&] { return *ran; }, patience);
    }
    std::uint32_t sessionFrame() const {
        const auto state = session->state();
        const auto* active = state.as<State::active>();
        return active ? active->gameState.frameNumber() : 0;
    }
    // What the server heard since it last looked: each command once, however often it repeats.
    void listen() {
        for (const auto& datagram : server.takeDatagrams())
            if (auto command = acknowledger.hear(datagram.commandSequence, datagram.command)) heard.push_back(*command);
    }
    // One frame with `lines`, which acknowledges the newest datagram heard, or, while the server
    // holds its acknowledgements back, none the client sent since its first; waits until the
    // session and the players window have taken it.
    bool frame(const std::vector<std::string>& lines = {}) {
        listen();
        if (!lines.empty()) {
            TextSegment text;
            text.messages = lines;
            stream.queue(text);
        }
        UdpFrame scene;
        scene.clientAck = holdingBack ? 0 : acknowledger.clientAck();
        const std::uint32_t number = stream.nextFrameNumber();
        if (!server.sendDatagram(stream.nextDatagram(scene))) return false;
        return processEventsUntil([&] { return sessionFrame() >= number; }, patience) && settle();
    }
    // Short information lines naming `names`, forty a frame, as a server names players.
    bool name(std::size_t first, std::size_t count) {
        std::vector<std::string> lines;
        for (std::size_t i = first; i < first + count; ++i) {
            lines.push_back("\u00ACin\u00ACpnFlood" + std::to_string(i) + "\u00ACpn is here.");
            if (lines.size() == 40 || i + 1 == first + count)
                if (!frame(std::exchange(lines, {}))) return false;
        }
        return true;
    }
    // Frames until the server has heard nothing new for twenty of them.
    bool drain() {
        for (int quiet = 0, frames = 0; frames < 20'000; ++frames) {
            const std::size_t before = heard.size();
            if (!frame()) return false;
            listen();
            quiet = heard.size() == before ? quiet + 1 : 0;
            if (quiet == 20) return true;
        }
        return false;
    }

    std::shared_ptr<TWAssets> assets = sessiontest::makeAssets();
    Loopback::LoopbackServer server{Loopback::Options{.characters = {{"Bob", "secret"}}}};
    std::shared_ptr<TWGameSession> session;
    ProtocolFixtures::ServerReliableStream stream{sessiontest::kProtocol, 1};
    demo::ClientAcknowledger acknowledger;
    bool holdingBack = false;
    std::vector<std::string> heard;
};

// The server holds back its acknowledgements, so the one command on its way repeats and nothing
// else goes out: 400 new players are named, the player types "\record on", 150 more are named.
// Then the server takes commands again, and later all 550 are named once more. The server hears
// about each of the 550 exactly once, and hears the recording's "/be-who".
TEST_F(PlayersWindowLiveTest, NamesNamedWhileNothingGoesOutAreEachAskedOnceBesideTheRecordingsRequest) {
    constexpr std::size_t names = 550;
    session = TWGameSession::create(1, environment());
    std::vector<LoginResponse> responses;
    auto box = std::make_shared<sessiontest::FakeTextBox>();
    session->logIn("Bob", "secret", box, [&](const LoginResponse& response) { responses.push_back(response); });
    ASSERT_TRUE(processEventsUntil([&] { return !responses.empty(); }, patience));
    ASSERT_TRUE(std::holds_alternative<LoginResponse::success>(responses.front().value));
    ASSERT_TRUE(server.waitForUdpPeer(patience));
    auto& sideWindows = static_cast<SessionSideWindows&>(session->windows().sideWindows());
    ASSERT_TRUE(processEventsUntil([&] { return sideWindows.players() != nullptr; }, patience));
    const auto& players = sideWindows.players()->controller();

    holdingBack = true;
    ASSERT_TRUE(frame());
    ASSERT_TRUE(name(1, 400));
    session->submitTypedLine("\\record on");
    ASSERT_TRUE(processEventsUntil([&] { return session->isRecordingMovie(); }, patience));
    // The session queues the recording's request two turns of the main queue later.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(name(401, names - 400));
    ASSERT_TRUE(players->outstandingBackendInfoNames().contains("Flood550"));
    listen();
    const std::size_t heardWhileHeldBack = heard.size();

    holdingBack = false;
    ASSERT_TRUE(drain());
    ASSERT_TRUE(name(1, names));
    ASSERT_TRUE(drain());

    std::map<std::string, int> count;
    for (const auto& command : heard) ++count[command];
    EXPECT_LE(heardWhileHeldBack, 1u) << "the server held its acknowledgements back";
    std::size_t asked = 0;
    for (std::size_t i = 1; i <= names; ++i) {
        const std::string request = "/be-info Flood" + std::to_string(i);
        EXPECT_EQ(count[request], 1) << request;
        if (count[request] > 0) ++asked;
    }
    std::cout << "[  figures ] the server was asked about " << asked << " of " << names << " names" << std::endl;
    // The log-in's own "/be-who" and the recording's.
    EXPECT_EQ(count["/be-who"], 2);
    EXPECT_EQ(count["/be-share"], 1);
}

}  // namespace
