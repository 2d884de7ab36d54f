#pragma once
// The server's TCP replies: kind, status, the server's three versions and a
// body typed by kind. Every byte comes from the server, so parsing never
// trusts a count: malformed replies parse to nothing, and log-in and account
// bodies always decode to a value (a failure or connection error at worst).

#include "TWProtocolLib/TWVersion.h"
#include "TWProtocolLib/TcpPacketType.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// A reply's status: fine, one of the server's named refusals, or a code this
// client does not know.
struct TcpStatusValue {
    enum class Case : std::uint8_t {
        unknown,
        fine,
        updateRequired,
        alreadyLoggedIn,
        invalidPassword,
        proposedPasswordInsufficient,
        characterAlreadyExists,
        badCharacterName,
        badCharacterPass,
        clientTooNew,
        shuttingDown,
        gameNotOpen,
        accountLockedOut,
        charAlreadyDetached,
        badAccountName,
        noFreeSlot,
        badAccountCommand,
        machineLockedOut,
        cannotChangeDemoPassword,
        noSurveyPacket,
        cannotModifyDemoCharacter,
        accountExpired,
        cannotDeleteLockedCharacter,
        cannotLogInDetachedCharacter,
        characterIsDeleted,
        badTransferPassword,
        characterNotInAccount,
    };

    constexpr TcpStatusValue() = default;
    // A named case (Case::unknown gives unknown(value: 0)).
    constexpr TcpStatusValue(Case named) : kind(named) {}
    static constexpr TcpStatusValue unknownCode(std::int16_t value) {
        TcpStatusValue status;
        status.kind = Case::unknown;
        status.value = value;
        return status;
    }

    // Total: every code the server does not name becomes unknown(value:).
    static TcpStatusValue parse(std::int16_t code);

    bool isUnknown() const { return kind == Case::unknown; }

    Case kind = Case::fine;
    // The code of an unknown status; 0 for the named cases.
    std::int16_t value = 0;

    friend constexpr bool operator==(const TcpStatusValue&, const TcpStatusValue&) = default;
};

// "fine", "invalidPassword", "unknown(value: -30997)".
std::string describe(const TcpStatusValue& status);
const char* caseName(TcpStatusValue::Case kind);

enum class LoginFailureHint { none, name, password };

// The outcome of a log-in request.
struct LoginResponse {
    struct success {
        std::string message;
        bool operator==(const success&) const = default;
    };
    struct failure {
        std::string message;
        LoginFailureHint hint;
        TcpStatusValue status;
        bool operator==(const failure&) const = default;
    };
    struct connectionError {
        std::string message;
        bool operator==(const connectionError&) const = default;
    };

    // The body is the server's message in Mac OS Roman.
    static LoginResponse parse(TcpStatusValue status, std::span<const std::uint8_t> data);

    std::variant<success, failure, connectionError> value;
    bool operator==(const LoginResponse&) const = default;
};

// The outcome of an account request (information, creation, deletion).
struct AccountResponse {
    struct success {
        std::int64_t expiryYear;
        std::int64_t expiryMonth;
        std::int64_t expiryDay;
        std::int64_t paidSlots;
        std::vector<std::string> characters;
        bool operator==(const success&) const = default;
    };
    struct failure {
        std::string message;
        TcpStatusValue status;
        bool operator==(const failure&) const = default;
    };
    struct connectionError {
        std::string message;
        bool operator==(const connectionError&) const = default;
    };

    // A fine body is scrambled and holds the account record; a refusal's
    // body is the server's message in plain Mac OS Roman.
    static AccountResponse parse(TcpStatusValue status, std::span<const std::uint8_t> data);

    std::variant<success, failure, connectionError> value;
    bool operator==(const AccountResponse&) const = default;
};

// The alternatives of the variants below carry no default member
// initializers: those would make the variants not default-constructible
// inside their enclosing class. Value-initialise them ({}) instead.

// One decoded reply (the bytes after the 2-byte length field).
struct ReceivedTcpPacket {
    struct nonce {
        std::vector<std::uint8_t> data;
        bool operator==(const nonce&) const = default;
    };
    struct loginResponse {
        LoginResponse outcome;
        bool operator==(const loginResponse&) const = default;
    };
    struct accountResponse {
        AccountResponse outcome;
        bool operator==(const accountResponse&) const = default;
    };
    struct updateRequired {
        // Base address from which the data-file updates are fetched.
        std::string downloadUrl;
        bool operator==(const updateRequired&) const = default;
    };
    struct unknown {
        TcpPacketType type;
        std::vector<std::uint8_t> data;
        bool operator==(const unknown&) const = default;
    };
    struct passwordChangeResponse {
        std::optional<std::string> message;
        bool operator==(const passwordChangeResponse&) const = default;
    };
    struct createCharacterResponse {
        AccountResponse outcome;
        bool operator==(const createCharacterResponse&) const = default;
    };
    struct deleteCharacterResponse {
        AccountResponse outcome;
        bool operator==(const deleteCharacterResponse&) const = default;
    };
    using TypedBody = std::variant<nonce, loginResponse, accountResponse, updateRequired, unknown,
                                   passwordChangeResponse, createCharacterResponse, deleteCharacterResponse>;

    // Kind, status and the three versions take 16 bytes; fewer, an unknown
    // kind (unless the status demands an update) give nothing.
    static std::optional<ReceivedTcpPacket> parse(std::span<const std::uint8_t> data);

    TcpStatusValue status;
    TWVersion serverVersion;
    TWVersion imageVersion;
    TWVersion soundVersion;
    TypedBody body;

    bool operator==(const ReceivedTcpPacket&) const = default;
};
