// The loopback game server driven by a bare-socket client that speaks the wire formats by hand.

#include "tests/support/LoopbackServer/LoopbackServer.h"

#include "TWCrypto/TWEncrypter.h"
#include "TWProtocolLib/TcpReply.h"
#include "TWProtocolLib/TcpRequest.h"
#include "TWProtocolLib/UDPStreamReader.h"
#include "datautils/MacRoman.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace {

using namespace Loopback;
using asio::ip::tcp;
using asio::ip::udp;
using ProtocolFixtures::TcpReplyBuilder;
namespace Status = ProtocolFixtures::TcpStatusCode;

// The three versions all differ, so a reply that carries one of them in another's place fails the
// comparisons below.
const TWVersion kProtocol = TWVersion::specific(1027, 7);
const TWVersion kImages = TWVersion::specific(412, 0);
const TWVersion kSounds = TWVersion::specific(98, 2);

// A client with plain sockets; every receive gives up after a few seconds instead of hanging.
class RawClient {
public:
    // The server uses one port number for both protocols. Connecting the UDP socket sends nothing;
    // it fixes the peer for later sends and gives the socket the local port that udpPort()
    // reports.
    explicit RawClient(std::uint16_t port) {
        const auto loopback = asio::ip::address_v4::loopback();
        tcp_.connect(tcp::endpoint(loopback, port));
        udp_.connect(udp::endpoint(loopback, port));
    }

    // Exactly `count` bytes, or nothing with the reason in lastError().
    std::optional<Bytes> readTcp(std::size_t count) {
        // The handler below writes to these locals by reference, so this method must not return
        // while the read is still pending. runUntil sees to that.
        Bytes bytes(count);
        bool done = false;
        asio::async_read(tcp_, asio::buffer(bytes), [&](const asio::error_code& ec, std::size_t) {
            error_ = ec;
            done = true;
        });
        runUntil(done, tcp_);
        if (!done || error_) {
            return std::nullopt;
        }
        return bytes;
    }

    // Reads one reply: a two-byte length, then as many bytes as it says. The result is empty if
    // the link ends or stays quiet, and also if the body does not parse.
    std::optional<ReceivedTcpPacket> readReply() {
        const auto length = readTcp(2);
        if (!length) {
            return std::nullopt;
        }
        // The high byte comes first: 0x01 0x2C gives 256 + 44 = 300 bytes of body.
        const auto body = readTcp(static_cast<std::size_t>(((*length)[0] << 8) | (*length)[1]));
        return body ? ReceivedTcpPacket::parse(*body) : std::nullopt;
    }

    std::optional<Bytes> readDatagram() {
        // One receive takes one whole datagram, and what does not fit the buffer is lost. The
        // buffer is therefore made large first and cut to the received size afterwards.
        Bytes bytes(2048);
        bool done = false;
        std::size_t received = 0;
        udp_.async_receive(asio::buffer(bytes), [&](const asio::error_code& ec, std::size_t count) {
            error_ = ec;
            received = count;
            done = true;
        });
        runUntil(done, udp_);
        if (!done || error_) {
            return std::nullopt;
        }
        bytes.resize(received);
        return bytes;
    }

    void writeTcp(std::span<const std::uint8_t> bytes) { asio::write(tcp_, asio::buffer(bytes.data(), bytes.size())); }
    // Every request carries the same three versions, which the log-in test expects to find again
    // in the reply.
    void request(TcpPacketType kind, std::span<const std::uint8_t> payload) {
        writeTcp(tcpEnvelope(kind, kProtocol, kImages, kSounds, payload));
    }
    void sendUdp(std::span<const std::uint8_t> bytes) { udp_.send(asio::buffer(bytes.data(), bytes.size())); }
    void closeTcp() { tcp_.close(); }
    std::uint16_t udpPort() const { return udp_.local_endpoint().port(); }
    asio::error_code lastError() const { return error_; }

