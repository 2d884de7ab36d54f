#pragma once
// A small game server on 127.0.0.1 for tests: the peer of the client's game-server connection.
//
// One TCP listener and one UDP socket share a port. For every TCP connection the server sends the
// 4-byte token, waits for the UDP hello (0xFF 0xFF + token), answers with the 2-byte duplex
// acknowledgement over TCP, reads the scrambled identification record (a survey request), sends
// its nonce, and answers log-in and account requests from a small table of accounts and
// characters (or from a test's own handler). Afterwards a test streams frames over UDP and reads
// back the client datagrams, which the server records parsed.
//
// Everything runs on one private thread; every public member is safe to call from any thread.
// A RequestHandler runs on the server's thread: it may send and read records, but must not wait
// (the wait helpers would block the very thread that records). The server has no timers of its
// own: it only reacts, so it never slows a test down.

#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TcpPacketType.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ProtocolFixtures {
class UdpFrameBuilder;
}

namespace Loopback {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// How the server treats each TCP connection.
enum class ServerMode {
    normal,
    silent,  // sends the token but never acknowledges a hello (the client keeps retrying)
    mute,    // accepts the connection and never sends a byte
    close,   // closes the TCP link (FIN) at `failureStep`
    reset,   // resets the TCP link (RST, SO_LINGER 0) at `failureStep`
};

// Where close and reset strike.
enum class ServerStep {
    afterAccept,          // at once, before the token is sent
    afterHello,           // on the matching hello, instead of the acknowledgement
    afterIdentification,  // on the identification record, instead of the nonce
    afterLogin,           // once the log-in reply (accept or refusal) has been written
};

struct Character {
    std::string name;
    std::string password;
};

struct Account {
    std::string name;
    std::string password;
    std::uint16_t expiryYear = 2030;
    std::uint8_t expiryMonth = 1;
    std::uint8_t expiryDay = 31;
    std::uint32_t paidSlots = 3;
    std::vector<std::string> characters;  // names; their passwords live in Options::characters
};

// One request as the server received it (length field included in `raw`).
struct TcpRequest {
    std::uint32_t connectionId = 0;
    std::uint16_t kindCode = 0;
    std::optional<TcpPacketType> kind;
    bool wellFormed = false;  // envelope length agrees with the byte count
    TWVersion protocolVersion;
    TWVersion imageFileVersion;
    TWVersion soundFileVersion;
    Bytes payload;  // as sent (scrambled)
    Bytes raw;
};

// The unscrambled identification record of a survey request.
struct Identification {
    std::uint32_t connectionId = 0;
    // Fourteen 0xFF bytes, three zero-terminated texts and one final 0 byte, nothing more.
    bool wellFormed = false;
    std::string purpose;
    std::string systemDescription;
    std::string client;
    Bytes plain;
};

// One authenticated request (log-in or account operation) and the server's verdict.
struct AuthRequest {
    std::uint32_t connectionId = 0;
    TcpPacketType kind = TcpPacketType::login;
    bool decoded = false;   // the payload had the expected fields
    std::string firstName;  // character (log-in) or account name
    std::optional<std::string> characterName;
    std::optional<std::string> characterPassword;  // deciphered block of create / password change
    bool proofValid = false;                       // proved the password the server knows for firstName
    std::int16_t replyStatus = 0;                  // status of the reply sent (or 0 when a handler replied)
};

// A client datagram (over UDP, or over TCP when `viaTcp`).
struct ClientDatagram {
    std::uint32_t connectionId = 0;  // 0: from an address no hello announced
    bool viaTcp = false;
    // At least 23 bytes, length field = size - 2, type 3 and a trailing 0 byte.
    bool wellFormed = false;
    std::size_t size = 0;
    std::uint16_t lengthField = 0;
    std::uint16_t type = 0;
    std::int16_t pointerX = 0;
    std::int16_t pointerY = 0;
    std::uint16_t buttons = 0;
    std::uint32_t lastServerFrame = 0;
    std::uint32_t missingServerFrame = 0;
    std::uint32_t commandSequence = 0;
    Bytes commandBytes;   // Mac OS Roman, no terminator
    std::string command;  // UTF-8
    Bytes raw;
    // When the kernel received it (CLOCK_REALTIME, from SO_TIMESTAMPNS); 0 over TCP or when the
    // kernel gave no time.
    std::chrono::nanoseconds receivedAt{0};
};

struct Hello {
    std::uint32_t connectionId = 0;  // 0: no connection has this token
    std::uint16_t fromPort = 0;
    Bytes bytes;
};

// Everything the server has seen, in arrival order.
struct Observed {
    std::size_t acceptedConnections = 0;
    std::size_t acknowledgedHellos = 0;  // duplex acknowledgements sent
    std::size_t connectionsClosedByClient = 0;
    std::size_t droppedDatagrams = 0;                 // discarded by dropAllUdp
    std::size_t unrecordedDatagrams = 0;              // received after the record list was full
    std::map<std::uint32_t, std::uint16_t> udpPorts;  // connection id -> the client's UDP port
    std::vector<Hello> hellos;
    std::vector<TcpRequest> requests;
    std::vector<Identification> identifications;
    std::vector<AuthRequest> authRequests;
    std::vector<ClientDatagram> datagrams;
    // When the last datagram the server sent left it (CLOCK_REALTIME, taken just before the send
    // call, which on the loopback puts it in the client's socket before it returns); 0 before any.
    std::chrono::nanoseconds lastDatagramSentAt{0};

