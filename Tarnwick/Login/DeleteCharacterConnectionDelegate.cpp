#include "Tarnwick/Login/DeleteCharacterConnectionDelegate.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Login/SecretWipe.h"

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