    // Token, hello, acknowledgement, identification record, nonce. Returns the nonce.
    Bytes handshake(std::string_view purpose = "Gameplay") {
        const auto token = readTcp(4);
        EXPECT_TRUE(token);
        sendUdp(hello(*token));
        // These two bytes come over TCP in answer to the hello sent over UDP, so reading them
        // shows that the server has linked the two.
        EXPECT_EQ(readTcp(2), (Bytes{0xFF, 0xFF}));
        request(TcpPacketType::survey, identificationRecord(purpose));
        const auto reply = readReply();
        EXPECT_TRUE(reply);
        const auto* nonce = reply ? std::get_if<ReceivedTcpPacket::nonce>(&reply->body) : nullptr;
        // Without a nonce the result is empty, and the checks above have already marked the test
        // as failed.
        return nonce ? nonce->data : Bytes{};
    }

    // Two bytes of 0xFF and then the token. The token was handed out over TCP, so sending it back
    // over UDP tells the server which connection the datagram belongs to.
    static Bytes hello(std::span<const std::uint8_t> token) {
        Bytes bytes{0xFF, 0xFF};
        bytes.insert(bytes.end(), token.begin(), token.end());
        return bytes;
    }

    static Bytes identificationRecord(std::string_view purpose) {
        // With parentheses this is fourteen bytes of 0xFF; braces would make a list of the two
        // bytes 14 and 0xFF.
        Bytes plain(14, 0xFF);
        for (const std::string_view text :
             {purpose, std::string_view("x86_64/6.1.0: PC"), std::string_view("Quorrel 1.0")}) {
            plain.insert(plain.end(), text.begin(), text.end());
            plain.push_back(0);
        }
        // Each text has already been closed by its own zero, so the record ends in two zeros. The
        // whole of it, leading bytes included, is then put through xoredData.
        plain.push_back(0);
        return TWEncrypter::xoredData(plain);
    }

private:
    // Runs the one pending operation until its handler has been called or five seconds have
    // passed.
    template <typename Socket> void runUntil(bool& done, Socket& socket) {
        // A context that has run out of work stays stopped, and without the restart the next run
        // would return at once with the new operation untouched.
        io_.restart();
        io_.run_for(std::chrono::seconds(5));
        if (!done) {
            error_ = asio::error::timed_out;
            // The operation is still pending and its handler refers to the caller's locals.
            // Cancelling makes the handler due with an error, and the second run calls it before
            // those locals go away.
            socket.cancel();
            io_.restart();
            io_.run();
        }
    }

    // Declared before the sockets, which are built on it and have to be destroyed before it.
    asio::io_context io_;
    tcp::socket tcp_{io_};
    udp::socket udp_{io_};
    // The result of the latest receive, where a success clears an earlier error.
    asio::error_code error_;
};

// The client datagram: length, type 3, pointer, buttons, both frame numbers, sequence, command, 0.
Bytes clientDatagram(std::int16_t x, std::int16_t y, std::uint16_t buttons, std::uint32_t last, std::uint32_t missing,
                     std::uint32_t sequence, std::string_view command = {}) {
    // Encoded first, because the length field has to count Mac OS Roman bytes and not the UTF-8
    // bytes of the source text.
    const auto text = encodeMacRomanLossy(command);
    ProtocolFixtures::ByteSink sink;
    // The length does not count its own two bytes. The fixed part is 2 for the type, 4 for the
    // pointer, 2 for the buttons, 12 for the three numbers and 1 for the closing zero, which makes
    // 21. An empty command thus gives a datagram of 23 bytes, and one of ten bytes gives 31 in the
    // field and 33 in all.
    sink.u16(static_cast<std::uint16_t>(21 + text.size())).u16(3).i16(x).i16(y).u16(buttons);
    sink.u32(last).u32(missing).u32(sequence).bytes(text).u8(0);
    return sink.take();
}

// One account with two paid slots, one of them taken by Brin, so exactly one more character can be
// created. The quotation mark left open in the welcome text has to come back unchanged in the
// log-in reply.
Options gameOptions() {
    Options options;
    options.characters = {{"Brin", "secret"}};
    options.accounts = {{.name = "acct", .password = "hunter2", .paidSlots = 2, .characters = {"Brin"}}};
    options.welcomeMessage = "Welcome back, \"Brin";
    return options;
}

