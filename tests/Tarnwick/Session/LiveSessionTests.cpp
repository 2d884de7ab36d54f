// A game session logging in and playing over real sockets against the loopback game server.

#include "SessionTestSupport.h"

#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Session/LocalCommands/MoveCommandParameter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Session/SessionKeyRouter.h"
#include "tests/support/Eventually.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace sessiontest {
namespace {

using State = TWGameSession::State;
using Loopback::LoopbackServer;

bool containsText(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// An update manager for `appSession` on `files`, whose checks ask `server`; `keep` (the store that
// `files` names) lives as long as the manager does.
std::shared_ptr<UpdateManager> updateManagerAsking(const LoopbackServer& server, UpdateEnvironment files,
                                                   TWAppSession& appSession, std::shared_ptr<const void> keep) {
    UpdateManager::Environment check;
    check.files = std::move(files);
    check.appSession = &appSession;
    check.connectionOptions = [address = server.address(), keep = std::move(keep)] {
        TWConnectionOptions options;
        options.serverAddress = address;
        return options;
    };
    return UpdateManager::create(std::move(check));
}

TEST_F(LiveSessionTest, RightPasswordLogsInTakesTheWelcomeNameAndForgetsThePassword) {
    ScopedLogCapture logs;
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    ASSERT_TRUE(session->state().is<State::ready>());

    logIn(session);
    ASSERT_TRUE(std::holds_alternative<LoginResponse::success>(responses.at(0).value));
    const auto state = session->state();
    ASSERT_TRUE(state.is<State::loginSucceeded>()) << describe(state);
    EXPECT_EQ(state.as<State::loginSucceeded>()->characterName, "Bobby");
    const auto logins = server.authRequests();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].firstName, "Bob");
    EXPECT_TRUE(logins[0].proofValid);

    // The follow-up opens the windows in order and takes the connection for the menu commands.
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->activeConnection() != nullptr; }));
    // The main window ends in front and key, also when the side windows already existed.
    EXPECT_EQ(windows->shown, (std::vector<std::string>{"inventory", "logger behind", "players", "main in front"}));
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"loggingIn(characterName: Bob)", "loginSucceeded(characterName: Bobby)"}));

    // The password is gone once the proof is built, and no text ever carried it.
    auto delegate = std::dynamic_pointer_cast<GamePlayDelegate>(state.delegate());
    ASSERT_TRUE(delegate);
    for (const auto& record : logs.records()) {
        EXPECT_FALSE(containsText(record.message, "secret")) << record.message;
        for (const auto& [key, value] : record.metadata) EXPECT_FALSE(containsText(value, "secret")) << key;
    }
    for (const auto& status : statuses) EXPECT_FALSE(containsText(status, "secret"));
}

TEST_F(LiveSessionTest, WrongPasswordReturnsToReadyWithTheServersText) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session, "wrong");
    const auto* failure = std::get_if<LoginResponse::failure>(&responses.at(0).value);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->message.empty());
    EXPECT_FALSE(containsText(failure->message, "wrong"));
    EXPECT_TRUE(session->state().is<State::ready>());
    EXPECT_EQ(responses.size(), 1u);
    // A refused log-in asks the server for nothing.
    mainLoop.loop().runPending();
    EXPECT_TRUE(server.datagrams().empty());
}

TEST_F(LiveSessionTest, LogInIsRefusedWhileOneIsUnderWay) {
    serverOptions.sendNonce = false;
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    session->logIn("Bob", "secret", textBox, [this](const LoginResponse& r) { responses.push_back(r); });
    ASSERT_TRUE(session->state().is<State::loggingIn>());
    session->logIn("Bob", "secret", textBox, [this](const LoginResponse& r) { responses.push_back(r); });
    ASSERT_EQ(responses.size(), 1u);
    const auto* failure = std::get_if<LoginResponse::failure>(&responses[0].value);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Logic error: invalid state for login (loggingIn(characterName: Bob)).");
    EXPECT_EQ(failure->status, TcpStatusValue::unknownCode(-1));
}

