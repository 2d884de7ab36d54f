/*
 * Turns network error codes into sentences for the user, sorts out errors that are transient or
 * stem from cancelling, and parses the server address. The TCP and UDP reasons first try a shared
 * table of named errors and fall back to wording of their own. Each check looks at an error's
 * category as well as its number, since the same number means different things in different
 * categories.
 */
#include "Tarnwick/Network/ConnectionErrors.h"

#include <asio/error.hpp>

#include <cerrno>
#include <charconv>
#include <vector>

namespace {

// asio reports socket errors in a category of its own; errno values either way.
bool isSystemError(const std::error_code& error) {
    return error.category() == asio::error::get_system_category() || error.category() == std::system_category() ||
           error.category() == std::generic_category();
}

bool isOneOf(const std::error_code& error, std::initializer_list<int> values) {
    // Without this check a resolver error whose number happens to equal an errno value would get
    // the wrong text.
    if (!isSystemError(error)) return false;
    for (int value : values) {
        if (error.value() == value) return true;
    }
    return false;
}

std::string withCode(const char* text, const std::error_code& error) {
    // Connection refused, 111 on Linux, becomes "We failed to connect to the Tarnwick server
    // (111)."
    return std::string(text) + " (" + std::to_string(error.value()) + ").";
}

// The texts both links share for the network errors a user can do something about.
std::optional<std::string> namedNetworkReason(const std::error_code& error, bool frameReceived) {
    if (isOneOf(error, {ENETDOWN, ENETUNREACH})) {
        return withCode("We don't seem to be connected to the internet", error);
    }
    if (isOneOf(error, {ENETRESET, ECONNABORTED, ECONNRESET, ETIMEDOUT, EPIPE})) {
        // The same error reads as a lost connection once a frame has arrived, and as a failed
        // attempt before that.
        return frameReceived ? withCode("We've lost our connection to the Tarnwick server", error)
                             : withCode("Something went wrong connecting to the Tarnwick server", error);
    }
    if (isOneOf(error, {ECONNREFUSED, EHOSTDOWN, EHOSTUNREACH})) {
        return withCode("We failed to connect to the Tarnwick server", error);
    }
    if (isOneOf(error, {EADDRINUSE})) return std::string(ConnectionText::portInUse);
    // Compared directly because asio keeps eof in a separate category, which isOneOf() turns away.
    if (error == asio::error::eof) return std::string(ConnectionText::noLongerConnected);
    return std::nullopt;
}

bool isResolverError(const std::error_code& error) {
    return error.category() == asio::error::get_netdb_category() ||
           error.category() == asio::error::get_addrinfo_category();
}

}  // namespace

std::string tcpFailureReason(const std::error_code& error, std::string_view host, bool frameReceived,
                             TcpFailureStage stage) {
    // Named errors win at every stage; the host and the stage matter only for what the shared
    // table leaves open.
    if (auto named = namedNetworkReason(error, frameReceived)) return *named;
    if (isResolverError(error)) {
        if (error == asio::error::host_not_found) {
            return "The domain name '" + std::string(host) + "' doesn't seem to exist.";
        }
        return "Unknown DNS error looking up '" + std::string(host) + "' (" + std::to_string(error.value()) + ").";
    }
    // From here on an established connection shows the system's own message, while an earlier
    // stage gets a text about waiting for TCP.
    if (stage == TcpFailureStage::established) return error.message();
    if (isSystemError(error)) return "TCP waiting with unknown POSIX error code: " + std::to_string(error.value());
    return "TCP Waiting with unrecognized error: " + error.message();
}

std::string udpFailureReason(const std::error_code& error, bool frameReceived) {
    if (auto named = namedNetworkReason(error, frameReceived)) return *named;
    return error.message();
}

std::string udpReceiveFailureNotice(const std::error_code& error, bool frameReceived) {
    std::string reason = udpFailureReason(error, frameReceived);
    // The named texts that carry a code already end in a full stop, but a system message usually
    // does not; this keeps the two sentences apart.
    if (!reason.empty() && reason.back() != '.') reason += '.';
    return reason + " No more game frames arrive from the Tarnwick server.";
}

bool isTransientUdpError(const std::error_code& error) {
    // On a connected UDP socket a refusal merely reports that an earlier datagram met a closed
    // port, so the socket itself remains usable.
    return isOneOf(error, {ECONNREFUSED, EINTR, EAGAIN, EWOULDBLOCK, ENOBUFS});
}

bool isCancellation(const std::error_code& error) {
    // EBADF is included because an operation on a socket that was already closed reports it.
    return error == asio::error::operation_aborted || isOneOf(error, {ECANCELED, EBADF});
}

std::optional<ServerAddress> parseServerAddress(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t colon = text.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? text.size() : colon;
        // Empty pieces are dropped, so "host:" yields just the host and gets the default port, and
        // "host::7000" yields the host and 7000.
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.empty()) return std::nullopt;
    for (char c : pieces[0]) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '@' || c == '/') return std::nullopt;
    }
    ServerAddress address{std::string(pieces[0]), kDefaultServerPort};
    if (pieces.size() >= 2) {
        unsigned port = 0;
        const auto* first = pieces[1].data();
        const auto* last = first + pieces[1].size();
        const auto [end, ec] = std::from_chars(first, last, port);
        // The whole piece must be a number: "70x" leaves characters over, "65536" fails the range
        // check, and a value too big for unsigned sets ec. The range check also makes the
        // narrowing below lossless.
        if (ec != std::errc() || end != last || port == 0 || port > 65535) return std::nullopt;
        address.port = static_cast<std::uint16_t>(port);
    }
    return address;
}