// The pointer leads into the reply that was passed in, so it is good only as long as that reply
// lives. It is null when there was no reply or one of another kind.
const LoginResponse* loginOutcome(const std::optional<ReceivedTcpPacket>& reply) {
    const auto* body = reply ? std::get_if<ReceivedTcpPacket::loginResponse>(&reply->body) : nullptr;
    return body ? &body->outcome : nullptr;
}

// One connection is taken through a whole session. The steps build on each other: the log-ins need
// the nonce, and the frame needs the UDP address learnt from the hello.
TEST(LoopbackServer, HandshakeIdentificationLogInAndDatagrams) {
    LoopbackServer server(gameOptions());
    RawClient client(server.port());

    const Bytes nonce = client.handshake();
    // gameOptions sets no nonce, so the one received must be the default.
    EXPECT_EQ(nonce, Options{}.nonce);
    ASSERT_TRUE(server.waitForUdpPeer());
    // Connections are numbered from 1, and this client is the first.
    EXPECT_EQ(server.observed().udpPorts.at(1), client.udpPort());

    const auto ids = server.identifications();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ids[0].wellFormed);
    EXPECT_EQ(ids[0].purpose, "Gameplay");
    EXPECT_EQ(ids[0].systemDescription, "x86_64/6.1.0: PC");
    EXPECT_EQ(ids[0].client, "Quorrel 1.0");

    // Wrong password first, then the right one; replies carry the client's own versions back.
    client.request(TcpPacketType::login, loginPacket("Brin", "wrong", nonce));
    const auto refused = client.readReply();
    ASSERT_TRUE(loginOutcome(refused));
    const auto* failure = std::get_if<LoginResponse::failure>(&loginOutcome(refused)->value);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, TcpStatusValue::Case::badCharacterPass);
    EXPECT_EQ(refused->serverVersion, kProtocol);
    EXPECT_EQ(refused->imageVersion, kImages);
    EXPECT_EQ(refused->soundVersion, kSounds);

    // A refusal leaves the link open and the nonce in force, so the second attempt is made with
    // both unchanged.
    client.request(TcpPacketType::login, loginPacket("Brin", "secret", nonce));
    const auto accepted = client.readReply();
    ASSERT_TRUE(loginOutcome(accepted));
    EXPECT_EQ(*loginOutcome(accepted), (LoginResponse{LoginResponse::success{"Welcome back, \"Brin"}}));

    // Both attempts are kept in order of arrival, the refused one with the status it was answered
    // with.
    const auto logins = server.observed().logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].firstName, "Brin");
    EXPECT_FALSE(logins[0].proofValid);
    EXPECT_EQ(logins[0].replyStatus, Status::badCharacterPass);
    EXPECT_TRUE(logins[1].proofValid);
    EXPECT_EQ(logins[1].replyStatus, Status::fine);

    // A frame reaches the client intact.
    TextSegment text;
    text.messages = {"Hello there."};
    ProtocolFixtures::UdpFrameBuilder frame(kProtocol);
    // The position entry refers by its id, 4, to the mobile described just before it.
    frame.frameNumber(1)
        .clientAck(1)
        .mobile({.mobileId = 4, .charType = MobileType::player, .imageId = 77, .name = "Brin", .colors = {}})
        .position(4, {.frame = 0, .x = -3, .y = 9, .tag = 0})
        .segment(text);
    ASSERT_TRUE(server.sendFrame(frame));
    const auto datagram = client.readDatagram();
    ASSERT_TRUE(datagram);
    UDPStreamReader reader(kProtocol);
    const auto parsed = reader.parse(*datagram);
    ASSERT_TRUE(parsed);
    // The frame that the reader decodes is compared with the builder's own picture of what it put
    // in.
    EXPECT_EQ(parsed->frame, frame.frame());
    ASSERT_EQ(parsed->segments.size(), 1u);
    EXPECT_EQ(parsed->segments[0].messages, text.messages);

    // Client datagrams over UDP (with and without a command), one over TCP, one malformed.
    client.sendUdp(clientDatagram(-5, 12, 1, 1, 0, 1));
    client.sendUdp(clientDatagram(0, 0, 0, 7, 3, 2, "/wave café"));
    client.writeTcp(clientDatagram(1, 2, 0, 8, 0, 3, "/be-who"));
    // Three bytes, where even a datagram without a command has 23. The server is to record it as
    // malformed rather than pass over it.
    client.sendUdp(Bytes{0x00, 0x03, 0x00});
    // A send returns before the server has read the data, so the list is fetched only once all
    // four have been counted.
    ASSERT_TRUE(server.waitForDatagrams(4));
    // This is a copy, free to be reordered. The partition keeps the order within each group and
    // puts the TCP one last, which gives the plain datagram, the one with a command, the malformed
    // one and then the TCP one.
    auto datagrams = server.datagrams();
    // UDP and TCP arrive on different paths; order them by what they are.
    std::stable_partition(datagrams.begin(), datagrams.end(), [](const ClientDatagram& d) { return !d.viaTcp; });
    ASSERT_EQ(datagrams.size(), 4u);

    const auto& plain = datagrams[0];
    EXPECT_TRUE(plain.wellFormed);
    EXPECT_EQ(plain.connectionId, 1u);
    EXPECT_EQ(plain.size, 23u);
    EXPECT_EQ(plain.lengthField, 21u);
    EXPECT_EQ(plain.type, 3u);
    EXPECT_EQ(plain.pointerX, -5);
    EXPECT_EQ(plain.pointerY, 12);
    EXPECT_EQ(plain.buttons, 1u);
    EXPECT_EQ(plain.lastServerFrame, 1u);
    EXPECT_EQ(plain.commandSequence, 1u);
    EXPECT_TRUE(plain.command.empty());

    const auto& withCommand = datagrams[1];
    EXPECT_TRUE(withCommand.wellFormed);
    EXPECT_EQ(withCommand.lastServerFrame, 7u);
    EXPECT_EQ(withCommand.missingServerFrame, 3u);
    EXPECT_EQ(withCommand.command, "/wave café");
    EXPECT_EQ(withCommand.commandBytes.size(), 10u);  // é is one Mac OS Roman byte

    EXPECT_FALSE(datagrams[2].wellFormed);
    EXPECT_EQ(datagrams[2].size, 3u);

    EXPECT_TRUE(datagrams[3].viaTcp);
    EXPECT_TRUE(datagrams[3].wellFormed);
    EXPECT_EQ(datagrams[3].command, "/be-who");
    EXPECT_EQ(datagrams[3].commandSequence, 3u);

    // Only the TCP link is closed and the client's UDP socket stays open, yet sending a frame has
    // to fail once the server has noticed the close.
    client.closeTcp();
    EXPECT_TRUE(server.waitForClientClose());
    EXPECT_FALSE(server.sendFrame(frame));
}

