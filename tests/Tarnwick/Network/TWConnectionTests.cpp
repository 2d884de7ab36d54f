// The connection against the loopback game server, over real sockets on 127.0.0.1.

#include "NetworkTestSupport.h"

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "TWProtocolLib/TcpRequest.h"
#include "Tarnwick/Network/ClientIdentification.h"
#include "Tarnwick/Network/PublishedPointerReport.h"
#include "tests/support/DemoServer/DemoWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <asio.hpp>

#include <atomic>
#include <cerrno>
#include <thread>

#include <unistd.h>

namespace nettest {
namespace {

using Loopback::LoopbackServer;
using Loopback::ServerMode;
using Loopback::ServerStep;
using ProtocolFixtures::TcpReplyBuilder;
using ProtocolFixtures::TcpServerVersions;

// The step says at which point a failing mode such as reset strikes. All other options keep the
// server's defaults, among them the nonce that the handshake test compares with.
Loopback::Options serverOptions(ServerMode mode, ServerStep step = ServerStep::afterAccept) {
    Loopback::Options options;
    options.mode = mode;
    options.failureStep = step;
    return options;
}

// Follows the handshake from both ends: first what the server recorded of the client, then what
// the delegate hears once the main queue is run.
TEST_F(ConnectionTest, HandshakeIdentifiesAndReportsTheNonce) {
    ScopedLogCapture logs;
    LoopbackServer server;
    auto connection = connectAndIdentify(server);

    const auto identifications = server.identifications();
    ASSERT_EQ(identifications.size(), 1u);
    EXPECT_TRUE(identifications[0].wellFormed);
    // The purpose is the delegate's name(), here the default of RecordingDelegate.
    EXPECT_EQ(identifications[0].purpose, "Gameplay");
    EXPECT_EQ(identifications[0].client, "Quorrel " + clientShortVersion());
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The survey has to be the first request, as its three versions are what the server's answer
    // is checked against.
    EXPECT_EQ(requests[0].kind, TcpPacketType::survey);
    EXPECT_EQ(requests[0].protocolVersion, kProtocol);
    EXPECT_EQ(requests[0].imageFileVersion, kImages);
    EXPECT_EQ(requests[0].soundFileVersion, kSounds);

    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    EXPECT_EQ(delegate->nonces()[0], Loopback::Options{}.nonce);
    EXPECT_EQ(delegate->checks()[0], ServerVersionCheck{ServerVersionCheck::same{}});
    EXPECT_EQ(server.helloCount(), 1u);
    EXPECT_FALSE(hasLog(logs, "Got unexpected value in TCP/UDP duplex ack"));
    EXPECT_EQ(connection->queue()->label(), "ConnectionDispatchQueue");
    EXPECT_TRUE(delegate->deaths().empty());
}

// The server answers the duplex step with two zero bytes, which are logged as the number 0. That
// connectAndIdentify succeeds shows the handshake went on; the log is then read without a further
// wait, so the line has to be written before the identification reaches the server.
TEST_F(ConnectionTest, UnexpectedDuplexAckIsLoggedAndTheHandshakeGoesOn) {
    ScopedLogCapture logs;
    Loopback::Options options;
    options.duplexAck = {0x00, 0x00};
    LoopbackServer server(options);
    auto connection = connectAndIdentify(server);
    bool logged = false;
    for (const auto& record : logs.records()) {
        if (record.message == "Got unexpected value in TCP/UDP duplex ack") {
            logged = true;
            EXPECT_EQ(record.label, "network.connection");
            EXPECT_EQ(record.metadata.at("ack"), "0");
        }
    }
    EXPECT_TRUE(logged);
}

// Walks through all ten hello checks by hand. One hello goes out on connecting; checks 1 to 6 send
// none, and checks 7 to 10 send one each, five in all. The sidebar notice starts with check 3, so
// there are eight by check 10, which gives up and schedules nothing more.
TEST_F(ConnectionTest, HelloChecksRetryWarnAndGiveUp) {
    LoopbackServer server(serverOptions(ServerMode::silent));
    std::atomic<int> sidebarPosts{0};
    // The token keeps the observer registered until the test ends. The counter is atomic, so a
    // post may come from another thread than the one reading it.
    auto token = center->observe<GlobalSidebarError>([&](const GlobalSidebarError& error) {
        if (error.message == "Trying to connect to the Tarnwick server\u2026") ++sidebarPosts;
    });
    std::vector<std::pair<int, int>> randomCalls;
    std::mutex randomMutex;
    auto options = optionsFor(server);
    // Other draws may come through here as well, so the range is recorded with each call. The
    // range 0 to 1000 gets 250, all others their lowest value.
    options.random = [&](int lowest, int highest) {
        std::lock_guard lock(randomMutex);
        randomCalls.emplace_back(lowest, highest);
        return highest == 1000 ? 250 : lowest;
    };
    auto connection = connect(options);
    ASSERT_TRUE(server.waitForHellos(1));
    // The first check is queued from the connection's side, so the test has to wait for it; after
    // that, runNext leaves the next one in place before it returns.
    ASSERT_TRUE(pumpUntil([&] { return scheduler.pendingCount() == 1; }));

    for (int check = 1; check <= 10; ++check) {
        ASSERT_TRUE(scheduler.runNext()) << "check " << check;
        // For example, check 6 leaves 1 hello, check 7 makes 2 and check 10 makes 5.
        const std::size_t hellos = check < 7 ? 1 : static_cast<std::size_t>(check - 5);
        ASSERT_TRUE(server.waitForHellos(hellos)) << "check " << check;
        // The wait above is content with more hellos than asked for; this comparison catches one
        // too many.
        EXPECT_EQ(server.helloCount(), hellos) << "check " << check;
        EXPECT_EQ(sidebarPosts.load(), std::max(0, check - 2)) << "check " << check;
        EXPECT_TRUE(delegate->deaths().empty() || check == 10);
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // The death is an event on the main queue, which the loop above did not run, so it shows up
    // once the queue is pumped.
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    EXPECT_EQ(delegate->deaths(),
              (std::vector<std::optional<std::string>>{"Failed to connect to the Tarnwick server."}));
    // A draw of 250 gives a delay of 750 ms, 500 ms more than the draw.
    for (auto delay : scheduler.delays()) EXPECT_EQ(delay, std::chrono::milliseconds(750));
    std::lock_guard lock(randomMutex);
    // One draw for each of the ten checks; the pair is counted because the list may hold draws for
    // other purposes.
    EXPECT_EQ(std::count(randomCalls.begin(), randomCalls.end(), std::pair{0, 1000}), 10);
}

// The check scheduled with the hello still waits after the acknowledgement. When run, it finds the
// hello answered and does not schedule another.
TEST_F(ConnectionTest, ChecksStopOnceTheAcknowledgementArrives) {
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_TRUE(scheduler.runNext());
    EXPECT_EQ(scheduler.pendingCount(), 0u);  // done: no further check
}

// Shows the rule of one command outstanding at a time: a command is repeated under its number
// until a frame acknowledges that number, and then the next goes out under the next number.
TEST_F(ConnectionTest, CommandsTravelUntilAcknowledged) {
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    // Queued first but marked opportunistic, so it has to wait until "wave" and "look" are
    // through.
    connection->send("/be-who 2", true);
    connection->send(std::vector<std::string>{"wave", "look"}, false);

    exchangeFrame(server, 1, 0, 1);  // sequence 0 acknowledged: "wave" goes out as 1
    exchangeFrame(server, 2, 0, 2);  // the server has not seen 1 yet: "wave" again
    exchangeFrame(server, 3, 1, 3);  // acknowledged: "look" as 2
    exchangeFrame(server, 4, 2, 4);  // then the opportunistic command as 3
    exchangeFrame(server, 5, 3, 5);  // nothing left: 4 without a command

    const auto datagrams = server.datagrams();
    // Sequence number and command of each datagram. An idle datagram uses up a number too, here 4.
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {1, "wave"}, {1, "wave"}, {2, "look"}, {3, "/be-who 2"}, {4, ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(datagrams[i].wellFormed) << i;
        EXPECT_FALSE(datagrams[i].viaTcp) << i;
        EXPECT_EQ(datagrams[i].commandSequence, expected[i].first) << i;
        EXPECT_EQ(datagrams[i].command, expected[i].second) << i;
        EXPECT_EQ(datagrams[i].lastServerFrame, i + 1) << i;
        EXPECT_EQ(datagrams[i].missingServerFrame, 0u) << i;
    }
    // An answer without a command is 23 bytes long, so the long command below makes 23 + 512 =
    // 535.
    EXPECT_EQ(datagrams[4].size, 23u);

    // A long command in Mac OS Roman, cut at 512 bytes.
    std::string longCommand;
    // This character takes two bytes in UTF-8 and one, 0x9F, in Mac OS Roman: 1200 bytes become
    // 600 and are then cut to 512. Cutting before the conversion would leave 256.
    for (int i = 0; i < 600; ++i) longCommand += "\u00FC";
    connection->send(longCommand, false);
    // Acknowledges the idle datagram 4, so the long command goes out as 5.
    exchangeFrame(server, 6, 4, 6);
    const auto last = server.datagrams().back();
    EXPECT_EQ(last.size, 535u);
    ASSERT_EQ(last.commandBytes.size(), 512u);
    EXPECT_EQ(last.commandBytes[0], 0x9F);
    EXPECT_EQ(last.commandSequence, 5u);
}

// Frame 3 after frame 1 leaves a gap, which the answer names as missing frame 2. Frame 4 replays
// from 2 on and so closes it, and the answer to it reports 0, meaning nothing is missing.
TEST_F(ConnectionTest, ALostFrameIsReportedUntilItsCatchUp) {
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    exchangeFrame(server, 1, 0, 1);
    exchangeFrame(server, 3, 1, 2);  // frame 2 was lost
    // Built by hand, because the sendFrame helper has no replay start.
    ASSERT_TRUE(
        server.sendFrame(ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(4).replayFrom(2).clientAck(2)));
    ASSERT_TRUE(pumpUntil([&] { return server.datagrams().size() >= 3; }));
    const auto datagrams = server.datagrams();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> lastAndMissing = {{1, 0}, {3, 2}, {4, 0}};
    for (std::size_t i = 0; i < lastAndMissing.size(); ++i) {
        EXPECT_EQ(datagrams[i].lastServerFrame, lastAndMissing[i].first) << i;
        EXPECT_EQ(datagrams[i].missingServerFrame, lastAndMissing[i].second) << i;
    }
    // Each raw packet reaches the delegate before its frame.
    EXPECT_EQ(delegate->events(),
              (std::vector<std::string>{"nonce", "packet", "frame:1", "packet", "frame:3", "packet", "frame:4"}));
}

// A receive that fails for good ends the reads (the connection stays up) and tells the player of
// this connection (its delegate), not every window; a passing failure (a bounced datagram) does
// neither.
TEST_F(ConnectionTest, AFailedReceiveStopsTheFramesAndTellsThePlayer) {
    ScopedLogCapture logs;
    std::mutex mutex;
    std::vector<std::string> globalNotices;
    // Watches the channel that reaches every window; it has to stay silent, since the notice
    // belongs to this connection's delegate.
    auto token = center->observe<GlobalSidebarError>([&](const GlobalSidebarError& error) {
        std::lock_guard lock(mutex);
        globalNotices.push_back(error.sidebarText());
    });
    LoopbackServer server;
    TWConnectionOptions options = optionsFor(server);
    // The frame numbered 2 bounces once; the one numbered 3 meets a network that is gone.
    options.udpReceiveFault = [](const std::vector<std::uint8_t>& datagram) -> std::error_code {
        // The frame number lies in bytes 5 to 8, highest byte first. Datagrams that are too short
        // or have a number above 255 pass without a fault, so the last byte alone can be compared
        // below.
        if (datagram.size() < 9 || datagram[5] != 0 || datagram[6] != 0 || datagram[7] != 0) return {};
        if (datagram[8] == 2) return std::make_error_code(std::errc::connection_refused);
        if (datagram[8] == 3) return std::make_error_code(std::errc::network_unreachable);
        return {};
    };
    auto connection = connect(options);
    ASSERT_TRUE(server.waitForIdentification());
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    exchangeFrame(server, 1, 0, 1);
    ASSERT_TRUE(sendFrame(server, 2, 1));
    // The second datagram is the answer to frame 4: frame 2 fell to the fault and was not
    // answered.
    exchangeFrame(server, 4, 1, 2);  // read on after the bounce: 2 is lost, 4 arrives
    // Sent after 4 because its number picks the lasting fault, not because of its place in the
    // order.
    ASSERT_TRUE(sendFrame(server, 3, 1));
    ASSERT_TRUE(pumpUntil([&] { return hasLog(logs, "Error receiving UDP packet"); }));
    // The text carries the errno of the fault injected above, so it is put together from
    // ENETUNREACH, whose number differs between systems.
    const std::string notice = "framesStopped:We don't seem to be connected to the internet (" +
                               std::to_string(ENETUNREACH) + "). No more game frames arrive from the Tarnwick server.";
    ASSERT_TRUE(pumpUntil([&] { return delegate->count(notice) == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(globalNotices.empty());
    }
    EXPECT_TRUE(hasLog(logs, "Transient error receiving UDP packet"));
    // Nothing is read any more, and the connection lives on.
    ASSERT_TRUE(sendFrame(server, 5, 1));
    mainLoop.loop().runPending();
    // Silence can be shown just by waiting for it. Frames 1 and 4 gave two datagrams, and a third
    // must not come within 300 ms.
    EXPECT_FALSE(server.waitForDatagrams(3, std::chrono::milliseconds(300)));
    EXPECT_EQ(delegate->count("frame:5"), 0u);
    EXPECT_EQ(delegate->count("frame:4"), 1u);
    EXPECT_TRUE(delegate->deaths().empty());
}

// The clock is under the test's control, so the turn of the datagram sent over TCP comes exactly
// when the offset is moved.
TEST_F(ConnectionTest, NowAndThenTheDatagramGoesOverTcp) {
    LoopbackServer server;
    auto options = optionsFor(server);
    auto clockOffset = std::make_shared<std::atomic<int>>(0);
    options.clock = [clockOffset] {
        // The start is taken once and then stays, so time stands still between changes of the
        // offset.
        static const auto start = std::chrono::steady_clock::now();
        return start + std::chrono::seconds(clockOffset->load());
    };
    auto connection = connect(options);
    ASSERT_TRUE(server.waitForIdentification());
    exchangeFrame(server, 1, 0, 1);
    clockOffset->store(31);  // past 30 s plus the drawn 0 s
    exchangeFrame(server, 2, 1, 2);
    exchangeFrame(server, 3, 2, 3);
    const auto datagrams = server.datagrams();
    EXPECT_FALSE(datagrams[0].viaTcp);
    EXPECT_TRUE(datagrams[1].viaTcp);
    // The datagram has the same form over either link, and the sequence numbers run on across the
    // change.
    EXPECT_TRUE(datagrams[1].wellFormed);
    EXPECT_EQ(datagrams[1].commandSequence, 2u);
    // The clock still stands at 31 s, but the wait began anew with the datagram over TCP, so this
    // one goes over UDP again.
    EXPECT_FALSE(datagrams[2].viaTcp);
}

// A server that stops acknowledging, or a flood of frames the client falls behind on, makes every
// frame a mismatch: the line about it is written at most once a second, with the figures of the
// mismatch that wrote it and the count of those it stands for (itself and those held back).
TEST_F(ConnectionTest, AckMismatchesAreLoggedAtMostOnceASecondWithTheirCount) {
    ScopedLogCapture logs;
    LoopbackServer server;
    auto options = optionsFor(server);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::make_shared<std::atomic<int>>(0);  // milliseconds
    // Time moves by the stored milliseconds and not by the real clock, which lets the test place
    // frames at 999 and 1000 ms.
    options.clock = [start, elapsed] { return start + std::chrono::milliseconds(elapsed->load()); };
    auto connection = connect(options);
    ASSERT_TRUE(server.waitForIdentification());

    // Collects the metadata of the mismatch lines so far, and checks level and label on the way.
    const auto mismatches = [&] {
        std::vector<LogMetadata> lines;
        for (const auto& record : logs.records()) {
            if (record.message != "Ack mismatch, we dropped an outgoing packet") continue;
            EXPECT_EQ(record.level, LogLevel::info);
            EXPECT_EQ(record.label, "network.connection");
            lines.push_back(record.metadata);
        }
        return lines;
    };
    // Frame 1 acknowledges sequence 0; every later frame acknowledges 0 again, which no sequence
    // after it has as its low byte: a mismatch each.
    std::size_t datagrams = 0;
    // Sets the time and then exchanges the frames one by one. The running total goes on from call
    // to call, because exchangeFrame expects the count since the server started.
    const auto frames = [&](std::uint32_t first, std::uint32_t last, int atMilliseconds) {
        elapsed->store(atMilliseconds);
        for (std::uint32_t frame = first; frame <= last; ++frame) exchangeFrame(server, frame, 0, ++datagrams);
    };
    frames(1, 1, 0);
    EXPECT_TRUE(mismatches().empty());
    // Frame 2 writes the line; 3 to 6 fall into the same second and are held back.
    frames(2, 6, 0);
    // One millisecond short of a full second, so frame 7 is still held back.
    frames(7, 7, 999);
    ASSERT_EQ(mismatches(), (std::vector<LogMetadata>{{{"got", "0"}, {"wanted", "1"}, {"frame", "2"}, {"count", "1"}}}));

    // At 1000 ms frame 8 writes again with count 6: itself and the five from 3 to 7. Frame 9 is
    // held back once more.
    frames(8, 9, 1000);  // 3 to 7 were held back
    frames(10, 10, 2500);
    const auto lines = mismatches();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].at("frame"), "8");
    EXPECT_EQ(lines[1].at("count"), "6");
    EXPECT_EQ(lines[1].at("got"), "0");
    EXPECT_EQ(lines[2].at("frame"), "10");
    // Frame 10 stands for itself and frame 9.
    EXPECT_EQ(lines[2].at("count"), "2");
}

// The demo server answers as a game server does, echoing the newest datagram's sequence: over a
// link that loses nothing, idle stretches and commands alike, the client never counts a datagram
// lost, and the server hears each command once.
TEST_F(ConnectionTest, TheDemoServersAcknowledgementsMatchEveryDatagramOfALossFreeLink) {
    ScopedLogCapture logs;
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    // Plays the server's part: it is told of each datagram and supplies the acknowledgement for
    // the next frame.
    demo::ClientAcknowledger acknowledger;
    std::vector<std::string> heard;
    for (std::uint32_t frame = 1; frame <= 40; ++frame) {
        if (frame == 10) connection->send("wave", false);
        if (frame == 20) {
            connection->send("/be-who 2", true);
            connection->send("look", false);
        }
        exchangeFrame(server, frame, acknowledger.clientAck(), frame);
        // Each frame gets one answer, so the answer to frame n is at index n - 1.
        const auto datagram = server.datagrams().at(frame - 1);
        // A command repeated under the same number must not be heard twice; the list below would
        // show it.
        if (auto command = acknowledger.hear(datagram.commandSequence, datagram.command)) heard.push_back(*command);
    }
    EXPECT_FALSE(hasLog(logs, "Ack mismatch, we dropped an outgoing packet"));
    // "look" comes before "/be-who 2", although it was queued after it, because the opportunistic
    // command gives way.
    EXPECT_EQ(heard, (std::vector<std::string>{"wave", "look", "/be-who 2"}));
}

TEST_F(ConnectionTest, IncomingLossDiscardsBeforeTheDelegateSeesAnything) {
    ScopedLogCapture logs;
    LoopbackServer server;
    auto options = optionsFor(server);
    // At 100 percent each incoming frame is discarded, whatever the random draw.
    options.incomingPacketLossPercentage = 100;
    auto connection = connect(options);
    ASSERT_TRUE(server.waitForIdentification());
    ASSERT_TRUE(sendFrame(server, 1, 0));
    // A discarded frame leaves no event and no answer, so the log line that names it is the sign
    // that it was read.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& record : logs.records()) {
            if (record.message == "Discarding UDP packet as part of resiliency testing") {
                return record.metadata.count("frame") && record.metadata.at("frame") == "1";
            }
        }
        return false;
    }));
    // The change applies to the running connection, and the next frame comes through.
    connection->setIncomingPacketLossPercentage(0);
    // The first datagram of this connection, as frame 1 was not answered.
    exchangeFrame(server, 2, 0, 1);
    // One raw packet for two frames sent: the discard happens before even the raw packet is passed
    // on.
    EXPECT_EQ(delegate->count("packet"), 1u);
    EXPECT_EQ(delegate->count("frame:1"), 0u);
    EXPECT_EQ(delegate->count("frame:2"), 1u);
}

