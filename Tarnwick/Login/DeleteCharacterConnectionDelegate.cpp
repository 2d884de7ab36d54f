/*
 * Deletes one character after an explicit confirmation. confirmDeletion checks the name and opens
 * the connection, the nonce handler sends the request, and the reply handler closes the connection
 * and reports through claimOutcome or fail. confirmed_ is never cleared, so an object serves one
 * attempt, and trying again after a failure or a cancel takes a new object.
 */
#include "Tarnwick/Login/DeleteCharacterConnectionDelegate.h"

#include "Platform/Dispatch/Dispatch.h"

// ---- DeleteCharacterConnectionDelegate ----

DeleteCharacterConnectionDelegate::DeleteCharacterConnectionDelegate(
    std::string accountName, std::string accountPassword, std::string characterName,
    std::function<void(const AccountSummary&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory)
    : CharacterOperation(std::move(accountName), std::move(accountPassword), std::move(characterName),
                         std::move(failed), std::move(factory)),
      succeeded_(std::move(succeeded)) {}

std::shared_ptr<DeleteCharacterConnectionDelegate> DeleteCharacterConnectionDelegate::make(
    std::string accountName, std::string accountPassword, std::string characterName,
    std::function<void(const AccountSummary&)> succeeded, std::function<void(const std::string&)> failed,
    AccountConnectionFactory factory) {
    // The private constructor is reachable only from inside the class, so make_shared cannot be
    // used. openConnection needs the object to be held by a shared_ptr.
    return std::shared_ptr<DeleteCharacterConnectionDelegate>(new DeleteCharacterConnectionDelegate(
        std::move(accountName), std::move(accountPassword), std::move(characterName), std::move(succeeded),
        std::move(failed), std::move(factory)));
}

bool DeleteCharacterConnectionDelegate::confirmDeletion(const std::string& confirmedCharacterName) {
    dispatchPreconditionOnMain();
    // The comparison is exact, so "Bob" does not confirm "bob". A wrong name leaves confirmed_
    // unset, and a later call with the right one can still start the deletion.
    if (confirmed_ || confirmedCharacterName != characterName()) return false;
    // Set before the connection is opened, so a second confirmation is refused even while the
    // first is still waiting for the assets.
    confirmed_ = true;
    openConnection();
    return true;
}

void DeleteCharacterConnectionDelegate::connectionReceivedNonce(const ConnectionPtr& connection,
                                                                const std::vector<std::uint8_t>& nonce,
                                                                const ServerVersionCheck&) {
    if (!confirmed_ || !isCurrent(connection) || !running()) return;
    // `build` is called during sendRequest, so capturing the nonce by reference is sound. When a
    // problem comes back, the connection is already closed and only the report remains.
    if (auto problem = sendRequest(connection, TcpPacketType::deleteCharacter, [&] {
            return makeThreeFieldAccountPacket(accountName(), accountPassword(), nonce, characterName());
        }))
        fail(*problem);
}

void DeleteCharacterConnectionDelegate::connectionAccountResponse(const ConnectionPtr& connection,
                                                                  const AccountResponse& response) {
    if (!isCurrent(connection) || !running()) return;
    // From here on the connection is no longer current, so its later death is not taken for a
    // failed deletion.
    finish();
    if (const auto* success = std::get_if<AccountResponse::success>(&response.value)) {
        if (claimOutcome() && succeeded_) succeeded_(accountSummary(*success));
    } else if (const auto* failure = std::get_if<AccountResponse::failure>(&response.value)) {
        fail(failure->message);
    } else if (const auto* error = std::get_if<AccountResponse::connectionError>(&response.value)) {
        fail(error->message);
    }
}