TEST(LoopbackServer, AccountRequestsReadAndChangeTheAccountTable) {
    LoopbackServer server(gameOptions());
    RawClient client(server.port());
    const Bytes nonce = client.handshake("AccountCheck");

    // Sends one request and brings the three kinds of account reply down to the one type they
    // share. No reply, or one of another kind, becomes a connectionError with its own text, so a
    // failed comparison shows which of the two it was.
    auto accountReply = [&](TcpPacketType kind, std::span<const std::uint8_t> payload) -> AccountResponse {
        client.request(kind, payload);
        const auto reply = client.readReply();
        if (!reply) {
            return {AccountResponse::connectionError{"no reply"}};
        }
        if (const auto* info = std::get_if<ReceivedTcpPacket::accountResponse>(&reply->body)) {
            return info->outcome;
        }
        if (const auto* created = std::get_if<ReceivedTcpPacket::createCharacterResponse>(&reply->body)) {
            return created->outcome;
        }
        if (const auto* deleted = std::get_if<ReceivedTcpPacket::deleteCharacterResponse>(&reply->body)) {
            return deleted->outcome;
        }
        return {AccountResponse::connectionError{"unexpected kind"}};
    };
    auto characters = [](const AccountResponse& response) {
        const auto* success = std::get_if<AccountResponse::success>(&response.value);
        // A refusal gives a list with a marker in it, which cannot be mistaken for a list of
        // characters, not even for an empty one.
        return success ? success->characters : std::vector<std::string>{"<not a success>"};
    };

    const auto info = accountReply(TcpPacketType::acountInfoInquiry, accountStatusPacket("acct", "hunter2", nonce));
    // The 2 is paidSlots and Brin the account's one character. The other three numbers are not set
    // in gameOptions and come from the server's side.
    EXPECT_EQ(info, (AccountResponse{AccountResponse::success{2030, 1, 31, 2, {"Brin"}}}));

    const auto wrong = accountReply(TcpPacketType::acountInfoInquiry, accountStatusPacket("acct", "nope", nonce));
    const auto* refusal = std::get_if<AccountResponse::failure>(&wrong.value);
    ASSERT_TRUE(refusal);
    // A wrong account password has a status of its own, other than the badCharacterPass of a
    // failed character log-in.
    EXPECT_EQ(refusal->status, TcpStatusValue::Case::invalidPassword);

    // The reply to a successful change lists the characters as they stand after it, so the new
    // name can be checked without asking again.
    EXPECT_EQ(characters(accountReply(TcpPacketType::createCharacter,
                                      makeFourFieldAccountPacket("acct", "hunter2", nonce, "Cara", "cara-pw"))),
              (std::vector<std::string>{"Brin", "Cara"}));
    EXPECT_EQ(server.characterPassword("Cara"), "cara-pw");
    // Both slots are taken now.
    const auto full =
        accountReply(TcpPacketType::createCharacter, makeFourFieldAccountPacket("acct", "hunter2", nonce, "Dax", "pw"));
    ASSERT_TRUE(std::holds_alternative<AccountResponse::failure>(full.value));
    // Dax would be the third character on an account with two slots. The password is right, so the
    // missing slot is the only ground for refusal.
    EXPECT_EQ(std::get<AccountResponse::failure>(full.value).status, TcpStatusValue::Case::noFreeSlot);

    // Sent without accountReply, which does not know this kind of reply. The answer is judged by
    // its status, and the new password is then read from the server itself.
    client.request(TcpPacketType::passwordChange,
                   makeFourFieldAccountPacket("acct", "hunter2", nonce, "Brin", "fresh"));
    const auto changed = client.readReply();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, TcpStatusValue::Case::fine);
    EXPECT_EQ(server.characterPassword("Brin"), "fresh");

    EXPECT_EQ(characters(accountReply(TcpPacketType::deleteCharacter,
                                      makeThreeFieldAccountPacket("acct", "hunter2", nonce, "Cara"))),
              (std::vector<std::string>{"Brin"}));
    // A deleted character has no password entry left at all, rather than an empty password.
    EXPECT_FALSE(server.characterPassword("Cara"));

    const auto requests = server.authRequests();
    // Refused requests count too: the inquiry, the one with the wrong password, the creations of
    // Cara and Dax, the password change and the deletion make six. Index 2 is therefore Cara's
    // creation.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2].characterName, "Cara");
    EXPECT_EQ(requests[2].characterPassword, "cara-pw");
}