TEST_F(LiveSessionTest, FramesBecomeGameStatesInOrderEachAnsweredBeforeTheMacros) {
    LoopbackServer server(serverOptions);
    windows->view->movement = PointerMovement{5, -3, true};
    std::vector<std::uint32_t> ticks;
    std::vector<bool> answeredBeforeTick;
    macroLoader->context->onTick = [&](const MacroTickData&) {
        const auto frame = static_cast<std::uint32_t>(ticks.size() + 1);
        ticks.push_back(frame);
        // The frame's datagram must already be on its way when the macros run.
        answeredBeforeTick.push_back(server.waitUntil(
            [frame](const Loopback::Observed& seen) {
                for (const auto& d : seen.datagrams)
                    if (d.lastServerFrame == frame) return true;
                return false;
            },
            std::chrono::seconds(5)));
        return MacroInvocationResult{true, {}};
    };
    auto session = makeSession(server);
    logIn(session);
    statuses.clear();

    for (std::uint32_t frame = 1; frame <= 5; ++frame) exchange(server, frame, 0);
    waitForFrame(session, 5);
    mainLoop.loop().runPending();  // the last tick's result, posted before the frame's state

    const auto state = session->state();
    ASSERT_TRUE(state.is<State::active>()) << describe(state);
    EXPECT_EQ(state.as<State::active>()->gameState.frameNumber(), 5u);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"active(frameNumber: 1)", "active(frameNumber: 2)", "active(frameNumber: 3)",
                                        "active(frameNumber: 4)", "active(frameNumber: 5)"}));
    EXPECT_EQ(ticks, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(answeredBeforeTick, std::vector<bool>(5, true));
    EXPECT_TRUE(windows->macrosRunning);  // the tick's result was applied on a later turn
    const auto datagrams = server.datagrams();
    ASSERT_EQ(datagrams.size(), 5u);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(datagrams[i].lastServerFrame, i + 1);
        EXPECT_EQ(datagrams[i].pointerX, 5);
        EXPECT_EQ(datagrams[i].pointerY, -3);
        EXPECT_EQ(datagrams[i].buttons, 0xFFFF);
    }
    EXPECT_EQ(datagrams[0].command, "/be-who");  // asked for once the log-in succeeded
}

// Frames the connection read before the session heard of the first are answered by the session;
// later ones by the connection where it reads them: every frame is answered exactly once.
TEST_F(LiveSessionTest, FramesReadBeforeAnsweringOnReceiveBeganAreAnsweredOnce) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session);
    for (std::uint32_t frame = 1; frame <= 3; ++frame)
        ASSERT_TRUE(server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(frame).clientAck(0)));
    // The main queue is not run yet: the connection reads all three meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(mainLoop.runUntil([&] { return server.datagrams().size() >= 3; })) << "a frame was not answered";
    exchange(server, 4, 0);
    mainLoop.loop().runPending();
    // Each answer names the newest frame read so far, so the first three may all name frame 3.
    const auto datagrams = server.datagrams();
    ASSERT_EQ(datagrams.size(), 4u);
    EXPECT_EQ(datagrams.back().lastServerFrame, 4u);
}

TEST_F(LiveSessionTest, TypedLineGoesThroughClientCommandsAndIsRepeatedUntilAcknowledged) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session);
    std::uint32_t frame = 0;
    exchange(server, ++frame, 0);
    std::vector<std::string> moves;
    auto moveToken = center->observe<MoveCommandRequested>(
        session, [&](const MoveCommandRequested& move) { moves.push_back(describe(move.parameters)); });

    session->submitTypedLine("\\move n walk\nhello there");
    EXPECT_EQ(moves, (std::vector<std::string>{"move(walk, north)"}));

    // Acknowledge whatever goes out until the typed line is the outstanding command.
    auto last = [&] { return server.datagrams().back(); };
    for (int i = 0; i < 6 && last().command != "hello there"; ++i) {
        exchange(server, ++frame, static_cast<std::uint8_t>(last().commandSequence & 0xFF));
    }
    ASSERT_EQ(last().command, "hello there");
    const std::uint32_t sequence = last().commandSequence;
    // Not acknowledged yet: the same command under the same number.
    exchange(server, ++frame, static_cast<std::uint8_t>((sequence - 1) & 0xFF));
    EXPECT_EQ(last().command, "hello there");
    EXPECT_EQ(last().commandSequence, sequence);
    exchange(server, ++frame, static_cast<std::uint8_t>(sequence & 0xFF));
    EXPECT_EQ(last().command, "");
    for (const auto& datagram : server.datagrams()) EXPECT_EQ(datagram.command.find("move"), std::string::npos);
}

