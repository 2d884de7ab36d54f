#pragma once
// Test-only game-server side of the TCP protocol: builds every kind of reply
// from its fields, and reads the client's requests back (envelope, scrambled
// payload, password proof). Shared by the protocol tests and the loopback
// game server.

#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TcpPacketType.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ProtocolFixtures {

using Bytes = std::vector<std::uint8_t>;

// The status codes as the server sends them.
namespace TcpStatusCode {
inline constexpr std::int16_t fine = 0;
inline constexpr std::int16_t badCharacterName = -30999;
inline constexpr std::int16_t badCharacterPass = -30998;
inline constexpr std::int16_t clientTooNew = -30996;
inline constexpr std::int16_t shuttingDown = -30992;
inline constexpr std::int16_t gameNotOpen = -30991;
inline constexpr std::int16_t accountLockedOut = -30989;
inline constexpr std::int16_t badAccountName = -30988;
inline constexpr std::int16_t invalidPassword = -30987;
inline constexpr std::int16_t characterAlreadyExists = -30986;
inline constexpr std::int16_t noFreeSlot = -30985;
inline constexpr std::int16_t characterNotInAccount = -30984;
inline constexpr std::int16_t badTransferPassword = -30983;
inline constexpr std::int16_t characterIsDeleted = -30982;
inline constexpr std::int16_t alreadyLoggedIn = -30981;
inline constexpr std::int16_t cannotLogInDetachedCharacter = -30980;
inline constexpr std::int16_t cannotDeleteLockedCharacter = -30979;
inline constexpr std::int16_t accountExpired = -30978;
inline constexpr std::int16_t proposedPasswordInsufficient = -30977;
inline constexpr std::int16_t cannotModifyDemoCharacter = -30976;
inline constexpr std::int16_t noSurveyPacket = -30975;
inline constexpr std::int16_t cannotChangeDemoPassword = -30974;
inline constexpr std::int16_t updateRequired = -30972;
inline constexpr std::int16_t machineLockedOut = -30971;
inline constexpr std::int16_t badAccountCommand = -30969;
inline constexpr std::int16_t charAlreadyDetached = -30968;
}  // namespace TcpStatusCode

// The versions a server puts into every reply header.
struct TcpServerVersions {
    TWVersion protocol = TWVersion::specific(0, 0);
    TWVersion imageFile = TWVersion::specific(0, 0);
    TWVersion soundFile = TWVersion::specific(0, 0);
};

// The body of a fine account reply, before scrambling.
struct AccountRecord {
    std::uint32_t accountStatus = 0;  // 0 or 2 good standing, 1 problem account
    std::uint16_t expiryYear = 0;
    std::uint8_t expiryMonth = 0;
    std::uint8_t expiryDay = 0;
    std::uint32_t paidSlots = 0;
    std::vector<std::string> characters;  // UTF-8, must be Mac OS Roman encodable
    bool terminateList = true;            // false leaves out the empty name that ends the list
    Bytes trailing;                       // extra bytes after the list
};

// Every method returns one reply record WITHOUT its 2-byte length field (what
// ReceivedTcpPacket::parse takes); framed() adds the length for a stream.
class TcpReplyBuilder {
public:
    explicit TcpReplyBuilder(TcpServerVersions versions = {}) : versions_(versions) {}

    // Any header and body; kindCode need not be a known kind.
    Bytes record(std::uint16_t kindCode, std::int16_t statusCode, std::span<const std::uint8_t> body) const;
    Bytes record(TcpPacketType kind, std::int16_t statusCode, std::span<const std::uint8_t> body) const;

    Bytes nonce(std::span<const std::uint8_t> nonceBytes) const;
    // status fine: welcome message; otherwise the refusal text.
    Bytes login(std::int16_t statusCode, std::string_view message) const;
    // A fine reply of an account kind (acountInfoInquiry, createCharacter,
    // deleteCharacter) carrying the scrambled record.
    Bytes accountSuccess(TcpPacketType kind, const AccountRecord& account) const;
    // A refusal of an account kind: plain text body.
    Bytes accountRefusal(TcpPacketType kind, std::int16_t statusCode, std::string_view message) const;
    Bytes passwordChange(std::int16_t statusCode, std::string_view message) const;
    // The update demand; the server may send it with any kind code.
    Bytes updateRequired(std::string_view downloadUrl, std::uint16_t kindCode = rawValue(TcpPacketType::login)) const;

    // The record preceded by its big-endian 16-bit length, as sent on the stream.
    static Bytes framed(std::span<const std::uint8_t> record);
    // The unscrambled bytes of an account record.
    static Bytes accountRecordBytes(const AccountRecord& account);
    // Mac OS Roman bytes of a UTF-8 text; the text must be encodable.
    static Bytes macRoman(std::string_view text);

private:
    TcpServerVersions versions_;
};

// ---- reading the client's requests ----

struct TcpRequestEnvelope {
    std::uint16_t kindCode = 0;
    std::uint16_t reserved = 0;
    TWVersion protocolVersion;
    TWVersion imageFileVersion;
    TWVersion soundFileVersion;
    Bytes payload;
};

// A whole request (length field included); nothing when shorter than the
// header or when the length field disagrees with the byte count.
std::optional<TcpRequestEnvelope> readTcpRequestEnvelope(std::span<const std::uint8_t> request);

// An authenticated payload after unscrambling. fieldCount: 2 (log-in,
// account information), 3 (delete) or 4 (create, password change).
struct AuthenticatedPayload {
    std::string firstName;
    std::array<std::uint8_t, 16> proof{};
    std::optional<std::string> characterName;
    std::optional<std::array<std::uint8_t, 16>> characterPasswordBlock;
};
std::optional<AuthenticatedPayload> readAuthenticatedPayload(std::span<const std::uint8_t> scrambledPayload,
                                                             int fieldCount);

// The server's check of a proof: decrypting it under the password's key
// gives the MD5 of the nonce's first block decrypted under that key.
bool proofMatches(std::string_view password, std::span<const std::uint8_t> nonce,
                  const std::array<std::uint8_t, 16>& proof);

// The 16 plain bytes of a character-password block deciphered under the
// account password's key.
std::array<std::uint8_t, 16> decipherPasswordBlock(std::string_view accountPassword,
                                                   const std::array<std::uint8_t, 16>& block);

}  // namespace ProtocolFixtures
