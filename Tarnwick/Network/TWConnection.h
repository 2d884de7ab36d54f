#pragma once
// TWConnection: the client's link to the game server, one TCP and one connected UDP socket to
// the same host and port.
//
// The constructor starts both links. Once TCP is up the server sends a 4-byte token, which the
// client echoes over UDP behind 0xFF 0xFF (the hello), re-checking every 0.5 to 1.5 s until the
// server answers over TCP with the 2-byte duplex acknowledgement: the sidebar hears about it from
// the third check, the hello goes again from the seventh, the tenth gives up. Then the client's
// identification record goes out, TCP replies reach the delegate as typed events, and every
// received frame is answered (sendUdp) with a client datagram carrying the command queue.
//
// The links have a limit to come up (TWConnectionOptions::setUpLimit: the server's name looked
// up, TCP connected, UDP opened); running out of it ends the connection as a connect that timed
// out. Then the server has a deadline to answer (TWConnectionOptions::answerDeadline): from the
// link's being up until its first reply, and from each request (log-in, account operations) until
// the reply to it. A server that says nothing by then, or that answers with a reply of another
// kind than the one awaited (an update demand answers anything), ends the connection with a
// reason to show.
//
// The name is looked up on a thread of its own that nothing waits for, as a look-up cannot be cut
// short: releasing a connection, and the process's end, never wait for one (see
// TWConnection::Links::LookUp).
//
// Threads: the sockets live on an I/O thread of the connection's own; every completion is handed
// to the connection's concurrent queue ("ConnectionDispatchQueue"), and every delegate event
// from there to the delegate queue. The command queue belongs to the main queue. Releasing the
// connection closes both sockets; completions still in flight then find it gone and do nothing.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/Logging/DiagnosticRateLimiter.h"
#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TcpPacketType.h"
#include "TWProtocolLib/UDPStreamReader.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Network/ClientCommandQueue.h"
#include "Tarnwick/Network/ConnectionErrors.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

class AppDefaults;
struct addrinfo;

// How long the server has to answer (see above). Generous, so that a slow server behind a slow
// link still gets through: the hello checks alone may take 15 s before they give up.
inline constexpr std::chrono::seconds kServerAnswerDeadline{30};

// How long the links have to come up (see above): the usual limit on a connect, the one the update
// downloads give theirs (libcurl's CURLOPT_CONNECTTIMEOUT). Without one, a connect the server never
// answers waits out the kernel's retries (some two minutes), and a look-up whose DNS server never
// answers waits as long as the resolver likes, the player seeing nothing but "connecting".
inline constexpr std::chrono::seconds kLinkSetUpLimit{30};

// How a connection is set up: where it connects, from which local port, with which simulated
// loss, and the clock, random source and timer of its hello checks (replaceable in tests).
struct TWConnectionOptions {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A whole number from `lowest` to `highest`, both included; called from any thread.
    using RandomSource = std::function<int(int lowest, int highest)>;
    // Runs `check` once `delay` has passed, on some thread other than the caller's.
    using CheckScheduler = std::function<void(DispatchDuration delay, DispatchWork check)>;

    // "host" or "host:port" (see parseServerAddress); a text that is not one makes the connection
    // die at once with ConnectionText::invalidServerAddress.
    std::string serverAddress = std::string(kDefaultServerHost) + ":" + std::to_string(kDefaultServerPort);
    // Bind both links to this local port (reusing it when another socket holds it).
    std::optional<std::uint16_t> localPort;
    int incomingPacketLossPercentage = 0;
    int outgoingPacketLossPercentage = 0;

    Clock clock;                        // empty: the steady clock
    RandomSource random;                // empty: a generator seeded from the system
    CheckScheduler scheduleHelloCheck;  // empty: the global user-initiated queue, after the delay
    // Sees every completed UDP receive on the I/O thread and may turn it into a failure (a test's
    // way to make the socket fail; empty in the program).
    std::function<std::error_code(const std::vector<std::uint8_t>& datagram)> udpReceiveFault;
    // How long the server has to answer; a test's way to wait less than the real figure.
    std::chrono::milliseconds answerDeadline = kServerAnswerDeadline;
    // How long the links have to come up; a test's way to wait less than the real figure.
    std::chrono::milliseconds setUpLimit = kLinkSetUpLimit;
    // The server's name looked up, in getaddrinfo's form (a result it gives is freed by
    // freeaddrinfo); runs on a thread of its own. Empty: getaddrinfo itself. A test's way to make
    // look-ups slow.
    using AddressLookUp =
        std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** result)>;
    AddressLookUp lookUp;

    // The settings "UseAlternateServer" and "AlternateServer", "UseSpecificClientPort" and
    // "SpecificClientPort", "IncomingPacketLossPercentage" and "OutgoingPacketLossPercentage",
    // and the hidden "ServerAnswerDeadline" (whole seconds, for tests that run the program).
    static TWConnectionOptions fromUserDefaults(const AppDefaults& defaults);
};

