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

TWConnectionOptions accountConnectionOptions(const AppDefaults& defaults) {
    auto options = TWConnectionOptions::fromUserDefaults(defaults);
    options.localPort.reset();
    options.incomingPacketLossPercentage = 0;
    options.outgoingPacketLossPercentage = 0;
    return options;
}

void AccountConnectionFactory::open(std::weak_ptr<TWConnectionDelegate> delegate,
                                    std::function<void(std::shared_ptr<TWConnection>)> opened) const {
    if (!notificationCenter) fatalError("Account connections need a notification centre");
    auto queue = delegateQueue ? delegateQueue : DispatchQueue::main();
    auto makeOptions = options ? options : [] { return accountConnectionOptions(AppDefaults()); };
    TWAppSession& session = appSession ? *appSession : TWAppSession::shared();
    session.whenReady(false, [queue, makeOptions, center = notificationCenter, delegate = std::move(delegate),
                              opened = std::move(opened)](const std::shared_ptr<TWAssets>& assets) {
        queue->async([queue, makeOptions, center, delegate, opened, assets] {
            if (delegate.expired()) return;
            opened(assets->openConnection(delegate, queue, center, makeOptions()));
        });
    });
}

// ---- AccountOperation ----

AccountOperation::AccountOperation(AccountConnectionFactory factory) : factory_(std::move(factory)) {}

AccountOperation::~AccountOperation() {
    if (connection_) connection_->shutDown();
}

void AccountOperation::openConnection() {
    if (connection_) connection_->shutDown();
    connection_.reset();
    running_ = true;
    const auto generation = ++generation_;
    std::weak_ptr<AccountOperation> weakSelf = weak_from_this();
    factory_.open(std::static_pointer_cast<TWConnectionDelegate>(shared_from_this()),
                  [weakSelf, generation](std::shared_ptr<TWConnection> connection) {
                      auto self = weakSelf.lock();
                      if (!self || !self->running_ || self->generation_ != generation) {
                          connection->shutDown();
                          return;
                      }
                      self->connection_ = std::move(connection);
                  });
}

void AccountOperation::finish() {
    running_ = false;
    ++generation_;  // a connection still being opened is closed on arrival
    if (connection_) connection_->shutDown();
    connection_.reset();
}

void AccountOperation::cancel() { finish(); }

void AccountOperation::send(const ConnectionPtr& connection, TcpPacketType type,
                            std::vector<std::uint8_t> payload) const {
    std::weak_ptr<TWConnection> weak = connection;
    connection->queue()->asyncBarrier([weak, type, payload = std::move(payload)] {
        if (auto live = weak.lock()) live->sendTcp(type, payload);
    });
}

void AccountOperation::connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) {
    if (!isCurrent(connection) || !running_) return;
    finish();
    connectionFailed(reason.value_or(ConnectionText::connectionClosed));
}

// ---- AccountCheckDelegate ----

AccountCheckDelegate::AccountCheckDelegate(std::string name, std::string password, Handler handler,
                                           AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(name)),
      password_(std::move(password)),
      handler_(std::move(handler)) {}

AccountCheckDelegate::~AccountCheckDelegate() { wipeSecret(password_); }

std::shared_ptr<AccountCheckDelegate> AccountCheckDelegate::start(std::string name, std::string password,
                                                                  Handler handler, AccountConnectionFactory factory) {
    dispatchPreconditionOnMain();
    std::shared_ptr<AccountCheckDelegate> check(
        new AccountCheckDelegate(std::move(name), std::move(password), std::move(handler), std::move(factory)));
    check->openConnection();
    return check;
}

void AccountCheckDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                   const std::vector<std::uint8_t>& nonce, const ServerVersionCheck&) {
    if (!isCurrent(connection) || !running()) return;
    try {
        connection->sendAccountStatusRequest(accountName_, password_, nonce);
    } catch (const AuthError& error) {
        deliver(AccountResponse{AccountResponse::connectionError{"An error occurred getting information for account '" +
                                                                 accountName_ + "'.: " + authErrorDescription(error)}});
    }
}

void AccountCheckDelegate::connectionAccountResponse(const ConnectionPtr& connection, const AccountResponse& response) {
    if (!isCurrent(connection) || !running()) return;
    deliver(response);
}

void AccountCheckDelegate::connectionFailed(const std::string& message) {
    if (handler_) handler_(AccountResponse{AccountResponse::connectionError{message}});
}

void AccountCheckDelegate::deliver(const AccountResponse& response) {
    finish();
    if (handler_) handler_(response);
}

std::shared_ptr<AccountCheckDelegate> requestDemoCharacterList(AccountCheckDelegate::Handler handler,
                                                               AccountConnectionFactory factory) {
    return requestDemoCharacterList(std::move(handler), std::move(factory), UserDefaults::standard());
}