// A datagram dropped on the way out must count as sent but not acknowledged, so its command stays
// outstanding and goes out again under the same number.
TEST_F(ConnectionTest, OutgoingLossKeepsTheCommandOutstanding) {
    ScopedLogCapture logs;
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    connection->setOutgoingPacketLossPercentage(100);
    connection->send("wave", false);
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        // exchangeFrame would wait for a datagram that does not come, so the delegate's event is
        // awaited instead.
        ASSERT_TRUE(sendFrame(server, frame, 0));
        ASSERT_TRUE(pumpUntil([&] { return delegate->count("frame:" + std::to_string(frame)) == 1; }));
    }
    EXPECT_TRUE(server.datagrams().empty());
    EXPECT_EQ(connection->commandQueue().outstandingCommand(), "wave");
    // Three frames were answered, yet the number stays at 1, because each of them acknowledged 0.
    EXPECT_EQ(connection->commandQueue().outstandingCommandSequence(), 1u);
    EXPECT_TRUE(hasLog(logs, "Not sending UDP packet as part of resiliency testing"));

    connection->setOutgoingPacketLossPercentage(0);
    exchangeFrame(server, 4, 0, 1);
    EXPECT_EQ(server.datagrams()[0].command, "wave");
    // The first datagram to reach the server still carries the number given when the command was
    // first tried.
    EXPECT_EQ(server.datagrams()[0].commandSequence, 1u);
}

