/*
 * Checks how the server's three versions are weighed against the client's, how the result is
 * printed, and that the do-nothing delegate takes events without a connection.
 */
#include "Tarnwick/Network/ServerVersionCheck.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerVersionCheck, GreaterWinsOverSmaller) {
    const auto v = [](std::uint32_t major) { return TWVersion::specific(major, 0); };
    using C = ServerVersionCheck;
    EXPECT_EQ(C::compare(v(366), v(10), v(5), v(366), v(10), v(5)), C{C::same{}});
    // The first three arguments are the server's. Protocol 367 above 366 decides, although images
    // 9 are below 10.
    EXPECT_EQ(C::compare(v(367), v(9), v(5), v(366), v(10), v(5)), C{C::serverNewer{}});
    EXPECT_EQ(C::compare(v(365), v(10), v(6), v(366), v(10), v(5)), C{C::serverNewer{}});
    // With nothing greater, one smaller number is enough for serverOlder.
    EXPECT_EQ(C::compare(v(365), v(10), v(5), v(366), v(10), v(5)), (C{C::serverOlder{v(365), v(10), v(5)}}));
    EXPECT_EQ(describe(C{C::serverOlder{v(365), v(10), v(5)}}),
              "serverOlder(serverVersion: 365, imageVersion: 10, soundVersion: 5)");
}

TEST(NoOpTWConnectionDelegateBase, IgnoresEverythingAndIsSandboxed) {
    struct Bare : NoOpTWConnectionDelegateBase {};
    Bare bare;
    bare.connectionDied(nullptr, std::string("x"));
    bare.receiveFrame(nullptr, UdpFrame{}, {});
    EXPECT_EQ(bare.name(), "SandboxedUser");
}
}  // namespace
