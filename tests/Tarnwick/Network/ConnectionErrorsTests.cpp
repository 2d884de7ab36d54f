/*
 * Covers how a server setting is split into host and port, and how socket errors become text for
 * the player. The TCP wording depends on the error code, on whether frames had already arrived and
 * on the stage the link had reached. UDP errors are first sorted into passing and fatal ones, and
 * have a wording function of their own.
 */
#include "Tarnwick/Network/ConnectionErrors.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// On POSIX systems the system category holds errno values, so these codes compare equal to the
// ones socket calls report.
std::error_code posix(int value) { return {value, std::system_category()}; }
// Errno numbers differ between platforms, so the expected texts are built from the constants
// instead of being spelled out.
std::string code(int value) { return std::to_string(value); }

TEST(ServerAddress, SplitsAtColonsAndRefusesWhatIsNoHost) {
    using A = ServerAddress;
    // Empty pieces between colons are skipped, so "::6000" still gives port 6000 and a leading
    // colon does no harm. Pieces after the second are ignored, and a missing port becomes 5010. A
    // port must be wholly numeric and lie between 1 and 65535; otherwise the entire address is
    // refused, without falling back to the default.
    const std::vector<std::pair<std::string, std::optional<A>>> cases = {
        {"example.org", A{"example.org", 5010}},
        {"example.org:6000", A{"example.org", 6000}},
        {"example.org::6000", A{"example.org", 6000}},
        {"example.org:6000:7", A{"example.org", 6000}},
        {":example.org", A{"example.org", 5010}},
        {"127.0.0.1:65535", A{"127.0.0.1", 65535}},
        {"", std::nullopt},
        {":::", std::nullopt},
        {"example.org:0", std::nullopt},
        {"example.org:65536", std::nullopt},
        {"example.org:60x", std::nullopt},
        {"example.org:-1", std::nullopt},
        {"bad host:5010", std::nullopt},
        // Credentials pasted into the setting never become a host (nor reach a message).
        {"user:secret@example.org:5010", std::nullopt},
        {"user@example.org", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseServerAddress(text), expected) << text;
}

TEST(ConnectionErrors, TcpReasonsFollowTheErrnoNames) {
    const auto settingUp = TcpFailureStage::settingUp;
    // The flag says whether frames had arrived. It changes the wording for ECONNRESET: without
    // frames something went wrong while connecting, with them an existing connection was lost.
    const std::vector<std::tuple<std::error_code, bool, std::string>> cases = {
        {posix(ENETDOWN), false, "We don't seem to be connected to the internet (" + code(ENETDOWN) + ")."},
        {posix(ENETUNREACH), true, "We don't seem to be connected to the internet (" + code(ENETUNREACH) + ")."},
        {posix(ECONNRESET), false,
         "Something went wrong connecting to the Tarnwick server (" + code(ECONNRESET) + ")."},
        {posix(ECONNRESET), true, "We've lost our connection to the Tarnwick server (" + code(ECONNRESET) + ")."},
        {posix(ETIMEDOUT), true, "We've lost our connection to the Tarnwick server (" + code(ETIMEDOUT) + ")."},
        {posix(ENETRESET), false, "Something went wrong connecting to the Tarnwick server (" + code(ENETRESET) + ")."},
        {posix(ECONNABORTED), false,
         "Something went wrong connecting to the Tarnwick server (" + code(ECONNABORTED) + ")."},
        {posix(ECONNREFUSED), false, "We failed to connect to the Tarnwick server (" + code(ECONNREFUSED) + ")."},
        {posix(EHOSTDOWN), false, "We failed to connect to the Tarnwick server (" + code(EHOSTDOWN) + ")."},
        {posix(EHOSTUNREACH), true, "We failed to connect to the Tarnwick server (" + code(EHOSTUNREACH) + ")."},
        {posix(EADDRINUSE), false, "The client-side port was already in use."},
        {posix(EACCES), false, "TCP waiting with unknown POSIX error code: " + code(EACCES)},
        {asio::error::host_not_found, false, "The domain name 'game.example' doesn't seem to exist."},
        {asio::error::host_not_found_try_again, false,
         "Unknown DNS error looking up 'game.example' (" + code(asio::error::host_not_found_try_again) + ")."},
        {asio::error::eof, true, "We are no longer connected to the Tarnwick server."},
    };
    for (const auto& [error, frames, text] : cases) {
        // The stage stays at settingUp for the whole table, so only the error and the flag vary
        // here.
        EXPECT_EQ(tcpFailureReason(error, "game.example", frames, settingUp), text) << error.message();
    }
    // Once the link was up, an error without a text of its own reads as itself.
    EXPECT_EQ(tcpFailureReason(posix(EACCES), "game.example", true, TcpFailureStage::established),
              posix(EACCES).message());
    // End of stream reads the same here, without frames but established, as in the table, with
    // frames but still setting up.
    EXPECT_EQ(tcpFailureReason(asio::error::eof, "game.example", false, TcpFailureStage::established),
              "We are no longer connected to the Tarnwick server.");
}

TEST(ConnectionErrors, OnlyPassingUdpErrorsKeepTheLinkAlive) {
    // EAGAIN and EWOULDBLOCK share one value on many systems, in which case the loop just checks
    // it twice. ECONNREFUSED passes here although it is a failure for TCP: on a UDP socket it
    // reports that an earlier datagram found no listener.
    for (int transient : {ECONNREFUSED, EINTR, EAGAIN, EWOULDBLOCK, ENOBUFS}) {
        EXPECT_TRUE(isTransientUdpError(posix(transient))) << transient;
    }
    for (int fatal : {ENETDOWN, EBADMSG, EMSGSIZE, ECONNRESET}) {
        EXPECT_FALSE(isTransientUdpError(posix(fatal))) << fatal;
    }
    // End of stream belongs to one of asio's own categories, not the system one, and does not
    // count as passing.
    EXPECT_FALSE(isTransientUdpError(asio::error::eof));
    EXPECT_TRUE(isCancellation(asio::error::operation_aborted));
    EXPECT_EQ(udpFailureReason(posix(ENETDOWN), true),
              "We don't seem to be connected to the internet (" + code(ENETDOWN) + ").");
    // An error without a wording of its own falls back to the system's message, with no number
    // added.
    EXPECT_EQ(udpFailureReason(posix(EMSGSIZE), true), posix(EMSGSIZE).message());
}

}  // namespace