// A submitted line's triggered macros see the box's text and the part of it the player selected.
TEST_F(LiveSessionTest, TriggeredMacrosSeeTheTypedLineWithItsSelection) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session);
    exchange(server, 1, 0);
    textBox->set("say hello there", {4, 5});
    session->submitTypedLine("say hello there");
    textBox->set("say hello there", {15, 0});
    session->submitTypedLine("say hello there");
    EXPECT_EQ(macroLoader->context->triggeredInputs,
              (std::vector<MacroInputText>{{"say hello there", "hello"}, {"say hello there", "say hello there"}}));
}

TEST_F(LiveSessionTest, ConnectionDeathDuringLogInReportsTheUnknownErrorAndReturnsToReady) {
    serverOptions.sendNonce = false;
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    session->logIn("Bob", "secret", textBox, [this](const LoginResponse& r) { responses.push_back(r); });
    ASSERT_TRUE(server.waitForIdentification());
    session->state().connection()->shutDown();  // ends without a reason
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::ready>(); }));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0],
              (LoginResponse{LoginResponse::connectionError{"An unknown error occurred while trying to connect."}}));
}

// The log-in's answer replaced by a reply the log-in cannot use: the log-in ends with a message
// instead of waiting for good, and an update demand starts the update check anew.
TEST_F(LiveSessionTest, ALogInAnsweredWithAnotherReplyEndsWithAMessage) {
    const ProtocolFixtures::TcpReplyBuilder replies;
    struct Case {
        const char* what;
        Loopback::Bytes reply;
        std::string message;
        bool checksForUpdates;
    };
    const Case cases[] = {
        {"a reply of unknown kind, as long as a reply can be",
         replies.record(777, 0, Loopback::Bytes(65535 - 16, 0x41)), ConnectionText::unexpectedReply, false},
        {"an update demand with a garbage body",
         replies.record(TcpPacketType::login, ProtocolFixtures::TcpStatusCode::updateRequired,
                        Loopback::Bytes{0xFF, 0x00, 0x8A, 0x7F}),
         "This client's version does not match the Tarnwick server's; checking for updates again.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(serverOptions);
        server.setCannedReply(TcpPacketType::login, c.reply);
        // The restarted check asks this server too.
        auto checkDefaults = std::make_shared<UserDefaults>(folder.path() / "CheckDefaults.json");
        updateManager = updateManagerAsking(
            server, UpdateEnvironment{folder.path() / "data", checkDefaults.get(), center}, appSession, checkDefaults);
        SetUp();  // the new manager ready with the fixture's assets, as the first one is
        responses.clear();
        auto session = makeSession(server);
        logIn(session);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0], (LoginResponse{LoginResponse::connectionError{c.message}}));
        EXPECT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::ready>(); }));
        EXPECT_TRUE(server.waitForClientClose()) << "the log-in's connection stays open";
        const bool checked = server.waitUntil(
            [](const Loopback::Observed& o) {
                return std::any_of(o.identifications.begin(), o.identifications.end(),
                                   [](const Loopback::Identification& i) { return i.purpose == "UpdateCheck"; });
            },
            c.checksForUpdates ? std::chrono::seconds(10) : std::chrono::milliseconds(0));
        EXPECT_EQ(checked, c.checksForUpdates);
    }
}

