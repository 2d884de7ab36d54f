/*
 * Plays the game server for tests over real TCP and UDP sockets on 127.0.0.1. One background
 * thread runs the network work, while test threads change the settings, push data and wait for
 * what was seen. A connection gets a token over TCP, the client sends it back in a UDP hello, and
 * that ties its UDP address to the session and earns an acknowledgement over TCP. Length-framed
 * requests then arrive over TCP: an identification is answered with the nonce, and logins and
 * account commands are checked against that nonce and the configured accounts. Sessions belong to
 * the server thread; settings and records each have their own mutex.
 */
#include "tests/support/LoopbackServer/LoopbackServer.h"

#include "TWCrypto/TWEncrypter.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataReader.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Loopback {

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using ProtocolFixtures::TcpReplyBuilder;
namespace Status = ProtocolFixtures::TcpStatusCode;

// The fixed fields take 22 bytes (five of 2 bytes and three of 4), and one closing zero byte
// follows the command, which may be empty.
constexpr std::size_t kClientDatagramMinimum = 23;
// Hours of play at one datagram per frame; a runaway client cannot eat the test's memory.
constexpr std::size_t kMaxRecordedDatagrams = 200000;

// Serves datagrams from either transport. The raw bytes and size are kept whatever the content, so
// a test can look at a malformed one too.
ClientDatagram parseClientDatagram(std::span<const std::uint8_t> bytes, std::uint32_t connectionId, bool viaTcp) {
    ClientDatagram datagram;
    datagram.connectionId = connectionId;
    datagram.viaTcp = viaTcp;
    datagram.size = bytes.size();
    datagram.raw.assign(bytes.begin(), bytes.end());
    RXDataReader reader(bytes);
    try {
        // Field by field, so a short datagram still shows what it did carry.
        datagram.lengthField = reader.read<std::uint16_t>();
        datagram.type = reader.read<std::uint16_t>();
        datagram.pointerX = reader.read<std::int16_t>();
        datagram.pointerY = reader.read<std::int16_t>();
        datagram.buttons = reader.read<std::uint16_t>();
        datagram.lastServerFrame = reader.read<std::uint32_t>();
        datagram.missingServerFrame = reader.read<std::uint32_t>();
        datagram.commandSequence = reader.read<std::uint32_t>();
    } catch (const RXDataReaderError&) {
        return datagram;
    }
    if (bytes.size() < kClientDatagramMinimum) {
        return datagram;
    }
    // The command is what lies between the fixed fields and the closing byte: a 25-byte datagram
    // carries bytes 22 and 23, two characters, and a 23-byte one carries none.
    datagram.commandBytes.assign(bytes.begin() + 22, bytes.end() - 1);
    datagram.command = decodeMacRoman(datagram.commandBytes);
    // The length field does not count its own two bytes, so a 23-byte datagram must say 21.
    datagram.wellFormed = datagram.lengthField == bytes.size() - 2 && datagram.type == 3 && bytes.back() == 0;
    return datagram;
}

Identification parseIdentification(std::span<const std::uint8_t> scrambled, std::uint32_t connectionId) {
    Identification record;
    record.connectionId = connectionId;
    // The unscrambled bytes are kept before any check, so a record that fails to parse can still
    // be examined.
    record.plain = TWEncrypter::xoredData(scrambled);
    const auto& plain = record.plain;
    // A record must open with 14 bytes of 0xFF; three null-terminated strings follow.
    if (plain.size() < 14 || !std::all_of(plain.begin(), plain.begin() + 14, [](auto b) { return b == 0xFF; })) {
        return record;
    }
    RXDataReader reader(plain);
    try {
        reader.skip(14);
        record.purpose = reader.readNullTerminatedString();
        record.systemDescription = reader.readNullTerminatedString();
        record.client = reader.readNullTerminatedString();
        // One zero byte must close the record with nothing after it. The read comes first in the
        // expression because it moves the reader on to the end that `remainingCount` then checks.
        record.wellFormed = reader.read<std::uint8_t>() == 0 && reader.remainingCount() == 0;
    } catch (const RXDataReaderError&) {}
    return record;
}

// Reads the status from bytes 2 and 3 of an unframed reply record, high byte first and signed:
// 0xFF 0xFE gives -2. A record too short to hold one counts as 0.
std::int16_t statusOfRecord(std::span<const std::uint8_t> record) {
    if (record.size() < 4) {
        return 0;
    }
    return static_cast<std::int16_t>((record[2] << 8) | record[3]);
}

Bytes framed(std::span<const std::uint8_t> record) { return TcpReplyBuilder::framed(record); }

// `close` shuts the link down in the ordinary way, `reset` makes the client see a connection
// reset, and `none` leaves it alone.
enum class Ending { none, close, reset };

}  // namespace