class TWConnection final : public TWConnectionProtocol, public std::enable_shared_from_this<TWConnection> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // A guard against a hostile or endless stream of datagrams from the server's address: the most
    // received datagrams with a frame that wait for the delegate's queue at once, counting those it
    // is hearing of, and as many again without one (old, repeated or stray datagrams, which only a
    // recording wants). Frames come about five a second, so this is several seconds of play held
    // up on that queue. A datagram beyond it is dropped unread, as a datagram lost on the way would
    // be (the client datagrams report the gap and the server replays the missing text); one
    // without a frame beyond its own share is dropped after reading, which changes nothing. The
    // datagrams waiting take at most 2 x 32 x 64 KiB and what they parse into.
    //
    // A dropped frame is not answered either, and that is deliberate: a main thread late by 32
    // frames (about 6 s: hung, or stopped in a debugger) makes the client fall silent, as a
    // client that answers from its main thread would at once. The answers carry the pointer and
    // buttons the GUI thread last published; answering for a window that shows nothing would keep
    // the character walking towards a held pointer the player cannot see, and would keep a hung
    // client in the game for as long as it hangs. Silent, it is to the server what a client behind
    // a broken link is: the server gives up on it after its own time. A main thread that comes
    // back sooner hears of the 32 frames in hand, the next frame is read and answered again, and
    // that answer names the first dropped frame as missing, so the server replays the text.
    // Shorter delays (a long frame, a modal dialog's nested loop) stay below the bound and cost
    // no answer.
    static constexpr std::size_t kMaxFrameBacklog = 32;

    // The versions presented to the server: the protocol's and the two data files' (the update
    // check's connection has no assets yet; TWAssets::openConnection passes the assets' versions).
    // "Still trying to connect" goes to `notificationCenter` as a GlobalSidebarError; a UDP link
    // that stopped receiving is the delegate's to tell.
    static std::shared_ptr<TWConnection> create(TWVersion protocolVersion, TWVersion imageFileVersion,
                                                TWVersion soundFileVersion,
                                                std::weak_ptr<TWConnectionDelegate> delegate,
                                                std::shared_ptr<DispatchQueue> delegateQueue,
                                                std::shared_ptr<NotificationCenter> notificationCenter,
                                                TWConnectionOptions options);

    TWConnection(Passkey, TWVersion protocolVersion, TWVersion imageFileVersion, TWVersion soundFileVersion,
                 std::weak_ptr<TWConnectionDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue,
                 std::shared_ptr<NotificationCenter> notificationCenter, TWConnectionOptions options);
    ~TWConnection() override;
    TWConnection(const TWConnection&) = delete;
    TWConnection& operator=(const TWConnection&) = delete;

    // ---- TWConnectionProtocol ----
    TWVersion protocolVersion() const override { return protocolVersion_; }
    void send(const std::string& command, bool opportunistic) override;
    void send(const std::vector<std::string>& commands, bool opportunistic) override;
    CommandTicket request(const std::string& command) override;
    bool withdraw(CommandTicket ticket) override;
    bool isWaiting(CommandTicket ticket) const override;
    void shutDown() override;
    std::vector<std::uint8_t> reliableStreamData() override;
    void setIncomingPacketLossPercentage(int percentage) override;
    void setOutgoingPacketLossPercentage(int percentage) override;

    const TWVersion& imageFileVersion() const noexcept { return imageFileVersion_; }
    const TWVersion& soundFileVersion() const noexcept { return soundFileVersion_; }
    // The host part of the server address, as failure texts quote it.
    const std::string& host() const noexcept { return host_; }
    const std::shared_ptr<DispatchQueue>& queue() const noexcept { return queue_; }
    // Waits until the I/O threads of every connection, joined or detached, have ended; false
    // when some still runs at the deadline. Called before the process exits, so that no thread
    // uses the error categories and loggers that static destruction takes down. A thread that
    // ends later all the same lets go of all it holds before it reports its end, into a record
    // that is never destroyed. The threads of address look-ups are not among them: nothing waits
    // for those.
    static bool waitForIoThreads(std::chrono::milliseconds timeout);
    // Closes the links of every connection whose I/O thread still runs: a thread waiting on a
    // silent server wakes and ends at once. Each connection then dies as one whose link closed;
    // its delegate would hear of it if the delegate's queue still ran. For the process's end, when
    // a connection may still be held by work that will never run.
    static void closeAllLinks();

    // ---- TCP requests ----
    // Wraps the payload in the request envelope and sends it, from the caller's thread. A payload
    // too large for the envelope is logged and ends the connection; nothing is sent.
    void sendTcp(TcpPacketType packetType, std::span<const std::uint8_t> payload);
    // Build the authenticated payload on the caller's thread (its AuthError reaches the caller and
    // nothing is sent), then send it from a barrier block on the connection's queue. The password
    // is used for the proof only: it is neither kept nor logged.
    void sendLogin(std::string_view character, std::string_view password, std::span<const std::uint8_t> nonce);
    void sendAccountStatusRequest(std::string_view account, std::string_view password,
                                  std::span<const std::uint8_t> nonce);

    // ---- client datagram ----
    // Answers one received frame: settles the command queue with the frame's acknowledgement byte
    // (`serverAck`, the frame's clientAck) and sends the datagram, now and then over TCP instead.
    // Main queue only.
    void sendUdp(const UdpFrame& acknowledgeFrame, std::uint8_t serverAck, const UdpResponse& response);
    // The command queue as the next datagram will find it (a copy); main queue only.
    ClientCommandQueue commandQueue() const;

    // From now on every frame the stream reader returns is answered where it was read, on the
    // connection's I/O thread, and sent from there before the delegate hears of it, so that a
    // delegate queue busy with other work (the GUI thread drawing) does not hold the answer back
    // and no thread has to wake up for it. `currentReport` gives each answer's pointer report: it
    // runs on the I/O thread, so it must neither wait nor touch the GUI (it reads what the GUI
    // thread keeps published, PublishedPointerReport.h). Any thread; the first call counts.
    void answerFramesOnReceive(std::function<UdpResponse()> currentReport);
    bool answersFramesOnReceive() const noexcept { return currentReport_.load() != nullptr; }
    // Whether the frame the delegate is hearing of now (inside its receiveFrame) was answered where
    // it was read. A frame read before answering on receive began is not, even when the delegate
    // hears of it afterwards: the delegate answers it. Delegate's queue.
    bool frameWasAnsweredOnReceive() const noexcept { return deliveringAnsweredFrame_; }

    // The sockets and the I/O context of one connection (detail/TWConnectionLinks.h).
    struct Links;