// Sends good, broken and empty replies in one piece and checks that the good ones arrive in order
// and that the broken ones do not end the reading.
TEST_F(ConnectionTest, ReplyDispatchKeepsOrderAndReportsOnlyTheFirstNonce) {
    ScopedLogCapture logs;
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));

    const TcpReplyBuilder replies(TcpServerVersions{kProtocol, kImages, kSounds});
    // A second nonce on the same connection; the list of events below has no second "nonce".
    const auto nonce = replies.nonce(std::vector<std::uint8_t>(16, 7));
    const std::string url = "http://updates.example/files/";
    std::vector<std::uint8_t> stream;
    // Puts the length prefix before each record and joins them, so that the client has to split
    // the stream itself.
    auto append = [&](const std::vector<std::uint8_t>& record) {
        const auto framed = TcpReplyBuilder::framed(record);
        stream.insert(stream.end(), framed.begin(), framed.end());
    };
    append(nonce);
    append({0x00, 0x12, 0x00});  // too short to parse
    append(replies.passwordChange(0, ""));
    // The length is given because a zero byte would end the literal. The delegate gets the address
    // without the zero byte and the line break.
    append(replies.updateRequired(url + std::string("\0\n", 2)));
    append(replies.passwordChange(ProtocolFixtures::TcpStatusCode::invalidPassword, "No."));
    // Two zero bytes are a length of 0 with no body after it.
    stream.insert(stream.end(), {0x00, 0x00});  // an empty reply does not stall the loop
    append(replies.login(0, "Welcome"));
    ASSERT_TRUE(server.sendTcpRaw(stream));

    // The log-in reply is last in the stream, so when it has arrived everything before it has been
    // handled.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("login:success") == 1; }));
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"nonce", "passwordChanged:", "updateRequired:" + url,
                                                            "passwordRefused:invalidPassword:No.", "login:success"}));
    std::size_t parseFailures = 0;
    for (const auto& record : logs.records()) {
        if (record.message == "Failed to parse TCP packet") {
            ++parseFailures;
            EXPECT_TRUE(record.metadata.at("data") == "001200" || record.metadata.at("data").empty());
        }
    }
    // One line for the three-byte record, logged as 001200, and one for the empty reply.
    EXPECT_EQ(parseFailures, 2u);
    EXPECT_TRUE(delegate->deaths().empty());
}

