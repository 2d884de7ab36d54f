/*
 * Carries one account request from start to finish and reports how it ended. openConnection asks
 * the factory for a connection, and the factory waits for the shared assets before making one on
 * the delegate queue. Subclasses answer the nonce through sendRequest and call finish once the
 * reply is in. A connection is accepted or ignored according to running_, generation_ and
 * connection_, which openConnection and finish keep in step. CharacterOperation adds a single
 * reported outcome, and the password rules at the end stand apart from the connections.
 */
#include "Tarnwick/Login/AccountOperations.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/AccountExpiry.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/Network/ConnectionErrors.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "datautils/MacRoman.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

AccountSummary accountSummary(const AccountResponse::success& answer) {
    return {answer.paidSlots, answer.characters,
            accountExpiryDate(answer.expiryYear, answer.expiryMonth, answer.expiryDay)};
}

std::string authErrorDescription(const AuthError& error) {
    switch (error.kind()) {
    case AuthError::Kind::stringNotSupported:
        return "Names and passwords can only use the letters, digits and signs of the Mac OS Roman character set.";
    case AuthError::Kind::cryptographyError: return "The server's answer could not be used to protect the password.";
    case AuthError::Kind::invalidPassword: return "Passwords cannot be longer than 15 characters";
    }
    return "The request could not be built.";
}

// Options not changed here keep the values read from the user's settings.
TWConnectionOptions accountConnectionOptions(const AppDefaults& defaults) {
    auto options = TWConnectionOptions::fromUserDefaults(defaults);
    options.localPort.reset();
    options.incomingPacketLossPercentage = 0;
    options.outgoingPacketLossPercentage = 0;
    return options;
}

void AccountConnectionFactory::open(std::weak_ptr<TWConnectionDelegate> delegate,
                                    std::function<void(std::shared_ptr<TWConnection>)> opened) const {
    // A factory left at its defaults can be stored without complaint; its required parts are
    // checked only here, when a request starts.
    if (!notificationCenter) fatalError("Account connections need a notification centre");
    auto queue = delegateQueue ? delegateQueue : DispatchQueue::main();
    if (!appSession) fatalError("Account connections need the holder of the shared assets");
    if (!options) fatalError("Account connections need their connection options");
    // The blocks hold copies, since this factory may be gone when the assets arrive. The delegate
    // stays weak, so waiting does not keep an abandoned operation alive. The options function is
    // called only when the connection is made, so it sees the settings as they are then.
    appSession->whenReady(false, [queue, makeOptions = options, center = notificationCenter, delegate = std::move(delegate),
                              opened = std::move(opened)](const std::shared_ptr<TWAssets>& assets) {
        queue->async([queue, makeOptions, center, delegate, opened, assets] {
            if (delegate.expired()) return;
            opened(assets->openConnection(delegate, queue, center, makeOptions()));
        });
    });
}

// ---- AccountOperation ----

AccountOperation::AccountOperation(AccountConnectionFactory factory) : factory_(std::move(factory)) {}

// A connection still being opened needs no handling here: its callback can no longer lock the weak
// pointer and shuts the connection down itself.
AccountOperation::~AccountOperation() {
    if (connection_) connection_->shutDown();
}

// The object must already be owned by a shared_ptr, because shared_from_this throws otherwise.
// That is why subclasses are created through their make functions.
void AccountOperation::openConnection() {
    if (connection_) connection_->shutDown();
    connection_.reset();
    running_ = true;
    const auto generation = ++generation_;
    std::weak_ptr<AccountOperation> weakSelf = weak_from_this();
    factory_.open(std::static_pointer_cast<TWConnectionDelegate>(shared_from_this()),
                  [weakSelf, generation](std::shared_ptr<TWConnection> connection) {
                      auto self = weakSelf.lock();
                      // running_ alone cannot tell attempts apart, since a second attempt sets it
                      // to true again. If attempt 1 is still opening when attempt 2 starts,
                      // generation_ becomes 2; the first connection then arrives carrying 1 and is
                      // shut down.
                      if (!self || !self->running_ || self->generation_ != generation) {
                          connection->shutDown();
                          return;
                      }
                      self->connection_ = std::move(connection);
                  });
}

