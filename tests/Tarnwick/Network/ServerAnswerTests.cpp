// What the connection does when the server does not answer, or answers with something it did not
// ask for: either way whoever waits is told, instead of waiting for good.

#include "NetworkTestSupport.h"

#include "Tarnwick/Network/ConnectionErrors.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <netdb.h>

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
        // (On a loaded machine the deadline may strike before the nonce: the same end.)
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

// A DNS server that never answers: the links' set-up ends at its limit as a connect that timed
// out, and neither letting go of the connection nor its I/O thread waits for the look-up, which
// cannot be cut short.
TEST_F(ServerAnswerTest, ALookUpThatNeverAnswersEndsAtTheSetUpLimitAndHoldsNothingUp) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int lookUps = 0;
    };
    auto gate = std::make_shared<Gate>();
    TWConnectionOptions options;
    options.serverAddress = "unanswered-look-up.invalid:5010";
    options.setUpLimit = 200ms;
    options.scheduleHelloCheck = scheduler.scheduler();
    options.lookUp = [gate](const char*, const char*, const addrinfo*, addrinfo**) {
        std::unique_lock lock(gate->mutex);
        ++gate->lookUps;
        gate->changed.wait(lock, [&] { return gate->released; });
        return EAI_AGAIN;
    };
    const auto release = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    };
    auto connection = connect(std::move(options));
    EXPECT_EQ(reasonOfDeath(),
              "Something went wrong connecting to the Tarnwick server (" + std::to_string(ETIMEDOUT) + ").");
    EXPECT_EQ(delegate->count("died"), 1u);

    // Let go of elsewhere, as a completion block lets go of its connection: the join there would
    // wait for the look-up if the I/O thread did.
    DispatchQueue::global(QualityOfService::utility)->async([connection = std::move(connection)] {});
    EXPECT_TRUE(pumpUntil([] { return TWConnection::waitForIoThreads(1ms); }))
        << "the I/O thread waits for the look-up";
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->lookUps, 1);
        EXPECT_FALSE(gate->released);
    }
    release();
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