// A server that sends unreadable replies without end: a burst of lines, then (a second later)
// one that counts those held back, while the connection reads on.
TEST_F(ConnectionTest, UnreadableRepliesWithoutEndWriteABurstOfLinesWithTheirCount) {
    // Declared before the log capture, whose clock reads it by reference, so it outlives the
    // capture.
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    ScopedLogCapture logs(LogLevel::trace, [&now] { return now.load(); });
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    const TcpReplyBuilder replies(TcpServerVersions{kProtocol, kImages, kSounds});
    std::vector<std::uint8_t> stream;
    const auto append = [&](const std::vector<std::uint8_t>& record) {
        const auto framed = TcpReplyBuilder::framed(record);
        stream.insert(stream.end(), framed.begin(), framed.end());
    };
    for (int i = 0; i < 200; ++i) append({0x00, 0x12, 0x00});  // too short to parse
    // Replies are handled in order, so this one marks the point where all 200 before it have been
    // read.
    append(replies.passwordChange(0, ""));
    ASSERT_TRUE(server.sendTcpRaw(stream));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("passwordChanged:") == 1; }));
    const auto failures = [&] {
        std::vector<LogRecord> found;
        for (const auto& record : logs.records())
            if (record.message == "Failed to parse TCP packet") found.push_back(record);
        return found;
    };
    // The first unreadable replies use up the burst and the rest are counted without a line.
    EXPECT_EQ(failures().size(), std::size_t(DiagnosticRateLimiter::kBurst));
    // One refill interval is enough for one more line.
    now = now.load() + DiagnosticRateLimiter::kRefillInterval;
    stream.clear();
    append({0x00, 0x12, 0x00});
    append(replies.passwordChange(0, ""));
    ASSERT_TRUE(server.sendTcpRaw(stream));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("passwordChanged:") == 2; }));
    const auto all = failures();
    ASSERT_EQ(all.size(), std::size_t(DiagnosticRateLimiter::kBurst) + 1);
    // The new line counts those held back and not itself: 200 less the burst that was written.
    EXPECT_EQ(all.back().metadata.at("suppressed"), std::to_string(200 - DiagnosticRateLimiter::kBurst));
    EXPECT_TRUE(delegate->deaths().empty());
}

