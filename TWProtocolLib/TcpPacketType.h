#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The kind of a TCP request; the same codes head the server's replies.
enum class TcpPacketType : std::uint16_t {
    clientCommands = 3,
    login = 13,
    acountInfoInquiry = 14,
    createCharacter = 15,
    deleteCharacter = 16,
    passwordChange = 17,
    nonce = 18,
    survey = 19,
};

constexpr std::uint16_t rawValue(TcpPacketType type) { return static_cast<std::uint16_t>(type); }

// The kind with this code, or nothing for any other code.
std::optional<TcpPacketType> tcpPacketTypeFromRawValue(std::uint16_t code);

// A code that names no TcpPacketType.
class TcpPacketTypeError : public std::runtime_error {
public:
    enum class Kind { unknown };

    static TcpPacketTypeError unknown(std::uint16_t value);

    Kind kind() const { return Kind::unknown; }
    std::uint16_t value() const { return value_; }
    // "unknown(value: 20)"
    std::string describe() const;

private:
    explicit TcpPacketTypeError(std::uint16_t value);
    std::uint16_t value_;
};

// The kind with this code; any other code throws TcpPacketTypeError::unknown.
TcpPacketType parseTcpPacketType(std::uint16_t code);

// The case name, e.g. "acountInfoInquiry".
std::string describe(TcpPacketType type);