// Held by shared pointer: each pending read or write keeps a copy, so the buffers in here live
// until its handler has run. An ended session stays in the map with `open` false until the server
// stops.
struct Session {
    Session(std::uint32_t connectionId, tcp::socket&& s) : id(connectionId), socket(std::move(s)) {
        // Two fixed bytes and the low 16 bits of the id, so connection 1 gets 7A 5C 00 01 and
        // connection 258 gets 7A 5C 01 02. The hello is matched to its session by these four
        // bytes.
        token = {0x7A, 0x5C, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    }

    std::uint32_t id;
    tcp::socket socket;
    std::array<std::uint8_t, 4> token{};
    bool open = true;
    // Set with the first acknowledgement, so a client that repeats its hello gets just one.
    bool acknowledged = false;
    // Once true it stays true; a later malformed identification does not take it back. Login
    // requires it.
    bool identified = false;
    std::optional<udp::endpoint> udpPeer;
    // Copied from the options on accept, so the server thread can read it later without the config
    // lock.
    Bytes nonce;

    std::array<std::uint8_t, 2> lengthBuffer{};
    Bytes body;
    // The front entry is the one being written and must stay in place until its write completes;
    // appending to a deque does not move it.
    std::deque<Bytes> writes;
    Ending afterFlush = Ending::none;
};

struct LoopbackServer::Impl {
    // Declared before the sockets because they are built on it and have to be destroyed first.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    tcp::acceptor acceptor{io};
    udp::socket udpSocket{io};
    // Large enough for any UDP datagram. There is one buffer for all clients, so the bytes are
    // valid only until the next receive and must be copied to be kept.
    std::array<std::uint8_t, 65536> udpBuffer{};
    std::chrono::nanoseconds receivedAt{0};  // of the datagram being handled
    udp::endpoint udpFrom;
    std::thread thread;
    std::uint16_t port = 0;

    // Server thread only.
    std::map<std::uint32_t, std::shared_ptr<Session>> sessions;
    // Starts at 1 because 0 has meanings of its own: the newest connection when sending, no known
    // connection in a record.
    std::uint32_t nextId = 1;
    bool stopping = false;

    // Guards the options, canned replies and handler. Where both mutexes are needed this one is
    // taken first, as `datagramArrived` does; taking them the other way round could deadlock.
    mutable std::mutex configMutex;
    Options options;
    std::map<std::uint16_t, Bytes> canned;
    RequestHandler handler;

    // Guards `seen`; `changed` is signalled after each change to it.
    mutable std::mutex recordMutex;
    mutable std::condition_variable changed;
    Observed seen;

    explicit Impl(Options opts) : options(std::move(opts)) {}

    // ---- helpers ----

    template <typename F> void record(F&& change) {
        {
            // The lock is released before the waiters are woken, so they do not wake only to block
            // on it. `change` runs under the lock and must not call `record` itself.
            std::lock_guard lock(recordMutex);
            change(seen);
        }
        changed.notify_all();
    }

    // Runs `f` on the server's thread and returns its result.
    template <typename F> auto call(F f) -> decltype(f()) {
        // A test's request handler runs on the server thread and may call back into the server.
        // Posting and waiting there would block the one thread able to run the task.
        if (io.get_executor().running_in_this_thread()) {
            return f();
        }
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        // The task is captured by reference, which the blocking `get` below allows for; an
        // exception thrown by `f` comes out of that `get` in the caller.
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    std::shared_ptr<Session> findSession(std::uint32_t connectionId) {
        // 0 means the newest accepted connection: after three accepts `nextId` is 4 and 0 becomes
        // 3. If that one has ended the result is null, not an older connection; before the first
        // accept it is null as well.
        if (connectionId == 0) {
            connectionId = nextId - 1;
        }
        auto it = sessions.find(connectionId);
        if (it == sessions.end() || !it->second->open) {
            return nullptr;
        }
        return it->second;
    }

    // Mode and step are read under one lock, so a `setMode` in between cannot mix an old mode with
    // a new step.
    std::pair<ServerMode, ServerStep> failure() const {
        std::lock_guard lock(configMutex);
        return {options.mode, options.failureStep};
    }

    // The ending this connection gets at `step`, if any.
    Ending endingAt(ServerStep step) const {
        const auto [mode, failureStep] = failure();
        if (failureStep != step) {
            return Ending::none;
        }
        // Only the close and reset modes end a link at a step; the other modes are handled where
        // they apply.
        return mode == ServerMode::close ? Ending::close : mode == ServerMode::reset ? Ending::reset : Ending::none;
    }

    // ---- start and stop ----

    void bind(std::uint16_t requestedPort) {
        // Both sockets must share one port number, as the client is given a single address. The
        // sockets are locals, so a failed try closes them and the next asks for another free port.
        const auto loopback = asio::ip::address_v4::loopback();
        // With port 0 the TCP listener picks a free port; the UDP one may be taken, so try again.
        for (int attempt = 0;; ++attempt) {
            tcp::acceptor tcpAcceptor(io);
            tcpAcceptor.open(tcp::v4());
            tcpAcceptor.set_option(tcp::acceptor::reuse_address(true));
            tcpAcceptor.bind(tcp::endpoint(loopback, requestedPort));
            tcpAcceptor.listen();
            const auto chosen = tcpAcceptor.local_endpoint().port();
            udp::socket udp(io);
            udp.open(udp::v4());
            asio::error_code ec;
            udp.bind(udp::endpoint(loopback, chosen), ec);
            if (!ec) {
                // Kernel receive times for the latency benchmarks; without them datagrams carry 0.
                const int on = 1;
                ::setsockopt(udp.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
                acceptor = std::move(tcpAcceptor);
                udpSocket = std::move(udp);
                port = chosen;
                return;
            }
            // A requested port gets one try. With port 0 the attempts run from 0 to 50, so the
            // 51st failure throws.
            if (requestedPort != 0 || attempt >= 50) {
                throw std::system_error(ec, "LoopbackServer: cannot bind UDP port");
            }
        }
    }

    void start() {
        // Binding happens on the caller's thread, so a failure is thrown from the constructor and
        // `port` is final before the server thread starts. The first accept and receive are queued
        // before `run`, giving it work at once.
        bind(options.port);
        startAccept();
        startUdpReceive();
        thread = std::thread([this] { io.run(); });
    }

    void stop() {
        // The sockets are closed on the server thread, which alone uses them. `stopping` is set
        // first so that the handlers cancelled by the closing return without starting another
        // operation.
        asio::post(io, [this] {
            stopping = true;
            asio::error_code ignored;
            acceptor.close(ignored);
            udpSocket.close(ignored);
            for (auto& [id, session] : sessions) {
                session->open = false;
                session->socket.close(ignored);
            }
            sessions.clear();
        });
        // The work guard keeps `run` from returning while idle; it has to go before the join, or
        // the thread would never finish.
        work.reset();
        thread.join();
    }

    // ---- TCP ----

    void startAccept() {
        acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (stopping) {
                return;
            }
            if (!ec) {
                accepted(std::move(socket));
            }
            // Accepting goes on after an error too, so one failed accept does not leave the server
            // deaf.
            startAccept();
        });
    }

