/*
 * Turns the bytes of one server reply into a typed packet. A fixed header is read first, its
 * status code is looked up in a table, and the packet kind then selects how the rest is decoded.
 * Log-in and refusal bodies are plain text, while a fine account body is unscrambled and read as a
 * record. A reply that is too short or of an unknown kind gives nullopt, whereas a reader error
 * inside an account record becomes a connectionError value.
 */
#include "TWProtocolLib/TcpReply.h"

#include "TWCrypto/TWEncrypter.h"
#include "datautils/MacRoman.h"
#include "datautils/RXDataReader.h"

#include <array>
#include <utility>

namespace {

using Case = TcpStatusValue::Case;

// The table is searched from code to case only. A named status does not keep its number, so
// TcpStatusValue::value stays 0 for it.
struct NamedStatus {
    std::int16_t code;
    Case kind;
};

// The server's named status codes. Codes in the same range that are missing
// here (-30997, -30995 ...) are not known to this client and stay unknown.
constexpr std::array<NamedStatus, 26> namedStatuses{{
    {0, Case::fine},
    {-30999, Case::badCharacterName},
    {-30998, Case::badCharacterPass},
    {-30996, Case::clientTooNew},
    {-30992, Case::shuttingDown},
    {-30991, Case::gameNotOpen},
    {-30989, Case::accountLockedOut},
    {-30988, Case::badAccountName},
    {-30987, Case::invalidPassword},
    {-30986, Case::characterAlreadyExists},
    {-30985, Case::noFreeSlot},
    {-30984, Case::characterNotInAccount},
    {-30983, Case::badTransferPassword},
    {-30982, Case::characterIsDeleted},
    {-30981, Case::alreadyLoggedIn},
    {-30980, Case::cannotLogInDetachedCharacter},
    {-30979, Case::cannotDeleteLockedCharacter},
    {-30978, Case::accountExpired},
    {-30977, Case::proposedPasswordInsufficient},
    {-30976, Case::cannotModifyDemoCharacter},
    {-30975, Case::noSurveyPacket},
    {-30974, Case::cannotChangeDemoPassword},
    {-30972, Case::updateRequired},
    {-30971, Case::machineLockedOut},
    {-30969, Case::badAccountCommand},
    {-30968, Case::charAlreadyDetached},
}};

// Kind (2 bytes), status (2) and three 32-bit versions (12) make 16.
constexpr std::size_t replyHeaderSize = 16;

// The body text of a reply. Every Mac OS Roman byte decodes, so this cannot
// fail; the fallback messages of the protocol therefore never appear.
std::string bodyText(std::span<const std::uint8_t> data) { return decodeMacRoman(data); }

// Builds the failure alternative both for refusals by status and for account problems found inside
// a record whose reply status was fine.
AccountResponse accountFailure(std::string message, TcpStatusValue status) {
    return AccountResponse{AccountResponse::failure{std::move(message), status}};
}

// The unscrambled body of a fine account reply.
AccountResponse parseAccountRecord(std::span<const std::uint8_t> plain) {
    // An RXDataReaderError thrown by a read in this function is caught in AccountResponse::parse,
    // so no partly filled record gets out.
    RXDataReader reader(plain);
    const auto accountStatus = reader.read<std::uint32_t>();
    // The failures in this function carry Case::fine because the reply itself succeeded. Callers
    // must therefore look at which alternative is held, not at the status, to learn whether there
    // is a record.
    if (accountStatus == 1) {
        return accountFailure("There's a problem with this account; please contact support.", Case::fine);
    }
    // Values 0 and 2 are treated alike: both go on to the record, and the difference between them
    // is not passed on.
    if (accountStatus != 0 && accountStatus != 2) {
        return accountFailure("Unexpected account status code " + std::to_string(accountStatus) + ".", Case::fine);
    }
    AccountResponse::success record{};
    // The reads follow the wire layout and cannot be reordered: after the 4-byte account status
    // come 2 bytes of year, 1 of month, 1 of day and 4 of slots, so the names start at offset 12.
    record.expiryYear = reader.read<std::uint16_t>();
    record.expiryMonth = reader.read<std::uint8_t>();
    record.expiryDay = reader.read<std::uint8_t>();
    record.paidSlots = reader.read<std::uint32_t>();
    // Each name consumes at least its terminator, so the list is bounded by
    // the body's size.
    for (;;) {
        // The list has no count; an empty name ends it. The bytes "Ann", 0, "Bo", 0, 0 give two
        // names, and a single 0 gives an empty list.
        auto name = reader.readNullTerminatedString();
        if (name.empty()) {
            break;
        }
        record.characters.push_back(std::move(name));
    }
    // Bytes after the closing empty name mean the layout was not the expected one, so the whole
    // record is dropped, including the fields already read.
    if (reader.remainingCount() > 0) {
        return accountFailure("Failed to parse account status packet; unexpected trailing " +
                                  std::to_string(reader.remainingCount()) + " bytes.",
                              Case::fine);
    }
    return AccountResponse{std::move(record)};
}

}  // namespace