// Two windows log in and both are answered "update required", the second answer held back until
// the update that the first started downloads. The second check gives the first update up: its
// downloads end within a second, and only the second update is installed.
TEST_F(LiveSessionTest, ASecondUpdateCheckEndsTheDownloadsOfTheFirst) {
    using ProtocolFixtures::TcpReplyBuilder;
    using ProtocolFixtures::TcpServerVersions;
    using UpdateHttp::Delivery;
    using updatetest::imageRelease;
    using updatetest::soundRelease;
    const TWVersion v1224 = TWVersion::specific(1224, 0), v1225 = TWVersion::specific(1225, 0);
    UpdateHttp::UpdateHttpServer stalling, serving;
    stalling.setResponse("/data/TW_Images.1224.gz",
                         {200, UpdateHttp::gzip(imageRelease(1224)), {}, Delivery::stallMidBody});
    stalling.setResponse("/data/TW_Sounds.1224.gz",
                         {200, UpdateHttp::gzip(soundRelease(1224)), {}, Delivery::stallMidBody});
    serving.serve("/data/TW_Images.1225.gz", UpdateHttp::gzip(imageRelease(1225)));
    serving.serve("/data/TW_Sounds.1225.gz", UpdateHttp::gzip(soundRelease(1225)));

    // The log-ins' answers wait for the test; the update checks, on a server of their own, are
    // answered at once.
    LoopbackServer server(serverOptions), checks;
    server.setRequestHandler([](const Loopback::TcpRequest& request, const Loopback::Bytes&) {
        return request.kind == TcpPacketType::login ? std::optional<std::vector<Loopback::Bytes>>(std::in_place)
                                                    : std::nullopt;
    });
    checks.setCannedReply(TcpPacketType::survey,
                          TcpReplyBuilder(TcpServerVersions{v1224, v1224, v1224}).updateRequired(stalling.baseUrl()));
    auto profile = std::make_shared<updatetest::Profile>();
    updateManager = updateManagerAsking(checks, profile->environment(), appSession, profile);
    SetUp();

    auto firstWindow = makeSession(server, 1);
    auto secondWindow = makeSession(server, 2);
    for (const auto& session : {firstWindow, secondWindow})
        session->logIn("Bob", "secret", textBox, [this](const LoginResponse& r) { responses.push_back(r); });
    std::vector<std::uint32_t> logIns;
    ASSERT_TRUE(mainLoop.runUntil([&] {
        logIns.clear();
        for (const auto& request : server.requests())
            if (request.kind == TcpPacketType::login) logIns.push_back(request.connectionId);
        return logIns.size() == 2;
    }));
    const auto answerUpdateRequired = [&](std::uint32_t connection) {
        ASSERT_TRUE(server.sendTcpReply(
            TcpReplyBuilder(TcpServerVersions{v1224, v1224, v1224}).updateRequired(stalling.baseUrl()), connection));
    };

    answerUpdateRequired(logIns[0]);
    ASSERT_TRUE(mainLoop.runUntil([&] { return stalling.waitForStalledBodies(2, std::chrono::milliseconds(0)); },
                                  std::chrono::seconds(30)))
        << "the first update never began downloading";

    checks.setCannedReply(TcpPacketType::survey,
                          TcpReplyBuilder(TcpServerVersions{v1225, v1225, v1225}).updateRequired(serving.baseUrl()));
    answerUpdateRequired(logIns[1]);
    // The second check has been asked for by the time its log-in hears why it ended.
    ASSERT_TRUE(mainLoop.runUntil([&] { return responses.size() == 2; }));
    EXPECT_TRUE(stalling.waitForHangUps(2, std::chrono::seconds(1))) << "the first update still downloads";

    auto statuses = std::make_shared<updatetest::StatusRecorder<UpdateManager::UpdateStatus>>();
    updateManager->state().subscribe(
        [statuses](const UpdateManager::UpdateStatus& status) { statuses->record(status); });
    ASSERT_TRUE(mainLoop.runUntil(
        [&] {
            const auto seen = statuses->statuses();
            return !seen.empty() && (seen.back().is<UpdateManager::UpdateStatus::ready>() ||
                                     seen.back().is<UpdateManager::UpdateStatus::failed>());
        },
        std::chrono::seconds(30)));
    const UpdateManager::UpdateStatus last = statuses->last();
    const auto* ready = last.as<UpdateManager::UpdateStatus::ready>();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->assets->imageFile()->file().version(), v1225);
    EXPECT_EQ(updatetest::readFile(profile->imageFile()), imageRelease(1225));
    EXPECT_EQ(updatetest::readFile(profile->soundFile()), soundRelease(1225));
    // Nothing of the first update is left in the data folder.
    EXPECT_TRUE(eventually([&] { return profile->files().size() == 2; })) << profile->files().size();
}