TEST_F(ConnectionTest, ShutDownReportsOneDeathWithoutReason) {
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    connection->shutDown();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    ASSERT_TRUE(server.waitForClientClose());
    // Closing twice is allowed, and the second call must not bring a second death.
    connection->shutDown();
    mainLoop.loop().runPending();
    // No reason is given, because the end was asked for and is not a failure.
    EXPECT_EQ(delegate->deaths(), (std::vector<std::optional<std::string>>{std::nullopt}));
    // The I/O thread ends although the connection is still held: a quit does not wait for it.
    EXPECT_TRUE(pumpUntil([] { return TWConnection::waitForIoThreads(std::chrono::milliseconds(1)); }));
}

// The same error is worded in two ways: before a frame has arrived it is a failed attempt to
// connect, afterwards a lost connection.
TEST_F(ConnectionTest, ResetBeforeAndAfterFramesReadsDifferently) {
    const std::string reset = std::to_string(ECONNRESET);
    {
        LoopbackServer server(serverOptions(ServerMode::reset, ServerStep::afterAccept));
        auto connection = connect(optionsFor(server));
        ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
        EXPECT_EQ(delegate->deaths()[0], "Something went wrong connecting to the Tarnwick server (" + reset + ").");
    }
    // A fresh delegate, so that the death from the first part does not count here.
    delegate = std::make_shared<RecordingDelegate>();
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    // This one exchanged frame is what sets the second case apart from the first.
    exchangeFrame(server, 1, 0, 1);
    ASSERT_TRUE(server.closeConnection(0, /*reset=*/true));
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    EXPECT_EQ(delegate->deaths()[0], "We've lost our connection to the Tarnwick server (" + reset + ").");
    // Later failures (here the links being cancelled) are not reported again.
    connection->shutDown();
    mainLoop.loop().runPending();
    EXPECT_EQ(delegate->deaths().size(), 1u);
}