TEST(LoopbackServer, TestsChooseTheReplies) {
    LoopbackServer server(gameOptions());
    const TcpReplyBuilder builder(ProtocolFixtures::TcpServerVersions{kProtocol, kImages, kSounds});

    // A log-in before any identification record is refused as the real server would.
    {
        // Lives only within these braces, so its link is gone before the second client connects.
        RawClient client(server.port());
        const auto token = client.readTcp(4);
        ASSERT_TRUE(token);
        client.sendUdp(RawClient::hello(*token));
        ASSERT_EQ(client.readTcp(2), (Bytes{0xFF, 0xFF}));
        // No nonce has been received on this link, so the proof is made with the server's known
        // default. It would be right, which leaves the missing identification record as the reason
        // for the refusal.
        client.request(TcpPacketType::login, loginPacket("Brin", "secret", Options{}.nonce));
        const auto reply = client.readReply();
        ASSERT_TRUE(loginOutcome(reply));
        EXPECT_EQ(std::get<LoginResponse::failure>(loginOutcome(reply)->value).status,
                  TcpStatusValue::Case::noSurveyPacket);
    }

    // A canned reply replaces the computed one; a handler wins over both and may send several.
    server.setCannedReply(TcpPacketType::login, builder.login(Status::alreadyLoggedIn, "Already playing."));
    // Returning nullopt leaves a request to the canned or computed reply. This handler takes only
    // the identification record, so the log-in further down still gets the canned one.
    server.setRequestHandler([&](const TcpRequest& request, const Bytes& nonce) -> std::optional<std::vector<Bytes>> {
        if (request.kind != TcpPacketType::survey) {
            return std::nullopt;
        }
        // The first packet carries the server's real nonce, so the handshake and the later proof
        // work as usual. The second is the extra one that the test looks for.
        return std::vector<Bytes>{builder.nonce(nonce), builder.nonce(Bytes(16, 0x42))};
    });
    RawClient client(server.port());
    const Bytes nonce = client.handshake();
    // Replies come off the link in the order they were sent, so the extra nonce has to be read
    // before the answer to the log-in can be.
    const auto second = client.readReply();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, (ReceivedTcpPacket::TypedBody{ReceivedTcpPacket::nonce{Bytes(16, 0x42)}}));

    client.request(TcpPacketType::login, loginPacket("Brin", "secret", nonce));
    const auto reply = client.readReply();
    ASSERT_TRUE(loginOutcome(reply));
    EXPECT_EQ(std::get<LoginResponse::failure>(loginOutcome(reply)->value).status,
              TcpStatusValue::Case::alreadyLoggedIn);
    // One log-in came from the first client and one from this one.
    ASSERT_TRUE(server.waitForAuthRequests(2));
    EXPECT_TRUE(server.authRequests().back().proofValid);  // still judged, for the test to inspect
    EXPECT_EQ(server.authRequests().back().replyStatus, Status::alreadyLoggedIn);

    // Anything can be pushed on the TCP link at any time.
    ASSERT_TRUE(server.sendTcpReply(builder.updateRequired("http://127.0.0.1/updates/")));
    const auto update = client.readReply();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->body,
              (ReceivedTcpPacket::TypedBody{ReceivedTcpPacket::updateRequired{"http://127.0.0.1/updates/"}}));
}

