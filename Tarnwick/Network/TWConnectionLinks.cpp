#include "Tarnwick/Network/detail/TWConnectionLinks.h"

#include <cerrno>
#include <sys/socket.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace {
constexpr int kKeepAliveSeconds = 60;
using KeepAliveIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
using KeepAliveInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
}  // namespace

void TWConnection::Links::open(const std::string& host, std::uint16_t port, std::optional<std::uint16_t> localPort,
                               SetUpReport report) {
    if (closed) return;
    resolver.async_resolve(
        host, std::to_string(port),
        [this, localPort, report](const std::error_code& error, asio::ip::tcp::resolver::results_type results) {
            if (closed) return;
            if (error) {
                report(SetUpStep::resolve, error);
                return;
            }
            std::vector<asio::ip::tcp::endpoint> endpoints;
            for (const auto& entry : results) {
                // A fixed local port is bound on the IPv4 wildcard address, so only IPv4 servers fit.
                if (!localPort || entry.endpoint().address().is_v4()) endpoints.push_back(entry.endpoint());
            }
            if (endpoints.empty()) {
                report(SetUpStep::resolve, asio::error::host_not_found);
                return;
            }
            connectTcp(std::move(endpoints), 0, localPort, report);
        });
}

void TWConnection::Links::connectTcp(std::vector<asio::ip::tcp::endpoint> endpoints, std::size_t index,
                                     std::optional<std::uint16_t> localPort, SetUpReport report) {
    const auto server = endpoints[index];
    std::error_code error;
    std::error_code ignored;
    tcp.close(ignored);
    tcp.open(server.protocol(), error);
    if (!error) {
        // Best effort: a refused option leaves the link without it.
        tcp.set_option(asio::socket_base::keep_alive(true), ignored);
        tcp.set_option(KeepAliveIdle(kKeepAliveSeconds), ignored);
        tcp.set_option(KeepAliveInterval(kKeepAliveSeconds), ignored);
        tcp.set_option(asio::ip::tcp::no_delay(true), ignored);
        if (localPort) {
            tcp.set_option(asio::socket_base::reuse_address(true), ignored);
            tcp.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), *localPort), error);
        }
    }
    if (error) {
        report(SetUpStep::tcpConnect, error);
        return;
    }
    tcp.async_connect(server, [this, endpoints = std::move(endpoints), index, localPort,
                               report](const std::error_code& connectError) mutable {
        if (closed) return;
        if (connectError) {
            if (index + 1 < endpoints.size()) {
                connectTcp(std::move(endpoints), index + 1, localPort, report);
            } else {
                report(SetUpStep::tcpConnect, connectError);
            }
            return;
        }
        if (const auto udpError = openUdp(endpoints[index], localPort)) {
            report(SetUpStep::udpOpen, udpError);
            return;
        }
        report(SetUpStep::ready, {});
    });
}

std::error_code TWConnection::Links::openUdp(const asio::ip::tcp::endpoint& server,
                                             std::optional<std::uint16_t> localPort) {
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

void TWConnection::Links::close() {
    closed = true;
    {
        // No answer may go out on the descriptor once it is closed (and perhaps reused).
        std::lock_guard lock(udpSendMutex);
        udpSendDescriptor = -1;
    }
    std::error_code ignored;
    resolver.cancel();
    answerDeadline.cancel();
    tcp.close(ignored);
    udp.close(ignored);
    tcpWrites.clear();
}

void TWConnection::Links::writeTcp(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (closed || bytes->empty()) return;
    tcpWrites.push_back(std::move(bytes));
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
        tcpWrites.pop_front();
        if (!tcpWrites.empty()) writeNextTcp();
    });
}
