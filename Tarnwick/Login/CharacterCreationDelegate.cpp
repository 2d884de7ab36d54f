/*
 * Creates a character, with as many attempts as the user needs on one object. createCharacter
 * stores the name and any transfer password, then opens a connection; the nonce handler builds the
 * request from that stored state, and the reply handler closes the connection and picks one of the
 * handlers. Unlike CharacterOperation, it keeps no single-outcome flag, because each attempt
 * reports its own result.
 */
#include "Tarnwick/Login/CharacterCreationDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"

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
    // The constructor is private, which rules out make_shared; the shared_ptr is what lets
    // openConnection hand out weak references to the object.
    return std::shared_ptr<CharacterCreationDelegate>(new CharacterCreationDelegate(
        std::move(accountName), std::move(accountPassword), std::move(handlers), std::move(factory)));
}

void CharacterCreationDelegate::createCharacter(const std::string& name, std::optional<std::string> transferPassword) {
    dispatchPreconditionOnMain();
    intendedName_ = name;
    // A missing transfer password leaves an earlier one in force. If the first attempt has none,
    // the second gives one and the third gives none, the third still sends the second's.
    if (transferPassword) {
        // The old secret is wiped before the assignment replaces it.
        if (transferPassword_) wipeSecret(*transferPassword_);
        transferPassword_ = std::move(transferPassword);
    }
    openConnection();
}

void CharacterCreationDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                        const std::vector<std::uint8_t>& nonce,
                                                        const ServerVersionCheck&) {
    // The name is read through the optional below, so it must be set by now; createCharacter
    // stores it before opening the connection.
    if (!isCurrent(connection) || !running() || !intendedName_) return;
    const auto problem = sendRequest(connection, TcpPacketType::createCharacter, [&] {
        return makeFourFieldAccountPacket(accountName_, accountPassword_, nonce, *intendedName_,
                                          transferPassword_ ? *transferPassword_ : accountPassword_);
    });
    // sendRequest has already finished the operation here, so the handler may call createCharacter
    // again.
    if (problem && handlers_.failed) handlers_.failed(*problem);
}

void CharacterCreationDelegate::connectionAccountResponse(const ConnectionPtr& connection,
                                                          const AccountResponse& response) {
    if (!isCurrent(connection) || !running()) return;
    // This must come before the handlers: one that retries at once, say with a transfer password,
    // would otherwise have its new connection closed by this call.
    finish();
    if (const auto* success = std::get_if<AccountResponse::success>(&response.value)) {
        if (handlers_.created) handlers_.created(accountSummary(*success));
    } else if (const auto* failure = std::get_if<AccountResponse::failure>(&response.value)) {
        // A bad transfer password is a question for the user rather than a failure, so `failed`
        // does not run for it.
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