// A log-in request that cannot be built (a password the server's character set cannot carry) is
// never sent, so no answer can come: the log-in ends at once with the builder's message.
TEST_F(LiveSessionTest, ALogInRequestThatCannotBeBuiltEndsTheLogInAtOnce) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    const std::string password = "se\xF0\x9F\x98\x80" "cret";
    logIn(session, password);
    ASSERT_EQ(responses.size(), 1u);
    const auto* error = std::get_if<LoginResponse::connectionError>(&responses[0].value);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message.starts_with("An error occurred logging in 'Bob'.")) << error->message;
    EXPECT_EQ(error->message.find(password), std::string::npos) << "the message never holds the password";
    EXPECT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::ready>(); }));
    EXPECT_TRUE(server.waitForClientClose());
}

TEST_F(LiveSessionTest, ConnectionDeathDuringPlayReturnsToReady) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session);
    exchange(server, 1, 0);
    std::vector<std::string> reasons;
    auto token = center->observe<SessionConnectionLost>(
        session, [&](const SessionConnectionLost& lost) { reasons.push_back(lost.reason); });
    ASSERT_TRUE(server.closeConnection());
    ASSERT_TRUE(mainLoop.runUntil([&] { return session->state().is<State::ready>(); }));
    EXPECT_EQ(responses.size(), 1u);  // the handler was consumed by the log-in
    ASSERT_EQ(reasons.size(), 1u) << "the player is told why play ended";
    EXPECT_FALSE(reasons[0].empty());
    // A ready session may log in again.
    responses.clear();
    logIn(session);
    EXPECT_TRUE(session->state().is<State::loginSucceeded>());
}

// Datagrams from the server's address that are no frames of its stream (random bytes, a few of
// which parse, with random frame numbers) must not stop play: every real frame still becomes the
// next game state.
TEST_F(LiveSessionTest, StrayDatagramsAmongTheFramesLeavePlayGoing) {
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session);
    statuses.clear();

    std::mt19937 random(42);
    std::vector<std::vector<std::uint8_t>> strays;
    const auto addStrays = [&](int count, std::size_t size) {
        for (int i = 0; i < count; ++i) {
            std::vector<std::uint8_t> bytes(size);
            for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
            strays.push_back(std::move(bytes));
        }
    };
    addStrays(500, 1200);
    addStrays(500, 20);
    addStrays(20, 65000);
    std::shuffle(strays.begin(), strays.end(), random);

    // A few strays before each real frame, each frame waited for, so that no socket buffer
    // overflows on the way.
    constexpr std::uint32_t frames = 60;
    std::size_t next = 0;
    std::vector<std::string> expected;
    for (std::uint32_t frame = 1; frame <= frames; ++frame) {
        const std::size_t share = (strays.size() - next) / (frames - frame + 1);
        for (std::size_t i = 0; i < share; ++i) ASSERT_TRUE(server.sendDatagram(strays[next++]));
        exchange(server, frame, 0);
        expected.push_back("active(frameNumber: " + std::to_string(frame) + ")");
    }
    ASSERT_EQ(next, strays.size());
    // The last frame's answer may leave the reading thread before the frame is handed on.
    waitForFrame(session, frames);
    mainLoop.loop().runPending();

    const auto state = session->state();
    ASSERT_TRUE(state.is<State::active>()) << describe(state);
    EXPECT_EQ(state.as<State::active>()->gameState.frameNumber(), frames);
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(server.datagrams().back().lastServerFrame, frames);
}