// An orderly close is not an error, so the text has no errno, unlike the one for a reset.
TEST_F(ConnectionTest, ServerClosingItsSideEndsTheConnection) {
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    ASSERT_TRUE(server.closeConnection());
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    EXPECT_EQ(delegate->deaths()[0], "We are no longer connected to the Tarnwick server.");
}

TEST_F(ConnectionTest, RefusedConnectionIsNamedByItsErrno) {
    std::uint16_t closedPort = 0;
    {
        asio::io_context io;
        // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, so
        // nothing listens there and a connect is refused.
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        closedPort = acceptor.local_endpoint().port();
    }
    // Set up without optionsFor, since there is no server to take the address from.
    TWConnectionOptions options;
    options.serverAddress = "127.0.0.1:" + std::to_string(closedPort);
    options.scheduleHelloCheck = scheduler.scheduler();
    auto connection = connect(options);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    EXPECT_EQ(delegate->deaths()[0],
              "We failed to connect to the Tarnwick server (" + std::to_string(ECONNREFUSED) + ").");
}

TEST_F(ConnectionTest, InvalidAlternateServerDiesWithoutRepeatingIt) {
    ScopedLogCapture logs;
    TWConnectionOptions options;
    // Has one colon too many and looks like a name with a password. The death reason is a fixed
    // text, and the loop below looks for the password part in the log messages and their metadata.
    options.serverAddress = "player:hunter2@example.org:5010";
    auto connection = connect(options);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    EXPECT_EQ(delegate->deaths()[0], ConnectionText::invalidServerAddress);
    for (const auto& record : logs.records()) {
        EXPECT_EQ(formatMessageWithMetadata(record.message, record.metadata).find("hunter2"), std::string::npos);
    }
}

TEST_F(ConnectionTest, PasswordsNeverReachLogsOrDeathReasons) {
    ScopedLogCapture logs;
    const std::string password = "s3cretPass";
    // The server resets after the log-in, so there is a death reason from a moment when the
    // password has been in use.
    auto options = serverOptions(ServerMode::reset, ServerStep::afterLogin);
    options.characters = {{"Mira", password}};
    LoopbackServer server(options);
    auto connection = connectAndIdentify(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    connection->sendLogin("Mira", password, delegate->nonces()[0]);
    ASSERT_TRUE(server.waitForAuthRequests(1));
    // Makes sure the log-in was really carried out with this password; otherwise its absence below
    // would prove nothing.
    EXPECT_TRUE(server.authRequests()[0].proofValid);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->deaths().empty(); }));
    EXPECT_EQ(delegate->deaths()[0]->find(password), std::string::npos);
    for (const auto& record : logs.records()) {
        EXPECT_EQ(formatMessageWithMetadata(record.message, record.metadata).find(password), std::string::npos)
            << record.message;
    }
    // A password the cipher cannot take is refused to the caller; nothing is sent.
    EXPECT_THROW(connection->sendLogin("Mira", "\u4E16\u754C", delegate->nonces()[0]), AuthError);
}

// A port free for both TCP and UDP, below the kernel's ephemeral range so that no other socket
// is handed it while the test runs.
std::uint16_t freeFixedPort() {
    asio::io_context io;
    // Process ids next to each other start ten ports apart: id 12345 gives 20000 + 345 * 10 =
    // 23450. The highest port tried is 29990 + 1999 = 31989.
    const auto base = static_cast<std::uint16_t>(20000 + (::getpid() % 1000) * 10);
    for (std::uint16_t port = base; port < base + 2000; ++port) {
        // Separate error codes, since a port counts as free if both binds succeed. The error forms
        // are used because a port in use is an expected outcome here, not an exception.
        std::error_code tcpError;
        std::error_code udpError;
        asio::ip::tcp::acceptor tcp(io);
        tcp.open(asio::ip::tcp::v4(), tcpError);
        if (!tcpError) tcp.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), tcpError);
        asio::ip::udp::socket udp(io);
        udp.open(asio::ip::udp::v4(), udpError);
        if (!udpError) udp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), udpError);
        // Both sockets close on return, which frees the port for the connection.
        if (!tcpError && !udpError) return port;
    }
    // 0 stands for no port found; the caller checks for it.
    return 0;
}

TEST_F(ConnectionTest, FixedLocalPortIsUsedForBothLinks) {
    LoopbackServer server;
    const std::uint16_t port = freeFixedPort();
    ASSERT_NE(port, 0);
    auto options = optionsFor(server);
    options.localPort = port;
    auto connection = connect(options);
    // The text after << is built if the wait fails. It runs the queued events first, so that the
    // reason for a death can be shown.
    ASSERT_TRUE(server.waitForIdentification()) << [&] {
        mainLoop.loop().runPending();
        const auto deaths = delegate->deaths();
        return deaths.empty() ? std::string("alive") : deaths[0].value_or("no reason");
    }();
    EXPECT_EQ(server.observed().udpPorts.at(1), port);
}

// The connection must not keep its delegate alive, not even through events already queued for it.
TEST_F(ConnectionTest, DelegateReleasedWithEventsQueuedDropsThem) {
    LoopbackServer server;
    auto connection = connectAndIdentify(server);
    exchangeFrame(server, 1, 0, 1);
    ASSERT_TRUE(sendFrame(server, 2, 1));
    // A weak reference tells whether anything else still holds the delegate after the test has let
    // go.
    std::weak_ptr<RecordingDelegate> weak = delegate;
    delegate.reset();
    mainLoop.loop().runPending();
    EXPECT_TRUE(weak.expired());
    connection->shutDown();
    mainLoop.loop().runPending();
}