// A linear scan over the table. Code -30987 gives invalidPassword with value 0; -30997 has no row
// and gives unknown with value -30997, which keeps the number for messages.
TcpStatusValue TcpStatusValue::parse(std::int16_t code) {
    for (const auto& named : namedStatuses) {
        if (named.code == code) {
            return named.kind;
        }
    }
    return unknownCode(code);
}

const char* caseName(TcpStatusValue::Case kind) {
    switch (kind) {
    case Case::unknown: return "unknown";
    case Case::fine: return "fine";
    case Case::updateRequired: return "updateRequired";
    case Case::alreadyLoggedIn: return "alreadyLoggedIn";
    case Case::invalidPassword: return "invalidPassword";
    case Case::proposedPasswordInsufficient: return "proposedPasswordInsufficient";
    case Case::characterAlreadyExists: return "characterAlreadyExists";
    case Case::badCharacterName: return "badCharacterName";
    case Case::badCharacterPass: return "badCharacterPass";
    case Case::clientTooNew: return "clientTooNew";
    case Case::shuttingDown: return "shuttingDown";
    case Case::gameNotOpen: return "gameNotOpen";
    case Case::accountLockedOut: return "accountLockedOut";
    case Case::charAlreadyDetached: return "charAlreadyDetached";
    case Case::badAccountName: return "badAccountName";
    case Case::noFreeSlot: return "noFreeSlot";
    case Case::badAccountCommand: return "badAccountCommand";
    case Case::machineLockedOut: return "machineLockedOut";
    case Case::cannotChangeDemoPassword: return "cannotChangeDemoPassword";
    case Case::noSurveyPacket: return "noSurveyPacket";
    case Case::cannotModifyDemoCharacter: return "cannotModifyDemoCharacter";
    case Case::accountExpired: return "accountExpired";
    case Case::cannotDeleteLockedCharacter: return "cannotDeleteLockedCharacter";
    case Case::cannotLogInDetachedCharacter: return "cannotLogInDetachedCharacter";
    case Case::characterIsDeleted: return "characterIsDeleted";
    case Case::badTransferPassword: return "badTransferPassword";
    case Case::characterNotInAccount: return "characterNotInAccount";
    }
    // Reached only when kind holds a number outside the enumerators; the switch has no default, so
    // compilers can warn when a new case is not handled.
    return "unknown";
}

std::string describe(const TcpStatusValue& status) {
    if (status.isUnknown()) {
        return "unknown(value: " + std::to_string(status.value) + ")";
    }
    return caseName(status.kind);
}

