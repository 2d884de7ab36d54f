#pragma once
// The user-facing texts a dying connection reports, and the server address it connects to.
//
// Errors are told apart by their Linux errno names (ECONNRESET, ETIMEDOUT, ...) and by the
// resolver's error values; the number shown in a text is the errno value of this system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ConnectionText {
inline constexpr const char* connectionClosed = "Connection closed.";
inline constexpr const char* noLongerConnected = "We are no longer connected to the Tarnwick server.";
inline constexpr const char* tryingToConnect = "Trying to connect to the Tarnwick server\u2026";
inline constexpr const char* failedToConnect = "Failed to connect to the Tarnwick server.";
inline constexpr const char* badDuplexAck = "Failed to deserialize sint16 from ack.";
inline constexpr const char* portInUse = "The client-side port was already in use.";
inline constexpr const char* invalidServerAddress =
    "The alternate server setting is not a host name with an optional port number.";
inline constexpr const char* noAnswer = "The Tarnwick server did not answer in time.";
inline constexpr const char* unexpectedReply = "The Tarnwick server sent a reply this client did not expect.";
}  // namespace ConnectionText

// The reason for a TCP link that could not be set up (name lookup or connect), or that failed
// afterwards: named network errors get the texts below, a closed stream gets noLongerConnected.
// `frameReceived` tells whether the server had already sent a frame (a lost connection then reads
// differently from one that never worked). Errors without a text of their own read
// "TCP waiting with unknown POSIX error code: <n>" while the link is set up and as the error's own
// message afterwards.
enum class TcpFailureStage { settingUp, established };
std::string tcpFailureReason(const std::error_code& error, std::string_view host, bool frameReceived,
                             TcpFailureStage stage);

// The reason for a failed UDP link (set-up, send or receive).
std::string udpFailureReason(const std::error_code& error, bool frameReceived);

// What the player is told when the UDP link stops receiving for good while the connection stays
// up: the link's failure reason, then that no more game frames arrive.
std::string udpReceiveFailureNotice(const std::error_code& error, bool frameReceived);

// Receive and send errors of the connected UDP socket that do not end the link: a port-unreachable
// report for an earlier datagram (ECONNREFUSED, e.g. a hello that arrived before the server's UDP
// socket was up), an interrupted call, a full socket buffer.
bool isTransientUdpError(const std::error_code& error);

// The operation was cancelled because the link is being closed.
bool isCancellation(const std::error_code& error);

struct ServerAddress {
    std::string host;
    std::uint16_t port = 5010;
    bool operator==(const ServerAddress&) const = default;
};

inline constexpr const char* kDefaultServerHost = "game.tarnwick.net";
inline constexpr std::uint16_t kDefaultServerPort = 5010;

// "host" or "host:port": split at every ':' with empty pieces dropped; the first piece is the
// host, the second (when present) the port, further pieces are ignored. Nothing for a text
// without a host, with a port that is not a number from 1 to 65535, or with characters no host
// name has (blanks, '@', '/'), so that a pasted "user:password@host" never becomes a host.
std::optional<ServerAddress> parseServerAddress(std::string_view text);