// Lets go of five connections at different stages, while reads and hello checks are still pending.
TEST_F(ConnectionTest, ReleasingTheConnectionWithIoPendingIsSafe) {
    LoopbackServer server(serverOptions(ServerMode::silent));
    for (int i = 0; i < 5; ++i) {
        auto connection = connect(optionsFor(server));
        // Rounds 0, 2 and 4 wait for 1, 2 and 3 hellos in all; rounds 1 and 3 let go right after
        // creation, wherever the set-up stands.
        if (i % 2 == 0) {
            ASSERT_TRUE(server.waitForHellos(static_cast<std::size_t>(i / 2 + 1)));
        }
        connection.reset();  // receives and checks still pending
        mainLoop.loop().runPending();
    }
    // These checks belong to connections that are gone; running them must do no harm and report no
    // death.
    while (scheduler.runNext()) {}
    EXPECT_TRUE(delegate->deaths().empty());
}

}  // namespace
}  // namespace nettest

namespace nettest {
namespace {

// What the server reads of an answer, without the connection it came from.
std::vector<std::string> answersOf(const Loopback::LoopbackServer& server) {
    // One line of text per datagram, such as: -12,34 b65535 last 1 missing 0 seq 1 "wave".
    // Comparing text shows the differing field at once when the two ways disagree.
    std::vector<std::string> answers;
    for (const auto& d : server.datagrams())
        answers.push_back(std::to_string(d.pointerX) + "," + std::to_string(d.pointerY) + " b" +
                          std::to_string(d.buttons) + " last " + std::to_string(d.lastServerFrame) + " missing " +
                          std::to_string(d.missingServerFrame) + " seq " + std::to_string(d.commandSequence) + " \"" +
                          std::string(d.commandBytes.begin(), d.commandBytes.end()) + "\"" + (d.viaTcp ? " tcp" : ""));
    return answers;
}

TEST_F(ConnectionTest, FramesAnsweredOnReceiveCarryWhatTheDelegatesAnswerWould) {
    // The same frames, answered by the delegate on the main queue or by the connection where it
    // read them: acknowledged and unacknowledged commands, a lost frame, a repeated frame.
    const UdpResponse pointer{-12, 34, 0xFFFF};
    const struct Step {
        std::uint32_t frame;
        std::uint8_t ack;
        const char* command;  // queued before the frame, if any
        bool answered;
    } steps[] = {
        {1, 0, "wave", true},   {2, 0, nullptr, true}, {3, 1, "bow", true}, {4, 9, nullptr, true},
        {4, 2, nullptr, false}, {7, 2, nullptr, true}, {8, 2, "sit", true},
    };
    // Indexed by onReceive: 0 holds the delegate's answers, 1 those of the connection.
    std::vector<std::string> byPath[2];
    for (const bool onReceive : {false, true}) {
        SCOPED_TRACE(onReceive ? "answered on receive" : "answered by the delegate");
        LoopbackServer server;
        delegate = std::make_shared<RecordingDelegate>();
        delegate->response = pointer;
        // One side answers at a time; with both, each frame would bring two datagrams and the
        // counts would not fit.
        delegate->answerFrames = !onReceive;
        auto connection = connectAndIdentify(server);
        if (onReceive) connection->answerFramesOnReceive([pointer] { return pointer; });
        std::size_t expected = 0;
        for (const Step& step : steps) {
            if (step.command) connection->send(step.command, false);
            expected += step.answered ? 1 : 0;
            ASSERT_TRUE(sendFrame(server, step.frame, step.ack));
            if (step.answered) {
                ASSERT_TRUE(pumpUntil([&] { return server.datagrams().size() >= expected; })) << step.frame;
            } else {
                // No datagram comes for the repeated frame, so its raw packet is awaited: the
                // fifth, after frames 1, 2, 3 and 4.
                ASSERT_TRUE(pumpUntil([&] { return delegate->count("packet") >= 5u; }));
            }
        }
        byPath[onReceive] = answersOf(server);
        EXPECT_EQ(byPath[onReceive].size(), expected);
        connection->shutDown();
    }
    EXPECT_EQ(byPath[1], byPath[0]);
}

// Answers given where frames are read must not depend on the main queue, so this test waits on the
// server alone and does not pump after the handshake.
TEST_F(ConnectionTest, FramesAreAnsweredWithTheLatestPublishedReportWhileTheDelegateQueueIsBusy) {
    LoopbackServer server;
    delegate->answerFrames = false;
    auto connection = connectAndIdentify(server);
    auto report = std::make_shared<PublishedPointerReport>();
    // The function is called anew for each answer; the shared pointer keeps the report alive as
    // long as the connection may call it.
    connection->answerFramesOnReceive([report] { return report->current(); });
    EXPECT_TRUE(connection->answersFramesOnReceive());

    // The main queue is never run: each answer goes out with what was published when it was read,
    // the three fields whole (negative offsets, all buttons).
    const UdpResponse reports[] = {{-1, 8, 0}, {-32768, 32767, 0xFFFF}, {300, -200, 0}};
    std::size_t count = 0;
    for (const UdpResponse& published : reports) {
        // Published before the frame is sent, so the answer to this frame has to carry it.
        report->publish(published);
        ++count;
        ASSERT_TRUE(sendFrame(server, static_cast<std::uint32_t>(count), 0));
        // A plain wait at the server; exchangeFrame would run the main queue and spoil the point
        // of the test.
        ASSERT_TRUE(server.waitForDatagrams(count));
        const auto answer = server.datagrams()[count - 1];
        EXPECT_EQ(answer.pointerX, published.pointerX);
        EXPECT_EQ(answer.pointerY, published.pointerY);
        EXPECT_EQ(answer.buttons, published.buttonState);
        EXPECT_EQ(answer.lastServerFrame, count);
    }
    EXPECT_EQ(delegate->count("frame:1"), 0u) << "the delegate's queue did not run";
    connection->shutDown();
}

// A main queue late by the whole backlog silences the client: the frames in hand were answered
// as they were read, the ones after them are neither read nor answered. Once the queue runs again
// the delegate hears of the frames in hand, the next frame is answered and names the first
// dropped one as missing, and the server's catch-up from there settles the gap.
TEST_F(ConnectionTest, AMainQueueLateByTheWholeBacklogStopsTheAnswersUntilItRunsAgain) {
    LoopbackServer server;
    delegate->answerFrames = false;
    auto read = std::make_shared<std::atomic<std::size_t>>(0);
    TWConnectionOptions options = optionsFor(server);
    // Used as a counter, not as a fault: it is asked about each datagram read and lets all of them
    // pass. It counts the dropped ones too, so the loop below can keep pace beyond the backlog.
    options.udpReceiveFault = [read](const std::vector<std::uint8_t>&) {
        ++*read;
        return std::error_code{};
    };
    auto connection = connect(std::move(options));
    ASSERT_TRUE(server.waitForIdentification());
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
    connection->answerFramesOnReceive([] { return UdpResponse{7, 8, 0}; });

    constexpr auto kBacklog = static_cast<std::uint32_t>(TWConnection::kMaxFrameBacklog);
    // With a backlog of N, frames N + 1 to N + 8 are dropped.
    constexpr std::uint32_t kLate = kBacklog + 8;  // frames sent while the main queue stands still
    for (std::uint32_t frame = 1; frame <= kLate; ++frame) {
        ASSERT_TRUE(sendFrame(server, frame, 0));
        // One at a time, so that no socket buffer decides what is lost.
        ASSERT_TRUE(eventually([&] { return read->load() >= frame; })) << frame;
    }
    // Frames 1 to N are answered although the main queue has not run since.
    ASSERT_TRUE(server.waitForDatagrams(kBacklog));
    EXPECT_EQ(delegate->count("packet"), 0u) << "the main queue did not run";

    // The main queue runs again.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("frame:" + std::to_string(kBacklog)) == 1; }));
    ASSERT_TRUE(sendFrame(server, kLate + 1, 0));
    ASSERT_TRUE(server.waitForDatagrams(kBacklog + 1));
    ASSERT_TRUE(server.sendFrame(
        ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(kLate + 2).replayFrom(kBacklog + 1).clientAck(0)));
    ASSERT_TRUE(server.waitForDatagrams(kBacklog + 2));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("frame:" + std::to_string(kLate + 2)) == 1; }));

    // Datagrams on the loopback arrive in the order they were sent: the answer to the frame after
    // the drops came after every earlier answer, so none of the dropped frames was answered.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;  // last and missing frame
    for (std::uint32_t frame = 1; frame <= kBacklog; ++frame) expected.emplace_back(frame, 0);
    // Frame N + 9 is answered with N + 1 as the first missing one; frame N + 10 replays from
    // there, so nothing is missing after it.
    expected.emplace_back(kLate + 1, kBacklog + 1);
    expected.emplace_back(kLate + 2, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> answered;
    for (const auto& datagram : server.datagrams()) {
        answered.emplace_back(datagram.lastServerFrame, datagram.missingServerFrame);
    }
    EXPECT_EQ(answered, expected);
    std::vector<std::string> frames;
    for (const UdpFrame& frame : delegate->frames()) frames.push_back(std::to_string(frame.frameNumber));
    std::vector<std::string> heard;
    for (std::uint32_t frame = 1; frame <= kBacklog; ++frame) heard.push_back(std::to_string(frame));
    heard.push_back(std::to_string(kLate + 1));
    heard.push_back(std::to_string(kLate + 2));
    // The delegate hears the same frames that were answered: the backlog and the two sent after
    // it.
    EXPECT_EQ(frames, heard);
    connection->shutDown();
}