private:
    class LoginRetry;
    using Bytes = std::vector<std::uint8_t>;
    using ReceiveCompletion = std::function<void(TWConnection&, std::error_code, Bytes)>;
    using SendCompletion = std::function<void(TWConnection&, std::error_code)>;

    void start();
    // Runs `work` on the I/O thread.
    void onIo(std::function<void(Links&)> work);
    // Runs `work` on the connection's queue, if the connection still exists then.
    void onQueue(std::function<void(TWConnection&)> work, bool barrier = false);
    // Wraps a handler of an I/O result so that it runs on the connection's queue, if the
    // connection still exists then. Safe to make and call on the I/O thread.
    template <class... Args>
    std::function<void(Args...)> toQueue(std::type_identity_t<std::function<void(TWConnection&, Args...)>> handler);

    void tcpReady();
    void udpReady();
    void helloTokenArrived(std::error_code error, Bytes token);
    void startHandshake(std::error_code error, Bytes ack);

    // Reads exactly `count` bytes from the TCP link; the completion runs on the connection's queue.
    void receiveTcp(std::size_t count, ReceiveCompletion completion);
    void writeTcp(Bytes bytes);
    void sendUdpBytes(Bytes bytes, SendCompletion completion);

    void queueTcpRead();
    // One whole reply (without its length field): dispatched, or logged when it does not parse; a
    // reply that is not the one awaited ends the connection.
    void tcpReplyArrived(const Bytes& reply);
    // Whether `packet` (nothing: a reply that did not parse) may arrive now; settles the wait for
    // the answer when it is the answer.
    bool acceptReply(const std::optional<ReceivedTcpPacket>& packet);
    void handleTcpPacket(const ReceivedTcpPacket& packet);

    void queueUdpRead();
    void udpDatagramArrived(std::error_code error, Bytes datagram);
    // A received datagram on its way to the delegate, with the frame read from it.
    struct ReceivedDatagram {
        Bytes packet;
        std::optional<UDPStreamReader::Result> result;
        bool answered = false;
    };
    // Whether the backlog has no place for a datagram with a frame (`frame`) or one without;
    // logs the drop when it has none.
    bool backlogIsFull(bool frame);
    // Adds the datagram to the backlog; the first of a batch asks the delegate's queue to hear of
    // them all in one task (deliverFrameBacklog).
    void queueForDelegate(ReceivedDatagram received);
    void deliverFrameBacklog();
    // The client datagram for a frame with acknowledgement byte `serverAck`; any thread.
    void sendAnswer(std::uint32_t frameNumber, std::uint8_t serverAck, const UdpResponse& response);

    // Ends the connection once: reports `reason` (none after shutDown) to the delegate.
    void die(std::optional<std::string> reason, std::optional<std::error_code> error = std::nullopt);
    void dieWithTcpError(const std::error_code& error);
    // Closes both links and dies with `reason`: the server failed to answer as it should.
    void giveUp(const std::string& reason);
    bool frameReceived() const noexcept { return udpStreamReader_.lastServerFrame() != 0; }

    template <class Event> void notifyDelegate(Event event);

    // The server's answer is awaited from now on, for `answerDeadline_`; any earlier wait ends.
    void armAnswerDeadline();
    void disarmAnswerDeadline();

    int random(int lowest, int highest) const { return random_(lowest, highest); }
    std::chrono::steady_clock::time_point now() const { return clock_(); }
    std::chrono::steady_clock::time_point nextTcpResponseTime();

    const TWVersion protocolVersion_;
    const TWVersion imageFileVersion_;
    const TWVersion soundFileVersion_;
    std::atomic<bool> sentReadyToLogin_{false};
    const std::weak_ptr<TWConnectionDelegate> delegate_;
    const std::shared_ptr<DispatchQueue> delegateQueue_;
    const std::shared_ptr<DispatchQueue> queue_;

    std::shared_ptr<Links> links_;
    std::thread ioThread_;

    // Parsed on the queue, one datagram at a time; reliableStreamData() reads it from any thread.
    mutable std::mutex streamReaderMutex_;
    UDPStreamReader udpStreamReader_;

    // The command queue and the time of the next answer over TCP, settled by each answer: on the
    // main queue, or on the connection's queue once frames are answered on receive.
    mutable std::mutex answerMutex_;
    ClientCommandQueue commandQueue_;  // under answerMutex_
    // A guard against a flood of frames the client cannot keep up with (and against a server that
    // stops acknowledging): one acknowledgement mismatch a frame would write a line a frame, so
    // the line is written at most once a second and says how many mismatches it stands for.
    DiagnosticRateLimiter ackMismatchDiagnostics_{[this] { return now(); }, 1};  // under answerMutex_
    std::atomic<std::shared_ptr<const std::function<UdpResponse()>>> currentReport_;
    bool deliveringAnsweredFrame_ = false;  // on the delegate's queue only

    // Received datagrams waiting for the delegate's queue. The receive side adds, the delegate's
    // queue takes them in batches; the counts include those of the batch being delivered.
    std::mutex backlogMutex_;
    std::vector<ReceivedDatagram> frameBacklog_;  // under backlogMutex_
    std::size_t undeliveredFrames_ = 0;           // under backlogMutex_
    std::size_t undeliveredOthers_ = 0;           // under backlogMutex_: datagrams without a frame
    bool backlogDeliveryPosted_ = false;          // under backlogMutex_
    DiagnosticRateLimiter backlogDiagnostics_;    // on the receive side only (one receive at a time)

    std::atomic<bool> shuttingDown_{false};
    std::atomic<bool> alreadyDied_{false};
    const std::optional<ServerAddress> address_;
    const std::string host_;
    const std::optional<std::uint16_t> localPort_;
    const Logger logger_{"network.connection"};
    std::atomic<int> incomingPacketLossPercentage_{0};
    std::atomic<int> outgoingPacketLossPercentage_{0};

    const TWConnectionOptions::Clock clock_;
    const TWConnectionOptions::RandomSource random_;
    const std::shared_ptr<NotificationCenter> notificationCenter_;
    const TWConnectionOptions::CheckScheduler scheduleHelloCheck_;
    const std::function<std::error_code(const std::vector<std::uint8_t>&)> udpReceiveFault_;
    std::chrono::steady_clock::time_point nextTcpResponse_;  // under answerMutex_

    std::shared_ptr<LoginRetry> loginRetry_;  // set and read on the connection's queue, in order

    const std::chrono::milliseconds setUpLimit_;
    const TWConnectionOptions::AddressLookUp lookUp_;
    const std::chrono::milliseconds answerDeadline_;
    // Makes a request's start of its wait (sendTcp) and a reply's settling of it (acceptReply)
    // happen one after the other.
    std::mutex answerWaitMutex_;
    // The kind of reply the server owes (its raw value: the nonce while setting up, then the
    // kind of the last request), 0 when none is owed.
    std::atomic<std::uint16_t> awaitedReply_{rawValue(TcpPacketType::nonce)};
    // The deadline runs while armed; each arming and disarming makes earlier expiries stale.
    std::atomic<bool> deadlineArmed_{false};
    std::atomic<std::uint64_t> deadlineGeneration_{0};
};