// The text is decoded once up front because all three outcomes carry it: as the message itself for
// success and failure, or appended to the status number for an unknown code.
LoginResponse LoginResponse::parse(TcpStatusValue status, std::span<const std::uint8_t> data) {
    std::string message = bodyText(data);
    if (status.kind == Case::fine) {
        return LoginResponse{success{std::move(message)}};
    }
    if (status.isUnknown()) {
        return LoginResponse{
            connectionError{"Login response with unknown status " + std::to_string(status.value) + ": " + message}};
    }
    return LoginResponse{failure{std::move(message), LoginFailureHint::password, status}};
}

AccountResponse AccountResponse::parse(TcpStatusValue status, std::span<const std::uint8_t> data) {
    if (status.kind == Case::fine) {
        // The same xoredData call that scrambles requests unscrambles here. The result is held in
        // a local because the record parser reads through a span over it. Refusal bodies skip this
        // step, since they are sent as plain text.
        const auto plain = TWEncrypter::xoredData(data);
        try {
            return parseAccountRecord(plain);
        } catch (const RXDataReaderError& error) {
            return AccountResponse{connectionError{"Error parsing account response packet: " + error.describe()}};
        }
    }
    if (status.isUnknown()) {
        return AccountResponse{
            connectionError{"Account status response with unknown status " + describe(status) + ": " + bodyText(data)}};
    }
    return accountFailure(bodyText(data), status);
}

std::optional<ReceivedTcpPacket> ReceivedTcpPacket::parse(std::span<const std::uint8_t> data) {
    // Checking the size once guarantees that the five header reads below have their bytes. Exactly
    // 16 bytes is valid and leaves an empty body.
    if (data.size() < replyHeaderSize) {
        return std::nullopt;
    }
    RXDataReader reader(data);
    const auto kindCode = reader.read<std::uint16_t>();
    // Read as signed because the named refusals are negative: the wire bytes 86 F5 become -30987,
    // invalidPassword.
    const auto statusCode = reader.read<std::int16_t>();
    ReceivedTcpPacket packet;
    packet.serverVersion = reader.read<TWVersion>();
    packet.imageVersion = reader.read<TWVersion>();
    packet.soundVersion = reader.read<TWVersion>();
    packet.status = TcpStatusValue::parse(statusCode);
    // This is a view of the undecoded rest, not a copy, so the branches below copy or decode it
    // into the packet, which can then outlive the input.
    const auto body = reader.remainingSpan();

    // An update demand is understood whatever the kind, so that a client too
    // old to know the kind still learns where to fetch the update.
    if (packet.status.kind == Case::updateRequired) {
        packet.body = updateRequired{bodyText(body)};
        return packet;
    }
    // From here on the kind must be known; otherwise the reply is dropped, even if its status was
    // fine.
    const auto kind = tcpPacketTypeFromRawValue(kindCode);
    if (!kind) {
        return std::nullopt;
    }
    switch (*kind) {
    case TcpPacketType::login: packet.body = loginResponse{LoginResponse::parse(packet.status, body)}; break;
    // Information, creation and deletion replies share one body parser but keep separate
    // alternatives, so the receiver can tell which request was answered.
    case TcpPacketType::acountInfoInquiry:
        packet.body = accountResponse{AccountResponse::parse(packet.status, body)};
        break;
    case TcpPacketType::createCharacter:
        packet.body = createCharacterResponse{AccountResponse::parse(packet.status, body)};
        break;
    case TcpPacketType::deleteCharacter:
        packet.body = deleteCharacterResponse{AccountResponse::parse(packet.status, body)};
        break;
    // The text is stored whatever the status, so the outcome of the change has to be read from
    // packet.status.
    case TcpPacketType::passwordChange: packet.body = passwordChangeResponse{bodyText(body)}; break;
    case TcpPacketType::nonce: packet.body = nonce{std::vector<std::uint8_t>(body.begin(), body.end())}; break;
    // These kinds have no body decoder here; the raw bytes are kept together with the kind for the
    // caller to interpret.
    case TcpPacketType::clientCommands:
    case TcpPacketType::survey:
        packet.body = unknown{*kind, std::vector<std::uint8_t>(body.begin(), body.end())};
        break;
    }
    return packet;
}