TEST_F(ConnectionTest, AnswersSentStraightFromTheReadingThreadEndWithTheLinks) {
    LoopbackServer server;
    delegate->answerFrames = false;
    auto connection = connectAndIdentify(server);
    connection->answerFramesOnReceive([] { return UdpResponse{3, 4, 0}; });
    ASSERT_TRUE(sendFrame(server, 1, 0));
    ASSERT_TRUE(server.waitForDatagrams(1));

    // Once the links are closed no answer goes out, from whichever thread it is sent.
    connection->shutDown();
    ASSERT_TRUE(server.waitForClientClose());
    // Made by hand and sent from the test thread, while the answer to frame 1 came from the
    // reading thread.
    UdpFrame frame;
    frame.frameNumber = 2;
    connection->sendUdp(frame, 0, UdpResponse{5, 6, 0});
    mainLoop.loop().runPending();
    // Gives a datagram sent in error time to arrive before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.datagrams().size(), 1u);

    // A connection let go while its frames are being answered on the reading thread ends there
    // safely, and its thread with it.
    LoopbackServer second;
    auto released = connectAndIdentify(second);
    released->answerFramesOnReceive([] { return UdpResponse{}; });
    // Sent without waiting for answers, so the connection may be let go while some frames are
    // still being read.
    for (std::uint32_t number = 1; number <= 20; ++number) ASSERT_TRUE(sendFrame(second, number, 0));
    released.reset();
    connection.reset();
    // The delegate's queue holds the connection until its events have run.
    EXPECT_TRUE(pumpUntil([] { return TWConnection::waitForIoThreads(std::chrono::milliseconds(1)); }));
}

}  // namespace
}  // namespace nettest