TEST(LoopbackServer, SilentServerRecordsHellosButNeverAcknowledges) {
    Options options = gameOptions();
    options.mode = ServerMode::silent;
    LoopbackServer server(options);
    RawClient client(server.port());
    const auto token = client.readTcp(4);
    ASSERT_TRUE(token);
    for (int i = 0; i < 3; ++i) {
        client.sendUdp(RawClient::hello(*token));
    }
    // A datagram can still be on its way after the send returns, so the counts are read only once
    // all three hellos are in.
    ASSERT_TRUE(server.waitForHellos(3));
    EXPECT_EQ(server.observed().helloCount(1), 3u);
    EXPECT_EQ(server.observed().acknowledgedHellos, 0u);
    // The next bytes on the link are the nonce's answer to a record, not an acknowledgement.
    client.request(TcpPacketType::survey, RawClient::identificationRecord("Gameplay"));
    // Had an acknowledgement been sent, its FF FF would be read here as a length of 65535, and no
    // reply would come out.
    const auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<ReceivedTcpPacket::nonce>(reply->body));
}

TEST(LoopbackServer, DroppingUdpLosesTheHello) {
    Options options = gameOptions();
    options.dropAllUdp = true;
    LoopbackServer server(options);
    RawClient client(server.port());
    const auto token = client.readTcp(4);
    ASSERT_TRUE(token);
    client.sendUdp(RawClient::hello(*token));
    // The hello is the only datagram sent, so a count of one means that the server has received it
    // and thrown it away. Only then does a hello count of zero prove anything.
    ASSERT_TRUE(server.waitUntil([](const Observed& o) { return o.droppedDatagrams == 1; }));
    EXPECT_EQ(server.helloCount(), 0u);
    // With no hello taken in, sending to the client over UDP has to report failure.
    EXPECT_FALSE(server.sendDatagram(Bytes{1, 2, 3}));
}