    void accepted(tcp::socket socket) {
        auto session = std::make_shared<Session>(nextId++, std::move(socket));
        {
            std::lock_guard lock(configMutex);
            session->nonce = options.nonce;
        }
        sessions[session->id] = session;
        // Goes up once per session, in step with the ids, so the count equals the newest
        // connection's id; `waitForUdpPeer` relies on this.
        record([](Observed& o) { ++o.acceptedConnections; });
        if (const auto ending = endingAt(ServerStep::afterAccept); ending != Ending::none) {
            end(*session, ending);
            return;
        }
        // Without the token the client has nothing to put in a hello that would match this
        // session.
        if (failure().first == ServerMode::mute) {
            readLength(session);  // only to see the client go
            return;
        }
        // The token goes out as four bare bytes, without the length prefix that replies carry.
        write(session, Bytes(session->token.begin(), session->token.end()));
        readLength(session);
    }

    // Does nothing on a session already ended, so several paths may call it. Clearing `open`
    // before closing makes the pending handlers return early, and an ending by the server is
    // therefore not counted as one by the client.
    void end(Session& session, Ending how) {
        if (!session.open) {
            return;
        }
        session.open = false;
        asio::error_code ignored;
        if (how == Ending::reset) {
            // Closing with a linger time of zero sends a reset and drops unsent data.
            session.socket.set_option(asio::socket_base::linger(true, 0), ignored);
        } else {
            session.socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
        session.socket.close(ignored);
        session.writes.clear();
    }

    // Ends the link once everything queued has been written.
    void endAfterFlush(const std::shared_ptr<Session>& session, Ending how) {
        // The entry being written is still in the queue, so an empty queue means nothing is
        // pending. Otherwise the write handler ends the link after the last entry, including any
        // queued after this call.
        if (session->writes.empty()) {
            end(*session, how);
        } else {
            session->afterFlush = how;
        }
    }

    void write(const std::shared_ptr<Session>& session, Bytes bytes) {
        if (!session->open || bytes.empty()) {
            return;
        }
        session->writes.push_back(std::move(bytes));
        // A write is started only when the queue was empty; otherwise the running write's handler
        // gets to this entry in turn. Two writes at once on one socket could mix their bytes.
        if (session->writes.size() == 1) {
            writeNext(session);
        }
    }

    void writeNext(const std::shared_ptr<Session>& session) {
        asio::async_write(session->socket, asio::buffer(session->writes.front()),
                          [this, session](const asio::error_code& ec, std::size_t) {
                              // `end` has emptied the queue by then, so going on to `pop_front`
                              // would act on an empty deque.
                              if (stopping || !session->open) {
                                  return;
                              }
                              if (ec) {
                                  linkLost(*session);
                                  return;
                              }
                              session->writes.pop_front();
                              if (!session->writes.empty()) {
                                  writeNext(session);
                              } else if (session->afterFlush != Ending::none) {
                                  end(*session, session->afterFlush);
                              }
                          });
    }

    // A pending read and a pending write can both fail when the client goes; the check on `open`
    // lets only the first be counted.
    void linkLost(Session& session) {
        if (!session.open) {
            return;
        }
        end(session, Ending::close);
        record([](Observed& o) { ++o.connectionsClosedByClient; });
    }

    void readLength(const std::shared_ptr<Session>& session) {
        asio::async_read(session->socket, asio::buffer(session->lengthBuffer),
                         [this, session](const asio::error_code& ec, std::size_t) {
                             if (stopping || !session->open) {
                                 return;
                             }
                             if (ec) {
                                 linkLost(*session);
                                 return;
                             }
                             // High byte first, not counting these two bytes: 0x01 0x02 announces
                             // a body of 258 bytes.
                             const std::size_t length = (session->lengthBuffer[0] << 8) | session->lengthBuffer[1];
                             session->body.assign(length, 0);
                             // An empty message is still recorded as a request, with kind code 0,
                             // before the next length is read.
                             if (length == 0) {
                                 receivedSafely(session);
                                 readLength(session);
                                 return;
                             }
                             readBody(session);
                         });
    }

    void readBody(const std::shared_ptr<Session>& session) {
        asio::async_read(session->socket, asio::buffer(session->body),
                         [this, session](const asio::error_code& ec, std::size_t) {
                             if (stopping || !session->open) {
                                 return;
                             }
                             if (ec) {
                                 linkLost(*session);
                                 return;
                             }
                             // The next read starts only after the message is dealt with, so
                             // messages are handled in order and `body` is not overwritten while
                             // in use.
                             receivedSafely(session);
                             if (session->open) {
                                 readLength(session);
                             }
                         });
    }

    // A fixture that cannot encode what a test configured (a name outside Mac OS Roman, say), or
    // a test's handler that throws, must not take the server's thread down: the link is closed
    // instead, which the test sees as the client's connection dying.
    void receivedSafely(const std::shared_ptr<Session>& session) {
        try {
            received(session);
        } catch (const std::exception&) {
            end(*session, Ending::close);
        }
    }

    // One length-framed message from the client.
    void received(const std::shared_ptr<Session>& session) {
        // The length prefix is put back because the parsers below take the message as it came over
        // the wire.
        Bytes raw(session->lengthBuffer.begin(), session->lengthBuffer.end());
        raw.insert(raw.end(), session->body.begin(), session->body.end());

        const std::uint16_t kindCode =
            raw.size() >= 4 ? static_cast<std::uint16_t>((raw[2] << 8) | raw[3]) : std::uint16_t{0};
        // Such a message joins the recorded datagrams, marked as having come by TCP, and does not
        // appear among the requests.
        if (kindCode == rawValue(TcpPacketType::clientCommands)) {
            // Now and then the client sends its datagram over TCP, in exactly its UDP form.
            recordDatagram(parseClientDatagram(raw, session->id, true));
            return;
        }

        TcpRequest request;
        request.connectionId = session->id;
        request.kindCode = kindCode;
        request.kind = tcpPacketTypeFromRawValue(kindCode);
        request.raw = raw;
        const auto envelope = ProtocolFixtures::readTcpRequestEnvelope(raw);
        if (envelope) {
            request.wellFormed = true;
            request.protocolVersion = envelope->protocolVersion;
            request.imageFileVersion = envelope->imageFileVersion;
            request.soundFileVersion = envelope->soundFileVersion;
            request.payload = envelope->payload;
        }
        // Recorded before it is judged, so malformed and unknown requests show up too; those get
        // no answer and the link stays open.
        record([&](Observed& o) { o.requests.push_back(request); });
        if (!envelope || !request.kind) {
            return;
        }

        const TcpPacketType kind = *request.kind;
        std::optional<Identification> identification;
        if (kind == TcpPacketType::survey) {
            identification = parseIdentification(request.payload, session->id);
            session->identified = session->identified || identification->wellFormed;
            record([&](Observed& o) { o.identifications.push_back(*identification); });
            // Checked after the identification is recorded, so a test can wait for the record even
            // when the link ends here.
            if (const auto ending = endingAt(ServerStep::afterIdentification); ending != Ending::none) {
                end(*session, ending);
                return;
            }
        }

        // Replies go out in the order given, each with its own length frame.
        const auto replies = repliesTo(*session, request);
        for (const auto& reply : replies) {
            write(session, framed(reply));
        }
        if (kind == TcpPacketType::login) {
            if (const auto ending = endingAt(ServerStep::afterLogin); ending != Ending::none) {
                // The client receives its login reply, accepted or refused, before the link ends.
                endAfterFlush(session, ending);
            }
        }
    }

    // Chooses the answer in order: the test's handler, then a canned record for this kind, then
    // the built-in behaviour. An empty list from the handler is also a choice and means no reply.
    // The caller must have checked that `kind` is set.
    std::vector<Bytes> repliesTo(Session& session, const TcpRequest& request) {
        const TcpPacketType kind = *request.kind;
        RequestHandler handlerCopy;
        std::optional<Bytes> cannedReply;
        // By default the client's own file versions are used for the reply; `options.versions`
        // overrides them.
        ProtocolFixtures::TcpServerVersions versions{request.protocolVersion, request.imageFileVersion,
                                                     request.soundFileVersion};
        {
            std::lock_guard lock(configMutex);
            // Copied so that the handler is called with the lock released; it may then change the
            // server's settings, which take the same non-recursive mutex.
            handlerCopy = handler;
            if (auto it = canned.find(request.kindCode); it != canned.end()) {
                cannedReply = it->second;
            }
            if (options.versions) {
                versions = *options.versions;
            }
        }
        std::optional<std::vector<Bytes>> chosen;
        if (handlerCopy) {
            chosen = handlerCopy(request, session.nonce);
        }
        if (!chosen && cannedReply) {
            chosen = std::vector<Bytes>{*cannedReply};
        }

        const bool authenticated = kind == TcpPacketType::login || kind == TcpPacketType::acountInfoInquiry ||
                                   kind == TcpPacketType::createCharacter || kind == TcpPacketType::deleteCharacter ||
                                   kind == TcpPacketType::passwordChange;
        if (authenticated) {
            // Decoded and judged even when a test supplies the reply, so the test can inspect it.
            TcpReplyBuilder builder(versions);
            // Changes `authenticate` makes to the accounts stand even when the reply sent comes
            // from the handler or a canned record.
            auto judged = authenticate(session, kind, request.payload, builder);
            AuthRequest& auth = judged.first;
            if (chosen) {
                // The recorded status is the one the client is really sent, taken from the first
                // chosen record, or 0 when nothing is sent.
                auth.replyStatus = chosen->empty() ? 0 : statusOfRecord(chosen->front());
            } else {
                chosen = std::vector<Bytes>{std::move(judged.second)};
            }
            record([&](Observed& o) { o.authRequests.push_back(std::move(auth)); });
            return *chosen;
        }
        if (chosen) {
            return *chosen;
        }
        if (kind == TcpPacketType::survey) {
            std::lock_guard lock(configMutex);
            // With `sendNonce` off the identification goes unanswered. Kinds not handled above get
            // no reply either.
            if (options.sendNonce) {
                return {TcpReplyBuilder(versions).nonce(session.nonce)};
            }
        }
        return {};
    }

    // How many fields the decoder is to expect. Deleting names a character on top of the two basic
    // fields; creating and changing a password also carry the character's enciphered password.
    static int fieldCount(TcpPacketType kind) {
        switch (kind) {
        case TcpPacketType::deleteCharacter: return 3;
        case TcpPacketType::createCharacter:
        case TcpPacketType::passwordChange: return 4;
        default: return 2;
        }
    }

    // Decodes an authenticated request, checks it against the accounts and characters, applies
    // account changes, and builds the reply. Runs under no lock but takes the config lock itself.
    std::pair<AuthRequest, Bytes> authenticate(const Session& session, TcpPacketType kind,
                                               std::span<const std::uint8_t> payload, const TcpReplyBuilder& builder) {
        AuthRequest auth;
        auth.connectionId = session.id;
        auth.kind = kind;
        // Login, password change and the account commands each have their own refusal record.
        // `auth` is copied when this is called, so whatever was learned before the refusal is in
        // the record.
        auto refuse = [&](std::int16_t status, std::string_view message) {
            auth.replyStatus = status;
            if (kind == TcpPacketType::login) {
                return std::pair{auth, builder.login(status, message)};
            }
            if (kind == TcpPacketType::passwordChange) {
                return std::pair{auth, builder.passwordChange(status, message)};
            }
            return std::pair{auth, builder.accountRefusal(kind, status, message)};
        };

        const auto decoded = ProtocolFixtures::readAuthenticatedPayload(payload, fieldCount(kind));
        if (!decoded) {
            // A payload that does not decode leaves `decoded` and the names as they were, and the
            // status depends on whether it was a login.
            return refuse(kind == TcpPacketType::login ? Status::badCharacterName : Status::badAccountCommand,
                          "Malformed request.");
        }
        auth.decoded = true;
        auth.firstName = decoded->firstName;
        auth.characterName = decoded->characterName;

        // Held to the end, so that checking and changing are one step for test threads, and the
        // iterators into the options stay valid against their additions.
        std::lock_guard lock(configMutex);
        if (kind == TcpPacketType::login) {
            const auto character = std::find_if(options.characters.begin(), options.characters.end(),
                                                [&](const Character& c) { return c.name == auth.firstName; });
            if (character != options.characters.end()) {
                // Worked out before the refusals, so the record tells the two apart: a client with
                // the right password that never identified itself shows a valid proof and the
                // status `noSurveyPacket`.
                auth.proofValid = ProtocolFixtures::proofMatches(character->password, session.nonce, decoded->proof);
            }
            if (!session.identified) {
                return refuse(Status::noSurveyPacket, "No identification record was received.");
            }
            if (character == options.characters.end()) {
                return refuse(Status::badCharacterName, "There is no character of that name.");
            }
            if (!auth.proofValid) {
                return refuse(Status::badCharacterPass, "Incorrect password.");
            }
            auth.replyStatus = Status::fine;
            return {auth, builder.login(Status::fine, options.welcomeMessage)};
        }

        // Outside login the first name is an account's, not a character's.
        const auto account = std::find_if(options.accounts.begin(), options.accounts.end(),
                                          [&](const Account& a) { return a.name == auth.firstName; });
        if (account == options.accounts.end()) {
            return refuse(Status::badAccountName, "There is no account of that name.");
        }
        // The proof is checked against this session's nonce, so one made for a different nonce
        // does not match.
        auth.proofValid = ProtocolFixtures::proofMatches(account->password, session.nonce, decoded->proof);
        if (!auth.proofValid) {
            return refuse(Status::invalidPassword, "Incorrect password.");
        }
        // The new character password is enciphered with the account's password, which the proof
        // has just confirmed. The text ends at the first zero byte, or with the block if it has
        // none: 'a', 'b', 0, 0 gives "ab".
        if (decoded->characterPasswordBlock) {
            const auto plain =
                ProtocolFixtures::decipherPasswordBlock(account->password, *decoded->characterPasswordBlock);
            const auto end = std::find(plain.begin(), plain.end(), std::uint8_t{0});
            auth.characterPassword = decodeMacRoman(std::span(plain.begin(), end));
        }
        auto& characters = options.characters;
        const auto inAccount = [&](const std::string& name) {
            return std::find(account->characters.begin(), account->characters.end(), name) != account->characters.end();
        };
        // Called only after the switch, so the record it builds lists the characters as they are
        // after the change.
        const auto accountRecord = [&] {
            ProtocolFixtures::AccountRecord recordBody;
            recordBody.expiryYear = account->expiryYear;
            recordBody.expiryMonth = account->expiryMonth;
            recordBody.expiryDay = account->expiryDay;
            recordBody.paidSlots = account->paidSlots;
            recordBody.characters = account->characters;
            return recordBody;
        };

        switch (kind) {
        case TcpPacketType::createCharacter: {
            const auto& name = *auth.characterName;
            // Names are unique across the whole server, not just this account, because login finds
            // a character by name alone.
            if (std::any_of(characters.begin(), characters.end(), [&](const Character& c) { return c.name == name; })) {
                return refuse(Status::characterAlreadyExists, "That name is already taken.");
            }
            // An account with 2 paid slots and 2 characters is refused; with 1 character it may
            // add another.
            if (account->characters.size() >= account->paidSlots) {
                return refuse(Status::noFreeSlot, "This account has no free character slot.");
            }
            // A character is kept in two lists, the account's names and the characters that login
            // searches. Creating and deleting must change both, or a character could be listed and
            // yet unable to log in.
            account->characters.push_back(name);
            // A request without a password block creates the character with an empty password.
            characters.push_back({name, auth.characterPassword.value_or("")});
            break;
        }
        case TcpPacketType::deleteCharacter: {
            const auto& name = *auth.characterName;
            if (!inAccount(name)) {
                return refuse(Status::characterNotInAccount, "That character is not in this account.");
            }
            std::erase(account->characters, name);
            std::erase_if(characters, [&](const Character& c) { return c.name == name; });
            break;
        }
        case TcpPacketType::passwordChange: {
            const auto& name = *auth.characterName;
            if (!inAccount(name)) {
                return refuse(Status::characterNotInAccount, "That character is not in this account.");
            }
            for (auto& c : characters) {
                if (c.name == name) {
                    c.password = auth.characterPassword.value_or("");
                }
            }
            auth.replyStatus = Status::fine;
            // A password change is answered with a message, so it returns here and skips the
            // account record below.
            return {auth, builder.passwordChange(Status::fine, options.passwordChangedMessage)};
        }
        // An account inquiry changes nothing and goes straight to the account record.
        default: break;
        }
        auth.replyStatus = Status::fine;
        return {auth, builder.accountSuccess(kind, accountRecord())};
    }

    // ---- UDP ----

    void recordDatagram(ClientDatagram datagram) {
        record([&](Observed& o) {
            // At the limit the earliest datagrams are kept and later ones only counted.
            // `takeDatagrams` empties the list and so makes room again.
            if (o.datagrams.size() < kMaxRecordedDatagrams) {
                o.datagrams.push_back(std::move(datagram));
            } else {
                ++o.unrecordedDatagrams;
            }
        });
    }

    void startUdpReceive() {
        // Read with recvmsg, once the socket is readable, to get the kernel's receive time.
        udpSocket.async_wait(udp::socket::wait_read, [this](const asio::error_code& ec) {
            if (stopping) {
                return;
            }
            if (!ec) {
                // Takes one datagram per wait; others still queued are picked up by the waits that
                // follow.
                receiveUdp();
            }
            startUdpReceive();
        });
    }

    void receiveUdp() {
        sockaddr_in from{};
        iovec buffer{udpBuffer.data(), udpBuffer.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // Does not block when the socket proves to have nothing to read, since this thread serves
        // all the connections.
        const ssize_t count = ::recvmsg(udpSocket.native_handle(), &message, MSG_DONTWAIT);
        if (count < 0) {
            return;
        }
        // Cleared for each datagram, so one that comes without a kernel time does not inherit the
        // time of the one before.
        receivedAt = std::chrono::nanoseconds{0};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec time{};
                // Copied out because the control data need not be aligned for a `timespec`.
                std::memcpy(&time, CMSG_DATA(header), sizeof time);
                receivedAt = std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
            }
        }
        const udp::endpoint sender(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
        datagramArrived(std::span(udpBuffer.data(), static_cast<std::size_t>(count)), sender);
    }

    void datagramArrived(std::span<const std::uint8_t> bytes, const udp::endpoint& from) {
        {
            std::lock_guard lock(configMutex);
            // Comes before everything else, so hellos are dropped as well and no session learns
            // its UDP address while this is on.
            if (options.dropAllUdp) {
                record([](Observed& o) { ++o.droppedDatagrams; });
                return;
            }
        }
        // A hello is exactly two 0xFF bytes and the four token bytes; at 6 bytes it is too short
        // to be a well-formed client datagram.
        if (bytes.size() == 6 && bytes[0] == 0xFF && bytes[1] == 0xFF) {
            helloArrived(bytes, from);
            return;
        }
        std::uint32_t connectionId = 0;
        // The sender is known by address and port. The map runs in id order and the last match
        // wins, so when a port is used again by a later connection the datagram goes to the newer
        // one.
        for (const auto& [id, session] : sessions) {
            if (session->udpPeer == from) {
                connectionId = id;
            }
        }
        ClientDatagram datagram = parseClientDatagram(bytes, connectionId, false);
        datagram.receivedAt = receivedAt;
        recordDatagram(std::move(datagram));
    }

    void helloArrived(std::span<const std::uint8_t> bytes, const udp::endpoint& from) {
        std::shared_ptr<Session> session;
        for (const auto& [id, candidate] : sessions) {
            if (std::equal(candidate->token.begin(), candidate->token.end(), bytes.begin() + 2)) {
                session = candidate;
            }
        }
        // An unknown token is recorded with connection 0; the token of an ended session keeps that
        // session's id. Neither gets an answer.
        Hello hello{session ? session->id : 0, from.port(), Bytes(bytes.begin(), bytes.end())};
        if (!session || !session->open) {
            record([&](Observed& o) { o.hellos.push_back(std::move(hello)); });
            return;
        }
        // Taken from every matching hello, so a client that says hello from another port gets its
        // later datagrams there.
        session->udpPeer = from;
        record([&](Observed& o) {
            o.hellos.push_back(std::move(hello));
            o.udpPorts[session->id] = from.port();
        });
        // The silent mode stops here: the address is known and datagrams can be sent, but the
        // client is not told that its hello arrived.
        if (session->acknowledged || failure().first == ServerMode::silent) {
            return;
        }
        if (const auto ending = endingAt(ServerStep::afterHello); ending != Ending::none) {
            end(*session, ending);
            return;
        }
        session->acknowledged = true;
        std::array<std::uint8_t, 2> ack{};
        {
            std::lock_guard lock(configMutex);
            ack = options.duplexAck;
        }
        // The acknowledgement of the UDP hello travels over TCP, as two bare bytes without a
        // length prefix.
        write(session, Bytes(ack.begin(), ack.end()));
        record([](Observed& o) { ++o.acknowledgedHellos; });
    }

    // Uses the sessions and the UDP socket, so it must run on the server thread. False means that
    // UDP is being dropped, the connection is gone, no hello has come yet, or the send failed.
    bool sendDatagram(std::span<const std::uint8_t> bytes, std::uint32_t connectionId) {
        {
            std::lock_guard lock(configMutex);
            if (options.dropAllUdp) {
                return false;
            }
        }
        const auto session = findSession(connectionId);
        if (!session || !session->udpPeer) {
            return false;
        }
        asio::error_code ec;
        // Taken before the send, so a latency measured from it includes the send itself. The
        // system clock is used because the kernel's receive times are on the same clock.
        const auto sentAt = std::chrono::system_clock::now().time_since_epoch();
        udpSocket.send_to(asio::buffer(bytes.data(), bytes.size()), *session->udpPeer, 0, ec);
        if (!ec) {
            record([sentAt](Observed& o) {
                o.lastDatagramSentAt = std::chrono::duration_cast<std::chrono::nanoseconds>(sentAt);
            });
        }
        return !ec;
    }
};

// ---- Observed ----

std::size_t Observed::helloCount(std::uint32_t connectionId) const {
    // Passing 0 counts the hellos whose token matched no session.
    return static_cast<std::size_t>(
        std::count_if(hellos.begin(), hellos.end(), [&](const Hello& h) { return h.connectionId == connectionId; }));
}

std::vector<AuthRequest> Observed::logins() const {
    std::vector<AuthRequest> result;
    std::copy_if(authRequests.begin(), authRequests.end(), std::back_inserter(result),
                 [](const AuthRequest& a) { return a.kind == TcpPacketType::login; });
    return result;
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) { impl_->start(); }

// Waits for the server thread to finish, so the server must not be destroyed from its own request
// handler.
LoopbackServer::~LoopbackServer() { impl_->stop(); }

// Needs no lock: the port is set before the server thread starts and does not change afterwards.
std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void LoopbackServer::setMode(ServerMode mode, ServerStep step) {
    // Takes effect at the steps connections reach from now on; one already past the step is not
    // ended.
    std::lock_guard lock(impl_->configMutex);
    impl_->options.mode = mode;
    impl_->options.failureStep = step;
}

void LoopbackServer::setDropAllUdp(bool drop) {
    std::lock_guard lock(impl_->configMutex);
    impl_->options.dropAllUdp = drop;
}

void LoopbackServer::setRequestHandler(RequestHandler handler) {
    std::lock_guard lock(impl_->configMutex);
    // An empty handler brings back the canned and built-in replies. A call already under way
    // finishes with its own copy of the old one.
    impl_->handler = std::move(handler);
}

void LoopbackServer::setCannedReply(TcpPacketType kind, Bytes replyRecord) {
    std::lock_guard lock(impl_->configMutex);
    // The record is given without its length frame, which is added on sending. A second one for
    // the same kind replaces the first.
    impl_->canned[rawValue(kind)] = std::move(replyRecord);
}

void LoopbackServer::clearCannedReplies() {
    std::lock_guard lock(impl_->configMutex);
    impl_->canned.clear();
}

void LoopbackServer::addCharacter(Character character) {
    std::lock_guard lock(impl_->configMutex);
    // Names are not checked for duplicates here; login uses the first match.
    impl_->options.characters.push_back(std::move(character));
}

void LoopbackServer::addAccount(Account account) {
    std::lock_guard lock(impl_->configMutex);
    // The names listed in an account can log in only if they are also added with `addCharacter`.
    impl_->options.accounts.push_back(std::move(account));
}

std::vector<Account> LoopbackServer::accounts() const {
    std::lock_guard lock(impl_->configMutex);
    // A copy that includes what clients' requests have changed so far.
    return impl_->options.accounts;
}

std::optional<std::string> LoopbackServer::characterPassword(const std::string& name) const {
    std::lock_guard lock(impl_->configMutex);
    for (const auto& c : impl_->options.characters) {
        if (c.name == name) {
            return c.password;
        }
    }
    // Tells an unknown character apart from one whose password is empty.
    return std::nullopt;
}

bool LoopbackServer::sendDatagram(std::span<const std::uint8_t> bytes, std::uint32_t connectionId) {
    return impl_->call([&] { return impl_->sendDatagram(bytes, connectionId); });
}

std::size_t LoopbackServer::sendDatagrams(std::span<const Bytes> datagrams, std::uint32_t connectionId) {
    // The whole batch is sent in one turn of the server thread, so no other server work comes in
    // between. A failed datagram is skipped and the rest are still tried.
    return impl_->call([&] {
        std::size_t sent = 0;
        for (const Bytes& datagram : datagrams)
            if (impl_->sendDatagram(datagram, connectionId)) ++sent;
        return sent;
    });
}

bool LoopbackServer::sendFrame(const ProtocolFixtures::UdpFrameBuilder& frame, std::uint32_t connectionId) {
    const auto bytes = frame.build();
    return sendDatagram(bytes, connectionId);
}

bool LoopbackServer::sendTcpReply(std::span<const std::uint8_t> replyRecord, std::uint32_t connectionId) {
    return sendTcpRaw(framed(replyRecord), connectionId);
}

bool LoopbackServer::sendTcpRaw(std::span<const std::uint8_t> bytes, std::uint32_t connectionId) {
    // True means the bytes are queued, not that the client has them. They are sent without a
    // frame, so a test can send broken or partial records.
    return impl_->call([&] {
        const auto session = impl_->findSession(connectionId);
        if (!session) {
            return false;
        }
        // Copied because the write may complete after the caller's buffer is gone.
        impl_->write(session, Bytes(bytes.begin(), bytes.end()));
        return true;
    });
}

bool LoopbackServer::closeConnection(std::uint32_t connectionId, bool reset) {
    return impl_->call([&] {
        const auto session = impl_->findSession(connectionId);
        if (!session) {
            return false;
        }
        // Replies queued earlier still go out first, so the link may be open a little longer when
        // this returns.
        impl_->endAfterFlush(session, reset ? Ending::reset : Ending::close);
        return true;
    });
}

Observed LoopbackServer::observed() const {
    std::lock_guard lock(impl_->recordMutex);
    return impl_->seen;
}

std::vector<ClientDatagram> LoopbackServer::datagrams() const {
    std::lock_guard lock(impl_->recordMutex);
    return impl_->seen.datagrams;
}

std::vector<ClientDatagram> LoopbackServer::takeDatagrams() {
    std::lock_guard lock(impl_->recordMutex);
    // Taking and emptying happen under one lock, so no datagram is lost or returned twice.
    // `waitForDatagrams` counts from zero again afterwards.
    return std::exchange(impl_->seen.datagrams, {});
}

std::vector<Identification> LoopbackServer::identifications() const {
    std::lock_guard lock(impl_->recordMutex);
    return impl_->seen.identifications;
}

std::vector<AuthRequest> LoopbackServer::authRequests() const {
    std::lock_guard lock(impl_->recordMutex);
    return impl_->seen.authRequests;
}

std::vector<TcpRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->recordMutex);
    return impl_->seen.requests;
}