std::shared_ptr<AccountCheckDelegate> requestDemoCharacterList(AccountCheckDelegate::Handler handler,
                                                               AccountConnectionFactory factory,
                                                               const UserDefaults& defaults) {
    auto demo = demoAccount(defaults);
    return AccountCheckDelegate::start(std::move(demo.name), std::move(demo.password), std::move(handler),
                                       std::move(factory));
}

// ---- CharacterCreationDelegate ----

CharacterCreationDelegate::CharacterCreationDelegate(std::string accountName, std::string accountPassword,
                                                     Handlers handlers, AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(accountName)),
      accountPassword_(std::move(accountPassword)),
      handlers_(std::move(handlers)) {}

CharacterCreationDelegate::~CharacterCreationDelegate() {
    wipeSecret(accountPassword_);
    if (transferPassword_) wipeSecret(*transferPassword_);
}

std::shared_ptr<CharacterCreationDelegate> CharacterCreationDelegate::make(std::string accountName,
                                                                           std::string accountPassword,
                                                                           Handlers handlers,
                                                                           AccountConnectionFactory factory) {
    return std::shared_ptr<CharacterCreationDelegate>(new CharacterCreationDelegate(
        std::move(accountName), std::move(accountPassword), std::move(handlers), std::move(factory)));
}

void CharacterCreationDelegate::createCharacter(const std::string& name, std::optional<std::string> transferPassword) {
    dispatchPreconditionOnMain();
    intendedName_ = name;
    if (transferPassword) {
        if (transferPassword_) wipeSecret(*transferPassword_);
        transferPassword_ = std::move(transferPassword);
    }
    openConnection();
}

void CharacterCreationDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                        const std::vector<std::uint8_t>& nonce,
                                                        const ServerVersionCheck&) {
    if (!isCurrent(connection) || !running() || !intendedName_) return;
    std::vector<std::uint8_t> payload;
    try {
        payload = makeFourFieldAccountPacket(accountName_, accountPassword_, nonce, *intendedName_,
                                             transferPassword_ ? *transferPassword_ : accountPassword_);
    } catch (const AuthError& error) {
        finish();
        if (handlers_.failed) handlers_.failed(authErrorDescription(error));
        return;
    }
    send(connection, TcpPacketType::createCharacter, std::move(payload));
}

void CharacterCreationDelegate::connectionAccountResponse(const ConnectionPtr& connection,
                                                          const AccountResponse& response) {
    if (!isCurrent(connection) || !running()) return;
    finish();
    if (const auto* success = std::get_if<AccountResponse::success>(&response.value)) {
        if (handlers_.created) handlers_.created(accountSummary(*success));
    } else if (const auto* failure = std::get_if<AccountResponse::failure>(&response.value)) {
        if (failure->status == TcpStatusValue(TcpStatusValue::Case::badTransferPassword)) {
            if (handlers_.askForTransferPassword) handlers_.askForTransferPassword(failure->message);
        } else if (handlers_.failed) {
            handlers_.failed(failure->message);
        }
    } else if (const auto* error = std::get_if<AccountResponse::connectionError>(&response.value)) {
        if (handlers_.failed) handlers_.failed(error->message);
    }
}

void CharacterCreationDelegate::connectionFailed(const std::string& message) {
    if (handlers_.failed) handlers_.failed(message);
}

// ---- DeleteCharacterConnectionDelegate ----