    std::size_t helloCount(std::uint32_t connectionId) const;
    std::vector<AuthRequest> logins() const;
};

// A test's own answer to a request: reply records without their length field (see
// ProtocolFixtures::TcpReplyBuilder); an empty list sends nothing. nullopt lets the server answer
// as usual. `nonce` is the nonce this connection was sent.
using RequestHandler = std::function<std::optional<std::vector<Bytes>>(const TcpRequest& request, const Bytes& nonce)>;

struct Options {
    std::uint16_t port = 0;  // 0: a free port
    ServerMode mode = ServerMode::normal;
    ServerStep failureStep = ServerStep::afterAccept;
    bool dropAllUdp = false;  // discard every incoming datagram (hellos included), send none
    std::array<std::uint8_t, 2> duplexAck{0xFF, 0xFF};
    // Reply header versions; absent: echo the versions of the request being answered, so the
    // client's version check finds them the same.
    std::optional<ProtocolFixtures::TcpServerVersions> versions;
    Bytes nonce = {0x6E, 0x6F, 0x6E, 0x63, 0x65, 0x2D, 0x74, 0x61, 0x72, 0x6E, 0x77, 0x69, 0x63, 0x6B, 0x21, 0x3F};
    bool sendNonce = true;  // answer the identification record with the nonce
    std::string welcomeMessage = "Welcome to Tarnwick.";
    std::string passwordChangedMessage = "Password changed.";
    std::vector<Character> characters;
    std::vector<Account> accounts;
};

class LoopbackServer {
public:
    explicit LoopbackServer(Options options = {});
    // Closes every socket and joins the server's thread.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>", the form the client's alternate-server setting takes.
    std::string address() const;

    // ---- configuration (takes effect for what happens next) ----
    void setMode(ServerMode mode, ServerStep step = ServerStep::afterAccept);
    void setDropAllUdp(bool drop);
    void setRequestHandler(RequestHandler handler);
    // A fixed reply record for every request of this kind (replaces the computed answer).
    void setCannedReply(TcpPacketType kind, Bytes replyRecord);
    void clearCannedReplies();
    void addCharacter(Character character);
    void addAccount(Account account);
    std::vector<Account> accounts() const;
    std::optional<std::string> characterPassword(const std::string& name) const;

    // ---- sending; false when there is no such live connection or UDP address (yet) ----
    // Connection ids count from 1 in accept order; 0 means the newest connection.
    bool sendDatagram(std::span<const std::uint8_t> bytes, std::uint32_t connectionId = 0);
    bool sendFrame(const ProtocolFixtures::UdpFrameBuilder& frame, std::uint32_t connectionId = 0);
    // Every datagram in one visit to the server's thread, in order, so that a test can send them
    // from the server's address faster than one visit each allows (a flood). Returns how many the
    // socket took.
    std::size_t sendDatagrams(std::span<const Bytes> datagrams, std::uint32_t connectionId = 0);
    // A reply record (no length field) framed with its length, or raw bytes, on the TCP link.
    bool sendTcpReply(std::span<const std::uint8_t> replyRecord, std::uint32_t connectionId = 0);
    bool sendTcpRaw(std::span<const std::uint8_t> bytes, std::uint32_t connectionId = 0);
    // Ends a TCP link now: FIN, or RST when `reset`.
    bool closeConnection(std::uint32_t connectionId = 0, bool reset = false);

    // ---- what was received ----
    Observed observed() const;
    std::vector<ClientDatagram> datagrams() const;
    // The datagrams recorded so far, handed over and forgotten: a server that runs for long (the
    // demo server) reads each one once, and its record never fills (past a bound the server stops
    // recording, and a reader that waits for more would wait for good).
    std::vector<ClientDatagram> takeDatagrams();
    std::vector<Identification> identifications() const;
    std::vector<AuthRequest> authRequests() const;
    std::vector<TcpRequest> requests() const;
    std::size_t helloCount() const;

    // Block until the predicate holds over what was observed (checked at once and after every
    // change); false on timeout. The predicate runs under the server's record lock: it must not
    // call back into the server.
    bool waitUntil(const std::function<bool(const Observed&)>& predicate,
                   std::chrono::milliseconds timeout = 10s) const;
    bool waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    bool waitForHellos(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    // The newest connection has a known UDP address (its hello arrived).
    bool waitForUdpPeer(std::chrono::milliseconds timeout = 10s) const;
    bool waitForIdentification(std::chrono::milliseconds timeout = 10s) const;
    bool waitForAuthRequests(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    bool waitForClientClose(std::size_t count = 1, std::chrono::milliseconds timeout = 10s) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Loopback
