#pragma once
// The sockets of one TWConnection and the I/O thread's side of their set-up. Everything here runs
// on the connection's I/O thread only; results leave through the callbacks, which the connection
// wraps so that they continue on its queue.

#include "Tarnwick/Network/TWConnection.h"

#include <asio.hpp>

#include <deque>
#include <mutex>
#include <span>

struct TWConnection::Links {
    enum class SetUpStep { resolve, tcpConnect, udpOpen, ready };
    using SetUpReport = std::function<void(SetUpStep step, std::error_code error)>;

    Links() = default;
    // Lets go of a look-up still under way (closing does too); its thread never reaches these links.
    ~Links();
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    asio::ip::tcp::socket tcp{io};
    asio::ip::udp::socket udp{io};
    // When the server's answer is overdue (TWConnection::armAnswerDeadline).
    asio::steady_timer answerDeadline{io};
    // When the links have taken too long to come up (`open`'s limit).
    asio::steady_timer setUpDeadline{io};
    // Set by close(); no operation starts afterwards.
    bool closed = false;
    // TCP messages waiting to be written, the first one being written; each goes out whole.
    std::deque<std::shared_ptr<const std::vector<std::uint8_t>>> tcpWrites;
    // One receive at a time; the largest datagram fits.
    std::vector<std::uint8_t> udpBuffer = std::vector<std::uint8_t>(65536);

    // A datagram sent at once from the calling thread (a frame's answer, which must not wait for
    // this thread to wake up); the connected socket's descriptor is published for that once it is
    // ready and withdrawn under the same lock before the socket closes. False when the socket is
    // not open or the send would block or failed (`error` says which); the caller then goes the
    // ordinary way or reports the error.
    bool sendUdpNow(std::span<const std::uint8_t> bytes, std::error_code& error);

    // Looks the host up (with `lookUpFunction`, on a thread of its own: see LookUp), connects TCP
    // (trying each address in turn), then opens the UDP socket connected to the same address and
    // port. Reports the failing step, or `ready` once both links are up. Steps still under way
    // when `limit` has passed end at once, reported as a connect that timed out.
    void open(const std::string& host, std::uint16_t port, std::optional<std::uint16_t> localPort,
              std::chrono::milliseconds limit, TWConnectionOptions::AddressLookUp lookUpFunction, SetUpReport report);
    void close();
    void writeTcp(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

private:
    // A look-up of the server's name, on a thread of its own that nobody joins: the system's
    // resolver cannot be cut short (a DNS server that does not answer holds getaddrinfo for as
    // long as its own time-outs run), so neither closing the links nor the process's end may wait
    // for it. The thread holds this record, the look-up function and the name, and touches nothing
    // the exit destroys; it hands its result to the links' I/O thread only while `links` is set.
    struct LookUp {
        std::mutex mutex;
        Links* links = nullptr;  // under mutex; none once the links have let go of the look-up
    };
    static void lookUpOnOwnThread(std::shared_ptr<LookUp> lookUp, TWConnectionOptions::AddressLookUp function,
                                  std::string host, std::uint16_t port);
    void lookedUp(std::error_code error, std::vector<asio::ip::tcp::endpoint> endpoints);
    // The look-up's result is no longer wanted; waits at most for a hand-over under way (a post).
    void dropLookUp();
    void connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints, std::size_t index);
    std::error_code openUdp(const asio::ip::tcp::endpoint& server);
    // Ends the set-up with `step`'s outcome (the limit's wait cancelled).
    void setUpEnded(SetUpStep step, std::error_code error);
    void writeNextTcp();

    // The set-up under way: its step, the local port asked for and whom to tell.
    bool settingUp = false;
    SetUpStep setUpStep = SetUpStep::resolve;
    std::optional<std::uint16_t> setUpLocalPort;
    SetUpReport setUpReport;
    std::shared_ptr<LookUp> lookUp;

    std::mutex udpSendMutex;
    int udpSendDescriptor = -1;  // under udpSendMutex
};

template <class... Args>
std::function<void(Args...)> TWConnection::toQueue(
    std::type_identity_t<std::function<void(TWConnection&, Args...)>> handler) {
    // Holds the connection weakly: the I/O thread never keeps it alive, so it is never destroyed
    // there.
    return [weak = weak_from_this(), queue = queue_, handler = std::move(handler)](Args... args) {
        queue->async([weak, handler, args...]() mutable {
            if (auto self = weak.lock()) handler(*self, std::move(args)...);
        });
    };
}

template <class Event> void TWConnection::notifyDelegate(Event event) {
    delegateQueue_->async([self = shared_from_this(), delegate = delegate_, event = std::move(event)] {
        if (auto strong = delegate.lock()) event(*strong, self);
    });
}