std::size_t LoopbackServer::helloCount() const {
    std::lock_guard lock(impl_->recordMutex);
    return impl_->seen.hellos.size();
}

bool LoopbackServer::waitUntil(const std::function<bool(const Observed&)>& predicate,
                               std::chrono::milliseconds timeout) const {
    // The predicate is tested before the first wait, so something that has already happened
    // counts, and once more at the timeout. It runs with the record mutex held, so it must use the
    // `Observed` it is given and not call the server's own getters, which lock the same mutex.
    std::unique_lock lock(impl_->recordMutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return predicate(impl_->seen); });
}

bool LoopbackServer::waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([count](const Observed& o) { return o.datagrams.size() >= count; }, timeout);
}

bool LoopbackServer::waitForHellos(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([count](const Observed& o) { return o.hellos.size() >= count; }, timeout);
}

bool LoopbackServer::waitForUdpPeer(std::chrono::milliseconds timeout) const {
    return waitUntil(
        [](const Observed& o) {
            // Waits for the newest connection only: with two accepted it looks for the UDP port of
            // connection 2, even if connection 1 has long had one.
            return o.acceptedConnections > 0 && o.udpPorts.count(static_cast<std::uint32_t>(o.acceptedConnections));
        },
        timeout);
}

bool LoopbackServer::waitForIdentification(std::chrono::milliseconds timeout) const {
    // A malformed identification satisfies this as well.
    return waitUntil([](const Observed& o) { return !o.identifications.empty(); }, timeout);
}

bool LoopbackServer::waitForAuthRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    // The record is made before the reply is written, so the client may not have its answer yet
    // when this returns.
    return waitUntil([count](const Observed& o) { return o.authRequests.size() >= count; }, timeout);
}

bool LoopbackServer::waitForClientClose(std::size_t count, std::chrono::milliseconds timeout) const {
    // Links the server ended itself, by mode or by `closeConnection`, are not in this count.
    return waitUntil([count](const Observed& o) { return o.connectionsClosedByClient >= count; }, timeout);
}

}  // namespace Loopback