// A flood of frames with rising numbers from the server's address, read while the main queue is
// busy: no more of them wait for it than the connection's bound (the rest are dropped unread and
// unanswered, as lost datagrams), the frames handled together read the pointer once, and once the
// flood stops the session follows the server's own frames again from the third one (well within a
// second at the server's pace).
TEST_F(LiveSessionTest, AFloodOfRisingFramesWaitsWithinItsBoundAndPlayFollowsTheServerAfterwards) {
    LoopbackServer server(serverOptions);
    GameSessionEnvironment env = environment(server);
    // Counts every datagram the connection's reading thread completes, so the flood can be paced
    // to what the socket takes.
    auto read = std::make_shared<std::atomic<std::size_t>>(0);
    env.connectionOptions = [base = env.connectionOptions, read] {
        TWConnectionOptions options = base();
        options.udpReceiveFault = [read](const std::vector<std::uint8_t>&) {
            ++*read;
            return std::error_code{};
        };
        return options;
    };
    std::size_t ticks = 0;
    macroLoader->context->onTick = [&](const MacroTickData&) {
        ++ticks;
        return MacroInvocationResult{true, {}};
    };
    auto session = TWGameSession::create(1, env);
    logIn(session);
    exchange(server, 1, 0);
    waitForFrame(session, 1);
    mainLoop.loop().runPending();
    const std::size_t answersBefore = server.datagrams().size();
    ticks = 0;
    windows->view->pointerSamples = 0;

    // The main queue does not run while the flood arrives.
    constexpr std::uint32_t kFloodStart = 1'000'000;
    constexpr std::uint32_t kFlood = 2000;
    constexpr std::uint32_t kChunk = 50;  // what the socket's buffer surely holds
    std::size_t sent = read->load();
    for (std::uint32_t frame = kFloodStart; frame < kFloodStart + kFlood; frame += kChunk) {
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            ASSERT_TRUE(server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(frame + i)));
        }
        sent += kChunk;
        ASSERT_TRUE(eventually([&] { return read->load() >= sent; })) << "the flood was not read";
    }
    EXPECT_LE(server.datagrams().size() - answersBefore, TWConnection::kMaxFrameBacklog);
    mainLoop.loop().runPending();
    EXPECT_GT(ticks, 0u);
    EXPECT_LE(ticks, TWConnection::kMaxFrameBacklog);
    EXPECT_EQ(windows->view->pointerSamples, 1u) << "the pointer is read once for the whole batch";

    // The server's own stream carries on from frame 2, far behind the flood's numbers.
    for (std::uint32_t frame = 2; frame <= 4; ++frame) {
        const std::size_t before = read->load();
        ASSERT_TRUE(server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(frame)));
        ASSERT_TRUE(mainLoop.runUntil([&] { return read->load() > before; }));
    }
    ASSERT_TRUE(mainLoop.runUntil([&] {
        const auto state = session->state();
        const auto* active = state.as<State::active>();
        return active && active->gameState.frameNumber() == 4;
    })) << "the server's own frames are not followed";
    ASSERT_TRUE(server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(5)));
    waitForFrame(session, 5);
    EXPECT_TRUE(server.waitUntil(
        [](const Loopback::Observed& seen) {
            return std::any_of(seen.datagrams.begin(), seen.datagrams.end(),
                               [](const auto& datagram) { return datagram.lastServerFrame == 5; });
        },
        std::chrono::seconds(10)))
        << "frame 5 was not answered";
}

