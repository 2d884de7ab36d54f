/*
 * Brings up a TCP connection and a UDP socket to the same server, then carries queued TCP writes
 * and immediate UDP sends until closed. Set-up runs as a chain of handlers: a name look-up on its
 * own thread, TCP attempts address by address, then the UDP socket, ending in a single report of
 * the step reached and its error. One deadline spans the whole chain. The look-up thread and the
 * UDP send path synchronise through a mutex each; the remaining state has no lock, so calls and
 * handlers that touch it must not overlap.
 */
#include "Tarnwick/Network/detail/TWConnectionLinks.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
// Seconds, used both for the idle time before the first probe and for the gap between probes: a
// silent link is probed after 60 s, then every 60 s while unanswered.
constexpr int kKeepAliveSeconds = 60;
using KeepAliveIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
using KeepAliveInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
}  // namespace

// Detaches a look-up still running, which would otherwise post to links that no longer exist.
TWConnection::Links::~Links() { dropLookUp(); }

void TWConnection::Links::open(const std::string& host, std::uint16_t port, std::optional<std::uint16_t> localPort,
                               std::chrono::milliseconds limit, TWConnectionOptions::AddressLookUp lookUpFunction,
                               SetUpReport report) {
    if (closed) return;
    settingUp = true;
    setUpStep = SetUpStep::resolve;
    setUpLocalPort = localPort;
    setUpReport = std::move(report);
    // Covers look-up and connecting together; moving on to another address does not extend it.
    setUpDeadline.expires_after(limit);
    setUpDeadline.async_wait([this](const std::error_code& error) {
        if (error || closed || !settingUp) return;
        // What is under way stops here: the look-up's result is dropped whenever it comes, the
        // connect attempt is closed (its completion then finds the set-up over).
        const SetUpStep step = setUpStep;
        dropLookUp();
        std::error_code ignored;
        tcp.close(ignored);
        setUpEnded(step, asio::error::timed_out);
    });
    lookUp = std::make_shared<LookUp>();
    lookUp->links = this;
    try {
        // getaddrinfo blocks and cannot be cancelled, so it gets a detached thread with its own
        // copies of the arguments and a share of the look-up record. That lets the thread outlast
        // this object.
        std::thread(lookUpOnOwnThread, lookUp, std::move(lookUpFunction), host, port).detach();
    } catch (const std::system_error& error) {
        dropLookUp();
        // Here the report runs before open() returns, so a caller must be ready for it that early.
        setUpEnded(SetUpStep::resolve, error.code());
    }
}

void TWConnection::Links::lookUpOnOwnThread(std::shared_ptr<LookUp> lookUp, TWConnectionOptions::AddressLookUp function,
                                            std::string host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = function ? function(host.c_str(), service.c_str(), &hints, &found)
                                : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // Translated straight after the call, because for some statuses the real cause is in errno,
    // which later calls could overwrite.
    const std::error_code error = asio::detail::socket_ops::translate_addrinfo_error(status);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const addrinfo* entry = status == 0 ? found : nullptr; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            endpoints.emplace_back(asio::ip::address_v4(ntohl(address->sin_addr.s_addr)), ntohs(address->sin_port));
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            // IPv6 bytes are copied as they stand, since asio also keeps them in network order;
            // the IPv4 address above is an integer and needs ntohl.
            std::memcpy(bytes.data(), address->sin6_addr.s6_addr, bytes.size());
            endpoints.emplace_back(asio::ip::address_v6(bytes, address->sin6_scope_id), ntohs(address->sin6_port));
        }
    }
    if (found) ::freeaddrinfo(found);
    // Handed on under the lock, so that links letting go of the look-up (dropLookUp) either come
    // first, and nothing is handed on, or wait for the post to end.
    std::lock_guard guard(lookUp->mutex);
    if (Links* const links = lookUp->links) {
        asio::post(links->io, [links, error, endpoints = std::move(endpoints)]() mutable {
            links->lookedUp(error, std::move(endpoints));
        });
    }
}

void TWConnection::Links::dropLookUp() {
    if (!lookUp) return;
    {
        // The inner scope unlocks the mutex before the reset below, which may destroy the record
        // that holds it.
        std::lock_guard guard(lookUp->mutex);
        lookUp->links = nullptr;
    }
    lookUp.reset();
}

void TWConnection::Links::lookedUp(std::error_code error, std::vector<asio::ip::tcp::endpoint> results) {
    // A result posted just before the deadline or close() still arrives here and must not restart
    // anything.
    if (closed || !settingUp || setUpStep != SetUpStep::resolve) return;
    dropLookUp();
    if (error) {
        setUpEnded(SetUpStep::resolve, error);
        return;
    }
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& endpoint : results) {
        // A fixed local port is bound on the IPv4 wildcard address, so only IPv4 servers fit.
        if (!setUpLocalPort || endpoint.address().is_v4()) endpoints.push_back(endpoint);
    }
    // Also reached after a successful look-up, when a fixed local port is set and the server has
    // only IPv6 addresses.
    if (endpoints.empty()) {
        setUpEnded(SetUpStep::resolve, asio::error::host_not_found);
        return;
    }
    setUpStep = SetUpStep::tcpConnect;
    connectTcp(std::move(endpoints), 0);
}