// Clearing connection_ makes isCurrent false for the old connection, so its late events are
// ignored. Calling this again does no harm.
void AccountOperation::finish() {
    running_ = false;
    ++generation_;  // a connection still being opened is closed on arrival
    if (connection_) connection_->shutDown();
    connection_.reset();
}

void AccountOperation::cancel() { finish(); }

void AccountOperation::send(const ConnectionPtr& connection, TcpPacketType type,
                            std::vector<std::uint8_t> payload) const {
    // The queued block does not keep the connection alive; if it has gone by then, nothing is
    // sent.
    std::weak_ptr<TWConnection> weak = connection;
    connection->queue()->asyncBarrier([weak, type, payload = std::move(payload)] {
        if (auto live = weak.lock()) live->sendTcp(type, payload);
    });
}

// `build` runs before this returns, so callers may capture locals by reference. Only AuthError is
// turned into words; other exceptions pass through.
std::optional<std::string> AccountOperation::sendRequest(const ConnectionPtr& connection, TcpPacketType type,
                                                         const std::function<std::vector<std::uint8_t>()>& build) {
    std::vector<std::uint8_t> payload;
    try {
        payload = build();
    } catch (const AuthError& error) {
        finish();
        return authErrorDescription(error);
    }
    send(connection, type, std::move(payload));
    return std::nullopt;
}

void AccountOperation::connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) {
    if (!isCurrent(connection) || !running_) return;
    // Finishing comes first so that a failure handler can start a new attempt at once. In the
    // other order, finish would close the connection just requested.
    finish();
    connectionFailed(reason.value_or(ConnectionText::connectionClosed));
}

// ---- CharacterOperation ----

CharacterOperation::CharacterOperation(std::string accountName, std::string accountPassword, std::string characterName,
                                       std::function<void(const std::string&)> failed, AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(accountName)),
      accountPassword_(std::move(accountPassword)),
      characterName_(std::move(characterName)),
      failed_(std::move(failed)) {}

CharacterOperation::~CharacterOperation() { wipeSecret(accountPassword_); }

bool CharacterOperation::claimOutcome() {
    if (outcomeReported_) return false;
    outcomeReported_ = true;
    return true;
}

void CharacterOperation::fail(const std::string& message) {
    // The outcome is claimed before the handler runs, and even when there is none, so a handler
    // that leads back here cannot report twice.
    if (claimOutcome() && failed_) failed_(message);
}

// ---- password rules ----

std::optional<std::string> validateCharacterPassword(const std::string& password) {
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(password.data(), static_cast<int32_t>(std::min<std::size_t>(password.size(), INT32_MAX))));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::size_t count = 0;
    bool hasNonLetter = false;
    // Grapheme clusters are counted where ICU can supply them, code points otherwise. An e
    // followed by U+0301 is one character in the first case and two in the second.
    if (U_SUCCESS(status)) {
        graphemes->setText(text);
        for (int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
             start = end, end = graphemes->next()) {
            ++count;
            // Only the first code point of a cluster is tested, so a letter with a combining
            // accent still counts as a letter.
            if (!u_hasBinaryProperty(text.char32At(start), UCHAR_ALPHABETIC)) hasNonLetter = true;
        }
    } else {
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            ++count;
            if (!u_hasBinaryProperty(text.char32At(i), UCHAR_ALPHABETIC)) hasNonLetter = true;
        }
    }
    // The order decides which message appears: "abc1" is too short, "abcdefgh" has the length but
    // no non-letter, and "abcdefg1" passes all three tests.
    if (count < 8) return "Passwords must be at least 8 characters";
    if (count > 15) return "Passwords cannot be longer than 15 characters";
    if (!hasNonLetter) return "Passwords must contain at least one non-letter character";
    const auto roman = encodeMacRoman(password);
    if (!roman) return "Passwords can't contain unicode characters";
    // The limit applies to the encoded bytes too, because one counted character can need several.
    // A CR LF pair, for instance, is a single grapheme cluster.
    if (roman->size() > 15) return "Passwords cannot be longer than 15 characters";
    return std::nullopt;
}