// The character database stalls (a slow disk, a locked file) while frames with character records
// keep coming: each frame's record waits in the worker pool, reading the database synchronously
// around an asynchronous write, many more of them than the pool has threads. Once the database
// moves again every record lands, and the pool never grows past its bound.
TEST_F(LiveSessionTest, CharacterRecordsPiledUpBehindAStalledDatabaseAllLand) {
    // Static, so that the check queued below reads it without a capture, which GCC would ask for.
    static constexpr int kFrames = 1000;
    // In memory: what is tested is the stall, not how fast a disk takes a thousand writes.
    TempFolder memoryFolder("tw-test-", "/dev/shm");
    database = std::make_shared<CharacterDb>(memoryFolder.path() / "CharacterDb.sqlite");
    LoopbackServer server(serverOptions);
    auto session = makeSession(server);
    logIn(session);
    // Shared with the database's queue: a pool that never drains it must not leave it dangling.
    auto stall = std::make_shared<DispatchSemaphore>();
    database->queue()->async([stall] { stall->wait(); });

    const int limit = dispatchPoolCounts().workerLimit;
    int mostWorkers = 0;
    const auto name = [](int frame) { return "Walker" + std::to_string(frame); };
    for (int frame = 1; frame <= kFrames; ++frame) {
        TextSegment segment;
        segment.messages = {"¬be¬in¬pn" + name(frame) + "¬pn\tHuman\tfemale\tFighter\t(0)\t3\tx\tRose\ty"};
        ASSERT_TRUE(server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol)
                                         .frameNumber(static_cast<std::uint32_t>(frame))
                                         .segment(segment)));
        waitForFrame(session, static_cast<std::uint32_t>(frame));
        mostWorkers = std::max(mostWorkers, dispatchPoolCounts().workers);
    }
    stall->signal();

    // Each check reads on the database's queue (stopping at the first record missing, so that
    // checks do not crowd the writes out); one that never runs leaves the answer unset.
    struct Check {
        std::atomic<bool> underWay{false};
        std::atomic<int> firstMissing{1};
    };
    auto check = std::make_shared<Check>();
    const bool allLanded = mainLoop.runUntil(
        [&] {
            if (check->firstMissing > kFrames) return true;
            if (!check->underWay.exchange(true)) {
                database->queue()->async([check, db = database, name] {
                    int frame = check->firstMissing;
                    for (; frame <= kFrames; ++frame) {
                        const auto row = db->getIfExists(name(frame));
                        if (!row || row->race != "Human" ||
                            row->imageId != CharacterData::kFemaleDefaultPicture)
                            break;
                    }
                    check->firstMissing = frame;
                    check->underWay = false;
                });
            }
            return false;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(allLanded) << "the record of " << name(check->firstMissing) << " never landed";
    mostWorkers = std::max(mostWorkers, dispatchPoolCounts().workers);
    EXPECT_LE(mostWorkers, limit);
}

// A UDP link that stops receiving is told to its own session's sidebar, not to every window.
TEST_F(LiveSessionTest, AFailedReceiveIsToldToItsOwnSessionOnly) {
    LoopbackServer server(serverOptions);
    std::vector<std::string> globalNotices;
    auto globalToken = center->observe<GlobalSidebarError>(
        [&](const GlobalSidebarError& error) { globalNotices.push_back(error.sidebarText()); });
    GameSessionEnvironment failing = environment(server);
    failing.connectionOptions = [base = failing.connectionOptions] {
        TWConnectionOptions options = base();
        // Frame 2 meets a network that is gone.
        options.udpReceiveFault = [](const std::vector<std::uint8_t>& datagram) -> std::error_code {
            const bool frame2 = datagram.size() >= 9 && datagram[5] == 0 && datagram[6] == 0 && datagram[7] == 0 &&
                                datagram[8] == 2;
            return frame2 ? std::make_error_code(std::errc::network_unreachable) : std::error_code{};
        };
        return options;
    };
    auto broken = TWGameSession::create(1, failing);
    auto other = TWGameSession::create(2, environment(server));
    logIn(broken);
    responses.clear();
    logIn(other);
    ASSERT_TRUE(broken->state().is<State::loginSucceeded>());
    ASSERT_TRUE(other->state().is<State::loginSucceeded>());
    const std::size_t otherLines = other->log()->lineCount();

    ASSERT_TRUE(server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(2), 1));
    const std::string notice = "* We don't seem to be connected to the internet (" + std::to_string(ENETUNREACH) +
                               "). No more game frames arrive from the Tarnwick server.";
    ASSERT_TRUE(mainLoop.runUntil([&] {
        const auto last = broken->log()->lastLine();
        return last && last->text == notice;
    }));
    mainLoop.loop().runPending();
    EXPECT_EQ(other->log()->lineCount(), otherLines);
    EXPECT_TRUE(globalNotices.empty());
}

// A loader whose context is a real one, over a given macro file.
class FixedMacroLoader final : public MacroContentLoader {
public:
    explicit FixedMacroLoader(std::string_view text)
        : context_(std::make_shared<MacroContext<OriginalEngine>>(
              OriginalEngine(MacroEngineOptions{.executionTimeout = 0.1}),
              TWMTokenStream("Bob", text).parse(nullptr))) {}
    std::shared_ptr<MacroContextProtocol> macroContext() override { return context_; }
    void load(const std::filesystem::path&) override {}
    void loadFallback() override {}

private:
    std::shared_ptr<MacroContextProtocol> context_;
};