// How the server ends the link, by an orderly close or a reset, and the step after which it does
// so.
struct EndingCase {
    ServerMode mode;
    ServerStep step;
};

class LoopbackServerEnding : public ::testing::TestWithParam<EndingCase> {};

// The client goes through the normal steps up to the chosen one; the next read finds the link
// closed (end of stream) or reset.
TEST_P(LoopbackServerEnding, EndsTheLinkAtTheChosenStep) {
    const auto [mode, step] = GetParam();
    LoopbackServer server(gameOptions());
    // Set before the client connects, because the earliest step takes effect as soon as the
    // connection is accepted.
    server.setMode(mode, step);
    RawClient client(server.port());

    // The outcome of the read that should find the link ended. A value left in it means that the
    // server was still sending.
    std::optional<Bytes> last;
    if (step == ServerStep::afterAccept) {
        // The server ends the link before it sends a token, so the very first read has to fail.
        last = client.readTcp(4);
    } else {
        const auto token = client.readTcp(4);
        ASSERT_TRUE(token);
        client.sendUdp(RawClient::hello(*token));
        // For afterHello this is the read that must fail. For the later steps it must still bring
        // the acknowledgement.
        last = client.readTcp(2);
        if (step != ServerStep::afterHello) {
            ASSERT_EQ(last, (Bytes{0xFF, 0xFF}));
            client.request(TcpPacketType::survey, RawClient::identificationRecord("Gameplay"));
            const auto nonce = client.readReply();
            // Only whether a reply came matters, so a reply is turned into empty bytes and none
            // into an empty optional, which lets the check at the end serve every step.
            last = nonce ? Bytes{} : std::optional<Bytes>{};
            if (step == ServerStep::afterLogin) {
                ASSERT_TRUE(nonce);
                const auto& nonceBytes = std::get<ReceivedTcpPacket::nonce>(nonce->body).data;
                client.request(TcpPacketType::login, loginPacket("Brin", "secret", nonceBytes));
                // The log-in reply itself still arrives whole.
                ASSERT_TRUE(loginOutcome(client.readReply()));
                // Nothing more is due after the log-in reply, so two further bytes are asked for
                // just to see how the link ended.
                last = client.readTcp(2);
            }
        }
    }
    EXPECT_FALSE(last);
    // An orderly close reaches the client as end of stream and a reset as connection_reset.
    // lastError() still belongs to the read that failed, as no other receive has followed it.
    if (mode == ServerMode::close) {
        EXPECT_EQ(client.lastError(), asio::error::eof) << client.lastError().message();
    } else {
        EXPECT_EQ(client.lastError(), asio::error::connection_reset) << client.lastError().message();
    }
}

// Both ways of ending the link are paired with each of the four steps, which makes eight cases.
INSTANTIATE_TEST_SUITE_P(Steps, LoopbackServerEnding,
                         ::testing::Values(EndingCase{ServerMode::close, ServerStep::afterAccept},
                                           EndingCase{ServerMode::reset, ServerStep::afterAccept},
                                           EndingCase{ServerMode::close, ServerStep::afterHello},
                                           EndingCase{ServerMode::reset, ServerStep::afterHello},
                                           EndingCase{ServerMode::close, ServerStep::afterIdentification},
                                           EndingCase{ServerMode::reset, ServerStep::afterIdentification},
                                           EndingCase{ServerMode::close, ServerStep::afterLogin},
                                           EndingCase{ServerMode::reset, ServerStep::afterLogin}));

}  // namespace