DeleteCharacterConnectionDelegate::DeleteCharacterConnectionDelegate(
    std::string accountName, std::string accountPassword, std::string characterName,
    std::function<void(const AccountSummary&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(accountName)),
      accountPassword_(std::move(accountPassword)),
      characterName_(std::move(characterName)),
      succeeded_(std::move(succeeded)),
      failed_(std::move(failed)) {}

DeleteCharacterConnectionDelegate::~DeleteCharacterConnectionDelegate() { wipeSecret(accountPassword_); }

std::shared_ptr<DeleteCharacterConnectionDelegate> DeleteCharacterConnectionDelegate::make(
    std::string accountName, std::string accountPassword, std::string characterName,
    std::function<void(const AccountSummary&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory) {
    return std::shared_ptr<DeleteCharacterConnectionDelegate>(new DeleteCharacterConnectionDelegate(
        std::move(accountName), std::move(accountPassword), std::move(characterName), std::move(succeeded),
        std::move(failed), std::move(factory)));
}

bool DeleteCharacterConnectionDelegate::confirmDeletion(const std::string& confirmedCharacterName) {
    dispatchPreconditionOnMain();
    if (confirmed_ || confirmedCharacterName != characterName_) return false;
    confirmed_ = true;
    openConnection();
    return true;
}

void DeleteCharacterConnectionDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                                const std::vector<std::uint8_t>& nonce,
                                                                const ServerVersionCheck&) {
    if (!confirmed_ || !isCurrent(connection) || !running()) return;
    std::vector<std::uint8_t> payload;
    try {
        payload = makeThreeFieldAccountPacket(accountName_, accountPassword_, nonce, characterName_);
    } catch (const AuthError& error) {
        finish();
        fail(authErrorDescription(error));
        return;
    }
    send(connection, TcpPacketType::deleteCharacter, std::move(payload));
}

void DeleteCharacterConnectionDelegate::connectionAccountResponse(const ConnectionPtr& connection,
                                                                  const AccountResponse& response) {
    if (!isCurrent(connection) || !running()) return;
    finish();
    if (const auto* success = std::get_if<AccountResponse::success>(&response.value)) {
        if (haveEmitted_) return;
        haveEmitted_ = true;
        if (succeeded_) succeeded_(accountSummary(*success));
    } else if (const auto* failure = std::get_if<AccountResponse::failure>(&response.value)) {
        fail(failure->message);
    } else if (const auto* error = std::get_if<AccountResponse::connectionError>(&response.value)) {
        fail(error->message);
    }
}

void DeleteCharacterConnectionDelegate::connectionFailed(const std::string& message) { fail(message); }

void DeleteCharacterConnectionDelegate::fail(const std::string& message) {
    if (haveEmitted_) return;
    haveEmitted_ = true;
    if (failed_) failed_(message);
}

// ---- PasswordChangeDelegate ----

PasswordChangeDelegate::PasswordChangeDelegate(std::string accountName, std::string accountPassword,
                                               std::string characterName, std::string characterPassword,
                                               std::function<void(const std::optional<std::string>&)> succeeded,
                                               std::function<void(const std::string&)> failed,
                                               AccountConnectionFactory factory)
    : AccountOperation(std::move(factory)),
      accountName_(std::move(accountName)),
      accountPassword_(std::move(accountPassword)),
      characterName_(std::move(characterName)),
      characterPassword_(std::move(characterPassword)),
      succeeded_(std::move(succeeded)),
      failed_(std::move(failed)) {}

PasswordChangeDelegate::~PasswordChangeDelegate() {
    wipeSecret(accountPassword_);
    wipeSecret(characterPassword_);
}

std::shared_ptr<PasswordChangeDelegate> PasswordChangeDelegate::start(
    std::string accountName, std::string accountPassword, std::string characterName, std::string characterPassword,
    std::function<void(const std::optional<std::string>&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory) {
    dispatchPreconditionOnMain();
    std::shared_ptr<PasswordChangeDelegate> change(new PasswordChangeDelegate(
        std::move(accountName), std::move(accountPassword), std::move(characterName), std::move(characterPassword),
        std::move(succeeded), std::move(failed), std::move(factory)));
    change->openConnection();
    return change;
}

void PasswordChangeDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                     const std::vector<std::uint8_t>& nonce,
                                                     const ServerVersionCheck&) {
    if (!isCurrent(connection) || !running()) return;
    std::vector<std::uint8_t> payload;
    try {
        payload = makeFourFieldAccountPacket(accountName_, accountPassword_, nonce, characterName_, characterPassword_);
    } catch (const AuthError& error) {
        finish();
        fail(authErrorDescription(error));
        return;
    }
    send(connection, TcpPacketType::passwordChange, std::move(payload));
}

void PasswordChangeDelegate::connectionPasswordChanged(const ConnectionPtr& connection, const std::string& message) {
    if (!isCurrent(connection) || haveEmitted_) return;
    finish();
    haveEmitted_ = true;
    if (succeeded_) succeeded_(message.empty() ? std::nullopt : std::optional<std::string>(message));
}

void PasswordChangeDelegate::connectionPasswordChangeRefused(const ConnectionPtr& connection, const TcpStatusValue&,
                                                             const std::string& message) {
    if (!isCurrent(connection)) return;
    finish();
    fail(message);
}

void PasswordChangeDelegate::connectionFailed(const std::string& message) { fail(message); }

void PasswordChangeDelegate::fail(const std::string& message) {
    if (haveEmitted_) return;
    haveEmitted_ = true;
    if (failed_) failed_(message);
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
    if (U_SUCCESS(status)) {
        graphemes->setText(text);
        for (int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
             start = end, end = graphemes->next()) {
            ++count;
            if (!u_hasBinaryProperty(text.char32At(start), UCHAR_ALPHABETIC)) hasNonLetter = true;
        }
    } else {
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            ++count;
            if (!u_hasBinaryProperty(text.char32At(i), UCHAR_ALPHABETIC)) hasNonLetter = true;
        }
    }
    if (count < 8) return "Passwords must be at least 8 characters";
    if (count > 15) return "Passwords cannot be longer than 15 characters";
    if (!hasNonLetter) return "Passwords must contain at least one non-letter character";
    const auto roman = encodeMacRoman(password);
    if (!roman) return "Passwords can't contain unicode characters";
    if (roman->size() > 15) return "Passwords cannot be longer than 15 characters";
    return std::nullopt;
}
