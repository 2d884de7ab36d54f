// What the connection does when the server does not answer, or answers with something it did not
// ask for: either way whoever waits is told, instead of waiting for good.

#include "NetworkTestSupport.h"

#include "Tarnwick/Network/ConnectionErrors.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

namespace nettest {
namespace {

using Loopback::LoopbackServer;
using Loopback::ServerMode;
using ProtocolFixtures::TcpReplyBuilder;
using ProtocolFixtures::TcpServerVersions;
using namespace std::chrono_literals;

class ServerAnswerTest : public ConnectionTest {
protected:
    std::shared_ptr<TWConnection> connectWithin(LoopbackServer& server, std::chrono::milliseconds deadline) {
        auto options = optionsFor(server);
        options.answerDeadline = deadline;
        return connect(std::move(options));
    }

    // Runs the main queue until the connection has died; the reason it gave.
    std::optional<std::string> reasonOfDeath() {
        if (!pumpUntil([&] { return !delegate->deaths().empty(); })) return "(still alive)";
        return delegate->deaths().front();
    }

    const TcpReplyBuilder replies{TcpServerVersions{kProtocol, kImages, kSounds}};
};

// The hello checks are held by the test's scheduler, so only the deadline can end these.
TEST_F(ServerAnswerTest, ASilentServerEndsTheConnectionAtTheDeadlineWhereverItFallsSilent) {
    struct Case {
        const char* what;
        ServerMode mode;
        bool sendNonce;
        bool logIn;
    };
    const Case cases[] = {
        {"accepts and never sends a byte", ServerMode::mute, true, false},
        {"sends the token, never acknowledges the hello", ServerMode::silent, true, false},
        {"never sends the nonce", ServerMode::normal, false, false},
        {"never answers the log-in", ServerMode::normal, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate = std::make_shared<RecordingDelegate>();
        Loopback::Options options;
        options.mode = c.mode;
        options.sendNonce = c.sendNonce;
        LoopbackServer server(options);
        // An empty answer: the server reads the log-in and sends nothing back.
        server.setRequestHandler([](const Loopback::TcpRequest& request, const Loopback::Bytes&) {
            return request.kind == TcpPacketType::login ? std::optional<std::vector<Loopback::Bytes>>(std::vector<Loopback::Bytes>{})
                                                        : std::nullopt;
        });
        auto connection = connectWithin(server, 300ms);
        // (On a loaded machine the set-up's own deadline may strike first: the same end.)
        if (c.logIn && pumpUntil([&] { return delegate->count("nonce") == 1 || delegate->count("died") == 1; }) &&
            delegate->count("nonce") == 1) {
            connection->sendLogin("Bob", "secret", delegate->nonces().front());
        }
        EXPECT_EQ(reasonOfDeath(), ConnectionText::noAnswer);
        EXPECT_TRUE(server.waitForClientClose()) << "the client's socket stays open";
        EXPECT_EQ(delegate->count("died"), 1u);
    }
}

TEST_F(ServerAnswerTest, AReplyOfAnotherKindThanTheOneAwaitedEndsTheConnection) {
    ScopedLogCapture logs;
    // 777 names no kind; the largest reply a length field allows.
    const auto giant = replies.record(777, 0, std::vector<std::uint8_t>(65535 - 16, 0xAB));
    struct Case {
        const char* what;
        TcpPacketType answering;  // the request the reply answers
        Loopback::Bytes reply;
        std::optional<std::string> event;  // what the delegate hears instead of a death
    };
    const Case cases[] = {
        {"a reply of unknown kind to the log-in", TcpPacketType::login, giant, std::nullopt},
        {"an account reply to the log-in", TcpPacketType::login,
         replies.accountRefusal(TcpPacketType::acountInfoInquiry, ProtocolFixtures::TcpStatusCode::invalidPassword, "No."),
         std::nullopt},
        {"a log-in reply instead of the nonce", TcpPacketType::survey, replies.login(0, "Welcome"), std::nullopt},
        {"a reply of unknown kind instead of the nonce", TcpPacketType::survey, giant, std::nullopt},
        // An update demand answers whatever was asked, whatever its body.
        {"an update demand with a garbage body", TcpPacketType::login,
         replies.record(TcpPacketType::login, ProtocolFixtures::TcpStatusCode::updateRequired,
                        std::vector<std::uint8_t>{0xFF, 0x01, 0x00, 0xC3, 0x28, 0x7F}),
         "updateRequired:"},
        {"the log-in reply", TcpPacketType::login, replies.login(0, "Welcome"), "login:success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate = std::make_shared<RecordingDelegate>();
        LoopbackServer server;
        server.setCannedReply(c.answering, c.reply);
        auto connection = connect(optionsFor(server));
        if (c.answering == TcpPacketType::login) {
            ASSERT_TRUE(pumpUntil([&] { return delegate->count("nonce") == 1; }));
            connection->sendLogin("Bob", "secret", delegate->nonces().front());
        }
        if (!c.event) {
            EXPECT_EQ(reasonOfDeath(), ConnectionText::unexpectedReply);
            EXPECT_TRUE(server.waitForClientClose());
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] {
            const auto events = delegate->events();
            return std::any_of(events.begin(), events.end(),
                               [&](const std::string& e) { return e.rfind(*c.event, 0) == 0; });
        })) << "no " << *c.event;
        EXPECT_TRUE(delegate->deaths().empty());
        connection->shutDown();
    }
    // The giant reply is logged by its size and an excerpt, not whole.
    std::size_t logged = 0;
    for (const auto& record : logs.records()) {
        if (record.message != "Failed to parse TCP packet") continue;
        ++logged;
        EXPECT_EQ(record.metadata.at("size"), "65535");
        EXPECT_EQ(record.metadata.at("data").size(), 128u);
    }
    EXPECT_EQ(logged, 2u);
}

TEST_F(ServerAnswerTest, ClosingAllLinksWakesAThreadWaitingOnASilentServer) {
    Loopback::Options options;
    options.mode = ServerMode::mute;
    LoopbackServer server(options);
    // The real deadline: only the closing can end the wait in time.
    auto connection = connect(optionsFor(server));
    ASSERT_TRUE(server.waitUntil([](const Loopback::Observed& o) { return o.acceptedConnections == 1; }));

    // Still held, as work the main queue never runs holds one at the process's end.
    TWConnection::closeAllLinks();
    EXPECT_TRUE(pumpUntil([] { return TWConnection::waitForIoThreads(1ms); }));
    EXPECT_TRUE(server.waitForClientClose());
}

}  // namespace
}  // namespace nettest