// Macros that print without end, typed in play: each frame's share of their lines reaches the log
// in one go and the frames keep being handled and answered, the log keeps its cap, and a key stops
// the macro that asked for it while Control-Escape stops them all.
TEST_F(LiveSessionTest, EndlessPrintingMacrosArePacedAndStopOnTheirKeys) {
    LoopbackServer server(serverOptions);
    GameSessionEnvironment env = environment(server);
    auto loader = std::make_shared<FixedMacroLoader>(
        "\"loopsay\" {\nlabel a\nmessage spin\ngoto a\n}\n"
        "\"keysay\" {\nset @env.key_interrupts true\nlabel a\nmessage key\ngoto a\n}\n");
    env.makeMacroLoader = [loader](const auto&, const auto&, const auto&) { return loader; };
    auto session = TWGameSession::create(1, env);
    logIn(session);
    std::uint32_t frame = 0;
    // The next frame, handled as a game state, with the macro result it brought applied.
    const auto play = [&] {
        exchange(server, ++frame, 0);
        ASSERT_TRUE(mainLoop.runUntil([&] {
            const auto state = session->state();
            const auto* active = state.as<State::active>();
            return active && active->gameState.frameNumber() == frame;
        })) << "frame " << frame;
        mainLoop.loop().runPending();
    };
    play();

    const auto linesSaying = [&](const std::string& text) {
        (void)session->log()->lineCount();  // every append so far has been stored
        const auto last = session->log()->lastLine();
        return last && last->text == text;
    };
    textBox->set("loopsay", {7, 0});  // the box as the player typed it
    session->submitTypedLine("loopsay");
    // The macro starts off the main queue, and on a busy machine its first tick may spend its time
    // before the first line: wait for it, frame after frame if need be.
    const auto spinning = [&] { return windows->macrosRunning && linesSaying("spin"); };
    for (int i = 0; i < 20 && !mainLoop.runUntil(spinning, std::chrono::seconds(2)); ++i) play();
    ASSERT_TRUE(spinning());
    const std::size_t perCall = MacroContext<OriginalEngine>::callEffectBudget;
    // Frames until the log reaches its cap, each of them answered and made a game state and
    // bringing at most one call's share of lines. A frame brings fewer when the run's time slice
    // ends first, as it does on a busy machine, so how many frames that takes is the machine's
    // business; a macro that stops printing is not, and fails here.
    const std::size_t cap = TWSessionLog::defaultMaximumLineCount;
    std::size_t before = session->log()->lineCount();
    for (int framesWithoutLines = 0; before < cap;) {
        play();
        const std::size_t now = session->log()->lineCount();
        EXPECT_LE(now - before, perCall) << "frame " << frame;
        framesWithoutLines = now == before ? framesWithoutLines + 1 : 0;
        ASSERT_LT(framesWithoutLines, 20) << "no more lines from frame " << frame;
        before = now;
    }
    // Past the cap the macro goes on and the log keeps only its newest lines.
    for (int i = 0; i < 3; ++i) {
        play();
        EXPECT_EQ(session->log()->lineCount(), cap) << "frame " << frame;
    }
    EXPECT_TRUE(windows->macrosRunning);
    EXPECT_TRUE(linesSaying("spin"));
    EXPECT_EQ(session->state().as<State::active>()->gameState.frameNumber(), frame);

    textBox->set("keysay", {6, 0});
    session->submitTypedLine("keysay");
    play();
    const auto key = [](TWMModifier modifiers, TWMKeystroke::Key pressed) {
        SessionKeyEvent event{modifiers, std::string(), nullptr};
        event.matches = [modifiers, pressed](const TWMKeystroke& k) {
            return k.modifiers == modifiers && k.key == pressed;
        };
        return event;
    };
    // A plain key: only the macro that asked for it stops.
    session->keyRouter().handleKeyEvent(key(TWMModifier::none, TWMKeystroke::Key::character("a")));
    play();
    ASSERT_TRUE(linesSaying("spin"));
    play();
    ASSERT_TRUE(linesSaying("spin"));
    EXPECT_TRUE(windows->macrosRunning);
    // Control-Escape: none is left, and the frames bring no more of their lines.
    session->keyRouter().handleKeyEvent(
        key(TWMModifier::control, TWMKeystroke::Key::named(TWMKeystroke::Key::Kind::escape)));
    mainLoop.loop().runPending();
    EXPECT_FALSE(windows->macrosRunning);
    session->log()->appendClientMessage("after the stop");
    play();
    EXPECT_TRUE(linesSaying("after the stop"));
}

}  // namespace
}  // namespace sessiontest
