/*
 * Maps between the 16-bit kind codes of the TCP protocol and TcpPacketType. The optional-returning
 * lookup is the one place that decides which codes are valid, and the throwing parser is built on
 * it, so the two cannot disagree.
 */
#include "TWProtocolLib/TcpPacketType.h"

std::optional<TcpPacketType> tcpPacketTypeFromRawValue(std::uint16_t code) {
    // The enum has a fixed 16-bit underlying type, so casting any code is well defined; the case
    // labels then do the filtering. Code 13 returns login, while 4 matches no label and gives
    // nullopt.
    switch (static_cast<TcpPacketType>(code)) {
    case TcpPacketType::clientCommands:
    case TcpPacketType::login:
    case TcpPacketType::acountInfoInquiry:
    case TcpPacketType::createCharacter:
    case TcpPacketType::deleteCharacter:
    case TcpPacketType::passwordChange:
    case TcpPacketType::nonce:
    case TcpPacketType::survey: return static_cast<TcpPacketType>(code);
    }
    return std::nullopt;
}

TcpPacketTypeError::TcpPacketTypeError(std::uint16_t value)
    : std::runtime_error("TcpPacketTypeError.unknown(value: " + std::to_string(value) + ")"), value_(value) {}

TcpPacketTypeError TcpPacketTypeError::unknown(std::uint16_t value) { return TcpPacketTypeError(value); }

std::string TcpPacketTypeError::describe() const { return "unknown(value: " + std::to_string(value_) + ")"; }

TcpPacketType parseTcpPacketType(std::uint16_t code) {
    if (const auto type = tcpPacketTypeFromRawValue(code)) {
        return *type;
    }
    throw TcpPacketTypeError::unknown(code);
}

std::string describe(TcpPacketType type) {
    switch (type) {
    case TcpPacketType::clientCommands: return "clientCommands";
    case TcpPacketType::login: return "login";
    case TcpPacketType::acountInfoInquiry: return "acountInfoInquiry";
    case TcpPacketType::createCharacter: return "createCharacter";
    case TcpPacketType::deleteCharacter: return "deleteCharacter";
    case TcpPacketType::passwordChange: return "passwordChange";
    case TcpPacketType::nonce: return "nonce";
    case TcpPacketType::survey: return "survey";
    }
    // Reached only by a value cast from a code without a name, e.g. "TcpPacketType(4)".
    return "TcpPacketType(" + std::to_string(rawValue(type)) + ")";
}