void TWConnection::Links::setUpEnded(SetUpStep step, std::error_code error) {
    // Cleared first, so a deadline handler already queued does nothing and the report finds the
    // set-up finished.
    settingUp = false;
    setUpDeadline.cancel();
    // The report goes with the set-up: what it holds is let go of here, on this thread.
    const SetUpReport report = std::move(setUpReport);
    setUpReport = nullptr;
    report(step, error);
}

// Tries endpoints[index], which must exist. With three addresses, failed connects move through 0,
// 1 and 2, and only the failure at 2 is reported.
void TWConnection::Links::connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints, std::size_t index) {
    const auto server = endpoints[index];
    std::error_code error;
    std::error_code ignored;
    // An open socket cannot be opened again, so the one from the previous attempt goes first.
    tcp.close(ignored);
    tcp.open(server.protocol(), error);
    if (!error) {
        // Best effort: a refused option leaves the link without it.
        tcp.set_option(asio::socket_base::keep_alive(true), ignored);
        tcp.set_option(KeepAliveIdle(kKeepAliveSeconds), ignored);
        tcp.set_option(KeepAliveInterval(kKeepAliveSeconds), ignored);
        tcp.set_option(asio::ip::tcp::no_delay(true), ignored);
        if (setUpLocalPort) {
            tcp.set_option(asio::socket_base::reuse_address(true), ignored);
            tcp.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), *setUpLocalPort), error);
        }
    }
    if (error) {
        setUpEnded(SetUpStep::tcpConnect, error);
        return;
    }
    tcp.async_connect(server, [this, endpoints = std::move(endpoints), index](std::error_code connectError) mutable {
        if (closed || !settingUp) return;
        if (connectError) {
            if (index + 1 < endpoints.size()) {
                connectTcp(std::move(endpoints), index + 1);
            } else {
                setUpEnded(SetUpStep::tcpConnect, connectError);
            }
            return;
        }
        if (const auto udpError = openUdp(endpoints[index])) {
            setUpEnded(SetUpStep::udpOpen, udpError);
            return;
        }
        setUpEnded(SetUpStep::ready, {});
    });
}

// Uses the address that accepted TCP, with the same port number. Connecting a UDP socket sends
// nothing; it fixes the peer, so send() needs no address and datagrams from elsewhere are filtered
// out.
std::error_code TWConnection::Links::openUdp(const asio::ip::tcp::endpoint& server) {
    const auto localPort = setUpLocalPort;
    const asio::ip::udp::endpoint remote(server.address(), server.port());
    std::error_code error;
    std::error_code ignored;
    udp.open(remote.protocol(), error);
    if (error) return error;
    if (localPort) {
        udp.set_option(asio::socket_base::reuse_address(true), ignored);
        udp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), *localPort), error);
        if (error) return error;
    }
    udp.connect(remote, error);
    if (!error) {
        std::lock_guard lock(udpSendMutex);
        udpSendDescriptor = udp.native_handle();
    }
    return error;
}

// Never waits for buffer space. False with an empty error means no socket yet, already closed, or
// a full send buffer; false with an error set is a real failure.
bool TWConnection::Links::sendUdpNow(std::span<const std::uint8_t> bytes, std::error_code& error) {
    std::lock_guard lock(udpSendMutex);
    error.clear();
    if (udpSendDescriptor < 0) return false;
    ssize_t sent;
    do {
        sent = ::send(udpSendDescriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = std::error_code(errno, std::system_category());
    return false;
}

// Ends a set-up under way without a report, as its handlers return once they see closed.
void TWConnection::Links::close() {
    closed = true;
    {
        // No answer may go out on the descriptor once it is closed (and perhaps reused).
        std::lock_guard lock(udpSendMutex);
        udpSendDescriptor = -1;
    }
    std::error_code ignored;
    dropLookUp();
    setUpDeadline.cancel();
    answerDeadline.cancel();
    tcp.close(ignored);
    udp.close(ignored);
    // A write in flight keeps its bytes alive through its handler's own pointer.
    tcpWrites.clear();
}

void TWConnection::Links::writeTcp(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (closed || bytes->empty()) return;
    tcpWrites.push_back(std::move(bytes));
    // Size 1 means nothing was in flight. A second buffer makes it 2 and waits for the first one's
    // completion, since overlapping async_write calls could interleave their bytes.
    if (tcpWrites.size() == 1) writeNextTcp();
}

void TWConnection::Links::writeNextTcp() {
    auto bytes = tcpWrites.front();
    asio::async_write(tcp, asio::buffer(*bytes), [this, bytes](const std::error_code& error, std::size_t) {
        if (closed) return;
        if (error) {
            // The link is broken; the reply loop's receive reports it.
            tcpWrites.clear();
            return;
        }
        // The front entry stays queued until written, which is what marks the link as busy.
        tcpWrites.pop_front();
        if (!tcpWrites.empty()) writeNextTcp();
    });
}
