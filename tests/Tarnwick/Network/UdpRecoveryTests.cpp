// The connected UDP socket against a hand-driven server whose UDP port is closed at first: Linux
// then answers the hello with an ICMP port-unreachable, which the next receive reports as
// ECONNREFUSED. The receive loop must survive it.

#include "NetworkTestSupport.h"

#include <asio.hpp>

#include <poll.h>

namespace nettest {
namespace {

bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// A TCP listener on a port whose UDP twin is free too. Other tests running beside this one hold
// UDP sockets on ephemeral ports; a hello that lands on one of them never bounces.
asio::ip::tcp::acceptor listenerWithFreeUdpTwin(asio::io_context& io) {
    const auto loopback = asio::ip::address_v4::loopback();
    for (;;) {
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(loopback, 0));
        asio::ip::udp::socket probe(io, asio::ip::udp::v4());
        asio::error_code error;
        probe.bind(asio::ip::udp::endpoint(loopback, acceptor.local_endpoint().port()), error);
        if (!error) return acceptor;
    }
}

TEST_F(ConnectionTest, PortUnreachableDoesNotStopReceiving) {
    ScopedLogCapture logs;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor = listenerWithFreeUdpTwin(io);
    const auto port = acceptor.local_endpoint().port();

    TWConnectionOptions options;
    options.serverAddress = "127.0.0.1:" + std::to_string(port);
    options.random = [](int lowest, int) { return lowest; };
    options.scheduleHelloCheck = scheduler.scheduler();
    delegate->answerFrames = false;
    auto connection = connect(options);

    ASSERT_TRUE(waitReadable(acceptor.native_handle(), std::chrono::seconds(10)));
    asio::ip::tcp::socket tcp = acceptor.accept();
    const std::array<std::uint8_t, 4> token{1, 2, 3, 4};
    asio::write(tcp, asio::buffer(token));

    // The hello bounced off the closed UDP port.
    ASSERT_TRUE(pumpUntil([&] { return hasLog(logs, "Transient error receiving UDP packet"); }));
    EXPECT_TRUE(delegate->deaths().empty());

    // Now the server's UDP socket is up; the 7th check sends the hello again.
    asio::ip::udp::socket udp(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port));
    for (int check = 1; check <= 7; ++check) {
        ASSERT_TRUE(pumpUntil([&] { return scheduler.pendingCount() == 1; }));
        ASSERT_TRUE(scheduler.runNext());
    }
    ASSERT_TRUE(waitReadable(udp.native_handle(), std::chrono::seconds(10)));
    std::array<std::uint8_t, 64> hello{};
    asio::ip::udp::endpoint client;
    const auto helloSize = udp.receive_from(asio::buffer(hello), client);
    EXPECT_EQ(std::vector<std::uint8_t>(hello.begin(), hello.begin() + static_cast<long>(helloSize)),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 1, 2, 3, 4}));

    const auto frame = ProtocolFixtures::UdpFrameBuilder(kProtocol).frameNumber(1).build();
    udp.send_to(asio::buffer(frame), client);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("frame:1") == 1; }));
    EXPECT_TRUE(delegate->deaths().empty());
}

}  // namespace
}  // namespace nettest
