#pragma once
// TCP requests: the 18-byte envelope every request travels in, and the
// authenticated payloads (log-in, account information, account operations).
// Free functions without state; safe on any thread.

#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TcpPacketType.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Why an authenticated payload could not be built; nothing is sent then.
class AuthError : public std::runtime_error {
public:
    enum class Kind {
        // A name or password has a character that Mac OS Roman cannot encode.
        stringNotSupported,
        // The server's nonce is shorter than the one cipher block the proof needs.
        cryptographyError,
        // A character password longer than 15 characters.
        invalidPassword,
    };

    explicit AuthError(Kind kind);

    Kind kind() const { return kind_; }
    // The case name, e.g. "invalidPassword".
    std::string describe() const;

private:
    Kind kind_;
};

// The envelope cannot describe the payload: its 16-bit length field would overflow.
class TcpEnvelopeError : public std::runtime_error {
public:
    enum class Kind { payloadTooLarge };

    static TcpEnvelopeError payloadTooLarge(std::size_t byteCount);

    Kind kind() const { return Kind::payloadTooLarge; }
    std::size_t byteCount() const { return byteCount_; }
    // "payloadTooLarge(byteCount: 70000)"
    std::string describe() const;

private:
    explicit TcpEnvelopeError(std::size_t byteCount);
    std::size_t byteCount_;
};

// The largest payload the 16-bit length field (payload + 16) can describe.
inline constexpr std::size_t maxTcpPayloadSize = 0xFFFF - 16;

// Length (payload + 16), kind code, 0, the three versions, then the payload.
// A payload above maxTcpPayloadSize throws TcpEnvelopeError.
std::vector<std::uint8_t> tcpEnvelope(TcpPacketType packetType, TWVersion protocolVersion, TWVersion imageFileVersion,
                                      TWVersion soundFileVersion, std::span<const std::uint8_t> payload);

// Character name, 0, proof of the character password; scrambled.
std::vector<std::uint8_t> loginPacket(std::string_view character, std::string_view password,
                                      std::span<const std::uint8_t> nonce);

// Account name, 0, proof of the account password; scrambled.
std::vector<std::uint8_t> accountStatusPacket(std::string_view account, std::string_view password,
                                              std::span<const std::uint8_t> nonce);

// Account name, 0, proof of the account password, character name, 0; scrambled.
std::vector<std::uint8_t> makeThreeFieldAccountPacket(std::string_view account, std::string_view password,
                                                      std::span<const std::uint8_t> nonce,
                                                      std::string_view characterName);

// As the three-field payload, followed by the character password (at most 15
// characters, zero-padded to 16 bytes) enciphered under the proof's key.
std::vector<std::uint8_t> makeFourFieldAccountPacket(std::string_view account, std::string_view accountPassword,
                                                     std::span<const std::uint8_t> nonce,
                                                     std::string_view characterName,
                                                     std::string_view characterPassword);
